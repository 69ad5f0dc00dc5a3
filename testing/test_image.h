// For tests of the builder and of the tool: the progress words, big-endian
// readers, an in-memory sink that records an image and can refuse one call, and
// the loop that makes each call of a build fail in turn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mkvol/mkvol.h"

// The words announcing the seven regions, in order.
inline constexpr std::array<const char *, 7> progress_words = {
    "Writing startup", " info", " bitmap", " extents", " catalog", " desktop", " the rest"};

// The words of the first nregions regions, run together as standard error shows them.
std::string progress_text(std::size_t nregions);

// What a successful run of the tool prints.
inline const std::string progress_done = progress_text(progress_words.size()) + "\nDone.\n";

unsigned be16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t offset);
bool all_zero(std::span<const std::uint8_t> bytes);
std::span<const std::uint8_t> sector_at(const std::vector<std::uint8_t> &image, long n);

// Records what mkvol_build delivers. Every call of any of its three functions
// counts; the call numbered fail_at (from 0) is refused.
struct recording_sink {
    std::vector<std::uint8_t> image;
    std::vector<std::size_t> append_lengths;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> skips; // offset and length
    std::string progress;
    std::vector<long> progress_calls; // the call number of each progress word
    long ncalls = 0;
    long fail_at = -1;
    bool can_skip = false; // offer skip (recorded as zeros)
    void *context_seen = nullptr;

    mkvol_sink sink();
};

// Builds into a recording sink; returns the status.
int build_recorded(recording_sink &sink, std::uint32_t nsectors, const char *name = "Play",
                   int zero_fill = 0, std::uint32_t date = 0xB0000000);

// Sizes for fault-injection tables: 1, 2 and 4 sectors per allocation block,
// and the smallest volume.
inline constexpr std::array<std::uint32_t, 4> fault_geometries = {100, 1600, 81920, 262144};

// The calls a fault-injection loop makes fail in turn, for a build of ncalls sink
// calls: every call up to and including last_structural (the structures), and a
// sample of the calls after it.
std::vector<long> calls_to_fail(long ncalls, long last_structural);
