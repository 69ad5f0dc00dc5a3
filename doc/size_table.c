/* Prints the README's table of common sizes from the library's own layout, so the
 * table cannot drift from the code. `make size-table` writes it into README.md;
 * the test readme_size_table fails when the README's copy differs.
 *   size_table */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

#include "mkvol/mkvol.h"

struct size {
    const char *typed; /* what the user types */
    uint32_t nsectors;
    const char *note;  /* after the size, or "" */
};

/* hfsutils refuses volumes under 800K. */
static const uint32_t hfsutils_min_sectors = 1600;

/* Apple's HFS checker (Disk First Aid, fsck_hfs) wants allocation blocks of at
 * least N / 65536 + 1 sectors on an N-sector volume, and a bitmap with a bit for
 * each of the N / that many blocks; a bitmap sector holds 4096 bits. */
enum verdict { accepts, bad_block_size, bad_block_start };
static const char *const verdict_text[] = {"accepts", "\"Invalid allocation block size\"",
                                           "\"Invalid allocation block start\""};

static enum verdict apple_checker(const struct mkvol_layout *l) {
    const uint32_t min_sectors_in_alblock = l->nsectors / 65536 + 1;
    const uint32_t nbits = l->nsectors / min_sectors_in_alblock;
    if (l->nsecs_in_alblock < min_sectors_in_alblock) {
        return bad_block_size;
    }
    if (l->nsecs_in_map < (nbits + 4095) / 4096) {
        return bad_block_start;
    }
    return accepts;
}

/* 1234567 as 1,234,567. */
static void print_grouped(uint32_t n) {
    if (n >= 1000) {
        print_grouped(n / 1000);
        printf(",%03" PRIu32, n % 1000);
    } else {
        printf("%" PRIu32, n);
    }
}

int main(void) {
    static const struct size sizes[] = {
        {"400K", 800, ""},
        {"800K", 1600, ""},
        {"1440K", 2880, ""},
        {"20M", 40960, ""},
        {"40M", 81920, ""},
        {"100M", 204800, ""},
        {"127M", 260096, ""},
        {"128M", 262144, ""},
        {"131208.5K", MKVOL_MAX_SECTORS, " (the largest of the classic layout)"},
        {"129M", 264192, ""},
        {"1024M", 2097152, ""},
        {"2097151.5K", 4194303, " (the largest)"},
    };
    printf("| You type | Sectors | Allocation block | Free space reported | hfsutils | Apple's checker |\n");
    printf("|---|---|---|---|---|---|\n");
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        struct mkvol_layout l;
        if (mkvol_plan(sizes[i].nsectors, &l) != MKVOL_OK) {
            fprintf(stderr, "size_table: no layout for %s\n", sizes[i].typed);
            return 1;
        }
        printf("| `%s`%s | %" PRIu32 " | %" PRIu32 " bytes | ", sizes[i].typed, sizes[i].note, l.nsectors,
               l.alblock_size);
        print_grouped(l.free_bytes);
        printf(" bytes | %s | %s |\n", l.nsectors >= hfsutils_min_sectors ? "mounts" : "refuses (under 800K)",
               verdict_text[apple_checker(&l)]);
    }
    /* How many of all the sizes the checker refuses, and why: in the classic
     * layout, and in that of the larger volumes, up to the largest the size
     * syntax reaches. */
    const uint32_t largest = 4194303;
    uint32_t count[2][3] = {{0, 0, 0}, {0, 0, 0}};
    for (uint32_t n = MKVOL_MIN_SECTORS; n <= largest; ++n) {
        struct mkvol_layout l;
        if (mkvol_plan(n, &l) != MKVOL_OK) {
            return 1;
        }
        ++count[n > MKVOL_MAX_SECTORS][apple_checker(&l)];
    }
    printf("\nOf the %" PRIu32 " sizes up to `131208.5K`, Apple's checker reports \"Invalid allocation block size\" "
           "for %" PRIu32 " and \"Invalid allocation block start\" for %" PRIu32,
           MKVOL_MAX_SECTORS - MKVOL_MIN_SECTORS + 1, count[0][bad_block_size], count[0][bad_block_start]);
    if (count[1][accepts] == largest - MKVOL_MAX_SECTORS) {
        printf("; it accepts all %" PRIu32 " larger ones.\n", count[1][accepts]);
    } else {
        printf("; of the %" PRIu32 " larger ones, for %" PRIu32 " and %" PRIu32 ".\n", largest - MKVOL_MAX_SECTORS,
               count[1][bad_block_size], count[1][bad_block_start]);
    }
    return 0;
}
