/*
 * Reads an HFS image back through the caller's reader and reports where it departs from a volume
 * that holds just the Desktop file. The path starts at the master directory block, which gives the
 * block size and positions, then goes to the two B-tree headers, from the catalog's root to its
 * leaf, and from the leaf to the resource fork. The extents gathered on the way are then compared
 * with the bitmap. A mismatch is noted and checking goes on; a stage returns early where later
 * reads would depend on the bad value. Offsets are plain numbers here, independent of the
 * constants in mkvol/format.h.
 */
#include "mkvol/hfs_check.h"

#include <algorithm>
#include <bit>
#include <sstream>
#include <tuple>

namespace {

constexpr long sector_size = 512;

unsigned u8(std::span<const std::uint8_t> s, std::size_t at) { return s[at]; }
// Big-endian, with no bounds check in any of these readers: the caller must know that the bytes
// lie within the span.
unsigned u16(std::span<const std::uint8_t> s, std::size_t at) { return (unsigned{s[at]} << 8) | s[at + 1]; }
std::uint32_t u32(std::span<const std::uint8_t> s, std::size_t at) {
    return (std::uint32_t{u16(s, at)} << 16) | u16(s, at + 2);
}
std::string text(std::span<const std::uint8_t> s, std::size_t at, std::size_t length) {
    return {s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + length)};
}
// The first byte is the length and the characters follow, so this reads s[at] + 1 bytes in all.
std::string pstring(std::span<const std::uint8_t> s, std::size_t at) { return text(s, at + 1, s[at]); }

struct extent {
    unsigned first;
    unsigned count;
};

// Holds the state of one run. It keeps a reference to the reader and a pointer to the facts, so
// both must outlive it, and facts must not be null.
class checker {
public:
    checker(const sector_reader &read, long nsecs, hfs_volume_facts *facts)
        : read_(read), nsecs_(nsecs), facts_(facts) {}

    std::vector<std::string> problems;

    void fail(const std::string &what) { problems.push_back(what); }
    // The two types may differ, but both must compare with == and print to a stream. Numbers print
    // in decimal, so a wrong drSigWord is reported as expected 16964, not 0x4244.
    template <typename A, typename B> void expect_eq(const A &got, const B &want, const std::string &what) {
        if (!(got == want)) {
            std::ostringstream out;
            out << what << ": " << got << ", expected " << want;
            fail(out.str());
        }
    }

    // Notes the number as structural before the range check, so even one outside the image ends up
    // in the set. An empty span means out of range, which is reported here, or that the reader had
    // nothing, which is not; callers test for it before indexing.
    std::span<const std::uint8_t> sector(long n) {
        facts_->structural_sectors.insert(n);
        if (n < 0 || n >= nsecs_) {
            fail("sector " + std::to_string(n) + " lies outside the image");
            return {};
        }
        return read_(n);
    }

    // The first sector of allocation block k.
    long block_sector(unsigned k) const { return first_block_sector_ + static_cast<long>(k) * alblock_secs_; }

    void check(const std::string &volume_name);

private:
    void check_btree_header(std::span<const std::uint8_t> node, extent file, bool catalog);
    void check_leaf(std::span<const std::uint8_t> leaf, const std::string &volume_name);
    void check_resource_fork(std::span<const std::uint8_t> fork, std::uint32_t used_length);

    const sector_reader &read_;
    long nsecs_;
    hfs_volume_facts *facts_;
    // This and the next field are placeholders until check reads the master directory block;
    // block_sector gives meaningful results only after that.
    long alblock_secs_ = 1;
    long first_block_sector_ = 0;
    unsigned nalblocks_ = 0;
    std::uint32_t date_ = 0;
    // Filled in order by check (extents file, catalog file) and check_leaf (the Desktop file's
    // resource fork). The bitmap comparison needs all three.
    std::vector<extent> in_use_;
};

// The order matters: the creation date, block size and first block are taken from the master
// directory block before the trees are visited, and the trees before the bitmap, since check_leaf
// adds the last extent. The mdb span is read again at the very end, after many other sectors, so
// the reader must hand out views that stay valid.
void checker::check(const std::string &volume_name) {
    const auto mdb = sector(2);
    if (mdb.empty()) {
        fail("no master directory block");
        return;
    }
    expect_eq(u16(mdb, 0), 0x4244u, "drSigWord");
    date_ = u32(mdb, 2);
    expect_eq(u32(mdb, 6), date_, "drLsMod");
    expect_eq(u16(mdb, 10), 0x0100u, "drAtrb");
    const std::uint32_t block_bytes = u32(mdb, 20);
    // A zero here would make the remainder below and the later block arithmetic meaningless, hence
    // the return.
    if (block_bytes == 0 || block_bytes % sector_size != 0) {
        fail("drAlBlkSiz is not a whole number of sectors");
        return;
    }
    alblock_secs_ = block_bytes / sector_size;
    nalblocks_ = u16(mdb, 18);
    first_block_sector_ = u16(mdb, 28);
    facts_->nsecs_in_alblock = alblock_secs_;
    facts_->nalblocks = nalblocks_;
    facts_->free_blocks = u16(mdb, 34);
    expect_eq(u32(mdb, 24) % block_bytes, 0u, "drClpSiz in whole blocks");
    const long bitmap_start = u16(mdb, 14);
    // The bitmap's length is stored nowhere, so it is taken as the gap up to the first allocation
    // block. One sector covers 512 * 8 = 4096 blocks.
    const long nbitmap_secs = first_block_sector_ - bitmap_start;
    expect_eq(bitmap_start, 3, "drVBMSt");
    if (nbitmap_secs < 1 || nbitmap_secs * sector_size * 8 < nalblocks_) {
        fail("the bitmap does not cover every allocation block");
        return;
    }
    // block_sector(nalblocks_) is the sector just after the last block, and it may equal nsecs_ -
    // 2 but not pass it. With 1600 sectors, one-sector blocks starting at 4 and 1594 blocks, it is
    // 1598, exactly the limit.
    if (block_sector(nalblocks_) > nsecs_ - 2) {
        fail("the allocation blocks reach the alternate master directory block");
    }
    expect_eq(pstring(mdb, 36), volume_name, "drVN");
    if (u8(mdb, 36) > 27) {
        fail("drVN longer than 27");
    }

    // The two B-tree files, each in one extent.
    const extent extents_file{u16(mdb, 134), u16(mdb, 136)};
    const extent catalog_file{u16(mdb, 150), u16(mdb, 152)};
    expect_eq(u32(mdb, 130), extents_file.count * block_bytes, "drXTFlSize");
    expect_eq(u32(mdb, 146), catalog_file.count * block_bytes, "drCTFlSize");
    // The second and third descriptors of the two extent records. One 32-bit read covers both the
    // first block and the count.
    for (const std::size_t unused : {138u, 142u, 154u, 158u}) {
        expect_eq(u32(mdb, unused), 0u, "unused extent descriptor at " + std::to_string(unused));
    }
    in_use_ = {extents_file, catalog_file};
    check_btree_header(sector(block_sector(extents_file.first)), extents_file, false);
    const auto catalog_header = sector(block_sector(catalog_file.first));
    check_btree_header(catalog_header, catalog_file, true);
    if (!catalog_header.empty()) {
        const std::uint32_t root = u32(catalog_header, 16);
        // A node is one sector, so the node number adds straight to the file's first sector. Root
        // 0 would lead back to the header node, whose type then fails as a leaf.
        check_leaf(sector(block_sector(catalog_file.first) + root), volume_name);
    }

    // Counts in the master directory block agree with the catalog's one file.
    expect_eq(u16(mdb, 12), 1u, "drNmFls");
    expect_eq(u32(mdb, 84), 1u, "drFilCnt");
    expect_eq(u32(mdb, 88), 0u, "drDirCnt");
    expect_eq(u16(mdb, 82), 0u, "drNmRtDirs");
    expect_eq(u32(mdb, 30) > 16, true, "drNxtCNID beyond the IDs in use");

    // The bitmap marks exactly the blocks of the three files, and drFreeBks counts the rest.
    std::vector<std::uint8_t> expected_map(static_cast<std::size_t>(nbitmap_secs * sector_size), 0);
    long nused = 0;
    for (const extent &e : in_use_) {
        // Skipping such an extent also keeps k / 8 inside expected_map, which is known to cover
        // nalblocks_ bits.
        if (e.first + e.count > nalblocks_) {
            fail("an extent passes the last allocation block");
            continue;
        }
        for (unsigned k = e.first; k < e.first + e.count; ++k) {
            const auto bit = static_cast<std::uint8_t>(0x80 >> (k % 8));
            if ((expected_map[k / 8] & bit) != 0) {
                fail("allocation block " + std::to_string(k) + " belongs to two files");
            }
            expected_map[k / 8] = static_cast<std::uint8_t>(expected_map[k / 8] | bit);
            ++nused;
        }
    }
    for (long s = 0; s < nbitmap_secs; ++s) {
        const auto map = sector(bitmap_start + s);
        // Whole sectors are compared, so a bit set past the last allocation block is an error too.
        // Sectors the reader did not supply are passed over.
        if (!map.empty() && !std::ranges::equal(map, std::span(expected_map).subspan(
                                                         static_cast<std::size_t>(s * sector_size), sector_size))) {
            fail("bitmap sector " + std::to_string(s) + " does not mark exactly the files' blocks");
        }
    }
    const long nfree = static_cast<long>(nalblocks_) - nused;
    expect_eq(nfree, facts_->free_blocks, "drFreeBks against the bitmap");

    // The alternate copy, when it was recorded.
    const auto alternate = sector(nsecs_ - 2);
    if (!alternate.empty() && !std::ranges::equal(alternate, mdb)) {
        fail("the alternate master directory block differs");
    }
    for (const long zero : {0L, 1L, nsecs_ - 1}) {
        const auto s = sector(zero);
        if (!s.empty() && std::ranges::any_of(s, [](std::uint8_t b) { return b != 0; })) {
            fail("sector " + std::to_string(zero) + " is not zero");
        }
    }
}

// Checks node 0 of either tree. The catalog is expected to be a single leaf with three records,
// the extents tree to be empty, so depth, root and record count depend on the catalog flag.
void checker::check_btree_header(std::span<const std::uint8_t> node, extent file, bool catalog) {
    const std::string tree = catalog ? "catalog " : "extents ";
    if (node.empty()) {
        return;
    }
    expect_eq(u8(node, 8), 1u, tree + "ndType");
    expect_eq(u16(node, 10), 3u, tree + "ndNRecs");
    const std::uint32_t nnodes = u32(node, 36);
    expect_eq(u16(node, 32), 512u, tree + "bthNodeSize");
    // One node per sector: 12 blocks of 2 sectors make 24 nodes.
    expect_eq(nnodes, file.count * alblock_secs_, tree + "bthNNodes");
    expect_eq(u16(node, 34), catalog ? 37u : 7u, tree + "bthKeyLen");
    // Record offsets: header record, user data record, map record, free space.
    expect_eq(u16(node, 510), 14u, tree + "header record offset");
    expect_eq(u16(node, 508), 120u, tree + "user data record offset");
    expect_eq(u16(node, 506), 248u, tree + "map record offset");
    expect_eq(u16(node, 504), 504u, tree + "free space offset");
    // The loops below look at 256 map bytes, enough for 2048 nodes; a larger tree would need map
    // nodes, which are not followed here.
    if (nnodes > 256 * 8) {
        fail(tree + "has more nodes than the header's map record covers");
        return;
    }
    // The map record: one bit per node, node 0 the most significant bit of its first byte.
    std::uint32_t nused = 0;
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        nused += static_cast<std::uint32_t>(std::popcount(node[248 + byte]));
    }
    // No bit for a node past the end: byte nnodes / 8 holds the last existing ones.
    for (std::uint32_t byte = nnodes / 8; byte < 256; ++byte) {
        // Picks the bits with no node behind them. With 12 nodes, byte 1 gives 0xFF >> 4 = 0x0F,
        // the bits of nodes 12 to 15; later bytes must be zero as a whole.
        const unsigned beyond = byte == nnodes / 8 ? 0xFFu >> (nnodes % 8) : 0xFFu;
        if ((node[248 + byte] & beyond) != 0) {
            fail(tree + "map marks a node past the end");
            break;
        }
    }
    expect_eq(u32(node, 40), nnodes - nused, tree + "bthFree");
    const std::uint32_t depth = u16(node, 14);
    const std::uint32_t root = u32(node, 16);
    expect_eq(depth, catalog ? 1u : 0u, tree + "bthDepth");
    expect_eq(root == 0, depth == 0, tree + "bthRoot present exactly with a root");
    expect_eq(u32(node, 20), catalog ? 3u : 0u, tree + "bthNRecs");
    // In a tree of one leaf the root is both the first and the last leaf; in an empty tree all
    // three are 0.
    expect_eq(u32(node, 24), root, tree + "bthFNode");
    expect_eq(u32(node, 28), root, tree + "bthLNode");
    // The range test comes first so that the map is not indexed by a node number past the end.
    if (root != 0 && (root >= nnodes || (node[248 + root / 8] & (0x80 >> (root % 8))) == 0)) {
        fail(tree + "root node not in use");
    }
}

// Checks the catalog's one leaf, in key order: the root folder, its thread, the Desktop file. For
// a volume named "Test" the records start at 14, 96 and 150 and free space at 266: a 12-byte key
// and 70 bytes of data, 8 and 46, then 14 and 102.
void checker::check_leaf(std::span<const std::uint8_t> leaf, const std::string &volume_name) {
    if (leaf.empty()) {
        return;
    }
    expect_eq(u8(leaf, 8), 0xFFu, "leaf ndType");
    expect_eq(u8(leaf, 9), 1u, "leaf ndNHeight");
    const unsigned nrecs = u16(leaf, 10);
    expect_eq(nrecs, 3u, "leaf ndNRecs");
    // Records 0 to 2 are indexed by position below, so another count cannot go on.
    if (nrecs != 3) {
        return;
    }
    std::vector<unsigned> offsets;
    // Reads one offset more than there are records: the last is the start of free space and serves
    // as the end of the final record.
    for (unsigned i = 0; i <= nrecs; ++i) {
        offsets.push_back(u16(leaf, 510 - 2 * i));
    }
    expect_eq(offsets[0], 14u, "first record offset");
    for (unsigned i = 0; i < nrecs; ++i) {
        if (offsets[i] % 2 != 0 || offsets[i] >= offsets[i + 1]) {
            fail("record offsets out of order");
            return;
        }
    }
    // Four two-byte slots leave the records the bytes below 504.
    if (offsets[nrecs] > 512 - 2 * (nrecs + 1)) {
        fail("records run into the offset table");
        return;
    }
    // data and end are offsets within the leaf: where the record's data starts after its key, and
    // where the next record begins. Their difference is the data size compared below.
    struct record {
        std::uint32_t parent;
        std::string name;
        std::size_t data;
        std::size_t end;
    };
    std::vector<record> records;
    for (unsigned i = 0; i < nrecs; ++i) {
        const std::size_t key = offsets[i];
        const unsigned key_length = u8(leaf, key);
        const unsigned name_length = u8(leaf, key + 6);
        // The key length counts the bytes after it; the data starts on an even offset.
        if (key_length % 2 == 0 || name_length + 6 > key_length || key_length > 37) {
            fail("record " + std::to_string(i) + " key length " + std::to_string(key_length));
            return;
        }
        // An even-length name is followed by one pad byte. The empty name counts as even, so its
        // pad is at key + 7.
        if (name_length % 2 == 0 && u8(leaf, key + 7 + name_length) != 0) {
            fail("record " + std::to_string(i) + " pad byte not zero");
        }
        records.push_back({u32(leaf, key + 2), pstring(leaf, key + 6), key + key_length + 1, offsets[i + 1]});
    }
    // Keys ascend: parent ID, then name (here the empty name before "Desktop").
    for (unsigned i = 1; i < nrecs; ++i) {
        // Equal keys fail as well, since a catalog key must be unique.
        if (std::tie(records[i - 1].parent, records[i - 1].name) >= std::tie(records[i].parent, records[i].name)) {
            fail("records out of key order");
        }
    }
    const record &root = records[0];
    expect_eq(root.parent, 1u, "root directory key parent");
    expect_eq(root.name, volume_name, "root directory key name");
    expect_eq(root.end - root.data, 70u, "cdrDirRec size");
    expect_eq(u8(leaf, root.data), 1u, "root cdrType");
    expect_eq(u16(leaf, root.data + 4), 1u, "root dirVal");
    expect_eq(u32(leaf, root.data + 6), 2u, "root dirDirID");
    expect_eq(u32(leaf, root.data + 10), date_, "root dirCrDat");

    const record &thread = records[1];
    expect_eq(thread.parent, 2u, "thread key parent");
    expect_eq(thread.name, "", "thread key name");
    expect_eq(thread.end - thread.data, 46u, "cdrThdRec size");
    expect_eq(u8(leaf, thread.data), 3u, "thread cdrType");
    expect_eq(u32(leaf, thread.data + 10), 1u, "thdParID");
    expect_eq(pstring(leaf, thread.data + 14), volume_name, "thdCName");

    const record &file = records[2];
    expect_eq(file.parent, 2u, "Desktop key parent");
    expect_eq(file.name, "Desktop", "Desktop key name");
    expect_eq(file.end - file.data, 102u, "cdrFilRec size");
    const std::size_t f = file.data;
    expect_eq(u8(leaf, f), 2u, "Desktop cdrType");
    expect_eq(text(leaf, f + 4, 8), "FNDRERIK", "Desktop type and creator");
    // Masked so that other Finder flags may be set without failing.
    expect_eq(u16(leaf, f + 12) & 0x4000u, 0x4000u, "Desktop invisible");
    expect_eq(u32(leaf, f + 20), 16u, "Desktop filFlNum");
    expect_eq(u32(leaf, f + 26), 0u, "Desktop data fork length");
    expect_eq(u32(leaf, f + 44), date_, "Desktop filCrDat");
    const extent fork{u16(leaf, f + 86), u16(leaf, f + 88)};
    const std::uint32_t fork_length = u32(leaf, f + 36);
    expect_eq(u32(leaf, f + 40), fork.count * alblock_secs_ * sector_size, "Desktop filRPyLen");
    // The sector limit is needed because just the fork's first sector is read, and
    // check_resource_fork takes subspans up to the used length.
    if (fork_length > fork.count * alblock_secs_ * sector_size || fork_length > sector_size) {
        fail("Desktop filRLgLen does not fit");
        return;
    }
    // Recorded before the fork's content is looked at, so the bitmap check in check counts these
    // blocks even if the content is wrong.
    in_use_.push_back(fork);
    check_resource_fork(sector(block_sector(fork.first)), fork_length);
}

void checker::check_resource_fork(std::span<const std::uint8_t> fork, std::uint32_t used_length) {
    if (fork.empty()) {
        return;
    }
    const std::uint32_t data = u32(fork, 0);
    const std::uint32_t map = u32(fork, 4);
    const std::uint32_t data_length = u32(fork, 8);
    const std::uint32_t map_length = u32(fork, 12);
    // The data area must follow the 16-byte header, end at or before the map, and the map must end
    // exactly at the used length. The builder's values give 256 + 15 = 271 and 271 + 50 = 321.
    if (data < 16 || data + data_length > map || map + map_length != used_length) {
        fail("resource header offsets inconsistent");
        return;
    }
    const auto m = fork.subspan(map, map_length);
    const unsigned type_list = u16(m, 24);
    const unsigned name_list = u16(m, 26);
    expect_eq(name_list, map_length, "resource name list (empty, at the end of the map)");
    expect_eq(u16(m, type_list), 0u, "resource types - 1");
    expect_eq(text(m, type_list + 2, 4), "STR ", "resource type");
    expect_eq(u16(m, type_list + 6), 0u, "resources of the type - 1");
    // The reference list's offset counts from the type list: 28 + 10 = 38 in the builder's map.
    const unsigned ref = type_list + u16(m, type_list + 8);
    expect_eq(u16(m, ref), 0u, "resource ID");
    expect_eq(u16(m, ref + 2), 0xFFFFu, "resource name offset (none)");
    // The top byte holds the attributes and the low 24 bits the data offset, so 0x04000000 yields
    // offset 0.
    const std::uint32_t offset = (u32(m, ref + 4) & 0xFFFFFFu);
    const std::uint32_t length = u32(fork, data + offset);
    // The length word itself takes four bytes: 0 + 4 + 11 = 15 just fits a data area of 15.
    if (offset + 4 + length > data_length) {
        fail("resource data outside the data area");
        return;
    }
    expect_eq(pstring(fork, data + offset + 4), "Finder 1.0", "'STR ' 0");
    if (std::ranges::any_of(fork.subspan(used_length), [](std::uint8_t b) { return b != 0; })) {
        fail("bytes after the resource fork's used length");
    }
}

} // namespace

// Clears facts first, so nothing from an earlier call remains; after an early return, fields not
// yet reached keep their defaults. An empty result means that no check made on the supplied
// sectors failed.
std::vector<std::string> check_hfs_volume(const sector_reader &read, long nsecs, const std::string &volume_name,
                                          hfs_volume_facts *facts) {
    *facts = {};
    checker c(read, nsecs, facts);
    c.check(volume_name);
    return c.problems;
}
