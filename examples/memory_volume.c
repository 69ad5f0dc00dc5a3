/* Builds a 20 MB HFS volume in memory through a sink of its own, after checking
 * that the library refuses what it must, and writes the volume to the file named
 * on the command line. The size is read from the text "20M" as volmint reads it.
 *   memory_volume OUTPUT */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mkvol/mkvol.h>

#if MKVOL_VERSION < 0x0202
#error "mkvol 2.2 or later is needed (mkvol_parse_size_up_to, volumes up to 2 GiB)"
#endif

/* Everything the sink needs travels in its context: no global state. */
struct memory {
    unsigned char *bytes;
    size_t used;
    size_t capacity;
};

static int append(void *context, const void *bytes, size_t length) {
    struct memory *m = context;
    if (length > m->capacity - m->used) {
        return -1; /* more than the layout promised */
    }
    memcpy(m->bytes + m->used, bytes, length);
    m->used += length;
    return 0;
}

static int expect(const char *what, int status, int wanted) {
    if (status != wanted) {
        fprintf(stderr, "memory_volume: %s: got %d (%s), wanted %d\n", what, status, mkvol_strerror(status), wanted);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    struct mkvol_layout layout;
    uint32_t nsectors = 0;
    struct memory m = {NULL, 0, 0};
    struct mkvol_sink sink;
    char long_name[29];
    int failures = 0;
    FILE *out;

    if (argc != 2) {
        fprintf(stderr, "usage: memory_volume OUTPUT\n");
        return 2;
    }
    if (mkvol_version() != MKVOL_VERSION) {
        fprintf(stderr, "memory_volume: built with mkvol.h %s, linked with another library\n", MKVOL_VERSION_STRING);
        return 1;
    }
    memset(long_name, 'n', 28);
    long_name[28] = '\0';
    sink.context = &m;
    sink.append = append;
    sink.skip = NULL; /* the unused sectors come through append as zeros */
    sink.progress = NULL;

    /* Refused before anything reaches the sink; the limits themselves accepted. */
    failures += expect("49 sectors", mkvol_build("Example", 49, 0, 0, &sink), MKVOL_TOO_SMALL);
    failures += expect("4194305 sectors", mkvol_build("Example", 4194305, 0, 0, &sink), MKVOL_TOO_LARGE);
    failures += expect("empty name", mkvol_build("", 40960, 0, 0, &sink), MKVOL_BAD_NAME);
    failures += expect("28-byte name", mkvol_build(long_name, 40960, 0, 0, &sink), MKVOL_BAD_NAME);
    failures += expect("colon", mkvol_build("a:b", 40960, 0, 0, &sink), MKVOL_BAD_NAME);
    failures += expect("no name", mkvol_build(NULL, 40960, 0, 0, &sink), MKVOL_BAD_ARGUMENT);
    failures += expect("plan 100", mkvol_plan(MKVOL_MIN_SECTORS, &layout), MKVOL_OK);
    failures += expect("plan 2 GiB", mkvol_plan(MKVOL_MAX_TREE_SECTORS, &layout), MKVOL_OK);
    failures += expect("size 20", mkvol_parse_size("20", &nsectors), MKVOL_TOO_SMALL);
    failures += expect("size 1e6", mkvol_parse_size("1e6", &nsectors), MKVOL_BAD_SIZE);
    /* mkvol_parse_size keeps the classic layout's limit; the caller names its own. */
    failures += expect("size 129M", mkvol_parse_size("129M", &nsectors), MKVOL_TOO_LARGE);
    failures += expect("size 129M up to 2 GiB", mkvol_parse_size_up_to("129M", MKVOL_MAX_TREE_SECTORS, &nsectors),
                       MKVOL_OK);
    if (m.used != 0) {
        fprintf(stderr, "memory_volume: a refused build reached the sink\n");
        ++failures;
    }

    /* 20 MB: the layout says how much memory the image takes. */
    failures += expect("size 20M", mkvol_parse_size("20M", &nsectors), MKVOL_OK);
    failures += expect("plan 20M", mkvol_plan(nsectors, &layout), MKVOL_OK);
    m.capacity = (size_t)layout.nsectors * MKVOL_SECTOR_SIZE;
    m.bytes = malloc(m.capacity);
    if (m.bytes == NULL) {
        return 1;
    }
    failures += expect("100 sectors", mkvol_build("Example", MKVOL_MIN_SECTORS, 0, 0, &sink), MKVOL_OK);
    m.used = 0;
    failures += expect("40960 sectors",
                       mkvol_build("Example", layout.nsectors, mkvol_mac_date(time(NULL)), 0, &sink), MKVOL_OK);
    if (failures != 0 || m.used != m.capacity) {
        free(m.bytes);
        return 1;
    }
    printf("%lu bytes free\n", (unsigned long)layout.free_bytes);

    out = fopen(argv[1], "wb");
    if (out == NULL || fwrite(m.bytes, 1, m.used, out) != m.used || fclose(out) != 0) {
        free(m.bytes);
        return 1;
    }
    free(m.bytes);
    return 0;
}
