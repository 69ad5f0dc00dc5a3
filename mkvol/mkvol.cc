#include "mkvol/mkvol.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <span>
#include <string_view>

#include "mkvol/bigendian.h"
#include "mkvol/core.h"

using namespace mkvol;

namespace {

constexpr std::size_t sector_size = MKVOL_SECTOR_SIZE;
using sector = std::array<std::uint8_t, sector_size>;

constexpr std::size_t boot_blocks_size = 2 * sector_size;
constexpr std::size_t max_volume_name = 27; // drVN holds 27 bytes

// ---- Geometry ----

// HFS counts allocation blocks in 16-bit fields.
constexpr std::uint32_t max_alblocks = 65536;
constexpr std::uint32_t max_alblock_number = 65535;
constexpr std::uint32_t bits_per_map_sector = sector_size * 8;
// The master directory block, its alternate copy and the last sector.
constexpr std::uint32_t nsecs_outside_blocks = 3;
constexpr std::uint32_t mdb_first_sector = 2;
constexpr std::uint32_t bitmap_first_sector = 3;
// Each B-tree gets a 128th of the volume's blocks, but never fewer than 12.
constexpr std::uint32_t alblocks_per_tree_block = 128;
constexpr std::uint32_t min_alblocks_in_tree = 12;

} // namespace

mkvol_layout mkvol::compute_layout(std::uint32_t nsectors) {
    mkvol_layout l{};
    l.nsectors = nsectors;
    // The boot blocks lie outside the blocks; of the rest, the master directory
    // block, its copy and the last sector too.
    const std::uint32_t nsecs = nsectors - 2;
    // The smallest block size (in sectors) that keeps the volume within 65536 blocks.
    l.nsecs_in_alblock = (nsecs + max_alblocks - 1) / max_alblocks;
    const std::uint32_t a = l.nsecs_in_alblock;
    l.alblock_size = a * static_cast<std::uint32_t>(sector_size);
    // An upper estimate of the block count sizes the bitmap. It reaches 65536 only
    // where a 16-bit count cannot hold it; 65535 bits still cover every block
    // there (at 262146 sectors, c = 65531).
    const std::uint32_t estimate = std::min((nsecs - nsecs_outside_blocks + a - 1) / a, max_alblock_number);
    l.nsecs_in_map = (estimate + bits_per_map_sector - 1) / bits_per_map_sector;
    // Whole blocks between the bitmap and the alternate master directory block;
    // the 0 to a - 1 sectors after the last one belong to no block.
    l.nalblocks = (nsecs - nsecs_outside_blocks - l.nsecs_in_map) / a;
    l.nalblocks_in_tree = std::max(l.nalblocks / alblocks_per_tree_block, min_alblocks_in_tree);
    l.nnodes_in_tree = l.nalblocks_in_tree * a;
    l.nalblocks_in_desktop = l.nalblocks_in_tree + 1;
    l.nfree_alblocks = l.nalblocks - 2 * l.nalblocks_in_tree - l.nalblocks_in_desktop;
    l.free_bytes = l.nfree_alblocks * l.alblock_size;

    // The sector map: extents overflow file in blocks 0 to t - 1, catalog file in
    // blocks t to 2t - 1, the Desktop file's reservation from block 2t.
    l.mdb_sector = mdb_first_sector;
    l.bitmap_sector = bitmap_first_sector;
    l.first_alblock_sector = bitmap_first_sector + l.nsecs_in_map;
    l.extents_sector = l.first_alblock_sector;
    l.catalog_sector = l.extents_sector + l.nnodes_in_tree;
    l.desktop_sector = l.catalog_sector + l.nnodes_in_tree;
    l.free_area_sector = l.desktop_sector + 1;
    l.alternate_mdb_sector = nsectors - 2;
    l.last_sector = nsectors - 1;
    l.nsecs_in_free_area = l.alternate_mdb_sector - l.free_area_sector;
    return l;
}

namespace {

// ---- Handing bytes to the sink ----

// One build: what it writes and where to.
struct volume {
    const mkvol_layout &layout;
    std::string_view name;
    std::uint32_t create_date;
    int zero_fill;
    const mkvol_sink &sink;
};

bool put(const volume &v, std::span<const std::uint8_t> bytes) {
    return v.sink.append(v.sink.context, bytes.data(), bytes.size()) == 0;
}

// Zero bytes through append, a block at a time.
bool put_zeros(const volume &v, std::uint64_t nbytes) {
    static constexpr std::array<std::uint8_t, std::size_t{64} * 1024> zeros{};
    while (nbytes > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(nbytes, zeros.size()));
        if (!put(v, std::span(zeros).first(n))) {
            return false;
        }
        nbytes -= n;
    }
    return true;
}

bool put_zero_sectors(const volume &v, std::uint32_t count) {
    return put_zeros(v, std::uint64_t{count} * sector_size);
}

// Sectors that a new volume leaves unused (free B-tree nodes, the free area) are
// skipped when the sink can and zero_fill is 0: a seek past them leaves them
// reading as zeros, and on file systems with holes they take no space.
bool put_unused_sectors(const volume &v, std::uint32_t count) {
    const std::uint64_t nbytes = std::uint64_t{count} * sector_size;
    if (v.zero_fill != 0 || v.sink.skip == nullptr) {
        return put_zeros(v, nbytes);
    }
    return nbytes == 0 || v.sink.skip(v.sink.context, nbytes) == 0;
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

constexpr std::uint16_t signature = 0x4244;              // "BD"
constexpr std::uint16_t attr_unmounted_cleanly = 0x0100; // bit 8
constexpr std::uint32_t clump_alblocks = 4; // the default clump is four allocation blocks
} // namespace mdb

// Catalog node IDs: 1 is the root's parent, 2 the root, 16 the Desktop file;
// 3 to 15 are reserved by HFS, so the first free ID is 17.
constexpr std::uint32_t root_parent_id = 1;
constexpr std::uint32_t root_directory_id = 2;
constexpr std::uint32_t desktop_file_id = 16;
constexpr std::uint32_t first_free_id = 17;

// An extent record: three {first allocation block, block count} descriptors; only
// the first is used on a new volume.
void store_extent(std::span<std::uint8_t> buf, std::size_t offset, std::uint32_t first, std::uint32_t count) {
    store_be16(buf, offset, static_cast<std::uint16_t>(first));
    store_be16(buf, offset + 2, static_cast<std::uint16_t>(count));
}

bool write_startup(const volume &v) {
    // The volume carries no boot code: both boot blocks are zero, in one call.
    return put_zeros(v, boot_blocks_size);
}

// The master directory block, which write_rest writes again as the alternate copy.
sector make_mdb(const volume &v) {
    const mkvol_layout &l = v.layout;
    const std::uint32_t t = l.nalblocks_in_tree;
    const std::uint32_t tree_bytes = t * l.alblock_size;
    sector s{};
    std::span<std::uint8_t> buf(s);
    store_be16(buf, mdb::drSigWord, mdb::signature);
    store_be32(buf, mdb::drCrDate, v.create_date);
    store_be32(buf, mdb::drLsMod, v.create_date);
    store_be16(buf, mdb::drAtrb, mdb::attr_unmounted_cleanly);
    store_be16(buf, mdb::drNmFls, 1); // the Desktop file
    store_be16(buf, mdb::drVBMSt, static_cast<std::uint16_t>(l.bitmap_sector));
    // The next search for free blocks starts at the Desktop file's reservation.
    store_be16(buf, mdb::drAllocPtr, static_cast<std::uint16_t>(2 * t));
    store_be16(buf, mdb::drNmAlBlks, static_cast<std::uint16_t>(l.nalblocks));
    store_be32(buf, mdb::drAlBlkSiz, l.alblock_size);
    store_be32(buf, mdb::drClpSiz, mdb::clump_alblocks * l.alblock_size);
    store_be16(buf, mdb::drAlBlSt, static_cast<std::uint16_t>(l.first_alblock_sector));
    store_be32(buf, mdb::drNxtCNID, first_free_id);
    store_be16(buf, mdb::drFreeBks, static_cast<std::uint16_t>(l.nfree_alblocks));
    store_pstring(buf, mdb::drVN, v.name);
    store_be32(buf, mdb::drXTClpSiz, tree_bytes);
    store_be32(buf, mdb::drCTClpSiz, tree_bytes);
    store_be32(buf, mdb::drFilCnt, 1); // the Desktop file; the root is not counted
    store_be32(buf, mdb::drXTFlSize, tree_bytes);
    store_extent(buf, mdb::drXTExtRec, 0, t);
    store_be32(buf, mdb::drCTFlSize, tree_bytes);
    store_extent(buf, mdb::drCTExtRec, t, t);
    return s;
}

// ---- Volume bitmap: one bit per allocation block, most significant bit first ----

bool write_bitmap(const volume &v) {
    // The blocks in use form one run from block 0: both B-trees and the Desktop
    // file's reservation. At most 1534 bits, so all within the first sector.
    const std::uint32_t nused = 2 * v.layout.nalblocks_in_tree + v.layout.nalblocks_in_desktop;
    sector map{};
    const std::size_t full_bytes = nused / 8;
    std::fill_n(map.begin(), full_bytes, 0xFF);
    map[full_bytes] = static_cast<std::uint8_t>(0xFF << (8 - nused % 8));
    return put(v, map) && put_zero_sectors(v, v.layout.nsecs_in_map - 1);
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
// The header node's map record has 256 bytes, one bit per node (max_nodes_in_tree).
constexpr std::uint8_t map_node0 = 0x80;
constexpr std::uint8_t map_nodes01 = 0xC0;
} // namespace header

// Node 0 of either tree: node descriptor, header record, map record.
bool write_btree_header(const volume &v, tree_kind kind) {
    const std::uint32_t nnodes = v.layout.nnodes_in_tree;
    sector buf{};
    store_u8(buf, node::ndType, node::type_header);
    store_be16(buf, node::ndNRecs, header::nrecords);
    store_be16(buf, header::bthNodeSize, sector_size);
    store_be32(buf, header::bthNNodes, nnodes);
    store_be16(buf, node::record_offset_slot(0), header::header_record);
    store_be16(buf, node::record_offset_slot(1), header::user_data_record);
    store_be16(buf, node::record_offset_slot(2), header::map_record);
    store_be16(buf, node::record_offset_slot(3), header::free_space);
    if (kind == EXTENTS_TREE) { // empty: no root, no records
        store_be16(buf, header::bthKeyLen, header::extents_key_length);
        store_u8(buf, header::map_record, header::map_node0);
        store_be32(buf, header::bthFree, nnodes - 1);
    } else { // node 1 is the one leaf node, and the root
        store_be16(buf, header::bthDepth, 1);
        store_be32(buf, header::bthRoot, 1);
        store_be32(buf, header::bthNRecs, 3);
        store_be32(buf, header::bthFNode, 1);
        store_be32(buf, header::bthLNode, 1);
        store_be16(buf, header::bthKeyLen, header::catalog_key_length);
        store_u8(buf, header::map_record, header::map_nodes01);
        store_be32(buf, header::bthFree, nnodes - 2);
    }
    return put(v, buf);
}

// The extents overflow file of a new volume is an empty tree: its header node,
// then free nodes, which are zero.
int write_extents(const volume &v) {
    if (v.layout.nnodes_in_tree > max_nodes_in_tree) {
        return MKVOL_TOO_LARGE;
    }
    return write_btree_header(v, EXTENTS_TREE) && put_unused_sectors(v, v.layout.nnodes_in_tree - 1)
               ? MKVOL_OK
               : MKVOL_IO_ERROR;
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

bool write_catalog(const volume &v) {
    if (!write_btree_header(v, CATALOG_TREE)) {
        return false;
    }
    const mkvol_layout &l = v.layout;
    const std::uint32_t date = v.create_date;

    // One leaf node with three records in key order (parent ID, then name):
    // the root directory, its thread (empty name) and the Desktop file.
    sector buf{};
    store_u8(buf, node::ndType, node::type_leaf);
    store_u8(buf, node::ndNHeight, 1);
    store_be16(buf, node::ndNRecs, 3);

    const std::size_t root_key = node::descriptor_size;
    const std::size_t root = store_key(buf, root_key, root_parent_id, v.name);
    store_u8(buf, root + dir::cdrType, dir::type);
    store_be16(buf, root + dir::dirVal, 1); // holds the Desktop file
    store_be32(buf, root + dir::dirDirID, root_directory_id);
    store_be32(buf, root + dir::dirCrDat, date);
    store_be32(buf, root + dir::dirMdDat, date);

    const std::size_t thread_key = root + dir::size;
    const std::size_t thd = store_key(buf, thread_key, root_directory_id, "");
    store_u8(buf, thd + thread::cdrType, thread::type);
    store_be32(buf, thd + thread::thdParID, root_parent_id);
    store_pstring(buf, thd + thread::thdCName, v.name);

    const std::size_t desktop_key = thd + thread::size;
    const std::size_t fil = store_key(buf, desktop_key, root_directory_id, desktop_name);
    store_u8(buf, fil + file::cdrType, file::type);
    store_bytes(buf, fil + file::fdType, desktop_type);
    store_bytes(buf, fil + file::fdCreator, desktop_creator);
    store_be16(buf, fil + file::fdFlags, file::finder_invisible);
    store_be32(buf, fil + file::filFlNum, desktop_file_id);
    store_be32(buf, fil + file::filRLgLen, desktop_fork_length);
    store_be32(buf, fil + file::filRPyLen, l.nalblocks_in_desktop * l.alblock_size);
    store_be32(buf, fil + file::filCrDat, date);
    store_be32(buf, fil + file::filMdDat, date);
    store_extent(buf, fil + file::filRExtRec, 2 * l.nalblocks_in_tree, l.nalblocks_in_desktop);

    store_be16(buf, node::record_offset_slot(0), static_cast<std::uint16_t>(root_key));
    store_be16(buf, node::record_offset_slot(1), static_cast<std::uint16_t>(thread_key));
    store_be16(buf, node::record_offset_slot(2), static_cast<std::uint16_t>(desktop_key));
    store_be16(buf, node::record_offset_slot(3), static_cast<std::uint16_t>(fil + file::size));

    // Node 0 is the header, node 1 this leaf; the other nodes are free, all zero.
    return put(v, buf) && put_unused_sectors(v, l.nnodes_in_tree - 2);
}

// Only the fork's first sector is written; the rest of its reservation lies in the
// free area, which reads as zeros.
bool write_desktop(const volume &v) { return put(v, desktop_fork_image); }

// The free area, the alternate master directory block and the zero last sector.
bool write_rest(const volume &v, const sector &mdb) {
    return put_unused_sectors(v, v.layout.nsecs_in_free_area) && put(v, mdb) && put_zero_sectors(v, 1);
}

bool say(const volume &v, const char *word) {
    return v.sink.progress == nullptr || v.sink.progress(v.sink.context, word) == 0;
}

bool valid_name(std::string_view name) {
    return !name.empty() && name.size() <= max_volume_name && name.find(':') == std::string_view::npos;
}

} // namespace

// The image in order, each region announced before it is written.
int mkvol::write_volume(const mkvol_layout &layout, const char *volume_name, std::uint32_t create_date,
                        int zero_fill, const mkvol_sink &sink) {
    const volume v{layout, volume_name, create_date, zero_fill, sink};
    if (!say(v, "Writing startup") || !write_startup(v)) {
        return MKVOL_IO_ERROR;
    }
    const sector mdb = make_mdb(v);
    if (!say(v, " info") || !put(v, mdb) || !say(v, " bitmap") || !write_bitmap(v) || !say(v, " extents")) {
        return MKVOL_IO_ERROR;
    }
    if (const int status = write_extents(v); status != MKVOL_OK) {
        return status;
    }
    if (!say(v, " catalog") || !write_catalog(v) || !say(v, " desktop") || !write_desktop(v) ||
        !say(v, " the rest") || !write_rest(v, mdb)) {
        return MKVOL_IO_ERROR;
    }
    return MKVOL_OK;
}

extern "C" {

const char *mkvol_strerror(int status) {
    switch (status) {
    case MKVOL_OK:
        return "success";
    case MKVOL_IO_ERROR:
        return "the image could not be written";
    case MKVOL_BAD_NAME:
        return "the volume name must have 1 to 27 bytes and no colon";
    case MKVOL_BAD_ARGUMENT:
        return "a required pointer is null";
    case MKVOL_TOO_SMALL:
        return "the volume is smaller than 100 sectors (50K)";
    case MKVOL_TOO_LARGE:
        return "the volume is larger than 262417 sectors, too large for its B-trees";
    default:
        return "unknown status";
    }
}

int mkvol_plan(std::uint32_t nsectors, mkvol_layout *out) {
    if (out == nullptr) {
        return MKVOL_BAD_ARGUMENT;
    }
    if (nsectors < MKVOL_MIN_SECTORS) {
        return MKVOL_TOO_SMALL;
    }
    if (nsectors > MKVOL_MAX_SECTORS) {
        return MKVOL_TOO_LARGE;
    }
    *out = compute_layout(nsectors);
    return MKVOL_OK;
}

int mkvol_build(const char *volume_name, std::uint32_t nsectors, std::uint32_t create_date, int zero_fill,
                const mkvol_sink *sink) {
    if (volume_name == nullptr || sink == nullptr || sink->append == nullptr) {
        return MKVOL_BAD_ARGUMENT;
    }
    mkvol_layout layout{};
    if (const int status = mkvol_plan(nsectors, &layout); status != MKVOL_OK) {
        return status;
    }
    if (!valid_name(volume_name)) {
        return MKVOL_BAD_NAME;
    }
    return write_volume(layout, volume_name, create_date, zero_fill, *sink);
}

std::uint32_t mkvol_mac_date(std::time_t when) {
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr) {
        return 0;
    }
    constexpr std::int64_t seconds_per_day = 86400;
    constexpr std::int64_t seconds_1904_to_1970 = 2082844800;
    // Leap years of the Gregorian calendar from year 1 to year n (n may be 0 or
    // negative: years before year 1 count backwards), rounding down.
    const auto nleap_years_to = [](std::int64_t n) {
        const auto floor_div = [](std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); };
        return floor_div(n, 4) - floor_div(n, 100) + floor_div(n, 400);
    };
    const std::int64_t year = std::int64_t{local.tm_year} + 1900;
    // Days from 1970-01-01 to the start of this year, negative before 1970.
    const std::int64_t ndays = 365 * (year - 1970) + nleap_years_to(year - 1) - nleap_years_to(1969);
    const std::int64_t seconds = seconds_per_day * (ndays + local.tm_yday) + 3600 * std::int64_t{local.tm_hour} +
                                 60 * std::int64_t{local.tm_min} + local.tm_sec + seconds_1904_to_1970;
    return static_cast<std::uint32_t>(seconds); // modulo 2^32: wraps after 2040-02-06, and before 1904
}

} // extern "C"
