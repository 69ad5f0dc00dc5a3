/* mkvol: writes a freshly formatted, empty HFS volume (the classic Macintosh file
 * system), front to back, through a sink supplied by the caller: a file, memory,
 * anything that appends. The image is a raw volume with no header: two zero boot
 * blocks, the master directory block at byte 1024, the volume bitmap, an empty
 * extents overflow B-tree, a catalog B-tree holding the root directory and an
 * invisible Desktop file, the Desktop file's resource fork, the free area, the
 * alternate master directory block and a zero last sector.
 *
 * A C interface (C99 or later, or C++). The library never ends the process, never
 * prints, allocates nothing and keeps no state between calls: any number of threads
 * may build volumes at once, each through its own sink.
 *
 * Link with libmkvol.a: pkg-config --cflags --libs mkvol, or in CMake
 * find_package(volmint) and the target volmint::mkvol. */
#ifndef MKVOL_MKVOL_H
#define MKVOL_MKVOL_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The image is a whole number of 512-byte sectors, from 100 (50K) to 262417 (the
 * largest volume whose B-trees fit the 2048 nodes their header node maps). */
#define MKVOL_SECTOR_SIZE 512
#define MKVOL_MIN_SECTORS 100
#define MKVOL_MAX_SECTORS 262417

/* Statuses. Every function that returns an int returns one of these. */
#define MKVOL_OK 0
#define MKVOL_IO_ERROR (-36)      /* a sink call failed (the Mac OS I/O error value) */
#define MKVOL_BAD_NAME (-37)      /* volume name empty, over 27 bytes, or with a colon */
#define MKVOL_BAD_ARGUMENT (-50)  /* a null pointer where one is required */
#define MKVOL_TOO_SMALL (-101)    /* fewer than MKVOL_MIN_SECTORS sectors */
#define MKVOL_TOO_LARGE (-102)    /* more than MKVOL_MAX_SECTORS sectors */

/* A one-line English description of a status, without a line end; never null. */
const char *mkvol_strerror(int status);

/* Where everything lies on a volume of nsectors sectors. Sector numbers count from
 * 0 at the start of the image; allocation block k starts at sector
 * first_alblock_sector + k * nsecs_in_alblock. */
struct mkvol_layout {
    uint32_t nsectors;             /* the image is nsectors * 512 bytes */
    uint32_t nsecs_in_alblock;     /* sectors per allocation block */
    uint32_t alblock_size;         /* bytes per allocation block */
    uint32_t nalblocks;            /* allocation blocks of the volume */
    uint32_t nfree_alblocks;       /* allocation blocks free on the new volume */
    uint32_t free_bytes;           /* nfree_alblocks * alblock_size, as reported */
    uint32_t nsecs_in_map;         /* sectors of the volume bitmap */
    uint32_t nalblocks_in_tree;    /* allocation blocks of each B-tree file */
    uint32_t nnodes_in_tree;       /* 512-byte nodes of each B-tree file */
    uint32_t nalblocks_in_desktop; /* allocation blocks reserved for the Desktop file */
    uint32_t mdb_sector;           /* the master directory block: 2 */
    uint32_t bitmap_sector;        /* the volume bitmap: 3 */
    uint32_t first_alblock_sector; /* allocation block 0 */
    uint32_t extents_sector;       /* the extents overflow B-tree (blocks from 0) */
    uint32_t catalog_sector;       /* the catalog B-tree */
    uint32_t desktop_sector;       /* the Desktop file's resource fork */
    uint32_t free_area_sector;     /* the first sector after the Desktop sector */
    uint32_t nsecs_in_free_area;   /* zero sectors up to the alternate block */
    uint32_t alternate_mdb_sector; /* the copy of the master directory block: N - 2 */
    uint32_t last_sector;          /* zero: N - 1 */
};

/* Computes the layout of a volume of nsectors sectors into *out. Returns MKVOL_OK,
 * MKVOL_TOO_SMALL, MKVOL_TOO_LARGE or (out null) MKVOL_BAD_ARGUMENT; *out is
 * written only on MKVOL_OK. */
int mkvol_plan(uint32_t nsectors, struct mkvol_layout *out);

/* Where the image goes. Each function gets context first and returns 0 for
 * success; any other value ends the build with MKVOL_IO_ERROR and no further call.
 * - append: takes the next length bytes of the image. The bytes are only
 *   borrowed: the builder may reuse them once append returns.
 * - skip: moves forward over length bytes that must read as zeros (a seek on a
 *   file leaves a hole). Null: those bytes come through append instead.
 * - progress: called with each region's progress word ("Writing startup", " info",
 *   " bitmap", " extents", " catalog", " desktop", " the rest") before the
 *   region's first byte. Null: no words. */
struct mkvol_sink {
    void *context;
    int (*append)(void *context, const void *bytes, size_t length);
    int (*skip)(void *context, uint64_t length);
    int (*progress)(void *context, const char *word);
};

/* Builds the volume named volume_name (1 to 27 bytes, no colon, stored unchanged:
 * the Macintosh reads them as Mac OS Roman) of nsectors sectors, dated create_date
 * (see mkvol_mac_date), through sink. Everything is checked before the first sink
 * call, so a refused request reaches no sink function. The sectors the new volume
 * leaves unused (the free nodes of its two B-trees and the free area) go to skip
 * when zero_fill is 0 and skip is not null, and through append otherwise; every
 * other byte goes through append. Calls come strictly in image order.
 * Returns MKVOL_OK when the whole image was delivered; MKVOL_BAD_ARGUMENT
 * (volume_name, sink or sink->append null), MKVOL_TOO_SMALL, MKVOL_TOO_LARGE or
 * MKVOL_BAD_NAME before any call; MKVOL_IO_ERROR when a sink function failed. */
int mkvol_build(const char *volume_name, uint32_t nsectors, uint32_t create_date, int zero_fill,
                const struct mkvol_sink *sink);

/* The HFS date of when: seconds since 1904-01-01 00:00 local time, modulo 2^32
 * (exact up to 2040-02-06 06:28:15, then counting from 0 again). 0 when the local
 * time cannot be computed. */
uint32_t mkvol_mac_date(time_t when);

#ifdef __cplusplus
}
#endif

#endif
