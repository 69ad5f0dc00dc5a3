/*
 * Builds the on-disk pieces of an HFS volume in memory and passes finished bytes to the caller's
 * sink. make_mdb and make_btree_header start from a zeroed sector, so a field they don't store
 * reads as zero. The key and record functions write into the caller's buffer and return the offset
 * just past what they laid, so calls chain: a key, its record's data, then the next key. The
 * Desktop file's fork and Finder information are fixed data. The put functions and say turn the
 * sink's status codes into a bool, false when the sink reports failure.
 */
#include "mkvol/format.h"

#include <algorithm>

namespace mkvol {

namespace {

// An extent carries 32-bit values but the disk has 16 bits for each, so a first block or count
// above 65535 would lose its high half here.
void store_extent(std::span<std::uint8_t> buf, std::size_t offset, extent e) {
    store_be16(buf, offset, static_cast<std::uint16_t>(e.first));
    store_be16(buf, offset + 2, static_cast<std::uint16_t>(e.count));
}

// The three dates lie back to back in both record types, so the first offset is enough: 10 leads
// to 14 and 18 in a folder, 44 to 48 and 52 in a file.
void store_dates(std::span<std::uint8_t> buf, std::size_t offset, const dates &when) {
    store_be32(buf, offset, when.created);
    store_be32(buf, offset + 4, when.modified);
    store_be32(buf, offset + 8, when.backed_up);
}

void store_info(std::span<std::uint8_t> buf, std::size_t offset, std::span<const std::uint8_t, 16> info) {
    std::copy(info.begin(), info.end(), buf.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Relies on the physical length lying four bytes after the logical one, as it does for both forks
// (26 and 30, 36 and 40). The physical length is whole blocks: 321 bytes in one block of 1024
// store 321 and 1024.
void store_fork(std::span<std::uint8_t> buf, std::size_t length_offset, std::size_t extent_offset,
                const fork_fields &fork, std::uint32_t alblock_size) {
    store_be32(buf, length_offset, fork.length);
    store_be32(buf, length_offset + 4, fork.where.count * alblock_size);
    store_extent(buf, extent_offset, fork.where);
}

// ---- The Desktop file's resource fork ----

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

// The data takes 4 + 1 + 10 = 15 bytes, so the map starts at 256 + 15 = 271, and its 50 bytes end
// at 321. A longer string stops the build until desktop_fork_length agrees.
static_assert(desktop_fork_length == rsrc::map_start + rsrc::map_length);

constexpr sector make_desktop_fork_image() noexcept {
    sector s{};
    std::span<std::uint8_t> buf(s);
    store_be32(buf, rsrc::data_offset_field, rsrc::data_start);
    store_be32(buf, rsrc::map_offset_field, rsrc::map_start);
    store_be32(buf, rsrc::data_length_field, rsrc::data_length);
    store_be32(buf, rsrc::map_length_field, rsrc::map_length);
    // The length word counts the Pascal string with its own length byte: 10 + 1 = 11.
    store_be32(buf, rsrc::data_start, rsrc::finder_string.size() + 1);
    store_pstring(buf, rsrc::data_start + 4, rsrc::finder_string);
    std::span<std::uint8_t> map = buf.subspan(rsrc::map_start);
    store_be16(map, rsrc::type_list_offset_field, rsrc::type_list);
    store_be16(map, rsrc::name_list_offset_field, rsrc::map_length);
    store_be16(map, rsrc::type_count_field, 0);
    store_bytes(map, rsrc::type_code, "STR ");
    store_be16(map, rsrc::resource_count_field, 0);
    // Counted from the type list, not from the map: 38 - 28 = 10.
    store_be16(map, rsrc::reference_list_offset_field, rsrc::reference_list - rsrc::type_list);
    store_be16(map, rsrc::resource_id, 0);
    store_be16(map, rsrc::name_offset, rsrc::no_name);
    // The three bytes after the attributes are the resource's offset within the data area. They
    // stay zero, which points at the first and here sole resource.
    store_u8(map, rsrc::attributes, rsrc::attr_preload);
    return s;
}

// The file:: offsets count from the start of the record, so taking off filUsrWds turns 4, 8 and 12
// into 0, 4 and 8. Bytes 10 to 15 stay zero.
constexpr std::array<std::uint8_t, 16> make_desktop_finder_info() noexcept {
    std::array<std::uint8_t, 16> info{};
    store_bytes(info, file::fdType - file::filUsrWds, "FNDR");
    store_bytes(info, file::fdCreator - file::filUsrWds, "ERIK");
    store_be16(info, file::fdFlags - file::filUsrWds, file::finder_invisible);
    return info;
}

} // namespace

// A namespace-scope const is local to its source file by default; the extern declarations in
// mkvol/format.h give these two external linkage.
const sector desktop_fork_image = make_desktop_fork_image();
const std::array<std::uint8_t, 16> desktop_finder_info = make_desktop_finder_info();

// Block counts, block numbers and root counts are cut to 16 bits, so the caller must keep them
// within 65535. The fork sizes are derived from the extents: 12 blocks of 512 bytes give 6144,
// stored both as the file's size and as its clump size.
sector make_mdb(const mdb_fields &f) {
    sector s{};
    std::span<std::uint8_t> buf(s);
    const std::uint32_t extents_bytes = f.extents_file.count * f.alblock_size;
    const std::uint32_t catalog_bytes = f.catalog_file.count * f.alblock_size;
    store_be16(buf, mdb::drSigWord, mdb::signature);
    store_be32(buf, mdb::drCrDate, f.create_date);
    store_be32(buf, mdb::drLsMod, f.create_date);
    store_be16(buf, mdb::drAtrb, mdb::attr_unmounted_cleanly);
    store_be16(buf, mdb::drNmFls, static_cast<std::uint16_t>(f.nfiles_in_root));
    store_be16(buf, mdb::drVBMSt, static_cast<std::uint16_t>(f.bitmap_sector));
    store_be16(buf, mdb::drAllocPtr, static_cast<std::uint16_t>(f.alloc_ptr));
    store_be16(buf, mdb::drNmAlBlks, static_cast<std::uint16_t>(f.nalblocks));
    store_be32(buf, mdb::drAlBlkSiz, f.alblock_size);
    store_be32(buf, mdb::drClpSiz, mdb::clump_alblocks * f.alblock_size);
    store_be16(buf, mdb::drAlBlSt, static_cast<std::uint16_t>(f.first_alblock_sector));
    store_be32(buf, mdb::drNxtCNID, f.next_id);
    store_be16(buf, mdb::drFreeBks, static_cast<std::uint16_t>(f.nfree_alblocks));
    store_pstring(buf, mdb::drVN, f.name);
    store_be32(buf, mdb::drXTClpSiz, extents_bytes);
    store_be32(buf, mdb::drCTClpSiz, catalog_bytes);
    store_be16(buf, mdb::drNmRtDirs, static_cast<std::uint16_t>(f.nfolders_in_root));
    store_be32(buf, mdb::drFilCnt, f.nfiles);
    store_be32(buf, mdb::drDirCnt, f.nfolders);
    store_be32(buf, mdb::drXTFlSize, extents_bytes);
    store_extent(buf, mdb::drXTExtRec, f.extents_file);
    store_be32(buf, mdb::drCTFlSize, catalog_bytes);
    store_extent(buf, mdb::drCTExtRec, f.catalog_file);
    return s;
}

// Bits are ORed in, so those already set survive. An empty range changes nothing, and clamping end
// keeps the index inside the span.
void set_bits(std::span<std::uint8_t> map, std::uint64_t first, std::uint64_t end) {
    end = std::min<std::uint64_t>(end, std::uint64_t{map.size()} * 8);
    for (std::uint64_t bit = first; bit < end; ++bit) {
        // Bit 10, for example, falls in byte 1 with mask 0x80 >> 2 = 0x20.
        map[bit / 8] = static_cast<std::uint8_t>(map[bit / 8] | (0x80 >> (bit % 8)));
    }
}

sector make_btree_header(const btree_header_fields &f) {
    sector buf{};
    store_be32(buf, node::ndFLink, f.first_map_node);
    store_u8(buf, node::ndType, node::type_header);
    store_be16(buf, node::ndNRecs, header::nrecords);
    store_be16(buf, header::bthDepth, f.depth);
    store_be32(buf, header::bthRoot, f.root);
    store_be32(buf, header::bthNRecs, f.nrecords);
    store_be32(buf, header::bthFNode, f.first_leaf);
    store_be32(buf, header::bthLNode, f.last_leaf);
    store_be16(buf, header::bthNodeSize, sector_size);
    store_be16(buf, header::bthKeyLen, f.key_length);
    store_be32(buf, header::bthNNodes, f.nnodes);
    store_be32(buf, header::bthFree, f.nnodes - f.nused);
    store_be16(buf, node::record_offset_slot(0), header::header_record);
    store_be16(buf, node::record_offset_slot(1), header::user_data_record);
    store_be16(buf, node::record_offset_slot(2), header::map_record);
    // A fourth slot for three records: it tells where free space starts. The slot itself sits at
    // byte 504, so the node is full.
    store_be16(buf, node::record_offset_slot(3), header::free_space);
    // The subspan is 256 bytes long, so with more than 2048 nodes in use set_bits stops at its end
    // and map nodes must carry the rest.
    set_bits(std::span(buf).subspan(header::map_record, header::free_space - header::map_record), 0, f.nused);
    return buf;
}

// The name "Desktop" takes (7 + 6 | 1) + 1 = 14 bytes with key length 13; an empty name takes 8
// with key length 7. The reserved byte at offset 1 is not written, so buf should arrive zeroed.
std::size_t store_key(std::span<std::uint8_t> buf, std::size_t offset, std::uint32_t parent_id,
                      std::string_view name) {
    // The key length counts the bytes after itself, pad byte included.
    const std::size_t size = leaf_key_size(name.size());
    std::span<std::uint8_t> k = buf.subspan(offset);
    store_u8(k, key::ckrKeyLen, static_cast<std::uint8_t>(size - 1));
    store_be32(k, key::ckrParID, parent_id);
    store_pstring(k, key::ckrCName, name);
    return offset + size;
}

// The key length is 37 whatever the name, so the child's node number lands 38 bytes on. Bytes
// after a short name are not cleared here and depend on buf being zero.
std::size_t store_index_key(std::span<std::uint8_t> buf, std::size_t offset, std::uint32_t parent_id,
                            std::string_view name) {
    std::span<std::uint8_t> k = buf.subspan(offset);
    store_u8(k, key::ckrKeyLen, header::catalog_key_length);
    store_be32(k, key::ckrParID, parent_id);
    store_pstring(k, key::ckrCName, name);
    return offset + key::index_key_size;
}

std::size_t store_folder_record(std::span<std::uint8_t> buf, std::size_t offset, const folder_fields &f) {
    store_u8(buf, offset + dir::cdrType, dir::type);
    store_be16(buf, offset + dir::dirVal, static_cast<std::uint16_t>(f.valence));
    store_be32(buf, offset + dir::dirDirID, f.id);
    store_dates(buf, offset + dir::dirCrDat, f.when);
    store_info(buf, offset + dir::dirUsrInfo, f.finder_info);
    store_info(buf, offset + dir::dirFndrInfo, f.ext_finder_info);
    return offset + dir::size;
}

std::size_t store_thread_record(std::span<std::uint8_t> buf, std::size_t offset, std::uint32_t parent_id,
                                std::string_view name) {
    store_u8(buf, offset + thread::cdrType, thread::type);
    store_be32(buf, offset + thread::thdParID, parent_id);
    store_pstring(buf, offset + thread::thdCName, name);
    return offset + thread::size;
}

std::size_t store_file_record(std::span<std::uint8_t> buf, std::size_t offset, const file_fields &f,
                              std::uint32_t alblock_size) {
    store_u8(buf, offset + file::cdrType, file::type);
    store_u8(buf, offset + file::filFlags, f.flags);
    store_info(buf, offset + file::filUsrWds, f.finder_info);
    store_be32(buf, offset + file::filFlNum, f.id);
    store_fork(buf, offset + file::filLgLen, offset + file::filExtRec, f.data, alblock_size);
    store_fork(buf, offset + file::filRLgLen, offset + file::filRExtRec, f.rsrc, alblock_size);
    store_dates(buf, offset + file::filCrDat, f.when);
    store_info(buf, offset + file::filFndrInfo, f.ext_finder_info);
    return offset + file::size;
}

bool put(const output &out, std::span<const std::uint8_t> bytes) {
    return out.sink.append(out.sink.context, bytes.data(), bytes.size()) == 0;
}

// Sends zeros from one shared 64 KiB block: 150000 bytes go out as 65536, 65536 and 18928. A count
// of zero succeeds without calling the sink, and the first failed append ends the loop.
bool put_zeros(const output &out, std::uint64_t nbytes) {
    static constexpr std::array<std::uint8_t, std::size_t{64} * 1024> zeros{};
    while (nbytes > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(nbytes, zeros.size()));
        if (!put(out, std::span(zeros).first(n))) {
            return false;
        }
        nbytes -= n;
    }
    return true;
}

bool put_unused(const output &out, std::uint64_t nbytes) {
    if (out.zero_fill != 0 || out.sink.skip == nullptr) {
        return put_zeros(out, nbytes);
    }
    // A zero count never reaches skip, just as put_zeros makes no append call for it.
    return nbytes == 0 || out.sink.skip(out.sink.context, nbytes) == 0;
}

// The progress callback is optional: null counts as success. A nonzero result from it makes this
// false, like a failed write.
bool say(const output &out, const char *word) {
    return out.sink.progress == nullptr || out.sink.progress(out.sink.context, word) == 0;
}

bool valid_volume_name(std::string_view name) {
    return !name.empty() && name.size() <= mdb::max_volume_name && name.find(':') == std::string_view::npos;
}

} // namespace mkvol
