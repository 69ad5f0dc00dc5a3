/* Fills an HFS volume from a static table of folders and files whose contents are
 * strings in memory, at the size the library finds (at least an 800K floppy
 * disk's), and writes the image to the file named on the command line, front to
 * back, seeking over unused sectors.
 *   tree_volume OUTPUT */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <mkvol/mkvol.h>

/* What the volume holds: an entry's parent is the index of an earlier folder. */
struct item {
    size_t parent;
    const char *name;
    int kind;
    const char *type_creator; /* files: the Finder's type and creator */
    const char *data;         /* files: the data fork */
};

static const struct item items[] = {
    {MKVOL_ROOT, "Read Me", MKVOL_FILE, "TEXTttxt", "Built by libmkvol from a table.\r"},
    {MKVOL_ROOT, "Documents", MKVOL_FOLDER, NULL, NULL},
    {1, "Letter", MKVOL_FILE, "TEXTttxt", "Dear reader,\r"},
    {1, "Empty", MKVOL_FOLDER, NULL, NULL},
};
#define NITEMS (sizeof items / sizeof items[0])

/* The read function: the contents come from the table, whatever the offset. */
static long read_fork(void *context, size_t entry, int fork, uint32_t offset, void *buffer, size_t length) {
    const struct item *table = context;
    if (fork != MKVOL_DATA_FORK || table[entry].data == NULL) {
        return -1; /* no resource forks here */
    }
    memcpy(buffer, table[entry].data + offset, length);
    return (long)length;
}

static int append(void *context, const void *bytes, size_t length) {
    return fwrite(bytes, 1, length, context) == length ? 0 : -1;
}

static int skip(void *context, uint64_t length) {
    return fseek(context, (long)length, SEEK_CUR);
}

int main(int argc, char **argv) {
    struct mkvol_entry entries[NITEMS];
    struct mkvol_tree tree;
    struct mkvol_tree_layout layout;
    struct mkvol_sink sink;
    uint32_t now = mkvol_mac_date(time(NULL));
    size_t offender = 0;
    size_t i;
    int status;
    FILE *out;

    if (argc != 2) {
        fprintf(stderr, "usage: tree_volume OUTPUT\n");
        return 2;
    }
    memset(entries, 0, sizeof entries);
    for (i = 0; i < NITEMS; ++i) {
        entries[i].parent = items[i].parent;
        strcpy(entries[i].name, items[i].name);
        entries[i].kind = items[i].kind;
        entries[i].create_date = entries[i].modify_date = now;
        if (items[i].kind == MKVOL_FILE) {
            memcpy(entries[i].finder_info, items[i].type_creator, 8);
            entries[i].data_length = (uint32_t)strlen(items[i].data);
        }
    }
    memset(&tree, 0, sizeof tree);
    tree.volume_name = "Table";
    tree.create_date = now;
    tree.entries = entries;
    tree.nentries = NITEMS;
    tree.context = (void *)items;
    tree.read = read_fork;

    /* The plan names the entry at fault: here, two names equal for HFS. */
    strcpy(entries[3].name, "LETTER");
    status = mkvol_plan_tree(&tree, 0, &layout, &offender);
    if (status != MKVOL_DUPLICATE_NAME || offender != 3) {
        fprintf(stderr, "tree_volume: expected a duplicate at entry 3, got %s\n", mkvol_strerror(status));
        return 1;
    }
    strcpy(entries[3].name, items[3].name);

    status = mkvol_plan_tree(&tree, 0, &layout, &offender);
    if (status != MKVOL_OK) {
        fprintf(stderr, "tree_volume: %s\n", mkvol_strerror(status));
        return 1;
    }
    out = fopen(argv[1], "wb");
    if (out == NULL) {
        perror(argv[1]);
        return 1;
    }
    sink.context = out;
    sink.append = append;
    sink.skip = skip;
    sink.progress = NULL;
    status = mkvol_build_tree(&tree, layout.nsectors, 0, &sink, &offender);
    if (fclose(out) != 0 && status == MKVOL_OK) {
        status = MKVOL_IO_ERROR;
    }
    if (status != MKVOL_OK) {
        fprintf(stderr, "tree_volume: %s\n", mkvol_strerror(status));
        remove(argv[1]);
        return 1;
    }
    printf("%lu sectors\n", (unsigned long)layout.nsectors);
    return 0;
}
