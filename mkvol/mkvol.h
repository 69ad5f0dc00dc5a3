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
 * at once, each through its own sink. The blank-volume calls allocate nothing up
 * to MKVOL_MAX_SECTORS and a few dozen bytes over it; the tree calls allocate in
 * proportion to the number of entries; a failed allocation is a status.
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

/* The image is a whole number of 512-byte sectors, from 100 (50K). Up to
 * MKVOL_MAX_SECTORS (262417, just over 128M: the largest volume whose B-trees, of
 * a 128th of its blocks each, fit the 2048 nodes their header node maps) a blank
 * volume has that classic layout; since 2.2 mkvol_plan and
 * mkvol_build take blank volumes up to MKVOL_MAX_TREE_SECTORS (2 GiB), laid out
 * above MKVOL_MAX_SECTORS as a populated volume with no entries. */
#define MKVOL_SECTOR_SIZE 512
#define MKVOL_MIN_SECTORS 100
#define MKVOL_MAX_SECTORS 262417

/* Statuses. Every function that returns an int returns one of these. */
#define MKVOL_OK 0
#define MKVOL_IO_ERROR (-36)      /* a sink call failed (the Mac OS I/O error value) */
#define MKVOL_BAD_NAME (-37)      /* volume name empty, over 27 bytes, or with a colon */
#define MKVOL_BAD_ARGUMENT (-50)  /* a null pointer where one is required */
#define MKVOL_TOO_SMALL (-101)    /* fewer than MKVOL_MIN_SECTORS sectors */
#define MKVOL_TOO_LARGE (-102)    /* more sectors than the call takes */

/* ---- Version and size texts (since 2.1) ---- */

/* The version of this header. The major number changes when programs must be
 * changed: 2.0 replaced 1.0's make_volume, zero_fill and sector sink with the
 * calls above. A 2.0 program builds unchanged against 2.1, which adds the size
 * parser below and the populated volumes, and against 2.2, which adds blank
 * volumes over MKVOL_MAX_SECTORS and mkvol_parse_size_up_to. MKVOL_VERSION is
 * 0xMMmm, for #if. */
#define MKVOL_VERSION_MAJOR 2
#define MKVOL_VERSION_MINOR 2
#define MKVOL_VERSION ((MKVOL_VERSION_MAJOR << 8) | MKVOL_VERSION_MINOR)
#define MKVOL_VERSION_STRING "2.2"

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
 * MKVOL_MAX_SECTORS, with *nsectors set all the same (at most 4194303, just under
 * 2 GiB), so that a caller with a larger limit can use it. */
int mkvol_parse_size(const char *text, uint32_t *nsectors);

/* The same with the caller's limit (since 2.2): sizes from MKVOL_MIN_SECTORS to
 * max_sectors are MKVOL_OK, larger ones MKVOL_TOO_LARGE (with *nsectors set).
 * mkvol_parse_size(text, n) is mkvol_parse_size_up_to(text, MKVOL_MAX_SECTORS, n);
 * with MKVOL_MAX_TREE_SECTORS every size the syntax can express, up to 4194303
 * sectors (2097151.5K), is MKVOL_OK: the whole range of mkvol_build. */
int mkvol_parse_size_up_to(const char *text, uint32_t max_sectors, uint32_t *nsectors);

/* A one-line English description of a status, without a line end; never null. */
const char *mkvol_strerror(int status);

/* Where everything lies on a volume of nsectors sectors. Sector numbers count from
 * 0 at the start of the image; allocation block k starts at sector
 * first_alblock_sector + k * nsecs_in_alblock. Up to MKVOL_MAX_SECTORS the two
 * B-trees are equal; over it the extents overflow file is smaller (at most 2048
 * nodes, from extents_sector up to catalog_sector), and nalblocks_in_tree and
 * nnodes_in_tree describe the catalog file, whose node map goes on in map nodes
 * past 2048 nodes (mkvol_plan_tree with no entries gives the same volume's
 * counts of both trees). */
struct mkvol_layout {
    uint32_t nsectors;             /* the image is nsectors * 512 bytes */
    uint32_t nsecs_in_alblock;     /* sectors per allocation block */
    uint32_t alblock_size;         /* bytes per allocation block */
    uint32_t nalblocks;            /* allocation blocks of the volume */
    uint32_t nfree_alblocks;       /* allocation blocks free on the new volume */
    uint32_t free_bytes;           /* nfree_alblocks * alblock_size, as reported */
    uint32_t nsecs_in_map;         /* sectors of the volume bitmap */
    uint32_t nalblocks_in_tree;    /* allocation blocks of each B-tree file (the catalog's) */
    uint32_t nnodes_in_tree;       /* 512-byte nodes of each B-tree file (the catalog's) */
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

/* Computes the layout of a volume of nsectors sectors (MKVOL_MIN_SECTORS to
 * MKVOL_MAX_TREE_SECTORS) into *out. Returns MKVOL_OK, MKVOL_TOO_SMALL,
 * MKVOL_TOO_LARGE, MKVOL_NO_MEMORY (over MKVOL_MAX_SECTORS only) or (out null)
 * MKVOL_BAD_ARGUMENT; *out is written only on MKVOL_OK. */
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
 * the Macintosh reads them as Mac OS Roman) of nsectors sectors (MKVOL_MIN_SECTORS
 * to MKVOL_MAX_TREE_SECTORS, laid out as mkvol_plan says), dated create_date (see
 * mkvol_mac_date), through sink. Everything is checked before the first sink
 * call, so a refused request reaches no sink function. The sectors the new volume
 * leaves unused (the free nodes of its two B-trees and the free area) go to skip
 * when zero_fill is 0 and skip is not null, and through append otherwise; every
 * other byte goes through append. Calls come strictly in image order, with the
 * same progress words at every size. Up to MKVOL_MAX_SECTORS nothing is
 * allocated; over it the build is that of mkvol_build_tree with no entries (the
 * same bytes, without the word " files"), which takes a few dozen bytes.
 * Returns MKVOL_OK when the whole image was delivered; MKVOL_BAD_ARGUMENT
 * (volume_name, sink or sink->append null), MKVOL_TOO_SMALL, MKVOL_TOO_LARGE,
 * MKVOL_BAD_NAME or MKVOL_NO_MEMORY before any call; MKVOL_IO_ERROR when a sink
 * function failed. */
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

/* Populated volumes range from 100 sectors to 2 GiB; a size the library computes
 * is at least 1600 sectors (800K, the smallest volume hfsutils mounts). */
#define MKVOL_MAX_TREE_SECTORS 4194304
#define MKVOL_MIN_TREE_SECTORS 1600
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
#define MKVOL_TOO_MANY_BLOCKS (-104) /* no volume holds the tree, although its bytes
                                       would fit 2 GiB: each fork takes whole
                                       blocks, and HFS has at most 65535 */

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
    uint32_t nfree_alblocks;      /* free blocks, the volume's last one included */
    uint64_t free_bytes;          /* nfree_alblocks * alblock_size */
    uint64_t spare_bytes;         /* the spare a computed size aims at: a tenth of
                                     the bytes the forks (in whole blocks) and the
                                     catalog file take on the smallest volume that
                                     holds the tree; 0 when nsectors was given */
    uint32_t short_of_spare;      /* 0 when the volume leaves spare_bytes free
                                     besides its last block, or nsectors was
                                     given; otherwise why not: MKVOL_SPARE_... */
};

/* Why a computed volume leaves less than its spare free (short_of_spare): */
#define MKVOL_SPARE_BLOCKS 1 /* HFS's 65535 blocks: larger volumes would give
                                larger blocks, and little more room */
#define MKVOL_SPARE_SIZE 2   /* a larger volume would be over 2 GiB */

/* Checks tree and computes the layout of its volume of nsectors sectors, or with
 * nsectors 0 of a volume whose size the library chooses: the smallest of at least
 * MKVOL_MIN_TREE_SECTORS that holds the tree with its spare free besides the last
 * block (which no file ever takes: Apple's checker rejects an extent reaching it).
 * The search goes at most an eighth beyond the smallest volume that holds the tree
 * at all (and to 2 GiB); when no volume there leaves the spare, the volume is the
 * smallest of that range with the most free space, and short_of_spare says why.
 * Entries are checked in order and the first fault
 * found is reported; the root folder holds the Desktop file, so no entry there may
 * be named "Desktop" in any case, and it holds at most 32766 entries. The catalog
 * keeps free nodes for the Macintosh to add files: at least as many as a blank
 * volume of that size has, and at least as many as the entries use. Allocation
 * block 0 starts on an odd sector when blocks are 1024 bytes or more (Linux's hfs
 * driver hangs writing a volume otherwise). Returns MKVOL_OK and fills *out; or
 * MKVOL_BAD_ARGUMENT (a null pointer),
 * MKVOL_BAD_NAME (the volume name), MKVOL_BAD_ENTRY, MKVOL_BAD_ENTRY_NAME,
 * MKVOL_DUPLICATE_NAME (the later of the two), MKVOL_DIRECTORY_FULL (the folder's
 * first entry over the limit) with *offender set to the entry's index when
 * offender is not null; MKVOL_TOO_SMALL, MKVOL_TOO_LARGE (over
 * MKVOL_MAX_TREE_SECTORS, given or needed), MKVOL_TOO_MANY_BLOCKS (nsectors 0),
 * MKVOL_DISK_FULL or MKVOL_NO_MEMORY. */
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
 * alike in every script: a character followed by combining marks (Unicode's
 * category M) is the one character they make, and so are the conjoining jamo of
 * one Hangul syllable. A character that Mac OS Roman lacks becomes its base
 * character when it has one (U+0151 becomes 'o', U+038F Omega with tonos 0xBD),
 * otherwise '_' (one for each such character with its marks), as does each byte
 * of malformed UTF-8;
 * *nreplaced (when not null) receives how many were so replaced. Writes at most
 * size bytes to out, no terminator, and returns the full length of the result,
 * which is larger than size when out was too small. */
size_t mkvol_utf8_to_mac_roman(const char *utf8, size_t length, char *out, size_t size, size_t *nreplaced);

/* Converts Mac OS Roman bytes to UTF-8 (composed; 0xF0 is U+F8FF), writing at most
 * size bytes, no terminator, and returns the full length of the result. */
size_t mkvol_mac_roman_to_utf8(const char *mac, size_t length, char *out, size_t size);

/* ---- Reading through the caller (since 2.2) ----
 *
 * The reader and the decoders below read through a function of the caller's: it
 * fills buffer with up to length bytes at offset of the caller's file (an image,
 * a host file, memory) and returns how many it read: fewer only at the end of
 * the file, 0 at or past it, a negative value on an error. */
typedef long (*mkvol_read_fn)(void *context, uint64_t offset, void *buffer, size_t length);

/* ---- Reading a volume (since 2.2) ----
 *
 * An HFS volume written by anyone (this library, hfsutils, the Linux kernel, the
 * Macintosh itself), read through a function of the caller's: a file, memory or a
 * device. The image is untrusted: every structure is checked before it is used,
 * and damage is a status, never a read outside the image, a hang or memory beyond
 * what the volume's own size accounts for. The reader holds the catalog's
 * entries and the places of their forks; fork bytes are read on request. */

/* mkvol_build_tree gives entries[i] the catalog node ID MKVOL_FIRST_ENTRY_ID + i
 * (the Desktop file takes 16), so that a caller can point Finder information
 * that names a folder by its ID (drFndrInfo's blessed folder) at an entry. */
#define MKVOL_FIRST_ENTRY_ID 17

/* Statuses of the reader. */
#define MKVOL_NOT_HFS (-120)     /* no HFS signature ("BD") at byte 1024 */
#define MKVOL_MFS_VOLUME (-121)  /* an MFS volume (signature 0xD2D7), not read */
#define MKVOL_PARTITIONED (-122) /* an Apple partition map: read the HFS partition
                                    inside it as an image of its own */
#define MKVOL_TRUNCATED (-123)   /* the image ends before the volume does */
#define MKVOL_BAD_MDB (-124)     /* a master directory block field out of range */
#define MKVOL_BAD_BTREE (-125)   /* a B-tree header node out of range */
#define MKVOL_BAD_NODE (-126)    /* a node's descriptor, record offsets, keys or
                                    records out of range */
#define MKVOL_NODE_LOOP (-127)   /* node links that loop or skip, or a B-tree deeper
                                    than 8 levels */
#define MKVOL_BAD_EXTENT (-128)  /* an extent outside the volume or overlapping
                                    another, or a fork shorter than its length */
#define MKVOL_BAD_CATALOG (-129) /* a file or folder whose parent is missing, a
                                    cycle of folders, an ID used twice, or a name
                                    twice in one folder (as HFS compares names) */

/* The reader's source. read fills buffer with the length bytes of the image at
 * offset and returns length; fewer means the image ends there, a negative value
 * a failure (MKVOL_READ_ERROR). size is the image's size in bytes: no read
 * reaches past it. Reads are at most 1 MiB. */
struct mkvol_source {
    void *context;
    uint64_t size;
    mkvol_read_fn read;
};

/* The volume as its master directory block and root folder describe it. */
struct mkvol_volume_info {
    char name[28];             /* drVN, Mac OS Roman, NUL-terminated */
    uint32_t create_date;      /* drCrDate, drLsMod, drVolBkUp: HFS dates */
    uint32_t modify_date;
    uint32_t backup_date;
    uint16_t attributes;       /* drAtrb */
    uint8_t finder_info[32];   /* drFndrInfo: its first 4 bytes are the ID of the
                                  blessed (System) folder, 0 for none */
    uint8_t root_finder_info[16];     /* the root folder's DInfo and DXInfo */
    uint8_t root_ext_finder_info[16];
    uint32_t alblock_size;     /* drAlBlkSiz */
    uint32_t nalblocks;        /* drNmAlBlks */
    uint32_t nfree_alblocks;   /* drFreeBks */
    size_t noverflow_records;  /* extent records in the extents overflow file */
    size_t nunreachable;       /* entries left out, whose parents were missing
                                  (MKVOL_READ_SALVAGE only) */
};

/* mkvol_read_open's flags: MKVOL_READ_SALVAGE opens a volume whose only damage
 * is in some forks' extents (MKVOL_BAD_EXTENT) or in files and folders whose
 * parents are missing (MKVOL_BAD_CATALOG): those forks are marked (see
 * mkvol_read_fork_status) and those entries left out, rather than the whole
 * volume refused. */
#define MKVOL_READ_SALVAGE 1

struct mkvol_reader;

/* Checks the volume of source (the master directory block, both B-trees, every
 * catalog record and every fork's extents, the extents overflow file's included)
 * and stores a new reader in *out. Returns MKVOL_OK; MKVOL_BAD_ARGUMENT (a null
 * pointer, unknown flags); MKVOL_NOT_HFS, MKVOL_MFS_VOLUME, MKVOL_PARTITIONED,
 * MKVOL_TRUNCATED, MKVOL_BAD_MDB, MKVOL_BAD_BTREE, MKVOL_BAD_NODE,
 * MKVOL_NODE_LOOP, MKVOL_BAD_EXTENT, MKVOL_BAD_CATALOG for the first fault found;
 * MKVOL_READ_ERROR or MKVOL_NO_MEMORY. *out is set only on MKVOL_OK. */
int mkvol_read_open(const struct mkvol_source *source, int flags, struct mkvol_reader **out);

/* Frees reader (null is allowed). */
void mkvol_read_close(struct mkvol_reader *reader);

const struct mkvol_volume_info *mkvol_read_volume(const struct mkvol_reader *reader);

/* The volume's files and folders, the root folder excepted, in the form
 * mkvol_build_tree takes: parents before their children, each folder's entries
 * in catalog order, and the root folder's Desktop file among them. A name holds
 * the catalog's bytes unchanged, which a damaged or foreign volume may fill with
 * a colon or a NUL: mkvol_read_name_length gives its real length. Valid until
 * mkvol_read_close. */
const struct mkvol_entry *mkvol_read_entries(const struct mkvol_reader *reader, size_t *nentries);
size_t mkvol_read_name_length(const struct mkvol_reader *reader, size_t entry);

/* The catalog node ID of an entry (of a folder: its directory ID). */
uint32_t mkvol_read_entry_id(const struct mkvol_reader *reader, size_t entry);

/* MKVOL_OK when the fork of entry can be read; with MKVOL_READ_SALVAGE,
 * MKVOL_BAD_EXTENT for a fork whose extents were found damaged. */
int mkvol_read_fork_status(const struct mkvol_reader *reader, size_t entry, int fork);

/* Reads up to length bytes of the fork (MKVOL_DATA_FORK or MKVOL_RESOURCE_FORK)
 * of entry, from offset, into buffer. Returns the bytes read: length, fewer at
 * the fork's end, 0 at or past it; or a negative status: MKVOL_BAD_ARGUMENT
 * (a null pointer, an entry out of range or a folder, another fork, length over
 * LONG_MAX), MKVOL_BAD_EXTENT (a damaged fork), MKVOL_TRUNCATED or
 * MKVOL_READ_ERROR from the source. */
long mkvol_read_fork(struct mkvol_reader *reader, size_t entry, int fork, uint64_t offset, void *buffer,
                     size_t length);
/* ---- Macintosh files kept on other systems (since 2.2) ---- */

/* A Macintosh file copied to a system without forks travels in one of a few
 * formats, which these calls decode: MacBinary (I, II and III) and BinHex 4.0,
 * which hold both forks and the Finder information in one file, AppleSingle,
 * which does the same, and AppleDouble, a sidecar beside the data fork holding
 * the rest (macOS writes it as "._NAME", netatalk as ".AppleDouble/NAME", unar as
 * "NAME.rsrc"). A decoder reads the file through the caller's read function and
 * keeps none of its fork bytes: it says where each fork lies in the file, so
 * memory stays the same whatever the forks' sizes. The file is untrusted input:
 * every length and offset in it is checked against the file's size. Each
 * decoder returns one of the verdicts below, filling *out only with
 * MKVOL_DECODED (and its reason otherwise), or MKVOL_BAD_ARGUMENT for a null read
 * or out; mkvol_decode_binhex also MKVOL_NO_MEMORY. */

/* A decoder's verdict (the return value of the mkvol_decode_... calls). */
#define MKVOL_NOT_THIS_FORMAT 0 /* not in the format: an ordinary file, or another format's */
#define MKVOL_DECODED 1         /* decoded: *out says what the file holds */
#define MKVOL_DAMAGED 2         /* claims the format but is damaged: reason says how */
#define MKVOL_NOT_DECODED 3     /* looks like the format but holds more than one
                                   Macintosh file can (a saved mail with a BinHex
                                   file in it): to be kept as it is; reason says why */

/* Which dates a format gave (the bits of dates); for the others the caller
 * chooses, usually the host file's time. */
#define MKVOL_HAS_CREATE_DATE 1
#define MKVOL_HAS_MODIFY_DATE 2
#define MKVOL_HAS_BACKUP_DATE 4

/* One Macintosh file as a decoder found it. */
struct mkvol_host_file {
    char name[256];             /* Mac OS Roman as the format stores it, NUL-
                                   terminated; empty when the format holds none */
    size_t name_length;         /* its bytes: the name may hold a NUL byte, which
                                   no HFS name may, and the caller replaces */
    uint8_t finder_info[16];    /* FInfo: type, creator, flags ("has been inited",
                                   0x0100, cleared), location, folder */
    uint8_t ext_finder_info[16]; /* FXInfo, zeros when the format has none */
    uint32_t create_date;       /* HFS dates, where dates says so */
    uint32_t modify_date;
    uint32_t backup_date;
    unsigned dates;             /* MKVOL_HAS_..._DATE bits */
    int locked;
    int has_data_fork;          /* 0 for an AppleDouble sidecar: the data fork is
                                   the file beside it */
    uint64_t data_offset;       /* each fork's place in the file; for BinHex, whose */
    uint32_t data_length;       /* forks are encoded, only the lengths count, and */
    uint64_t rsrc_offset;       /* mkvol_binhex_read gives the bytes */
    uint32_t rsrc_length;
    uint64_t binhex_text_offset;   /* BinHex: where the encoded text starts, */
    uint32_t binhex_header_length; /* and the decoded bytes before the data fork */
    char reason[200];           /* English, without the file's name: why the file
                                   is MKVOL_DAMAGED or MKVOL_NOT_DECODED */
};

/* MacBinary: a 128-byte header, then each fork padded to 128 bytes. The file (of
 * size bytes) is MacBinary only when the fork lengths account for its size (the
 * last fork's padding, or the Get Info comment of II and III after the forks, may
 * be there or not), and either the header's CRC matches (II and III) or, for
 * MacBinary I, which has no CRC, named_bin is non-zero (the host name ends in
 * ".bin") and the header passes that version's strict checks. Gives the name,
 * the Finder information, the creation and modification dates and both forks'
 * places. MKVOL_DAMAGED when the CRC matches and the file is shorter than its
 * header says or a fork is 2 GiB or larger, and when a named_bin file whose size
 * fits its header says it is II or III and the CRC does not match. */
int mkvol_decode_macbinary(mkvol_read_fn read, void *context, uint64_t size, int named_bin,
                           struct mkvol_host_file *out);

/* AppleDouble (magic 0x00051607), version 1 or 2: the resource fork's place
 * (entry 2), the Finder information (entry 9: FInfo then FXInfo), the dates
 * (version 2: entry 8, seconds from 2000-01-01 00:00 GMT; version 1: entry 7, HFS
 * dates where the header's filler says "Macintosh", otherwise counted from 2000
 * as netatalk 1 writes them), the locked flag (entry 10, or entry 7's attributes)
 * and the real name (entry 3); has_data_fork is 0. MKVOL_DAMAGED for another
 * version, an entry past the end of the file, a fork of 2 GiB or more, or a read
 * error. */
int mkvol_decode_apple_double(mkvol_read_fn read, void *context, uint64_t size, struct mkvol_host_file *out);

/* AppleSingle (magic 0x00051600), as mkvol_decode_apple_double, with the data
 * fork (entry 1; empty when absent). */
int mkvol_decode_apple_single(mkvol_read_fn read, void *context, uint64_t size, struct mkvol_host_file *out);

/* BinHex 4.0's start line, or the part all encoders write, and how far into a
 * file not named ".hqx" it is looked for. */
#define MKVOL_BINHEX_START_LINE "(This file must be converted"
#define MKVOL_BINHEX_SEARCH_LIMIT 8192

/* BinHex 4.0: text after the start line (any text may come before it), between
 * colons, 6 bits a character, run-length encoded; a header (name, type, creator,
 * flags, fork lengths) and the two forks, each with a CRC. Checks the file whole.
 * The start line is looked for in the first MKVOL_BINHEX_SEARCH_LIMIT bytes, or
 * in the whole file when named_hqx (the host name ends in ".hqx"). Gives the
 * name, the Finder information and both forks' lengths (no dates). Only a file
 * that is one BinHex block decodes: after its closing colon only white space,
 * zero bytes or Ctrl-Z may follow, otherwise MKVOL_NOT_DECODED. MKVOL_NOT_THIS_FORMAT
 * when there is no start line or, unless named_hqx, the header does not check
 * (a text may quote the start line); otherwise MKVOL_DAMAGED for an invalid
 * character, text that ends early, a CRC that does not match, or a read error. */
int mkvol_decode_binhex(mkvol_read_fn read, void *context, uint64_t size, int named_hqx,
                        struct mkvol_host_file *out);

/* Delivers the forks of a file mkvol_decode_binhex decoded, through the same
 * read function, with a fixed buffer of a few KiB whatever the forks' sizes.
 * Reading forward (the data fork, then the resource fork) decodes the text once;
 * asking for an earlier offset decodes again from the start. NULL when memory
 * runs out. */
struct mkvol_binhex_reader;
struct mkvol_binhex_reader *mkvol_binhex_open(mkvol_read_fn read, void *context,
                                              const struct mkvol_host_file *file);

/* Fills buffer with up to length bytes of fork (MKVOL_DATA_FORK or
 * MKVOL_RESOURCE_FORK) from offset on and returns how many: fewer only at the
 * fork's end; -1 when the file cannot be read or no longer decodes, and
 * mkvol_binhex_error then says why. */
long mkvol_binhex_read(struct mkvol_binhex_reader *reader, int fork, uint32_t offset, void *buffer,
                       size_t length);
const char *mkvol_binhex_error(const struct mkvol_binhex_reader *reader);
/* Frees reader (a null reader: nothing). */
void mkvol_binhex_close(struct mkvol_binhex_reader *reader);

/* The type and creator that a file with no Macintosh information of its own
 * takes from the extension of its name (name, length bytes: the part from its
 * last '.', in any case), so that the Finder shows it as the kind of document it
 * is and opens it with a program a classic Macintosh usually has: "TEXT" "ttxt"
 * for ".txt", "JPEG" "ogle" for ".jpg". Returns 1 with the type in codes[0..3]
 * and the creator in codes[4..7] (as an FInfo holds them), or 0 when the table
 * has no type for it (or name or codes is null). Since 2.2. */
int mkvol_type_for_name(const char *name, size_t length, uint8_t codes[8]);

#ifdef __cplusplus
}
#endif

#endif
