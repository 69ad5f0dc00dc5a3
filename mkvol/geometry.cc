#include "mkvol/geometry.h"

#include <algorithm>
#include <cstdint>

namespace {
// HFS counts allocation blocks in 16-bit fields.
constexpr std::int64_t max_alblocks = 65536;
constexpr int max_alblock_number = 65535;
constexpr int bits_per_map_sector = 512 * 8;
// The master directory block, its alternate copy and the last sector.
constexpr int nsecs_outside_blocks = 3;
// Each B-tree gets a 128th of the volume's blocks, but never fewer than 12.
constexpr int alblocks_per_tree_block = 128;
constexpr int min_alblocks_in_tree = 12;
} // namespace

volume_geometry compute_geometry(int nsecs_after_boot) {
    const int nsecs = nsecs_after_boot;
    volume_geometry g{};
    // The smallest block size (in sectors) that keeps the volume within 65536 blocks.
    g.nsecs_in_alblock =
        static_cast<int>((std::int64_t{nsecs} + max_alblocks - 1) / max_alblocks);
    const int a = g.nsecs_in_alblock;
    // An upper estimate of the block count sizes the bitmap. It reaches 65536 only
    // for 262146 sectors; 65535 bits still cover every block there (c = 65531).
    const int estimate = std::min((nsecs - nsecs_outside_blocks + a - 1) / a, max_alblock_number);
    g.nsecs_in_map = (estimate + bits_per_map_sector - 1) / bits_per_map_sector;
    // Whole blocks between the bitmap and the alternate master directory block;
    // the 0 to a - 1 sectors after the last one belong to no block.
    g.nalblocks = (nsecs - nsecs_outside_blocks - g.nsecs_in_map) / a;
    g.nalblocks_in_tree = std::max(g.nalblocks / alblocks_per_tree_block, min_alblocks_in_tree);
    g.nalblocks_in_desktop = g.nalblocks_in_tree + 1;
    return g;
}
