// Evidence that no size, name or sink failure makes the builder write an
// inconsistent volume or report a failure as success.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>


#include <gtest/gtest.h>

#include "mkvol/core.h"
#include "testing/hfs_check.h"
#include "mkvol/mkvol.h"
#include "testing/test_image.h"

namespace {

constexpr long sector_size = 512;
using sector = std::array<std::uint8_t, sector_size>;

// Records an image sector by sector, keeping only the sectors that are not all zero.
// It can refuse one call, and it can stop recording (refusing the call) once it
// has seen the sectors a check needs.
struct sparse_recorder {
    long nsecs_received = 0;
    long ncalls = 0;
    std::map<long, sector> nonzero;
    long fail_at_call = -1;
    long record_below = -1; // when >= 0: only sectors below it are inspected
    long stop_at_sector = -1;
    // Decide from a sector's first bytes whether it is recorded. Every structure the
    // checker reads has a non-zero byte there, and this keeps a sweep over hundreds of
    // thousands of volumes from scanning all their zero sectors.
    bool judge_by_prefix = false;
    std::string words; // the progress words received

    std::span<const std::uint8_t> read(long n) const {
        static constexpr sector zeros{};
        if (record_below >= 0 && n >= record_below && n != 2) {
            return {};
        }
        if (stop_at_sector >= 0 && n >= stop_at_sector) {
            return {};
        }
        const auto it = nonzero.find(n);
        return it == nonzero.end() ? std::span<const std::uint8_t>(zeros) : std::span<const std::uint8_t>(it->second);
    }
};

// Sinks of the whole test: append, refusing when told to.
int record_sparse(void *context, const void *bytes, std::size_t length) {
    sparse_recorder &r = *static_cast<sparse_recorder *>(context);
    const long call = r.ncalls++;
    if (call == r.fail_at_call || (r.stop_at_sector >= 0 && r.nsecs_received >= r.stop_at_sector)) {
        return -1;
    }
    const auto *b = static_cast<const std::uint8_t *>(bytes);
    for (std::size_t at = 0; at < length; at += sector_size) {
        const long n = r.nsecs_received++;
        if (r.record_below >= 0 && n >= r.record_below) {
            continue;
        }
        const std::span<const std::uint8_t> s(b + at, sector_size);
        const auto judged = r.judge_by_prefix ? s.first(16) : s;
        if (std::ranges::any_of(judged, [](std::uint8_t x) { return x != 0; })) {
            std::ranges::copy(s, r.nonzero[n].begin());
        }
    }
    return 0;
}

// Builds a volume into the recorder, one sector (or the boot blocks) an append.
int make(sparse_recorder &r, long nsecs, const std::string &name) {
    const mkvol_sink sink{&r, record_sparse, nullptr, nullptr};
    return mkvol_build(name.c_str(), static_cast<std::uint32_t>(nsecs), 0xA5A5A5A5, 0, &sink);
}

// Every sector count of the classic blank layout gives a consistent volume: the
// geometry's invariants, and the structures read back by the independent checker
// up to the Desktop sector (the recorder stops the builder there, so no count
// costs N sink calls). Names of every length from 1 to 27 take turns. One sector
// more and the B-trees would pass the 2048 nodes a header node maps.
TEST(Sweep, EveryAcceptedSectorCountGivesAConsistentVolume) {
    long failures = 0;
    ASSERT_GT(mkvol::compute_layout(MKVOL_MAX_SECTORS + 1).nnodes_in_tree, 2048u);
    for (long nsecs = 100; nsecs <= MKVOL_MAX_SECTORS; ++nsecs) {
        const mkvol_layout l = mkvol::compute_layout(static_cast<std::uint32_t>(nsecs));
        const long a = l.nsecs_in_alblock;
        const long b = l.nsecs_in_map;
        const long c = l.nalblocks;
        const long t = l.nalblocks_in_tree;
        const long d = l.nalblocks_in_desktop;
        mkvol_layout planned{};
        if (mkvol_plan(static_cast<std::uint32_t>(nsecs), &planned) != MKVOL_OK) {
            ADD_FAILURE() << "mkvol_plan refuses " << nsecs << " sectors";
            ++failures;
        }
        const long desktop = 3 + b + 2 * t * a;
        const bool invariants = a >= 1 && b >= 1 && b * 4096 >= c && c <= 65535 && 2 * t + d <= c &&
                                3 + b + c * a <= nsecs - 2 && desktop + d * a <= 3 + b + c * a && t * a <= 2048;
        if (!invariants) {
            ADD_FAILURE() << "geometry invariants broken for " << nsecs << " sectors";
            ++failures;
        }
        sparse_recorder r;
        r.stop_at_sector = desktop + 1;
        r.judge_by_prefix = true;
        const std::string name(static_cast<std::size_t>(nsecs % 27 + 1), static_cast<char>('a' + nsecs % 26));
        if (make(r, nsecs, name) != -36 || r.nsecs_received != desktop + 1) {
            ADD_FAILURE() << "the builder did not write up to the Desktop sector for " << nsecs;
            ++failures;
        }
        hfs_volume_facts facts;
        const std::vector<std::string> problems =
            check_hfs_volume([&r](long n) { return r.read(n); }, nsecs, name, &facts);
        // The plan agrees with what the checker read from the image.
        if (!problems.empty() || facts.nalblocks != planned.nalblocks ||
            facts.nsecs_in_alblock != planned.nsecs_in_alblock || facts.free_blocks != planned.nfree_alblocks ||
            facts.free_blocks != c - 2 * t - d || planned.desktop_sector != desktop) {
            ADD_FAILURE() << nsecs << " sectors: " << testing::PrintToString(problems);
            ++failures;
        }
        ASSERT_LT(failures, 10) << "stopping after ten counts";
    }
}

// Random sizes and names (any byte but NUL and colon), whole images recorded:
// every structure passes the checker, and nothing but those structures is non-zero.
TEST(RandomVolumes, PassTheIndependentCheck) {
    std::mt19937 random(20261215);
    std::uniform_int_distribution<long> size(100, 262417);
    std::uniform_int_distribution<int> length(1, 27);
    std::uniform_int_distribution<int> byte(1, 255);
    for (int i = 0; i < 60; ++i) {
        const long nsecs = i < 4 ? std::array<long, 4>{100, 65538, 65539, 262417}[static_cast<std::size_t>(i)]
                                 : size(random);
        std::string name;
        for (int n = length(random); n > 0; --n) {
            char ch = ':';
            while (ch == ':') {
                ch = static_cast<char>(byte(random));
            }
            name.push_back(ch);
        }
        SCOPED_TRACE(std::to_string(nsecs) + " sectors, name " + testing::PrintToString(name));
        sparse_recorder r;
        ASSERT_EQ(make(r, nsecs, name), 0);
        EXPECT_EQ(r.nsecs_received, nsecs);
        hfs_volume_facts facts;
        EXPECT_EQ(check_hfs_volume([&r](long n) { return r.read(n); }, nsecs, name, &facts),
                  std::vector<std::string>{});
        for (const auto &[n, bytes] : r.nonzero) {
            EXPECT_TRUE(facts.structural_sectors.count(n) == 1) << "stray non-zero sector " << n;
        }
    }
}

// ---- Blank volumes over MKVOL_MAX_SECTORS ----

int skip_sparse(void *context, std::uint64_t length) {
    sparse_recorder &r = *static_cast<sparse_recorder *>(context);
    ++r.ncalls;
    r.nsecs_received += static_cast<long>(length / sector_size);
    return 0;
}

int record_word(void *context, const char *word) {
    static_cast<sparse_recorder *>(context)->words += word;
    return 0;
}

// Past the classic layout's limit up to the 2 GiB of a populated volume, a blank
// volume is a populated volume with no entries, byte for byte (its geometry, the
// allocation block that Apple's checker asks for and where the blocks start, comes
// from there), announced with the blank volume's words. Sizes at the edges of the
// range and of block sizes, and random ones: every structure passes the
// independent check held to Apple's geometry rules, and mkvol_plan describes it.
TEST(LargeBlankVolumes, AreEmptyPopulatedVolumes) {
    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::uint32_t> size(MKVOL_MAX_SECTORS + 1, MKVOL_MAX_TREE_SECTORS);
    std::vector<std::uint32_t> sizes = {MKVOL_MAX_SECTORS + 1, MKVOL_MAX_SECTORS + 2, 327679, 327680,
                                        1048577, 2097152, 4194303, MKVOL_MAX_TREE_SECTORS};
    for (int i = 0; i < 6; ++i) {
        sizes.push_back(size(random));
    }
    for (const std::uint32_t nsecs : sizes) {
        SCOPED_TRACE(std::to_string(nsecs) + " sectors");
        const std::string name = "Large " + std::to_string(nsecs);
        sparse_recorder blank;
        const mkvol_sink blank_sink{&blank, record_sparse, skip_sparse, record_word};
        ASSERT_EQ(mkvol_build(name.c_str(), nsecs, 0xA5A5A5A5, 0, &blank_sink), MKVOL_OK);
        EXPECT_EQ(blank.nsecs_received, long{nsecs});
        EXPECT_EQ(blank.words, progress_text(progress_words.size()));

        const mkvol_tree empty{name.c_str(), 0xA5A5A5A5, nullptr, 0, nullptr, nullptr, {}, {}};
        sparse_recorder tree;
        const mkvol_sink tree_sink{&tree, record_sparse, skip_sparse, record_word};
        ASSERT_EQ(mkvol_build_tree(&empty, nsecs, 0, &tree_sink, nullptr), MKVOL_OK);
        EXPECT_TRUE(blank.nonzero == tree.nonzero) << "not the bytes of an empty populated volume";
        EXPECT_EQ(tree.words, progress_text(6) + " files" + progress_words[6]);

        hfs_volume_facts facts;
        EXPECT_EQ(check_hfs_volume([&blank](long n) { return blank.read(n); }, nsecs, name, &facts,
                                   {.apple_geometry = true}),
                  std::vector<std::string>{});
        for (const auto &[n, bytes] : blank.nonzero) {
            EXPECT_TRUE(facts.structural_sectors.count(n) == 1) << "stray non-zero sector " << n;
        }
        mkvol_layout l{};
        ASSERT_EQ(mkvol_plan(nsecs, &l), MKVOL_OK);
        EXPECT_EQ(l.nsectors, nsecs);
        EXPECT_EQ(l.nsecs_in_alblock, static_cast<std::uint32_t>(facts.nsecs_in_alblock));
        EXPECT_EQ(l.nsecs_in_alblock, nsecs / 65536 + 1);
        EXPECT_EQ(l.alblock_size, l.nsecs_in_alblock * 512);
        EXPECT_EQ(l.nalblocks, static_cast<std::uint32_t>(facts.nalblocks));
        EXPECT_EQ(l.nfree_alblocks, static_cast<std::uint32_t>(facts.free_blocks));
        EXPECT_EQ(l.free_bytes, l.nfree_alblocks * l.alblock_size);
        EXPECT_EQ(l.first_alblock_sector, static_cast<std::uint32_t>(facts.first_alblock_sector));
        EXPECT_EQ(l.nnodes_in_tree, static_cast<std::uint32_t>(facts.catalog_nodes));
        EXPECT_EQ(l.nalblocks_in_tree * l.nsecs_in_alblock, l.nnodes_in_tree);
        EXPECT_GT(facts.catalog_map_nodes, 0) << "a catalog past 2048 nodes maps the rest in map nodes";
        EXPECT_EQ(l.extents_sector, l.first_alblock_sector);
        EXPECT_LE(l.catalog_sector - l.extents_sector, 2048u) << "the extents tree has no map nodes";
        EXPECT_EQ(l.desktop_sector, l.catalog_sector + l.nnodes_in_tree);
        EXPECT_EQ(blank.nonzero.rbegin()->first, long{l.alternate_mdb_sector});
        EXPECT_EQ(std::prev(blank.nonzero.end(), 2)->first, long{l.desktop_sector});
        EXPECT_EQ(l.free_area_sector + l.nsecs_in_free_area, l.alternate_mdb_sector);
        EXPECT_EQ(l.last_sector, nsecs - 1);
    }
}

// A sink function failing at call k, for every k through the Desktop sector and a
// sample after it, whether append, skip or progress: MKVOL_IO_ERROR at once, no
// further call, and the progress words of the regions begun before the failure.
TEST(FaultInjection, EveryFailingCallStopsTheBuilder) {
    for (const std::uint32_t nsecs : fault_geometries) {
        for (const bool can_skip : {false, true}) {
            recording_sink whole;
            whole.can_skip = can_skip;
            ASSERT_EQ(build_recorded(whole, nsecs), MKVOL_OK);
            ASSERT_EQ(whole.progress_calls.size(), progress_words.size());
            // The call before " the rest" delivers the Desktop sector.
            for (const long k : calls_to_fail(whole.ncalls, whole.progress_calls.back() - 1)) {
                SCOPED_TRACE(std::to_string(nsecs) + " sectors, skip " + (can_skip ? "offered" : "not offered") +
                             ", failing call " + std::to_string(k));
                recording_sink r;
                r.can_skip = can_skip;
                r.fail_at = k;
                ASSERT_EQ(build_recorded(r, nsecs), MKVOL_IO_ERROR);
                ASSERT_EQ(r.ncalls, k + 1);
                const auto nbegun = static_cast<std::size_t>(
                    std::count_if(whole.progress_calls.begin(), whole.progress_calls.end(), [k](long c) { return c < k; }));
                ASSERT_EQ(r.progress, progress_text(nbegun));
            }
        }
    }
}

} // namespace
