// The populated-volume calls in memory: what the plan refuses and whom it names,
// how large a volume nsectors 0 gives, the order of reads and sink calls, every
// failure on the way, and the checker catching deliberately broken catalogs.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "testing/hfs_check.h"
#include "mkvol/mkvol.h"
#include "testing/test_image.h"
#include "testing/test_tree.h"

namespace {

constexpr std::size_t none = 999999;

int plan(test_tree &tree, std::uint32_t nsectors, mkvol_tree_layout *layout, std::size_t *offender) {
    const mkvol_tree t = tree.view();
    return mkvol_plan_tree(&t, nsectors, layout, offender);
}

// Builds into a recording sink; returns the status.
int build(test_tree &tree, std::uint32_t nsectors, recording_sink &sink, std::size_t *offender = nullptr,
          int zero_fill = 0) {
    const mkvol_tree t = tree.view();
    const mkvol_sink s = sink.sink();
    return mkvol_build_tree(&t, nsectors, zero_fill, &s, offender);
}

std::vector<std::string> check(const std::vector<std::uint8_t> &image, const std::string &name,
                               hfs_volume_facts *facts) {
    return check_hfs_volume([&image](long n) { return sector_at(image, n); },
                            static_cast<long>(image.size() / 512), name, facts, {true});
}

// A small tree of two folders and three files.
test_tree small_tree() {
    test_tree t;
    const std::size_t a = t.folder(MKVOL_ROOT, "A");
    t.file(a, "one", 1000, 10);
    const std::size_t b = t.folder(a, "B");
    t.file(b, "two", 0, 0);
    t.file(MKVOL_ROOT, "three", 5000, 0);
    return t;
}

// ---- What the plan refuses, and the entry it names ----

TEST(PlanTree, RefusalsNameTheOffendingEntry) {
    struct refusal {
        const char *what;
        void (*spoil)(test_tree &);
        std::uint32_t nsectors;
        int status;
        std::size_t offender;
    };
    const refusal cases[] = {
        {"parent after the entry", [](test_tree &t) { t.entries[1].parent = 3; }, 0, MKVOL_BAD_ENTRY, 1},
        {"parent is itself", [](test_tree &t) { t.entries[2].parent = 2; }, 0, MKVOL_BAD_ENTRY, 2},
        {"parent is a file", [](test_tree &t) { t.entries[3].parent = 1; }, 0, MKVOL_BAD_ENTRY, 3},
        {"unknown kind", [](test_tree &t) { t.entries[4].kind = 3; }, 0, MKVOL_BAD_ENTRY, 4},
        {"fork of 2^31", [](test_tree &t) { t.entries[4].rsrc_length = 0x80000000u; }, 0, MKVOL_BAD_ENTRY, 4},
        {"folder with a fork", [](test_tree &t) { t.entries[2].data_length = 1; }, 0, MKVOL_BAD_ENTRY, 2},
        {"empty name", [](test_tree &t) { t.entries[3].name[0] = '\0'; }, 0, MKVOL_BAD_ENTRY_NAME, 3},
        {"colon", [](test_tree &t) { std::strcpy(t.entries[1].name, "a:b"); }, 0, MKVOL_BAD_ENTRY_NAME, 1},
        {"32 bytes, no NUL", [](test_tree &t) { std::memset(t.entries[0].name, 'n', 32); }, 0,
         MKVOL_BAD_ENTRY_NAME, 0},
        {"first of two faults", [](test_tree &t) { t.entries[4].kind = 0, t.entries[2].name[0] = '\0'; }, 0,
         MKVOL_BAD_ENTRY_NAME, 2},
        {"equal but for case", [](test_tree &t) { std::strcpy(t.entries[4].name, "a"); }, 0,
         MKVOL_DUPLICATE_NAME, 4},
        {"equal accented capitals", [](test_tree &t) {
             std::strcpy(t.entries[1].name, "\x8E");  // é
             t.file(0, "\x83", 0, 0);                 // É
         }, 0, MKVOL_DUPLICATE_NAME, 5},
        {"the Desktop file's name", [](test_tree &t) { std::strcpy(t.entries[4].name, "DESKTOP"); }, 0,
         MKVOL_DUPLICATE_NAME, 4},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        test_tree tree = small_tree();
        c.spoil(tree);
        mkvol_tree_layout layout{};
        layout.nsectors = 7;
        std::size_t offender = none;
        EXPECT_EQ(plan(tree, c.nsectors, &layout, &offender), c.status);
        EXPECT_EQ(offender, c.offender);
        EXPECT_EQ(layout.nsectors, 7u) << "the layout is written only on success";
        // The build refuses the same way before any sink call.
        recording_sink sink;
        offender = none;
        EXPECT_EQ(build(tree, c.nsectors, sink, &offender), c.status);
        EXPECT_EQ(offender, c.offender);
        EXPECT_EQ(sink.ncalls, 0);
        EXPECT_EQ(tree.nreads, 0);
    }
    // The same names in different folders, and names differing in diacritics, are fine.
    test_tree tree = small_tree();
    tree.file(0, "three", 0, 0);
    tree.file(MKVOL_ROOT, "thr\x8E" "e", 0, 0);
    mkvol_tree_layout layout{};
    EXPECT_EQ(plan(tree, 0, &layout, nullptr), MKVOL_OK);
}

TEST(PlanTree, RefusalsOfTheVolume) {
    test_tree tree = small_tree();
    mkvol_tree_layout layout{};
    std::size_t offender = none;
    EXPECT_EQ(plan(tree, 99, &layout, &offender), MKVOL_TOO_SMALL);
    EXPECT_EQ(plan(tree, MKVOL_MAX_TREE_SECTORS + 1, &layout, &offender), MKVOL_TOO_LARGE);
    EXPECT_EQ(plan(tree, 100, &layout, &offender), MKVOL_OK);
    tree.entries[4].data_length = 100000; // no longer fits 50K
    EXPECT_EQ(plan(tree, 100, &layout, &offender), MKVOL_DISK_FULL);
    tree.volume = "";
    EXPECT_EQ(plan(tree, 0, &layout, &offender), MKVOL_BAD_NAME);
    tree.volume = std::string(28, 'v');
    EXPECT_EQ(plan(tree, 0, &layout, &offender), MKVOL_BAD_NAME);
    EXPECT_EQ(offender, none);
    // Contents beyond the largest volume.
    test_tree big;
    big.file(MKVOL_ROOT, "a", 0x7FFFFFFF, 0); // larger than the largest volume's blocks
    big.file(MKVOL_ROOT, "b", 2000000000, 0);
    EXPECT_EQ(plan(big, 0, &layout, &offender), MKVOL_TOO_LARGE);
    EXPECT_EQ(plan(big, MKVOL_MAX_TREE_SECTORS, &layout, &offender), MKVOL_DISK_FULL);
    big.entries.erase(big.entries.begin());
    EXPECT_EQ(plan(big, MKVOL_MAX_TREE_SECTORS, &layout, &offender), MKVOL_OK);
    // Null pointers.
    const mkvol_tree t = tree.view();
    EXPECT_EQ(mkvol_plan_tree(nullptr, 0, &layout, nullptr), MKVOL_BAD_ARGUMENT);
    EXPECT_EQ(mkvol_plan_tree(&t, 0, nullptr, nullptr), MKVOL_BAD_ARGUMENT);
    test_tree listed = small_tree();
    mkvol_tree no_entries = listed.view();
    no_entries.entries = nullptr;
    EXPECT_EQ(mkvol_plan_tree(&no_entries, 0, &layout, nullptr), MKVOL_BAD_ARGUMENT);
    recording_sink sink;
    mkvol_sink no_append = sink.sink();
    no_append.append = nullptr;
    EXPECT_EQ(mkvol_build_tree(&t, 0, 0, &no_append, nullptr), MKVOL_BAD_ARGUMENT);
    EXPECT_EQ(mkvol_build_tree(&t, 0, 0, nullptr, nullptr), MKVOL_BAD_ARGUMENT);
    test_tree unread = small_tree();
    mkvol_tree no_read = unread.view();
    no_read.read = nullptr;
    const mkvol_sink s = sink.sink();
    EXPECT_EQ(mkvol_build_tree(&no_read, 0, 0, &s, nullptr), MKVOL_BAD_ARGUMENT);
    EXPECT_EQ(sink.ncalls, 0);
}

// A folder holds 32767 entries; the root's include the Desktop file.
TEST(PlanTree, FullFolders) {
    for (const bool in_root : {false, true}) {
        SCOPED_TRACE(in_root ? "root" : "folder");
        test_tree tree;
        const std::size_t parent = in_root ? MKVOL_ROOT : tree.folder(MKVOL_ROOT, "F");
        const std::size_t first = tree.entries.size();
        const std::size_t limit = in_root ? 32766 : 32767;
        for (std::size_t i = 0; i <= limit; ++i) {
            tree.file(parent, std::to_string(i), 0, 0);
        }
        mkvol_tree_layout layout{};
        std::size_t offender = none;
        EXPECT_EQ(plan(tree, 0, &layout, &offender), MKVOL_DIRECTORY_FULL);
        EXPECT_EQ(offender, first + limit);
        tree.entries.pop_back();
        EXPECT_EQ(plan(tree, 0, &layout, &offender), MKVOL_OK);
    }
}

// ---- The size nsectors 0 gives, and the catalog's free nodes ----

// A tree of n files spread over folders of at most 10,000 entries, each file of
// the given length.
test_tree many_files(std::uint32_t n, std::uint32_t length) {
    test_tree t;
    std::size_t folder = MKVOL_ROOT;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i % 10000 == 0) {
            folder = t.folder(MKVOL_ROOT, "F" + std::to_string(i / 10000));
        }
        t.file(folder, std::to_string(i), length, 0);
    }
    return t;
}

// The bytes the forks take in whole sectors, and the catalog's used nodes
// (header, map, leaf and index).
std::uint64_t taken_bytes(const test_tree &tree, const mkvol_tree_layout &l) {
    std::uint64_t n = std::uint64_t{l.nnodes_in_catalog - l.ncatalog_free_nodes} * 512;
    for (const mkvol_entry &e : tree.entries) {
        n += (e.data_length + 511) / 512 * 512 + (e.rsrc_length + 511) / 512 * 512;
    }
    return n;
}

// What the Macintosh may still use: the free blocks but the volume's last.
std::uint64_t usable_bytes(const mkvol_tree_layout &l) {
    return l.nfree_alblocks > 0 ? l.free_bytes - l.alblock_size : 0;
}

TEST(PlanTree, SmallestVolumeWithATenthToSpare) {
    std::vector<test_tree> trees{test_tree{}, small_tree()};
    for (const std::uint32_t n : {1000u, 10000u}) {
        test_tree t;
        const std::size_t a = t.folder(MKVOL_ROOT, "A");
        for (std::uint32_t i = 0; i < n; ++i) {
            t.file(a, std::to_string(i), i * 13 % 20000, i % 5 == 0 ? 3000 : 0);
        }
        trees.push_back(t);
    }
    // Empty files take no fork blocks, but a large catalog, which the spare counts.
    for (const std::uint32_t n : {3000u, 32767u}) {
        trees.push_back(many_files(n, 0));
    }
    test_tree large;
    large.file(MKVOL_ROOT, "large", 1900000000, 0);
    trees.push_back(large);
    for (test_tree &tree : trees) {
        SCOPED_TRACE(std::to_string(tree.entries.size()) + " entries");
        mkvol_tree_layout l{};
        ASSERT_EQ(plan(tree, 0, &l, nullptr), MKVOL_OK);
        // The spare: at least a tenth of the forks in whole blocks (of the block
        // size of the smallest volume that holds them, at most the volume's) and
        // of the catalog.
        EXPECT_EQ(l.short_of_spare, 0u);
        EXPECT_GE(usable_bytes(l), l.spare_bytes);
        EXPECT_GE(l.spare_bytes * 10, taken_bytes(tree, l));
        EXPECT_GE(usable_bytes(l) * 10, taken_bytes(tree, l));
        EXPECT_EQ(l.free_bytes, std::uint64_t{l.nfree_alblocks} * l.alblock_size);
        // Never below 800K; above it, one sector less does not hold the tree with
        // its spare.
        EXPECT_GE(l.nsectors, MKVOL_MIN_TREE_SECTORS);
        mkvol_tree_layout smaller{};
        if (l.nsectors > MKVOL_MIN_TREE_SECTORS) {
            const int status = plan(tree, l.nsectors - 1, &smaller, nullptr);
            EXPECT_TRUE(status == MKVOL_DISK_FULL || usable_bytes(smaller) < l.spare_bytes) << l.nsectors;
        }
        // The block size Apple's checker asks for.
        EXPECT_EQ(l.nsecs_in_alblock, l.nsectors / 65536 + 1);
        // Free catalog nodes: at least a blank volume's, at least as many as are used.
        const std::uint32_t used = l.nnodes_in_catalog - l.ncatalog_free_nodes - 1 - l.ncatalog_map_nodes;
        EXPECT_GE(l.ncatalog_free_nodes, used);
        // (Blank volumes over MKVOL_MAX_SECTORS are empty trees themselves.)
        mkvol_layout blank{};
        if (l.nsectors <= MKVOL_MAX_SECTORS && mkvol_plan(l.nsectors, &blank) == MKVOL_OK) {
            EXPECT_GE(l.ncatalog_free_nodes, blank.nnodes_in_tree - 2);
        }
        EXPECT_EQ(l.nfiles, tree.entries.size() + 1 - std::ranges::count(tree.entries, MKVOL_FOLDER, &mkvol_entry::kind));
    }
    EXPECT_EQ(trees[0].entries.size(), 0u);
    mkvol_tree_layout empty{};
    ASSERT_EQ(plan(trees[0], 0, &empty, nullptr), MKVOL_OK);
    EXPECT_EQ(empty.nsectors, 1600u);
    // A size given may be smaller than a computed one.
    ASSERT_EQ(plan(trees[0], 100, &empty, nullptr), MKVOL_OK);
    EXPECT_EQ(empty.nsectors, 100u);
}

// Near the limits. Many small files near HFS's 65,535 blocks (each takes one,
// whatever its size): the spare, measured on the smallest volume that holds
// them, comes with a few hundred megabytes, not 2 GiB. Where the spare cannot be
// had (2 GiB is the largest volume; 64,000 files of a byte need nearly every
// block), the volume holds everything with the most free space there is, and
// says why; more files than blocks are refused as such.
TEST(PlanTree, ComputedSizeNearTheLimits) {
    struct near_limit {
        const char *what;
        std::uint32_t nfiles;
        std::uint32_t length;
        std::uint32_t short_of_spare;
        std::uint32_t most_sectors;
        std::uint64_t least_free;
    };
    const near_limit cases[] = {
        {"1,900 MiB in one file", 1, 1900u << 20, MKVOL_SPARE_SIZE, MKVOL_MAX_TREE_SECTORS, 110u << 20},
        {"58,389 files of 2.5K", 58389, 2560, 0, 800u << 11, 15u << 20},
        {"60,000 files of 2.5K", 60000, 2560, 0, 800u << 11, 15u << 20},
        {"64,000 files of a byte", 64000, 1, MKVOL_SPARE_BLOCKS, MKVOL_MAX_TREE_SECTORS, 1u << 20},
    };
    for (const near_limit &c : cases) {
        SCOPED_TRACE(c.what);
        test_tree tree = many_files(c.nfiles, c.length);
        mkvol_tree_layout l{};
        ASSERT_EQ(plan(tree, 0, &l, nullptr), MKVOL_OK);
        EXPECT_EQ(l.short_of_spare, c.short_of_spare);
        EXPECT_LE(l.nsectors, c.most_sectors);
        EXPECT_GE(usable_bytes(l), c.least_free);
        EXPECT_EQ(usable_bytes(l) >= l.spare_bytes, c.short_of_spare == 0);
        // One sector less leaves less free (or does not hold the tree).
        mkvol_tree_layout smaller{};
        const int status = plan(tree, l.nsectors - 1, &smaller, nullptr);
        EXPECT_TRUE(status == MKVOL_DISK_FULL || usable_bytes(smaller) < std::min(usable_bytes(l), l.spare_bytes));
    }
    test_tree tiny = many_files(66000, 1);
    mkvol_tree_layout l{};
    EXPECT_EQ(plan(tiny, 0, &l, nullptr), MKVOL_TOO_MANY_BLOCKS);
    EXPECT_EQ(plan(tiny, MKVOL_MAX_TREE_SECTORS, &l, nullptr), MKVOL_DISK_FULL);
}

// Apple's checker rejects an extent that reaches the volume's last allocation
// block: the files may fill every block but that one.
TEST(PlanTree, TheLastBlockIsNeverAllocated) {
    for (const std::uint32_t nsecs : {1600u, 100000u, 262144u, std::uint32_t{MKVOL_MAX_TREE_SECTORS}}) {
        SCOPED_TRACE(std::to_string(nsecs) + " sectors");
        test_tree tree;
        tree.file(MKVOL_ROOT, "fill", 0, 0);
        mkvol_tree_layout l{};
        ASSERT_EQ(plan(tree, nsecs, &l, nullptr), MKVOL_OK);
        // The free blocks less one, in two forks (each under 2 GiB).
        const std::uint32_t blocks = l.nfree_alblocks - 1;
        tree.entries[0].data_length = blocks / 2 * l.alblock_size;
        tree.entries[0].rsrc_length = (blocks - blocks / 2) * l.alblock_size;
        mkvol_tree_layout full{};
        ASSERT_EQ(plan(tree, nsecs, &full, nullptr), MKVOL_OK);
        EXPECT_EQ(full.nfree_alblocks, 1u);
        tree.entries[0].rsrc_length += 1; // a block more: the last one
        EXPECT_EQ(plan(tree, nsecs, &full, nullptr), MKVOL_DISK_FULL);
    }
}

// ---- Every size: the geometry Apple's checker asks for, and a consistent volume ----

// Keeps only the sectors that are not all zero; skip moves on.
struct sparse_image {
    std::map<long, std::array<std::uint8_t, 512>> sectors;
    std::uint64_t size = 0;

    mkvol_sink sink() {
        return {this,
                [](void *c, const void *bytes, std::size_t length) {
                    auto &s = *static_cast<sparse_image *>(c);
                    const auto *b = static_cast<const std::uint8_t *>(bytes);
                    // Appends come in any length: each piece within one sector.
                    for (std::size_t at = 0; at < length;) {
                        const std::uint64_t position = s.size + at;
                        const std::size_t in_sector = position % 512;
                        const std::size_t n = std::min(length - at, 512 - in_sector);
                        if (!all_zero(std::span(b + at, n))) {
                            std::copy_n(b + at, n, s.sectors[static_cast<long>(position / 512)].begin() + in_sector);
                        }
                        at += n;
                    }
                    s.size += length;
                    return 0;
                },
                [](void *c, std::uint64_t length) {
                    static_cast<sparse_image *>(c)->size += length;
                    return 0;
                },
                nullptr};
    }
    std::span<const std::uint8_t> read(long n) const {
        static constexpr std::array<std::uint8_t, 512> zeros{};
        const auto it = sectors.find(n);
        return it == sectors.end() ? std::span<const std::uint8_t>(zeros) : std::span<const std::uint8_t>(it->second);
    }
};

// Sizes on both sides of every change of block size (every block size from 512
// bytes to 32.5K), and the limits: the tree's volume passes the checker with
// Apple's geometry rules, starts its blocks where Linux can write it, and agrees
// with its plan.
TEST(BuildTree, EveryBlockSizeGivesAConsistentVolume) {
    std::vector<std::uint32_t> sizes{MKVOL_MIN_SECTORS, 101, 1600, 4095, 4096, 4097, MKVOL_MAX_TREE_SECTORS};
    for (std::uint32_t k = 1; k < 64; ++k) {
        for (const std::uint32_t n : {k * 65536 - 1, k * 65536, k * 65536 + 1}) {
            sizes.push_back(n);
        }
    }
    for (const std::uint32_t nsecs : sizes) {
        SCOPED_TRACE(std::to_string(nsecs) + " sectors");
        test_tree tree = small_tree();
        sparse_image image;
        const mkvol_tree t = tree.view();
        const mkvol_sink sink = image.sink();
        mkvol_tree_layout l{};
        ASSERT_EQ(mkvol_plan_tree(&t, nsecs, &l, nullptr), MKVOL_OK);
        ASSERT_EQ(mkvol_build_tree(&t, nsecs, 0, &sink, nullptr), MKVOL_OK);
        ASSERT_EQ(image.size, std::uint64_t{nsecs} * 512);
        hfs_volume_facts facts;
        ASSERT_EQ(check_hfs_volume([&image](long n) { return image.read(n); }, nsecs, tree.volume, &facts, {true}),
                  std::vector<std::string>{});
        EXPECT_EQ(facts.nsecs_in_alblock, nsecs / 65536 + 1);
        // Blocks of 1K or more start on an odd sector (Linux's hfs driver then
        // reads the volume sector by sector, and never deadlocks writing it back),
        // right after the bitmap or one sector later.
        const long bitmap = (nsecs / facts.nsecs_in_alblock + 4095) / 4096;
        if (facts.nsecs_in_alblock > 1) {
            EXPECT_EQ(facts.first_alblock_sector % 2, 1);
            EXPECT_LE(facts.first_alblock_sector, 3 + bitmap + 1);
        } else {
            EXPECT_EQ(facts.first_alblock_sector, 3 + bitmap);
        }
        EXPECT_EQ(facts.nalblocks, l.nalblocks);
        EXPECT_EQ(facts.free_blocks, l.nfree_alblocks);
        EXPECT_LE(l.nalblocks, 65535u);
    }
}

// ---- Order: reads in image order, sink calls strictly in image order ----

TEST(BuildTree, ReadsInEntryOrderDataForkFirstInPiecesOfAtMost1MiB) {
    test_tree tree;
    tree.file(MKVOL_ROOT, "b", 3u << 20, 5);
    const std::size_t f = tree.folder(MKVOL_ROOT, "a");
    tree.file(f, "c", 0, (1u << 20) + 1);
    tree.file(MKVOL_ROOT, "a file", 1, 0);
    recording_sink sink;
    sink.can_skip = true;
    ASSERT_EQ(build(tree, 0, sink), MKVOL_OK);
    using r = test_tree::read_call;
    const std::vector<r> expected = {
        {0, MKVOL_DATA_FORK, 0, 1u << 20}, {0, MKVOL_DATA_FORK, 1u << 20, 1u << 20},
        {0, MKVOL_DATA_FORK, 2u << 20, 1u << 20}, {0, MKVOL_RESOURCE_FORK, 0, 5},
        {2, MKVOL_RESOURCE_FORK, 0, 1u << 20}, {2, MKVOL_RESOURCE_FORK, 1u << 20, 1},
        {3, MKVOL_DATA_FORK, 0, 1}};
    EXPECT_EQ(tree.reads, expected);
    EXPECT_EQ(sink.progress, progress_text(6) + " files the rest");
    hfs_volume_facts facts;
    EXPECT_EQ(check(sink.image, tree.volume, &facts), std::vector<std::string>{});
}

// The root folder's DInfo and DXInfo are the tree's, as given; zeros when an
// initializer leaves them out.
TEST(BuildTree, TheRootFolderTakesTheFinderInformationGiven) {
    test_tree tree;
    tree.file(MKVOL_ROOT, "f", 1, 0);
    std::array<std::uint8_t, 32> given{};
    for (std::size_t i = 0; i < given.size(); ++i) {
        given[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    for (const bool with_info : {false, true}) {
        SCOPED_TRACE(with_info ? "given" : "left out");
        mkvol_tree t = tree.view();
        if (with_info) {
            std::copy(given.begin(), given.begin() + 16, t.root_finder_info);
            std::copy(given.begin() + 16, given.end(), t.root_ext_finder_info);
        }
        recording_sink sink;
        const mkvol_sink s = sink.sink();
        ASSERT_EQ(mkvol_build_tree(&t, 0, 0, &s, nullptr), MKVOL_OK);
        hfs_volume_facts facts;
        ASSERT_EQ(check(sink.image, tree.volume, &facts), std::vector<std::string>{});
        const auto root = std::find_if(facts.catalog.begin(), facts.catalog.end(),
                                       [](const hfs_catalog_entry &e) { return e.folder && e.parent_id == 1; });
        ASSERT_NE(root, facts.catalog.end());
        const std::array<std::uint8_t, 32> zeros{};
        EXPECT_EQ(root->finder_info, with_info ? given : zeros);
    }
}

// Free nodes, the Desktop file's reservation, fork tails and the free area go to
// skip only when the sink can skip and zero_fill is 0; the bytes are the same.
TEST(BuildTree, UnusedBytesSkippedOnlyWhenAsked) {
    std::vector<std::vector<std::uint8_t>> images;
    for (const bool can_skip : {false, true}) {
        for (const int zero_fill : {0, 1}) {
            test_tree tree = small_tree();
            recording_sink sink;
            sink.can_skip = can_skip;
            ASSERT_EQ(build(tree, 1600, sink, nullptr, zero_fill), MKVOL_OK);
            EXPECT_EQ(sink.image.size(), 1600u * 512);
            const bool skipping = can_skip && zero_fill == 0;
            EXPECT_EQ(!sink.skips.empty(), skipping);
            for (const auto &[offset, length] : sink.skips) {
                EXPECT_TRUE(all_zero(std::span(sink.image).subspan(offset, length)));
            }
            // The tail of "one"'s data fork (1000 bytes in a 512-byte block pair) is skipped.
            if (skipping) {
                EXPECT_NE(std::ranges::find(sink.skips, 24u, &std::pair<std::uint64_t, std::uint64_t>::second),
                          sink.skips.end());
            }
            images.push_back(sink.image);
        }
    }
    for (const auto &image : images) {
        EXPECT_TRUE(image == images[0]);
    }
}

// ---- Failures on the way ----

// A sink function failing at each call through the first fork's bytes, and a
// sample after: MKVOL_IO_ERROR, no further call, no further read.
TEST(BuildTree, EverySinkFailureStopsTheBuild) {
    for (const bool can_skip : {false, true}) {
        test_tree whole_tree = small_tree();
        recording_sink whole;
        whole.can_skip = can_skip;
        ASSERT_EQ(build(whole_tree, 1600, whole), MKVOL_OK);
        ASSERT_EQ(whole.progress_calls.size(), 8u);
        for (const long k : calls_to_fail(whole.ncalls, whole.progress_calls[6] + 2)) {
            SCOPED_TRACE("failing call " + std::to_string(k) + (can_skip ? ", skip offered" : ""));
            test_tree tree = small_tree();
            recording_sink r;
            r.can_skip = can_skip;
            r.fail_at = k;
            std::size_t offender = none;
            ASSERT_EQ(build(tree, 1600, r, &offender), MKVOL_IO_ERROR);
            EXPECT_EQ(r.ncalls, k + 1);
            EXPECT_EQ(offender, none);
            // Reads come only before their bytes' append.
            EXPECT_LE(tree.nreads, whole_tree.nreads);
        }
    }
}

TEST(BuildTree, FailedShortAndOversizedReads) {
    struct read_fault {
        long test_tree::*which;
        int status;
    };
    for (const read_fault &c : {read_fault{&test_tree::fail_read_at, MKVOL_READ_ERROR},
                                read_fault{&test_tree::short_read_at, MKVOL_SOURCE_CHANGED},
                                read_fault{&test_tree::oversize_read_at, MKVOL_READ_ERROR}}) {
        for (const long k : {0L, 1L, 2L}) {
            SCOPED_TRACE("status " + std::to_string(c.status) + " at read " + std::to_string(k));
            test_tree tree = small_tree();
            tree.*c.which = k;
            recording_sink sink;
            std::size_t offender = none;
            ASSERT_EQ(build(tree, 1600, sink, &offender), c.status);
            // Reads: "one" data, "one" resource, "three" data.
            EXPECT_EQ(offender, k < 2 ? 1u : 4u);
            EXPECT_EQ(tree.nreads, k + 1);
            EXPECT_EQ(sink.progress, progress_text(6) + " files");
            EXPECT_LT(sink.image.size(), 1600u * 512);
        }
    }
}

// A failed allocation is a status, before any sink call: a fresh process with
// its address space limited to just above what it uses (AddressSanitizer's
// allocator ends the process instead, by design).
TEST(BuildTree, FailedAllocationsAreAStatus) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation";
#endif
#endif
    for (const std::string mode : {"plan", "build"}) {
        run_options options;
        options.executable = VOLMINT_TREE_NO_MEMORY;
        const run_result r = run_program({"tree_no_memory", mode}, options);
        EXPECT_EQ(r.status, 0) << mode << ": " << r.out << r.err;
    }
}

TEST(BuildTree, StatusesHaveTheirOwnDescriptions) {
    std::vector<std::string> texts;
    for (const int status : {MKVOL_READ_ERROR, MKVOL_DIRECTORY_FULL, MKVOL_DISK_FULL, MKVOL_TOO_MANY_BLOCKS,
                             MKVOL_TOO_LARGE, MKVOL_SOURCE_CHANGED,
                             MKVOL_DUPLICATE_NAME, MKVOL_NO_MEMORY, MKVOL_BAD_ENTRY, MKVOL_BAD_ENTRY_NAME,
                             MKVOL_IO_ERROR, 12345}) {
        const std::string text = mkvol_strerror(status);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(std::ranges::count(texts, text), 0) << text;
        texts.push_back(text);
    }
}

// ---- The checker catches broken catalogs ----

class BrokenCatalog : public testing::Test {
protected:
    void SetUp() override {
        const std::size_t a = tree.folder(MKVOL_ROOT, "A");
        for (int i = 0; i < 10000; ++i) {
            tree.file(a, "f" + std::to_string(i), 0, 0);
        }
        recording_sink sink;
        sink.can_skip = true;
        ASSERT_EQ(build(tree, 0, sink), MKVOL_OK);
        image = sink.image;
        hfs_volume_facts facts;
        ASSERT_EQ(check(image, tree.volume, &facts), std::vector<std::string>{});
        ASSERT_GE(facts.catalog_map_nodes, 1);
        ASSERT_GE(facts.catalog_depth, 3);
        const auto mdb = sector_at(image, 2);
        const std::uint64_t catalog_sector = be16(mdb, 28) + std::uint64_t{be16(mdb, 150)} * (be32(mdb, 20) / 512);
        catalog = catalog_sector * 512;
    }

    std::uint8_t *node(std::uint32_t n) { return image.data() + catalog + std::uint64_t{n} * 512; }
    std::span<const std::uint8_t> node_span(std::uint32_t n) { return {node(n), 512}; }
    std::uint32_t first_leaf() { return be32(node_span(0), 24); }
    // The offset in its node of record i.
    std::size_t record(std::uint32_t n, unsigned i) { return be16(node_span(n), 510 - 2 * i); }

    // The problems the checker finds now, run together.
    std::string problems() {
        hfs_volume_facts facts;
        std::string all;
        for (const std::string &p : check(image, tree.volume, &facts)) {
            all += p + "\n";
        }
        return all;
    }

    test_tree tree;
    std::vector<std::uint8_t> image;
    std::uint64_t catalog = 0;
};

TEST_F(BrokenCatalog, KeysOutOfOrder) {
    // In the second leaf (A's files from "f0"), the second file renamed to sort
    // before the first.
    const std::uint32_t leaf = be32(node_span(first_leaf()), 0);
    node(leaf)[record(leaf, 1) + 7] = '0';
    EXPECT_NE(problems().find("Keys out of order"), std::string::npos) << problems();
}

TEST_F(BrokenCatalog, WrongValence) {
    // The first leaf: the root, its thread, A (a folder record of 70 bytes).
    const std::uint32_t leaf = first_leaf();
    const std::size_t a = record(leaf, 2);
    std::uint8_t *valence = node(leaf) + a + node(leaf)[a] + 1 + 4;
    ASSERT_EQ(be16(std::span<const std::uint8_t>(valence, 2), 0), 10000u);
    valence[1] = static_cast<std::uint8_t>(valence[1] + 1);
    EXPECT_NE(problems().find("valence of folder"), std::string::npos) << problems();
}

TEST_F(BrokenCatalog, MissingThread) {
    // A's thread (key: A's ID, no name) moved to an ID no folder has.
    const std::uint32_t leaf = first_leaf();
    const std::size_t thread = record(leaf, 4);
    ASSERT_EQ(node(leaf)[thread + 6], 0) << "an empty name";
    node(leaf)[thread + 3] = 0x7F;
    EXPECT_NE(problems().find("Missing thread record"), std::string::npos) << problems();
}

TEST_F(BrokenCatalog, BrokenMapNodeLink) {
    std::fill_n(node(0), 4, 0); // the header node's forward link to the first map node
    EXPECT_NE(problems().find("Invalid map node linkage"), std::string::npos) << problems();
}

TEST_F(BrokenCatalog, BrokenSiblingLink) {
    node(first_leaf())[3] ^= 1;
    EXPECT_NE(problems().find("ndFLink"), std::string::npos) << problems();
}

} // namespace
