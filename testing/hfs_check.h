// An independent reader for tests: checks that an image is a consistent HFS
// volume, blank or populated, by following the structures from the master
// directory block the way a Macintosh (and Apple's disk checker) would, rather
// than by recomputing the builder's layout: the catalog B-tree from its header
// node down (node map and map nodes, index levels, sibling links, key order under
// the HFS name order, exact record lengths), threads, valences, the counts of the
// master directory block, and the bitmap against every file's extents.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

// Gives the bytes of sector n, or an empty span when the sector was not recorded
// (checks that need it are then skipped).
using sector_reader = std::function<std::span<const std::uint8_t>(long n)>;

// A folder or file of the catalog, as read from its record.
struct hfs_catalog_entry {
    std::uint32_t parent_id = 0;
    std::string name;
    bool folder = false;
    std::uint32_t id = 0;
    std::uint32_t valence = 0;         // folders
    std::uint8_t flags = 0;            // files: filFlags
    std::array<std::uint8_t, 32> finder_info{}; // FInfo/DInfo, then FXInfo/DXInfo
    std::array<std::uint32_t, 3> dates{};       // created, modified, backed up
    std::uint32_t data_length = 0;     // files: logical lengths
    std::uint32_t rsrc_length = 0;
    std::uint32_t data_first = 0, data_count = 0; // the first extent of each fork
    std::uint32_t rsrc_first = 0, rsrc_count = 0;
};

struct hfs_volume_facts {
    long nsecs_in_alblock = 0;
    long nalblocks = 0;
    long free_blocks = 0;
    long first_alblock_sector = 0;
    long catalog_depth = 0;
    long catalog_map_nodes = 0;
    long catalog_nodes = 0;
    long catalog_free_nodes = 0;
    std::set<long> structural_sectors; // every sector that may hold a non-zero byte but forks
    std::vector<hfs_catalog_entry> catalog; // in key order, the root and Desktop file included
};

struct hfs_check_options {
    // Also hold the geometry to Apple's checker's rules: blocks of at least
    // nsecs / 65536 + 1 sectors, a bitmap for nsecs / block blocks.
    bool apple_geometry = false;
};

// Checks the volume of nsecs sectors and returns what it found wrong (nothing for
// a good volume); facts receives what it read.
std::vector<std::string> check_hfs_volume(const sector_reader &read, long nsecs, const std::string &volume_name,
                                          hfs_volume_facts *facts, const hfs_check_options &options = {});
