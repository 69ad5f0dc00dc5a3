#include "mkvol/mkvol.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <unistd.h>

#include "mkvol/bigendian.h"
#include "mkvol/geometry.h"

int zero_fill = 0;

namespace {

constexpr std::size_t sector_size = mkvol_sector_size;
using sector = std::array<std::uint8_t, sector_size>;

constexpr std::size_t boot_blocks_size = 2 * sector_size;
constexpr int nsecs_in_boot_blocks = 2;

// Builder assertions name the module, not the source file, and flush before the abort.
[[noreturn]] void assertion_failed(unsigned line, const char *expression) {
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", "mkvol", line, expression);
    std::fflush(stderr);
    std::abort();
}
#define MKVOL_ASSERT(expression) \
    ((expression) ? static_cast<void>(0) : assertion_failed(__LINE__, #expression))

// Hands one buffer to the sink; true when every byte was accepted.
bool put(const mkvol_info *infop, std::span<const std::uint8_t> bytes) {
    return infop->write_func(infop->write_arg, bytes.data(), bytes.size()) ==
           static_cast<ssize_t>(bytes.size());
}

// Hands count zero sectors to the sink, one call each; false at the first refusal.
bool put_zero_sectors(const mkvol_info *infop, int count) {
    static constexpr sector zeros{};
    for (int i = 0; i < count; ++i) {
        if (!put(infop, zeros)) {
            return false;
        }
    }
    return true;
}

// ---- Master directory block: sector 2, and again as the second-to-last sector ----

namespace mdb {
constexpr std::size_t drSigWord = 0;
constexpr std::size_t drCrDate = 2;
constexpr std::size_t drLsMod = 6;
constexpr std::size_t drAtrb = 10;
constexpr std::size_t drNmFls = 12;
constexpr std::size_t drVBMSt = 14;
constexpr std::size_t drAllocPtr = 16;
constexpr std::size_t drNmAlBlks = 18;
constexpr std::size_t drAlBlkSiz = 20;
constexpr std::size_t drClpSiz = 24;
constexpr std::size_t drAlBlSt = 28;
constexpr std::size_t drNxtCNID = 30;
constexpr std::size_t drFreeBks = 34;
constexpr std::size_t drVN = 36; // Pascal string, 27 characters at most
constexpr std::size_t drXTClpSiz = 74;
constexpr std::size_t drCTClpSiz = 78;
constexpr std::size_t drFilCnt = 84;
constexpr std::size_t drXTFlSize = 130;
constexpr std::size_t drXTExtRec = 134;
constexpr std::size_t drCTFlSize = 146;
constexpr std::size_t drCTExtRec = 150;

constexpr std::uint16_t signature = 0x4244;          // "BD"
constexpr std::uint16_t attr_unmounted_cleanly = 0x0100; // bit 8
constexpr std::uint16_t bitmap_first_sector = 3;
constexpr int clump_alblocks = 4; // the default clump is four allocation blocks
} // namespace mdb

// Catalog node IDs: 1 is the root's parent, 2 the root, 16 the Desktop file;
// 3 to 15 are reserved by HFS, so the first free ID is 17.
constexpr std::uint32_t root_parent_id = 1;
constexpr std::uint32_t root_directory_id = 2;
constexpr std::uint32_t desktop_file_id = 16;
constexpr std::uint32_t first_free_id = 17;

// Kept from write_info to write_rest, which writes it again as the alternate copy.
sector mdb_buffer;

// An extent record: three {first allocation block, block count} descriptors; only
// the first is used on a new volume.
void store_extent(std::span<std::uint8_t> buf, std::size_t offset, int first, int count) {
    store_be16(buf, offset, static_cast<std::uint16_t>(first));
    store_be16(buf, offset + 2, static_cast<std::uint16_t>(count));
}

int write_startup(mkvol_info *infop) {
    MKVOL_ASSERT(infop->nsecs_left >= 2);
    // The volume carries no boot code: both boot blocks are zero, in one call.
    static constexpr std::array<std::uint8_t, boot_blocks_size> boot_blocks{};
    if (!put(infop, boot_blocks)) {
        return mkvol_io_error;
    }
    infop->nsecs_left -= nsecs_in_boot_blocks;
    return mkvol_ok;
}

int write_info(mkvol_info *infop) {
    MKVOL_ASSERT(infop->nsecs_left >= 1);
    mdb_buffer.fill(0);
    const volume_geometry g = compute_geometry(infop->nsecs_left);
    infop->nsecs_in_alblock = g.nsecs_in_alblock;
    infop->nsecs_in_map = g.nsecs_in_map;
    infop->nalblocks_in_tree = g.nalblocks_in_tree;
    infop->nalblocks_in_desktop = g.nalblocks_in_desktop;

    const int a = g.nsecs_in_alblock;
    const int t = g.nalblocks_in_tree;
    const int d = g.nalblocks_in_desktop;
    const auto alblock_bytes = static_cast<std::uint32_t>(a * sector_size);
    const auto tree_bytes = static_cast<std::uint32_t>(t) * alblock_bytes;
    const std::string_view name(infop->volume_name);

    std::span<std::uint8_t> buf(mdb_buffer);
    store_be16(buf, mdb::drSigWord, mdb::signature);
    store_be32(buf, mdb::drCrDate, infop->create_date);
    store_be32(buf, mdb::drLsMod, infop->create_date);
    store_be16(buf, mdb::drAtrb, mdb::attr_unmounted_cleanly);
    store_be16(buf, mdb::drNmFls, 1); // the Desktop file
    store_be16(buf, mdb::drVBMSt, mdb::bitmap_first_sector);
    // The next search for free blocks starts at the Desktop file's reservation.
    store_be16(buf, mdb::drAllocPtr, static_cast<std::uint16_t>(2 * t));
    store_be16(buf, mdb::drNmAlBlks, static_cast<std::uint16_t>(g.nalblocks));
    store_be32(buf, mdb::drAlBlkSiz, alblock_bytes);
    store_be32(buf, mdb::drClpSiz, mdb::clump_alblocks * alblock_bytes);
    store_be16(buf, mdb::drAlBlSt,
               static_cast<std::uint16_t>(mdb::bitmap_first_sector + g.nsecs_in_map));
    store_be32(buf, mdb::drNxtCNID, first_free_id);
    store_be16(buf, mdb::drFreeBks, static_cast<std::uint16_t>(g.nalblocks - 2 * t - d));
    store_pstring(buf, mdb::drVN, name);
    store_be32(buf, mdb::drXTClpSiz, tree_bytes);
    store_be32(buf, mdb::drCTClpSiz, tree_bytes);
    store_be32(buf, mdb::drFilCnt, 1); // the Desktop file; the root is not counted
    store_be32(buf, mdb::drXTFlSize, tree_bytes);
    store_extent(buf, mdb::drXTExtRec, 0, t);
    store_be32(buf, mdb::drCTFlSize, tree_bytes);
    store_extent(buf, mdb::drCTExtRec, t, t);

    if (!put(infop, mdb_buffer)) {
        return mkvol_io_error;
    }
    infop->nsecs_left -= 1;
    return mkvol_ok;
}

// ---- Volume bitmap: one bit per allocation block, most significant bit first ----

int write_bitmap(mkvol_info *infop) {
    MKVOL_ASSERT(infop->nsecs_left >= infop->nsecs_in_map);
    // The blocks in use form one run from block 0: both B-trees and the Desktop
    // file's reservation. At most 1534 bits, so all within the first sector.
    const int nused = 2 * infop->nalblocks_in_tree + infop->nalblocks_in_desktop;
    sector map{};
    const auto full_bytes = static_cast<std::size_t>(nused / 8);
    std::fill_n(map.begin(), full_bytes, 0xFF);
    map[full_bytes] = static_cast<std::uint8_t>(0xFF << (8 - nused % 8));
    if (!put(infop, map) || !put_zero_sectors(infop, infop->nsecs_in_map - 1)) {
        return mkvol_io_error;
    }
    infop->nsecs_left -= infop->nsecs_in_map;
    return mkvol_ok;
}

// ---- B-tree nodes ----

enum tree_kind { EXTENTS_TREE = 0, CATALOG_TREE = 1 };

// Node descriptor, at the start of every node. The sibling links ndFLink and
// ndBLink (offsets 0 and 4) stay 0: each tree of a new volume has one node per level.
namespace node {
constexpr std::size_t ndType = 8;
constexpr std::size_t ndNHeight = 9;
constexpr std::size_t ndNRecs = 10;
constexpr std::size_t descriptor_size = 14;

constexpr std::uint8_t type_leaf = 0xFF;
constexpr std::uint8_t type_header = 1;

// The record offset table grows down from the end of the node: the offset of
// record i is at 510 - 2i, and the start of the free space follows the last one.
constexpr std::size_t record_offset_slot(int record) { return sector_size - 2 - 2 * static_cast<std::size_t>(record); }
} // namespace node

// Header node (node 0): header record, user data record and map record.
namespace header {
constexpr std::size_t bthDepth = 14;
constexpr std::size_t bthRoot = 16;
constexpr std::size_t bthNRecs = 20;
constexpr std::size_t bthFNode = 24;
constexpr std::size_t bthLNode = 28;
constexpr std::size_t bthNodeSize = 32;
constexpr std::size_t bthKeyLen = 34;
constexpr std::size_t bthNNodes = 36;
constexpr std::size_t bthFree = 40;
constexpr std::size_t header_record = node::descriptor_size;
constexpr std::size_t user_data_record = 120;
constexpr std::size_t map_record = 248;
constexpr std::size_t free_space = 504; // the map record fills the node up to the offset table
constexpr int nrecords = 3;

constexpr std::uint16_t extents_key_length = 7;
constexpr std::uint16_t catalog_key_length = 37;
// The header node's map record has 256 bytes, one bit per node. The builder
// writes no map nodes, so a tree is limited to the 2048 nodes that record covers.
constexpr int max_nodes = 2048;
constexpr std::uint8_t map_node0 = 0x80;
constexpr std::uint8_t map_nodes01 = 0xC0;
} // namespace header

// Writes node 0 of either tree. Leaves nsecs_left alone: the caller counts the
// header node among its own tree's sectors.
int write_btree_header(mkvol_info *infop, int kind) {
    MKVOL_ASSERT(infop->nsecs_left >= 1);
    sector buf{};
    store_u8(buf, node::ndType, node::type_header);
    store_be16(buf, node::ndNRecs, header::nrecords);
    store_be16(buf, header::bthNodeSize, sector_size);
    const int nnodes = infop->nalblocks_in_tree * infop->nsecs_in_alblock;
    if (nnodes > header::max_nodes) {
        std::fprintf(stderr, "%s",
                     "\nvolmint is broken and can't handle an NQD this large.\n"
                     "volmint should be fixed soon (128m max for now).\n");
        std::exit(-8);
    }
    store_be32(buf, header::bthNNodes, static_cast<std::uint32_t>(nnodes));
    store_be32(buf, header::bthFree, static_cast<std::uint32_t>(nnodes - 1));
    store_be16(buf, node::record_offset_slot(0), header::header_record);
    store_be16(buf, node::record_offset_slot(1), header::user_data_record);
    store_be16(buf, node::record_offset_slot(2), header::map_record);
    store_be16(buf, node::record_offset_slot(3), header::free_space);
    switch (kind) {
    case EXTENTS_TREE: // empty: no root, no records
        store_be16(buf, header::bthKeyLen, header::extents_key_length);
        store_u8(buf, header::map_record, header::map_node0);
        break;
    case CATALOG_TREE: // node 1 is the one leaf node, and the root
        store_be16(buf, header::bthDepth, 1);
        store_be32(buf, header::bthRoot, 1);
        store_be32(buf, header::bthNRecs, 3);
        store_be32(buf, header::bthFNode, 1);
        store_be32(buf, header::bthLNode, 1);
        store_be16(buf, header::bthKeyLen, header::catalog_key_length);
        store_u8(buf, header::map_record, header::map_nodes01);
        store_be32(buf, header::bthFree, static_cast<std::uint32_t>(nnodes - 2));
        break;
    default:
        MKVOL_ASSERT(0);
    }
    return put(infop, buf) ? mkvol_ok : mkvol_io_error;
}

int write_extents(mkvol_info *infop) {
    MKVOL_ASSERT(infop->nsecs_left >= infop->nalblocks_in_tree * infop->nsecs_in_alblock);
    const int nsecs = infop->nalblocks_in_tree * infop->nsecs_in_alblock;
    if (write_btree_header(infop, EXTENTS_TREE) != mkvol_ok ||
        !put_zero_sectors(infop, nsecs - 1)) {
        return mkvol_io_error;
    }
    infop->nsecs_left -= nsecs;
    return mkvol_ok;
}

// ---- Catalog leaf node ----

// Catalog key: key length, reserved byte, parent ID, Pascal-string name, and a pad
// byte after a name of even length so that the record's data starts on an even offset.
namespace key {
constexpr std::size_t ckrKeyLen = 0;
constexpr std::size_t ckrParID = 2;
constexpr std::size_t ckrCName = 6;
} // namespace key

// The key length counts the bytes after itself, pad byte included: the name's
// length + 6, made odd.
void set_key_length(std::span<std::uint8_t> key) {
    key[key::ckrKeyLen] = static_cast<std::uint8_t>((key[key::ckrCName] + 6) | 1);
}

// Lays a key at offset and returns the offset of the record's data part.
std::size_t store_key(std::span<std::uint8_t> buf, std::size_t offset, std::uint32_t parent_id,
                      std::string_view name) {
    std::span<std::uint8_t> k = buf.subspan(offset);
    store_be32(k, key::ckrParID, parent_id);
    store_pstring(k, key::ckrCName, name);
    set_key_length(k);
    return offset + k[key::ckrKeyLen] + 1;
}

// Root directory record (cdrDirRec).
namespace dir {
constexpr std::size_t cdrType = 0;
constexpr std::size_t dirVal = 4;
constexpr std::size_t dirDirID = 6;
constexpr std::size_t dirCrDat = 10;
constexpr std::size_t dirMdDat = 14;
constexpr std::size_t size = 70;
constexpr std::uint8_t type = 1;
} // namespace dir

// Directory thread record (cdrThdRec): leads from a directory ID to its parent and name.
namespace thread {
constexpr std::size_t cdrType = 0;
constexpr std::size_t thdParID = 10;
constexpr std::size_t thdCName = 14;
constexpr std::size_t size = 46;
constexpr std::uint8_t type = 3;
} // namespace thread

// File record (cdrFilRec).
namespace file {
constexpr std::size_t cdrType = 0;
constexpr std::size_t fdType = 4;
constexpr std::size_t fdCreator = 8;
constexpr std::size_t fdFlags = 12;
constexpr std::size_t filFlNum = 20;
constexpr std::size_t filRLgLen = 36;
constexpr std::size_t filRPyLen = 40;
constexpr std::size_t filCrDat = 44;
constexpr std::size_t filMdDat = 48;
constexpr std::size_t filRExtRec = 86;
constexpr std::size_t size = 102;
constexpr std::uint8_t type = 2;
constexpr std::uint16_t finder_invisible = 0x4000;
} // namespace file

constexpr std::string_view desktop_name = "Desktop";
constexpr std::string_view desktop_type = "FNDR";
constexpr std::string_view desktop_creator = "ERIK";

// ---- Desktop file: its resource fork holds one 'STR ' resource, ID 0, "Finder 1.0" ----

namespace rsrc {
// Resource header.
constexpr std::size_t data_offset_field = 0;
constexpr std::size_t map_offset_field = 4;
constexpr std::size_t data_length_field = 8;
constexpr std::size_t map_length_field = 12;
// The data starts after the 256-byte header area, the map right after the data.
constexpr std::size_t data_start = 256;
constexpr std::string_view finder_string = "Finder 1.0";
constexpr std::size_t data_length = 4 + 1 + finder_string.size(); // length word, Pascal string
constexpr std::size_t map_start = data_start + data_length;
// Resource map, offsets within the map.
constexpr std::size_t type_list_offset_field = 24;
constexpr std::size_t name_list_offset_field = 26;
constexpr std::size_t type_list = 28;
constexpr std::size_t type_count_field = type_list;      // number of types - 1
constexpr std::size_t type_code = type_list + 2;
constexpr std::size_t resource_count_field = type_list + 6; // resources of the type - 1
constexpr std::size_t reference_list_offset_field = type_list + 8; // from the type list
constexpr std::size_t reference_list = type_list + 10;
constexpr std::size_t resource_id = reference_list;
constexpr std::size_t name_offset = reference_list + 2;
constexpr std::size_t attributes = reference_list + 4;
constexpr std::size_t map_length = reference_list + 12; // the name list is empty
constexpr std::uint16_t no_name = 0xFFFF;
constexpr std::uint8_t attr_preload = 0x04;
} // namespace rsrc

// The used length of the Desktop file's resource fork.
constexpr std::uint32_t desktop_fork_length = rsrc::map_start + rsrc::map_length;

constexpr sector make_desktop_fork_image() {
    sector s{};
    std::span<std::uint8_t> buf(s);
    store_be32(buf, rsrc::data_offset_field, rsrc::data_start);
    store_be32(buf, rsrc::map_offset_field, rsrc::map_start);
    store_be32(buf, rsrc::data_length_field, rsrc::data_length);
    store_be32(buf, rsrc::map_length_field, rsrc::map_length);
    store_be32(buf, rsrc::data_start, rsrc::finder_string.size() + 1);
    store_pstring(buf, rsrc::data_start + 4, rsrc::finder_string);
    std::span<std::uint8_t> map = buf.subspan(rsrc::map_start);
    store_be16(map, rsrc::type_list_offset_field, rsrc::type_list);
    store_be16(map, rsrc::name_list_offset_field, rsrc::map_length);
    store_be16(map, rsrc::type_count_field, 0);
    store_bytes(map, rsrc::type_code, "STR ");
    store_be16(map, rsrc::resource_count_field, 0);
    store_be16(map, rsrc::reference_list_offset_field, rsrc::reference_list - rsrc::type_list);
    store_be16(map, rsrc::resource_id, 0);
    store_be16(map, rsrc::name_offset, rsrc::no_name);
    store_u8(map, rsrc::attributes, rsrc::attr_preload);
    return s;
}

constexpr sector desktop_fork_image = make_desktop_fork_image();
static_assert(desktop_fork_length == 321);

int write_catalog(mkvol_info *infop) {
    MKVOL_ASSERT(infop->nsecs_left >= infop->nalblocks_in_tree * infop->nsecs_in_alblock);
    const int nsecs = infop->nalblocks_in_tree * infop->nsecs_in_alblock;
    if (write_btree_header(infop, CATALOG_TREE) != mkvol_ok) {
        return mkvol_io_error;
    }
    const std::string_view name(infop->volume_name);
    const std::uint32_t date = infop->create_date;

    // One leaf node with three records in key order (parent ID, then name):
    // the root directory, its thread (empty name) and the Desktop file.
    sector buf{};
    store_u8(buf, node::ndType, node::type_leaf);
    store_u8(buf, node::ndNHeight, 1);
    store_be16(buf, node::ndNRecs, 3);

    const std::size_t root_key = node::descriptor_size;
    const std::size_t root = store_key(buf, root_key, root_parent_id, name);
    store_u8(buf, root + dir::cdrType, dir::type);
    store_be16(buf, root + dir::dirVal, 1); // holds the Desktop file
    store_be32(buf, root + dir::dirDirID, root_directory_id);
    store_be32(buf, root + dir::dirCrDat, date);
    store_be32(buf, root + dir::dirMdDat, date);

    const std::size_t thread_key = root + dir::size;
    const std::size_t thd = store_key(buf, thread_key, root_directory_id, "");
    store_u8(buf, thd + thread::cdrType, thread::type);
    store_be32(buf, thd + thread::thdParID, root_parent_id);
    store_pstring(buf, thd + thread::thdCName, name);

    const std::size_t desktop_key = thd + thread::size;
    const std::size_t fil = store_key(buf, desktop_key, root_directory_id, desktop_name);
    const int a = infop->nsecs_in_alblock;
    const int t = infop->nalblocks_in_tree;
    const int d = infop->nalblocks_in_desktop;
    store_u8(buf, fil + file::cdrType, file::type);
    store_bytes(buf, fil + file::fdType, desktop_type);
    store_bytes(buf, fil + file::fdCreator, desktop_creator);
    store_be16(buf, fil + file::fdFlags, file::finder_invisible);
    store_be32(buf, fil + file::filFlNum, desktop_file_id);
    store_be32(buf, fil + file::filRLgLen, desktop_fork_length);
    const auto alblock_bytes = static_cast<std::uint32_t>(a) * sector_size;
    store_be32(buf, fil + file::filRPyLen, static_cast<std::uint32_t>(d) * alblock_bytes);
    store_be32(buf, fil + file::filCrDat, date);
    store_be32(buf, fil + file::filMdDat, date);
    store_extent(buf, fil + file::filRExtRec, 2 * t, d);

    store_be16(buf, node::record_offset_slot(0), static_cast<std::uint16_t>(root_key));
    store_be16(buf, node::record_offset_slot(1), static_cast<std::uint16_t>(thread_key));
    store_be16(buf, node::record_offset_slot(2), static_cast<std::uint16_t>(desktop_key));
    store_be16(buf, node::record_offset_slot(3), static_cast<std::uint16_t>(fil + file::size));

    // Node 0 is the header, node 1 this leaf; the other nodes are free, all zero.
    if (!put(infop, buf) || !put_zero_sectors(infop, nsecs - 2)) {
        return mkvol_io_error;
    }
    infop->nsecs_left -= nsecs;
    return mkvol_ok;
}

// Only the fork's first sector is written; the rest of its reservation lies in the
// free area, which reads as zeros.
int write_desktop(mkvol_info *infop) {
    MKVOL_ASSERT(infop->nsecs_left >= 1);
    if (!put(infop, desktop_fork_image)) {
        return mkvol_io_error;
    }
    infop->nsecs_left -= 1;
    return mkvol_ok;
}

int write_rest(mkvol_info *infop) {
    MKVOL_ASSERT(infop->nsecs_left >= 2);
    const int nfree = infop->nsecs_left - 2;
    if (zero_fill == 0 && infop->write_func == &::write) {
        // Writing past the gap later leaves it reading as zeros, and on file
        // systems with holes it takes no space.
        if (nfree > 0 &&
            ::lseek(infop->write_arg, static_cast<off_t>(nfree) * static_cast<off_t>(sector_size), SEEK_CUR) == -1) {
            return mkvol_io_error;
        }
    } else if (!put_zero_sectors(infop, nfree)) {
        return mkvol_io_error;
    }
    if (!put(infop, mdb_buffer) || !put_zero_sectors(infop, 1)) {
        return mkvol_io_error;
    }
    return mkvol_ok;
}

void say(const char *words) {
    std::fprintf(stderr, "%s", words);
    std::fflush(stderr);
}

struct write_step {
    const char *progress;
    int (*run)(mkvol_info *);
};

// The image in order, each region announced before it is written.
constexpr std::array<write_step, 7> write_sequence{{
    {"Writing startup", write_startup},
    {" info", write_info},
    {" bitmap", write_bitmap},
    {" extents", write_extents},
    {" catalog", write_catalog},
    {" desktop", write_desktop},
    {" the rest", write_rest},
}};

} // namespace

int make_volume(std::uint32_t create_date, const char *volume_name, int nsecs,
                sector_sink write_func, int write_arg) {
    mkvol_info info{write_func, write_arg, create_date, volume_name, nsecs, 0, 0, 0, 0};
    for (const write_step &step : write_sequence) {
        say(step.progress);
        const int status = step.run(&info);
        if (status != mkvol_ok) {
            return status;
        }
    }
    say("\nDone.\n");
    return mkvol_ok;
}
