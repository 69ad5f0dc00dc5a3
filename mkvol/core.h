// Inside the builder: the unchecked layout and write sequence that mkvol_plan and
// mkvol_build check and call, shared with the volmint tool's own entry, which
// refuses an oversized volume only once its extents step is reached. Not
// installed.
#pragma once

#include <cstdint>

#include "mkvol/mkvol.h"

namespace mkvol {

// HFS B-tree nodes are one sector; the header node's map record has a bit for
// each of the first 2048 nodes, and a blank volume has no map nodes.
inline constexpr std::uint32_t max_nodes_in_tree = 2048;

// The allocation blocks of each B-tree file of a blank volume of nalblocks
// blocks; its Desktop file reserves one block more.
std::uint32_t tree_alblocks(std::uint32_t nalblocks);

// The layout of a volume of nsectors >= MKVOL_MIN_SECTORS sectors, including
// volumes too large for their B-trees (nnodes_in_tree > max_nodes_in_tree).
mkvol_layout compute_layout(std::uint32_t nsectors);

// Writes the volume of layout, in image order, without checking the name or the
// sink. Returns MKVOL_OK, MKVOL_IO_ERROR at the first failed sink call, or
// MKVOL_TOO_LARGE from the extents step (after its progress word, before its first
// byte) when the trees would pass max_nodes_in_tree.
int write_volume(const mkvol_layout &layout, const char *volume_name, std::uint32_t create_date,
                 int zero_fill, const mkvol_sink &sink);

} // namespace mkvol
