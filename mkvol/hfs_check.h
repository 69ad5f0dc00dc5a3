// An independent reader for tests: checks that an image is a consistent, empty
// HFS volume by following the structures from the master directory block, the
// way a Macintosh would, rather than by recomputing the builder's layout.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

// Gives the bytes of sector n, or an empty span when the sector was not recorded
// (checks that need it are then skipped).
using sector_reader = std::function<std::span<const std::uint8_t>(long n)>;

struct hfs_volume_facts {
    long nsecs_in_alblock = 0;
    long nalblocks = 0;
    long free_blocks = 0;
    std::set<long> structural_sectors; // every sector that may hold a non-zero byte
};

// Checks the volume of nsecs sectors and returns what it found wrong (nothing for
// a good volume); facts receives what it read.
std::vector<std::string> check_hfs_volume(const sector_reader &read, long nsecs, const std::string &volume_name,
                                          hfs_volume_facts *facts);
