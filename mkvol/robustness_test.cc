// Evidence that no size, name or sink failure makes the builder write an
// inconsistent volume or report a failure as success.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mkvol/geometry.h"
#include "mkvol/hfs_check.h"
#include "mkvol/mkvol.h"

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
    ssize_t fail_result = 0;
    long record_below = -1; // when >= 0: only sectors below it are inspected
    long stop_at_sector = -1;
    // Decide from a sector's first bytes whether it is recorded. Every structure the
    // checker reads has a non-zero byte there, and this keeps a sweep over hundreds of
    // thousands of volumes from scanning all their zero sectors.
    bool judge_by_prefix = false;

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

sparse_recorder *recorder = nullptr;

ssize_t record_sparse(int, const void *bytes, std::size_t length) {
    sparse_recorder &r = *recorder;
    const long call = r.ncalls++;
    if (call == r.fail_at_call || (r.stop_at_sector >= 0 && r.nsecs_received >= r.stop_at_sector)) {
        return r.fail_result;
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
    return static_cast<ssize_t>(length);
}

// Builds a volume into the recorder; the progress words are captured when asked
// for, and otherwise go to standard error as usual.
int make(sparse_recorder &r, long nsecs, const std::string &name, std::string *progress = nullptr) {
    recorder = &r;
    if (progress != nullptr) {
        testing::internal::CaptureStderr();
    }
    const int status = make_volume(0xA5A5A5A5, name.c_str(), static_cast<int>(nsecs), record_sparse, 3);
    if (progress != nullptr) {
        *progress = testing::internal::GetCapturedStderr();
    }
    recorder = nullptr;
    return status;
}

// Sends standard error to /dev/null while it lives.
class quiet_stderr {
public:
    quiet_stderr() : saved_(::dup(2)) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
    }
    ~quiet_stderr() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    quiet_stderr(const quiet_stderr &) = delete;
    quiet_stderr &operator=(const quiet_stderr &) = delete;

private:
    int saved_;
};

// Every sector count the builder accepts gives a consistent volume: the geometry's
// invariants, and the structures read back by the independent checker up to the
// Desktop sector (the recorder stops the builder there, so no count costs N sink
// calls). Names of every length from 1 to 27 take turns.
TEST(Sweep, EveryAcceptedSectorCountGivesAConsistentVolume) {
    const quiet_stderr quiet; // 262318 volumes' progress words
    long failures = 0;
    for (long nsecs = 100; nsecs <= 262418; ++nsecs) {
        const volume_geometry g = compute_geometry(static_cast<int>(nsecs - 2));
        const long a = g.nsecs_in_alblock;
        const long b = g.nsecs_in_map;
        const long c = g.nalblocks;
        const long t = g.nalblocks_in_tree;
        const long d = g.nalblocks_in_desktop;
        const bool accepted = t * a <= 2048;
        const long desktop = 3 + b + 2 * t * a;
        const bool invariants = a >= 1 && b >= 1 && b * 4096 >= c && c <= 65535 && 2 * t + d <= c &&
                                3 + b + c * a <= nsecs - 2 && desktop + d * a <= 3 + b + c * a &&
                                accepted == (nsecs <= 262417);
        if (!invariants) {
            ADD_FAILURE() << "geometry invariants broken for " << nsecs << " sectors";
            ++failures;
        }
        if (!accepted) {
            continue;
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
        if (!problems.empty() || facts.nalblocks != c || facts.nsecs_in_alblock != a ||
            facts.free_blocks != c - 2 * t - d) {
            ADD_FAILURE() << nsecs << " sectors: " << testing::PrintToString(problems);
            ++failures;
        }
        ASSERT_LT(failures, 10) << "stopping after ten counts";
    }
}

// Random sizes and names (any byte but NUL and colon), whole images recorded:
// every structure passes the checker, and nothing but those structures is non-zero.
TEST(RandomVolumes, PassTheIndependentCheck) {
    const quiet_stderr quiet;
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

// A sink failing at call k, for every k through the Desktop sector and a sample
// after it: -36 at once, no further call, and the progress words of the steps
// begun so far without "Done.".
TEST(FaultInjection, EveryFailingCallStopsTheBuilder) {
    const std::array<const char *, 7> words = {"Writing startup", " info", " bitmap", " extents",
                                               " catalog", " desktop", " the rest"};
    const std::array<ssize_t, 3> refusals = {100, 0, -1};
    for (const long nsecs : {1600L, 81920L, 262144L}) { // 1, 2 and 4 sectors per block
        const volume_geometry g = compute_geometry(static_cast<int>(nsecs - 2));
        const long b = g.nsecs_in_map;
        const long tree = long{g.nalblocks_in_tree} * g.nsecs_in_alblock;
        // Call i (after the boot blocks' call 0) writes sector i + 1.
        const std::array<long, 7> first_call = {0, 1, 2, 2 + b, 2 + b + tree, 2 + b + 2 * tree, 3 + b + 2 * tree};
        std::vector<long> calls;
        for (long k = 0; k <= first_call[6]; ++k) {
            calls.push_back(k);
        }
        for (const long k : {first_call[6] + 1, nsecs / 2, nsecs - 4, nsecs - 3, nsecs - 2}) {
            calls.push_back(k);
        }
        for (const long k : calls) {
            SCOPED_TRACE(std::to_string(nsecs) + " sectors, failing call " + std::to_string(k));
            sparse_recorder r;
            r.fail_at_call = k;
            r.fail_result = refusals[static_cast<std::size_t>(k) % refusals.size()];
            r.record_below = 0;
            std::string progress;
            ASSERT_EQ(make(r, nsecs, "Fault", &progress), -36);
            ASSERT_EQ(r.ncalls, k + 1);
            std::string expected;
            for (std::size_t step = 0; step < words.size() && first_call[step] <= k; ++step) {
                expected += words[step];
            }
            ASSERT_EQ(progress, expected);
        }
    }
}

} // namespace
