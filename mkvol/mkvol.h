/* mkvol: writes a freshly formatted HFS volume (the classic Macintosh file
 * system), front to back, through a sink supplied by the caller: a file, memory,
 * anything that appends. The image is a raw volume with no header: two zero boot
 * blocks, the master directory block at byte 1024, the volume bitmap, an empty
 * extents overflow B-tree, a catalog B-tree holding the root directory and an
 * invisible Desktop file, the Desktop file's resource fork, the free area, the
 * alternate master directory block and a zero last sector. The volume is empty
 * (mkvol_build), or filled with a tree of folders and files (mkvol_build_tree).
 *
 * A C interface (C99 or later, or C++). The library never ends the process, never
 * prints and keeps no state between calls: any number of threads may build volumes
 * at once, each through its own sink. The blank-volume calls allocate nothing; the
 * tree calls allocate in proportion to the number of entries and report a failed
 * allocation as a status.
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

/* ---- Version and size texts (since 2.1) ---- */

/* The version of this header. The major number changes when programs must be
 * changed: 2.0 replaced 1.0's make_volume, zero_fill and sector sink with the
 * calls above. A 2.0 program builds unchanged against 2.1, which adds the size
 * parser below and the populated volumes. MKVOL_VERSION is 0xMMmm, for #if. */
#define MKVOL_VERSION_MAJOR 2
#define MKVOL_VERSION_MINOR 1
#define MKVOL_VERSION ((MKVOL_VERSION_MAJOR << 8) | MKVOL_VERSION_MINOR)
#define MKVOL_VERSION_STRING "2.1"

/* The version of the library linked in, as MKVOL_VERSION: compare it with the
 * header's to detect a header and a library from different releases. */
int mkvol_version(void);

#define MKVOL_BAD_SIZE (-103) /* a size text that is not a size (see mkvol_parse_size) */

/* Reads a volume size exactly as the volmint tool does and stores it in sectors.
 * The text is, with nothing around it: an optional sign, an optional prefix "0x"
 * (hexadecimal) or "0b" (binary), digits with at most one ".", and an optional
 * last letter K or k (x 1024) or M or m (x 1048576); "20M" is 40960 sectors. The
 * fraction is dropped after scaling, then the size is rounded up to whole sectors.
 * Returns MKVOL_OK with *nsectors set; MKVOL_BAD_SIZE for anything else (blanks,
 * exponents, other letters, 2048M or more) and MKVOL_BAD_ARGUMENT (text or
 * nsectors null), *nsectors untouched; MKVOL_TOO_SMALL for a negative size or one
 * under MKVOL_MIN_SECTORS, *nsectors untouched; MKVOL_TOO_LARGE for one over
 * MKVOL_MAX_SECTORS, with *nsectors set all the same (at most 4192256, 2047M), so
 * that a caller with a larger limit (mkvol_build_tree) can use it. */
int mkvol_parse_size(const char *text, uint32_t *nsectors);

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

/* The HFS date of when: seconds since 1904-01-01 00:00 local time in the
 * Gregorian calendar, modulo 2^32 (so 0 to 2040-02-06 06:28:15 are exact, and
 * later or earlier times wrap around). 0 when the local time cannot be computed. */
uint32_t mkvol_mac_date(time_t when);

/* ---- Populated volumes (since 2.1) ----
 *
 * A volume filled with a tree of folders and files that the caller describes,
 * written in one pass through the same sink. Its layout is its own (the blank
 * volume above is unchanged): the two B-trees sized for the entries with room to
 * grow, the Desktop file as on a blank volume, then every fork in one contiguous
 * extent. These calls may allocate memory in proportion to the number of entries
 * (never to the forks' sizes); a failed allocation is MKVOL_NO_MEMORY. */

/* Populated volumes range from 100 sectors to 2 GiB. */
#define MKVOL_MAX_TREE_SECTORS 4194304
/* A file or folder name: 1 to 31 bytes of Mac OS Roman, no colon, no NUL. */
#define MKVOL_MAX_NAME 31

/* Further statuses of the populated-volume calls. */
#define MKVOL_READ_ERROR (-19)      /* the read function reported a failure */
#define MKVOL_DIRECTORY_FULL (-33)  /* a folder has more than 32767 entries */
#define MKVOL_DISK_FULL (-34)       /* the contents do not fit the size asked for */
#define MKVOL_SOURCE_CHANGED (-39)  /* a fork gave fewer bytes than its length */
#define MKVOL_DUPLICATE_NAME (-48)  /* two names in one folder are equal in HFS order */
#define MKVOL_NO_MEMORY (-108)      /* an allocation failed */
#define MKVOL_BAD_ENTRY (-110)      /* a parent that is not an earlier folder, an
                                       unknown kind, a fork of 2^31 bytes or more,
                                       or a folder with fork lengths */
#define MKVOL_BAD_ENTRY_NAME (-111) /* an entry name empty, over 31 bytes, or with a
                                       colon or NUL */

/* Entry kinds, and the parent value of an entry in the root folder. */
#define MKVOL_FOLDER 1
#define MKVOL_FILE 2
#define MKVOL_ROOT ((size_t)-1)

/* Forks, as the read function names them. */
#define MKVOL_DATA_FORK 0
#define MKVOL_RESOURCE_FORK 1

/* One folder or file. Dates are HFS dates (see mkvol_mac_date). */
struct mkvol_entry {
    size_t parent;              /* MKVOL_ROOT, or the index of a folder entry
                                   earlier in the array */
    char name[MKVOL_MAX_NAME + 1]; /* Mac OS Roman, NUL-terminated */
    int kind;                   /* MKVOL_FOLDER or MKVOL_FILE */
    uint8_t finder_info[16];    /* FInfo of a file, DInfo of a folder: as given */
    uint8_t ext_finder_info[16]; /* FXInfo or DXInfo: as given */
    uint32_t create_date;
    uint32_t modify_date;
    uint32_t backup_date;
    int locked;                 /* non-zero: a file the Finder may not change */
    uint32_t data_length;       /* files: bytes of each fork, below 2^31 */
    uint32_t rsrc_length;
};

/* What is written and where the fork contents come from. read fills buffer with
 * exactly length bytes of the given fork of entries[entry], starting at offset,
 * and returns length; a value from 0 to length - 1 means that the fork ended
 * early (MKVOL_SOURCE_CHANGED), a negative value a failure (MKVOL_READ_ERROR).
 * The builder calls it in image order with lengths of at most 1 MiB; a fork of
 * length 0 is never read. */
struct mkvol_tree {
    const char *volume_name;    /* 1 to 27 bytes, no colon, as for mkvol_build */
    uint32_t create_date;       /* the volume's and the root folder's dates */
    const struct mkvol_entry *entries;
    size_t nentries;
    void *context;
    long (*read)(void *context, size_t entry, int fork, uint32_t offset, void *buffer, size_t length);
    /* The root folder's DInfo and DXInfo, stored as given: zeros (what an
     * initializer that leaves them out gives) for none. A caller that sets the
     * fields one by one zeroes these first. */
    uint8_t root_finder_info[16];
    uint8_t root_ext_finder_info[16];
};

/* The layout of a populated volume. */
struct mkvol_tree_layout {
    uint32_t nsectors;
    uint32_t nsecs_in_alblock;
    uint32_t alblock_size;
    uint32_t nalblocks;
    uint32_t nnodes_in_extents;   /* nodes of the extents overflow B-tree */
    uint32_t nnodes_in_catalog;   /* nodes of the catalog B-tree */
    uint32_t catalog_depth;       /* levels of the catalog B-tree (leaves are 1) */
    uint32_t ncatalog_map_nodes;  /* map nodes after the catalog's header node */
    uint32_t ncatalog_free_nodes; /* catalog nodes left free for the Macintosh */
    uint32_t nfiles;              /* files on the volume, the Desktop file included */
    uint32_t nfolders;            /* folders on the volume, the root not counted */
    uint32_t nfree_alblocks;
    uint64_t free_bytes;          /* nfree_alblocks * alblock_size */
};

/* Checks tree and computes the layout of its volume of nsectors sectors, or with
 * nsectors 0 of the smallest volume that holds it with a tenth to spare (free
 * bytes at least a tenth of the bytes its forks take in whole allocation blocks;
 * an empty tree gets MKVOL_MIN_SECTORS). Entries are checked in order and the first fault
 * found is reported; the root folder holds the Desktop file, so no entry there may
 * be named "Desktop" in any case. The catalog keeps free nodes for the Macintosh
 * to add files: at least as many as a blank volume of that size has, and at least
 * as many as the entries use. Returns MKVOL_OK and fills *out; or MKVOL_BAD_ARGUMENT (a null pointer),
 * MKVOL_BAD_NAME (the volume name), MKVOL_BAD_ENTRY, MKVOL_BAD_ENTRY_NAME,
 * MKVOL_DUPLICATE_NAME (the later of the two), MKVOL_DIRECTORY_FULL (the folder's
 * first entry over the limit) with *offender set to the entry's index when
 * offender is not null; MKVOL_TOO_SMALL, MKVOL_TOO_LARGE (over
 * MKVOL_MAX_TREE_SECTORS, given or needed), MKVOL_DISK_FULL or MKVOL_NO_MEMORY. */
int mkvol_plan_tree(const struct mkvol_tree *tree, uint32_t nsectors, struct mkvol_tree_layout *out,
                    size_t *offender);

/* Makes the same checks as mkvol_plan_tree, then writes the volume through sink
 * strictly in image order: the progress words of mkvol_build, with " files"
 * (always given) after " desktop" and before the first fork's bytes. The forks
 * follow one another in the order of the entries, each file's data fork before its
 * resource fork, each from offset 0 upward. Unused sectors (free B-tree nodes, the
 * rest of the Desktop file's reservation, the free area) and the zero tail of each
 * fork's last block go to skip as for mkvol_build. tree->read may be null only
 * when no fork has bytes. Returns what mkvol_plan_tree returns (and
 * MKVOL_BAD_ARGUMENT for sink, sink->append or a needed read null) before any
 * sink call; then MKVOL_OK, MKVOL_IO_ERROR, or MKVOL_READ_ERROR (also for a read
 * returning more than it was asked) or MKVOL_SOURCE_CHANGED with *offender set to
 * the entry read; no call follows a failed one. */
int mkvol_build_tree(const struct mkvol_tree *tree, uint32_t nsectors, int zero_fill,
                     const struct mkvol_sink *sink, size_t *offender);

/* Compares two names (Mac OS Roman bytes, given by pointer and length) in the
 * catalog's order: byte by byte through HFS's rank table, which ignores case and
 * keeps diacritics ('e' = 'E', 'e' < 'é' = 'É'), a prefix first. Returns a
 * negative value, 0 or a positive value as a sorts before, with or after b. */
int mkvol_compare_names(const char *a, size_t alength, const char *b, size_t blength);

/* Converts UTF-8 text of length bytes to Mac OS Roman, composed or decomposed
 * alike (a letter followed by combining marks is the one character they make).
 * A character that Mac OS Roman lacks becomes its base letter when it has one
 * (U+0151 becomes 'o'), otherwise '_', as does each byte of malformed UTF-8;
 * *nreplaced (when not null) receives how many were so replaced. Writes at most
 * size bytes to out, no terminator, and returns the full length of the result,
 * which is larger than size when out was too small. */
size_t mkvol_utf8_to_mac_roman(const char *utf8, size_t length, char *out, size_t size, size_t *nreplaced);

/* Converts Mac OS Roman bytes to UTF-8 (composed; 0xF0 is U+F8FF), writing at most
 * size bytes, no terminator, and returns the full length of the result. */
size_t mkvol_mac_roman_to_utf8(const char *mac, size_t length, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
