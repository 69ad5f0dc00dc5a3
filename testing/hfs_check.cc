/*
 * Reads an HFS volume through a caller-supplied sector function and gathers a message for each
 * inconsistency it finds. The check starts at the master directory block in sector 2, which gives
 * the geometry and the places of the two B-tree files, then descends the catalog tree from its
 * root. That walk collects keys, threads and folder or file entries, and later steps compare these
 * with each other, with the block's counts and with the allocation bitmap. The order matters: the
 * node map is read before the walk, and the extents of the forks are claimed before the bitmap is
 * compared. A mismatch is normally recorded and the check goes on; it stops early where later
 * steps could not work with the value.
 */
#include "testing/hfs_check.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>

#include "mkvol/mkvol.h"

namespace {

constexpr long sector_size = 512;

// Returns unsigned rather than a byte so that expect_eq prints a number; a std::uint8_t sent to a
// stream comes out as a character. None of these readers checks bounds, so callers test for an
// empty span first.
unsigned u8(std::span<const std::uint8_t> s, std::size_t at) { return s[at]; }
// Numbers are stored high byte first: the bytes 01 02 give 0x0102, or 258.
unsigned u16(std::span<const std::uint8_t> s, std::size_t at) { return (unsigned{s[at]} << 8) | s[at + 1]; }
std::uint32_t u32(std::span<const std::uint8_t> s, std::size_t at) {
    return (std::uint32_t{u16(s, at)} << 16) | u16(s, at + 2);
}
std::string text(std::span<const std::uint8_t> s, std::size_t at, std::size_t length) {
    return {s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + length)};
}
// The byte at the given offset is the length and the characters follow it, so a length of 7 at
// offset 36 takes offsets 37 to 43.
std::string pstring(std::span<const std::uint8_t> s, std::size_t at) { return text(s, at + 1, s[at]); }

// A run of allocation blocks, not of sectors; block_sector converts. A count of 0 stands for no
// blocks at all.
struct extent {
    unsigned first;
    unsigned count;
};

class checker {
public:
    // Keeps a reference to the reader and a pointer to the facts, so both must outlive the
    // checker; the options are copied.
    checker(const sector_reader &read, long nsecs, hfs_volume_facts *facts, const hfs_check_options &options)
        : read_(read), nsecs_(nsecs), facts_(facts), options_(options) {}

    std::vector<std::string> problems;

    void fail(const std::string &what) { problems.push_back(what); }
    // Records a mismatch and returns nothing, so the caller continues with the value it read. A
    // caller that cannot go on must test the value itself and return.
    template <typename A, typename B> void expect_eq(const A &got, const B &want, const std::string &what) {
        if (!(got == want)) {
            std::ostringstream out;
            out << what << ": " << got << ", expected " << want;
            fail(out.str());
        }
    }

    // The single place where the reader is called. An empty result means either a sector outside
    // the image, which is reported here, or one the reader did not record, which is not an error;
    // callers must handle both before reading bytes. Spans are held across later calls (check
    // keeps the master directory block to its end), so the reader must not reuse their storage.
    std::span<const std::uint8_t> sector(long n) {
        // Noted before the read, so a sector that the reader did not record still appears in the
        // set.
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
    // The member order must follow the initialiser list in check_btree_header, which fills the
    // fields by position.
    struct tree_header {
        std::uint32_t depth = 0, root = 0, nrecords = 0, first_leaf = 0, last_leaf = 0, nnodes = 0, nfree = 0;
    };
    struct key {
        std::uint32_t parent = 0;
        std::string name;
    };
    std::span<const std::uint8_t> catalog_node(std::uint32_t n);
    tree_header check_btree_header(std::span<const std::uint8_t> node, extent file, bool catalog);
    void check_node_map(std::span<const std::uint8_t> header_node, std::uint32_t nnodes);
    std::vector<unsigned> record_offsets(std::span<const std::uint8_t> node, const std::string &what);
    void walk(std::uint32_t n, std::uint32_t height, const key *expected_first);
    void check_leaf(std::span<const std::uint8_t> leaf, const std::string &what);
    void check_links(const std::vector<std::uint32_t> &level, const std::string &what);
    void check_catalog_records(const std::string &volume_name);
    void check_resource_fork(std::span<const std::uint8_t> fork, std::uint32_t used_length);
    void claim(extent e, const std::string &what);

    const sector_reader &read_;
    long nsecs_;
    hfs_volume_facts *facts_;
    hfs_check_options options_;
    long alblock_secs_ = 1;
    long first_block_sector_ = 0;
    unsigned nalblocks_ = 0;
    // The volume's creation date, which the root folder and the Desktop file must share.
    std::uint32_t date_ = 0;
    // Filled by claim with the two tree files first and the forks of the catalog's files later;
    // the expected bitmap is built from it.
    std::vector<extent> in_use_;
    // The catalog as walked.
    extent catalog_file_{};
    std::uint32_t catalog_nnodes_ = 0;
    // Indexed by node number, header node first.
    std::vector<bool> node_in_map_;
    std::set<std::uint32_t> nodes_seen_; // header, map, index and leaf nodes
    std::vector<std::vector<std::uint32_t>> levels_; // the nodes of each height, in walk order
    std::vector<key> keys_;                          // every leaf key in walk order
    struct thread {
        std::uint32_t folder_id; // the key's parent ID
        std::uint32_t parent_id; // thdParID
        std::string name;        // thdCName
    };
    std::vector<thread> threads_;
};

// Returns early only where the values read cannot support the later steps, so a badly damaged
// volume yields fewer messages and partly filled facts.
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
    // A size of zero would be a divisor below, and a size that is not a multiple of 512 has no
    // whole sector count.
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
    facts_->first_alblock_sector = first_block_sector_;
    expect_eq(u32(mdb, 24) % block_bytes, 0u, "drClpSiz in whole blocks");
    const long bitmap_start = u16(mdb, 14);
    const long nbitmap_secs = first_block_sector_ - bitmap_start;
    expect_eq(bitmap_start, 3, "drVBMSt");
    // One bitmap sector holds 512 * 8 = 4096 bits, so 5000 blocks need two sectors. Stopping here
    // also keeps the writes into the expected bitmap further down within its size.
    if (nbitmap_secs < 1 || nbitmap_secs * sector_size * 8 < nalblocks_) {
        fail("the bitmap does not cover every allocation block");
        return;
    }
    if (options_.apple_geometry) {
        // A volume of 81920 sectors gives 81920 / 65536 + 1 = 2, so its blocks must have at least
        // 2 sectors.
        if (alblock_secs_ < nsecs_ / 65536 + 1) {
            fail("Invalid allocation block size: below a 65536th of the volume");
        }
        // This counts blocks as if they filled the whole volume, not just the recorded number of
        // blocks: 81920 sectors in blocks of 2 ask for 40960 bits, which is 10 bitmap sectors.
        if (nbitmap_secs * sector_size * 8 < nsecs_ / alblock_secs_) {
            fail("Invalid allocation block start: the bitmap is smaller than the volume's blocks");
        }
    }
    // The alternate copy sits in the second-last sector, so the sector after the last block may be
    // at most nsecs - 2.
    if (block_sector(nalblocks_) > nsecs_ - 2) {
        fail("the allocation blocks reach the alternate master directory block");
    }
    expect_eq(pstring(mdb, 36), volume_name, "drVN");
    if (u8(mdb, 36) > 27) {
        fail("drVN longer than 27");
    }

    // The two B-tree files, each in one extent.
    const extent extents_file{u16(mdb, 134), u16(mdb, 136)};
    catalog_file_ = {u16(mdb, 150), u16(mdb, 152)};
    expect_eq(u32(mdb, 130), extents_file.count * block_bytes, "drXTFlSize");
    expect_eq(u32(mdb, 146), catalog_file_.count * block_bytes, "drCTFlSize");
    // These are the second and third extent descriptors of the two tree files, which must be zero
    // because each file has a single extent.
    for (const std::size_t unused : {138u, 142u, 154u, 158u}) {
        expect_eq(u32(mdb, unused), 0u, "unused extent descriptor at " + std::to_string(unused));
    }
    // Claimed here because the tree files have no catalog record, so check_catalog_records would
    // not account for their blocks.
    claim(extents_file, "the extents file");
    claim(catalog_file_, "the catalog file");
    check_btree_header(sector(block_sector(extents_file.first)), extents_file, false);
    const auto catalog_header = sector(block_sector(catalog_file_.first));
    if (catalog_header.empty()) {
        return;
    }
    const tree_header h = check_btree_header(catalog_header, catalog_file_, true);
    catalog_nnodes_ = h.nnodes;
    facts_->catalog_nodes = h.nnodes;
    facts_->catalog_depth = h.depth;
    facts_->catalog_free_nodes = h.nfree;
    // Must come before the walk: it enters the header and map nodes in nodes_seen_, so an index
    // pointer that leads to one of them is reported as reached twice.
    check_node_map(catalog_header, h.nnodes);
    // Node 0 is the header node, so a root of 0 means no tree. The limits keep the first node read
    // inside the file and bound the recursion of the walk, which goes down one height per call.
    if (h.depth == 0 || h.depth > 8 || h.root == 0 || h.root >= h.nnodes) {
        fail("catalog: no root node, or a depth beyond 8");
        return;
    }
    // Heights count from 1 at the leaves up to the depth at the root, so entry 0 stays empty.
    levels_.assign(h.depth + 1, {});
    walk(h.root, h.depth, nullptr);
    // The leaves, as the walk met them, are the chain from bthFNode to bthLNode.
    const std::vector<std::uint32_t> &leaves = levels_[1];
    if (!leaves.empty()) {
        expect_eq(h.first_leaf, leaves.front(), "catalog bthFNode");
        expect_eq(h.last_leaf, leaves.back(), "catalog bthLNode");
    }
    for (std::uint32_t height = 1; height <= h.depth; ++height) {
        check_links(levels_[height], "catalog level " + std::to_string(height));
    }
    // Threads count as records too, so this compares against the leaf keys and not against the
    // entries in the facts.
    expect_eq(static_cast<std::uint32_t>(keys_.size()), h.nrecords, "catalog bthNRecs");
    for (std::size_t i = 1; i < keys_.size(); ++i) {
        const key &a = keys_[i - 1];
        const key &b = keys_[i];
        // Keys sort by parent ID first and then by name in the order of mkvol_compare_names. Equal
        // keys are reported as well, since a result of 0 satisfies the test.
        if (a.parent > b.parent ||
            (a.parent == b.parent && mkvol_compare_names(a.name.data(), a.name.size(), b.name.data(), b.name.size()) >= 0)) {
            fail("Keys out of order: record " + std::to_string(i) + " (" + std::to_string(b.parent) + ", " + b.name +
                 ") after (" + std::to_string(a.parent) + ", " + a.name + ")");
        }
    }
    // Every node in use is reachable, and every reachable node is in use.
    std::uint32_t nmarked = 0;
    for (std::uint32_t n = 0; n < node_in_map_.size(); ++n) {
        if (node_in_map_[n]) {
            ++nmarked;
            if (nodes_seen_.count(n) == 0) {
                fail("catalog node " + std::to_string(n) + " marked in use but part of no structure");
            }
        }
    }
    // The opposite direction: a node that the walk or the map chain met must have its bit set, or
    // a later allocation could hand it out again.
    for (const std::uint32_t n : nodes_seen_) {
        if (n >= node_in_map_.size() || !node_in_map_[n]) {
            fail("catalog node " + std::to_string(n) + " in use but free in the map");
        }
    }
    if (!node_in_map_.empty()) {
        // With 100 nodes of which 7 are marked, the header must record 93 free.
        expect_eq(h.nfree, h.nnodes - nmarked, "catalog bthFree");
    }
    check_catalog_records(volume_name);

    // Counts in the master directory block agree with the catalog.
    std::uint32_t root_files = 0;
    std::uint32_t root_folders = 0;
    std::uint32_t files = 0;
    std::uint32_t folders = 0;
    std::uint32_t largest_id = 0;
    for (const hfs_catalog_entry &e : facts_->catalog) {
        largest_id = std::max(largest_id, e.id);
        // The root's parent is ID 1. It is left out of the folder counts, yet its ID has already
        // been weighed for the largest one in use.
        if (e.parent_id == 1) {
            continue; // the root
        }
        (e.folder ? folders : files) += 1;
        if (e.parent_id == 2) {
            (e.folder ? root_folders : root_files) += 1;
        }
    }
    expect_eq(u16(mdb, 12), root_files, "drNmFls");
    expect_eq(u16(mdb, 82), root_folders, "drNmRtDirs");
    expect_eq(u32(mdb, 84), files, "drFilCnt");
    expect_eq(u32(mdb, 88), folders, "drDirCnt");
    // The next ID must exceed 15 even on a volume with few entries, because IDs below 16 are
    // reserved. With 16 as the largest ID in use it must be at least 17.
    expect_eq(u32(mdb, 30) > std::max(largest_id, 15u), true, "drNxtCNID beyond the IDs in use");

    // The bitmap marks exactly the blocks of the files, and drFreeBks counts the rest.
    std::vector<std::uint8_t> expected_map(static_cast<std::size_t>(nbitmap_secs * sector_size), 0);
    long nused = 0;
    for (const extent &e : in_use_) {
        if (e.first + e.count > nalblocks_) {
            fail("an extent passes the last allocation block");
            continue;
        }
        for (unsigned k = e.first; k < e.first + e.count; ++k) {
            // The highest bit of a byte is its lowest block: block 10 is in byte 1, under the mask
            // 0x80 >> 2 = 0x20.
            const auto bit = static_cast<std::uint8_t>(0x80 >> (k % 8));
            if ((expected_map[k / 8] & bit) != 0) {
                fail("allocation block " + std::to_string(k) + " belongs to two files");
            }
            expected_map[k / 8] = static_cast<std::uint8_t>(expected_map[k / 8] | bit);
            // Counts a block shared by two files twice, so such a volume may also be reported for
            // its free count.
            ++nused;
        }
    }
    for (long s = 0; s < nbitmap_secs; ++s) {
        const auto map = sector(bitmap_start + s);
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
    // The two sectors ahead of the master directory block and the very last sector must be blank
    // on these volumes.
    for (const long zero : {0L, 1L, nsecs_ - 1}) {
        const auto s = sector(zero);
        if (!s.empty() && std::ranges::any_of(s, [](std::uint8_t b) { return b != 0; })) {
            fail("sector " + std::to_string(zero) + " is not zero");
        }
    }
}

// Takes note of an extent without checking its range or overlap; check does that once the claims
// are complete. An empty fork must be written as first 0, count 0, and claims nothing.
void checker::claim(extent e, const std::string &what) {
    if (e.count == 0) {
        if (e.first != 0) {
            fail(what + ": an empty extent that starts at a block");
        }
        return;
    }
    in_use_.push_back(e);
}

// Nodes are one sector each and the catalog is one extent, so node n lies n sectors after the
// file's start: with the file at sector 40, node 5 is sector 45. The node count must be set from
// the header first, since a count of 0 rejects every number.
std::span<const std::uint8_t> checker::catalog_node(std::uint32_t n) {
    if (n >= catalog_nnodes_) {
        fail("catalog node " + std::to_string(n) + " past the end of the file");
        return {};
    }
    return sector(block_sector(catalog_file_.first) + static_cast<long>(n));
}

checker::tree_header checker::check_btree_header(std::span<const std::uint8_t> node, extent file, bool catalog) {
    const std::string tree = catalog ? "catalog " : "extents ";
    if (node.empty()) {
        return {};
    }
    // The header record follows the 14-byte node descriptor, so its first field, the depth, is at
    // offset 14.
    tree_header h{u16(node, 14), u32(node, 16), u32(node, 20), u32(node, 24), u32(node, 28), u32(node, 36),
                  u32(node, 40)};
    expect_eq(u8(node, 8), 1u, tree + "ndType");
    expect_eq(u16(node, 10), 3u, tree + "ndNRecs");
    expect_eq(u16(node, 32), 512u, tree + "bthNodeSize");
    // One node per sector: an extent of 4 blocks with 2 sectors each must give 8 nodes.
    expect_eq(h.nnodes, file.count * alblock_secs_, tree + "bthNNodes");
    expect_eq(u16(node, 34), catalog ? 37u : 7u, tree + "bthKeyLen");
    // Record offsets: header record, user data record, map record, free space.
    expect_eq(u16(node, 510), 14u, tree + "header record offset");
    expect_eq(u16(node, 508), 120u, tree + "user data record offset");
    expect_eq(u16(node, 506), 248u, tree + "map record offset");
    expect_eq(u16(node, 504), 504u, tree + "free space offset");
    expect_eq(h.root == 0, h.depth == 0, tree + "bthRoot present exactly with a root");
    if (!catalog) {
        // The extents overflow file stays empty: every fork is one extent.
        expect_eq(h.depth, 0u, tree + "bthDepth");
        expect_eq(h.nrecords, 0u, tree + "bthNRecs");
        expect_eq(h.first_leaf, 0u, tree + "bthFNode");
        expect_eq(h.last_leaf, 0u, tree + "bthLNode");
        expect_eq(u32(node, 0), 0u, tree + "map node link");
        // Widened to unsigned so that a mismatch prints as a number.
        expect_eq(static_cast<unsigned>(node[248]), 0x80u, tree + "map: the header node alone");
        expect_eq(h.nfree, h.nnodes - 1, tree + "bthFree");
        if (h.nnodes > 2048) {
            fail(tree + "has more nodes than the header's map record covers");
        }
    }
    return h;
}

// The node map: the header node's map record, then each map node's, following
// the header node's forward link.
void checker::check_node_map(std::span<const std::uint8_t> header_node, std::uint32_t nnodes) {
    node_in_map_.clear();
    nodes_seen_.insert(0);
    // Appends one flag per bit, highest bit first, so a byte 0xA0 marks the first and third of its
    // eight nodes. Map pieces must be taken in chain order, because a node's number is its
    // position in the vector.
    const auto take = [&](std::span<const std::uint8_t> bits) {
        for (const std::uint8_t byte : bits) {
            for (int b = 7; b >= 0; --b) {
                node_in_map_.push_back(((byte >> b) & 1) != 0);
            }
        }
    };
    // 256 bytes cover nodes 0 to 2047; a larger catalog needs map nodes.
    take(header_node.subspan(248, 256));
    std::uint32_t next = u32(header_node, 0);
    long nmap = 0;
    // The count bounds the loop, so a chain of links that runs in a circle still ends.
    while (next != 0 && nmap <= static_cast<long>(nnodes)) {
        const auto node = catalog_node(next);
        if (node.empty()) {
            return;
        }
        nodes_seen_.insert(next);
        ++nmap;
        const std::string what = "map node " + std::to_string(next);
        expect_eq(u8(node, 8), 2u, what + " ndType");
        expect_eq(u16(node, 10), 1u, what + " ndNRecs");
        expect_eq(u16(node, 510), 14u, what + " record offset");
        expect_eq(u16(node, 508), 506u, what + " free space offset");
        // Each map node adds 492 * 8 = 3936 nodes. A catalog of 5000 nodes therefore needs one map
        // node, as 2048 + 3936 = 5984.
        take(node.subspan(14, 492));
        next = u32(node, 0);
    }
    facts_->catalog_map_nodes = nmap;
    if (node_in_map_.size() < nnodes) {
        fail("Invalid map node linkage: the node map covers " + std::to_string(node_in_map_.size()) + " of " +
             std::to_string(nnodes) + " nodes");
    }
    // Bits beyond the last node must be clear. They are dropped afterwards, so that counting the
    // marked nodes sees real nodes only.
    for (std::size_t n = nnodes; n < node_in_map_.size(); ++n) {
        if (node_in_map_[n]) {
            fail("catalog map marks a node past the end");
            break;
        }
    }
    node_in_map_.resize(std::min<std::size_t>(node_in_map_.size(), nnodes));
}

// Returns one offset more than there are records, the last being the start of the free space, so
// record i runs from entry i up to entry i + 1. An empty result means the node cannot be used.
// Non-zero bytes in the free space are reported, but the offsets are still returned.
std::vector<unsigned> checker::record_offsets(std::span<const std::uint8_t> node, const std::string &what) {
    const unsigned nrecs = u16(node, 10);
    // The descriptor, the table and at least one record must fit: 248 records would make 14 + 2 *
    // 249 = 512, the largest count let through here.
    if (nrecs == 0 || 14 + 2 * (nrecs + 1) > 512) {
        fail(what + ": " + std::to_string(nrecs) + " records");
        return {};
    }
    std::vector<unsigned> offsets;
    for (unsigned i = 0; i <= nrecs; ++i) {
        offsets.push_back(u16(node, 510 - 2 * i));
    }
    if (offsets[0] != 14) {
        fail(what + ": first record offset " + std::to_string(offsets[0]));
        return {};
    }
    for (unsigned i = 0; i < nrecs; ++i) {
        if (offsets[i] % 2 != 0 || offsets[i] >= offsets[i + 1]) {
            fail(what + ": record offsets out of order");
            return {};
        }
    }
    // With 3 records the table has 4 entries, so records must end at or before 512 - 8 = 504.
    if (offsets[nrecs] > 512 - 2 * (nrecs + 1)) {
        fail(what + ": records run into the offset table");
        return {};
    }
    if (std::ranges::any_of(node.subspan(offsets[nrecs], 512 - 2 * (nrecs + 1) - offsets[nrecs]),
                            [](std::uint8_t b) { return b != 0; })) {
        fail(what + ": bytes in the free space");
    }
    return offsets;
}

// Descends from node n of the given height: index nodes point at children one
// level lower whose first key is the index record's key; leaves give their
// records in order.
void checker::walk(std::uint32_t n, std::uint32_t height, const key *expected_first) {
    const std::string what = "catalog node " + std::to_string(n);
    // Stops at a node already met, which ends loops in the tree and keeps a shared child from
    // adding its keys twice.
    if (!nodes_seen_.insert(n).second) {
        fail(what + " reached twice");
        return;
    }
    // Added before the node is read, so a node that was not recorded still holds its place when
    // check_links compares the neighbours.
    levels_[height].push_back(n);
    const auto node = catalog_node(n);
    if (node.empty()) {
        return;
    }
    expect_eq(u8(node, 9), height, what + " ndNHeight");
    const std::vector<unsigned> offsets = record_offsets(node, what);
    if (offsets.empty()) {
        return;
    }
    const std::size_t first_key = keys_.size();
    if (height == 1) {
        expect_eq(u8(node, 8), 0xFFu, what + " ndType (leaf)");
        check_leaf(node, what);
    } else {
        expect_eq(u8(node, 8), 0u, what + " ndType (index)");
        for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
            const std::size_t at = offsets[i];
            // An index record is 1 length byte, 37 key bytes and a 4-byte child number, 42 in all,
            // which puts the child number at offset 38. Index keys have this full length even for
            // short names, unlike leaf keys.
            if (offsets[i + 1] - at != 42 || u8(node, at) != 37) {
                fail(what + ": index record " + std::to_string(i) + " is not a full-length key and a pointer");
                continue;
            }
            const key k{u32(node, at + 2), pstring(node, at + 6)};
            if (i == 0 && expected_first != nullptr &&
                (k.parent != expected_first->parent || k.name != expected_first->name)) {
                fail(what + ": first key differs from its parent's index record");
            }
            // The child's subtree appends its leaf keys from this position on, so the key here
            // afterwards is the first one below this record. If nothing was added there is nothing
            // to compare.
            const std::size_t before = keys_.size();
            walk(u32(node, at + 38), height - 1, &k);
            if (keys_.size() == before) {
                continue;
            }
            if (keys_[before].parent != k.parent || keys_[before].name != k.name) {
                fail(what + ": index record " + std::to_string(i) + " is not its child's first key");
            }
        }
        return;
    }
    // Compares only when this leaf added a key; otherwise the entry at first_key would not exist.
    if (expected_first != nullptr && keys_.size() > first_key &&
        (keys_[first_key].parent != expected_first->parent || keys_[first_key].name != expected_first->name)) {
        fail(what + ": first key differs from its parent's index record");
    }
}

void checker::check_links(const std::vector<std::uint32_t> &level, const std::string &what) {
    for (std::size_t i = 0; i < level.size(); ++i) {
        const auto node = catalog_node(level[i]);
        if (node.empty()) {
            continue;
        }
        // The first and last nodes of a level have a link of 0, which cannot be a real neighbour
        // because node 0 is the header.
        expect_eq(u32(node, 0), i + 1 < level.size() ? level[i + 1] : 0u, what + " ndFLink of " + std::to_string(level[i]));
        expect_eq(u32(node, 4), i > 0 ? level[i - 1] : 0u, what + " ndBLink of " + std::to_string(level[i]));
    }
}

// Each leaf record: its key, and its data of the exact length for its type.
void checker::check_leaf(std::span<const std::uint8_t> leaf, const std::string &what) {
    const std::vector<unsigned> offsets = record_offsets(leaf, what);
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
        const std::size_t at = offsets[i];
        const std::string rec = what + " record " + std::to_string(i);
        const unsigned key_length = u8(leaf, at);
        const unsigned name_length = u8(leaf, at + 6);
        // The key length counts the bytes after it; the data starts on an even offset.
        if (key_length % 2 == 0 || name_length + 6 > key_length || key_length > 37 || name_length > 31) {
            fail(rec + ": key length " + std::to_string(key_length));
            continue;
        }
        if (name_length % 2 == 0 && u8(leaf, at + 7 + name_length) != 0) {
            fail(rec + ": pad byte not zero");
        }
        const key k{u32(leaf, at + 2), pstring(leaf, at + 6)};
        // Stored before the type is known, so threads take part in the key order and in the record
        // count.
        keys_.push_back(k);
        const std::size_t d = at + key_length + 1;
        const std::size_t length = offsets[i + 1] - d;
        const unsigned type = u8(leaf, d);
        hfs_catalog_entry e;
        e.parent_id = k.parent;
        e.name = k.name;
        if (type == 1) {
            expect_eq(length, 70u, rec + ": cdrDirRec size");
            e.folder = true;
            e.valence = u16(leaf, d + 4);
            e.id = u32(leaf, d + 6);
            e.dates = {u32(leaf, d + 10), u32(leaf, d + 14), u32(leaf, d + 18)};
            std::copy_n(leaf.begin() + static_cast<long>(d + 22), 32, e.finder_info.begin());
            if (std::ranges::any_of(leaf.subspan(d + 54, 16), [](std::uint8_t b) { return b != 0; }) ||
                u16(leaf, d + 2) != 0) {
                fail(rec + ": reserved fields of the folder record not zero");
            }
        } else if (type == 2) {
            expect_eq(length, 102u, rec + ": cdrFilRec size");
            e.flags = static_cast<std::uint8_t>(u8(leaf, d + 2));
            e.id = u32(leaf, d + 20);
            std::copy_n(leaf.begin() + static_cast<long>(d + 4), 16, e.finder_info.begin());
            // A file record keeps its two 16-byte Finder parts apart, at 4 and 56; they are joined
            // here so the layout matches the single 32-byte run of a folder record.
            std::copy_n(leaf.begin() + static_cast<long>(d + 56), 16, e.finder_info.begin() + 16);
            e.data_length = u32(leaf, d + 26);
            e.rsrc_length = u32(leaf, d + 36);
            e.dates = {u32(leaf, d + 44), u32(leaf, d + 48), u32(leaf, d + 52)};
            e.data_first = u16(leaf, d + 74);
            e.data_count = u16(leaf, d + 76);
            e.rsrc_first = u16(leaf, d + 86);
            e.rsrc_count = u16(leaf, d + 88);
            // filTyp, filStBlk, filRStBlk, filClpSize, filResrv, and the extents past the first.
            if (u8(leaf, d + 3) != 0 || u16(leaf, d + 24) != 0 || u16(leaf, d + 34) != 0 || u16(leaf, d + 72) != 0 ||
                u32(leaf, d + 98) != 0 || u32(leaf, d + 78) != 0 || u32(leaf, d + 82) != 0 ||
                u32(leaf, d + 90) != 0 || u32(leaf, d + 94) != 0) {
                fail(rec + ": Reserved fields in the catalog record have incorrect data");
            }
            const std::uint32_t block_bytes = static_cast<std::uint32_t>(alblock_secs_ * sector_size);
            for (const auto &[logical, physical, count, fork] :
                 {std::tuple{e.data_length, u32(leaf, d + 30), e.data_count, "data"},
                  std::tuple{e.rsrc_length, u32(leaf, d + 40), e.rsrc_count, "resource"}}) {
                // With 1024-byte blocks an extent of 3 blocks must give a physical length of 3072,
                // and the logical length may be anything up to that.
                expect_eq(physical, count * block_bytes, rec + ": " + fork + " physical length in whole extents");
                if (logical > physical) {
                    fail(rec + ": " + fork + " logical length " + std::to_string(logical) + " against physical " +
                         std::to_string(physical));
                }
            }
        } else if (type == 3) {
            expect_eq(length, 46u, rec + ": cdrThdRec size");
            if (!k.name.empty()) {
                fail(rec + ": a thread with a name in its key");
            }
            // A thread's key holds the folder's own ID as parent and an empty name, so it can lie
            // in another leaf than the folder's record. Matching the two waits for
            // check_catalog_records.
            threads_.push_back({k.parent, u32(leaf, d + 10), pstring(leaf, d + 14)});
            continue;
        } else {
            fail(rec + ": record type " + std::to_string(type));
            continue;
        }
        facts_->catalog.push_back(e);
    }
}

// Threads, identifiers, valences, extents and the Desktop file.
void checker::check_catalog_records(const std::string &volume_name) {
    std::map<std::uint32_t, const hfs_catalog_entry *> folders;
    std::set<std::uint32_t> ids;
    std::map<std::uint32_t, std::uint32_t> children;
    const hfs_catalog_entry *root = nullptr;
    const hfs_catalog_entry *desktop = nullptr;
    for (const hfs_catalog_entry &e : facts_->catalog) {
        if (!ids.insert(e.id).second) {
            fail("catalog node ID " + std::to_string(e.id) + " used twice");
        }
        if (e.parent_id == 1) {
            if (root != nullptr || !e.folder) {
                fail("more than the root folder in the root's parent");
            }
            root = &e;
        } else {
            // The root is left out, so its parent ID 1 does not show up below as a missing folder.
            ++children[e.parent_id];
            if (e.id < 16) {
                fail("catalog node ID " + std::to_string(e.id) + " is reserved");
            }
        }
        if (e.folder) {
            folders[e.id] = &e;
        }
        if (e.parent_id == 2 && e.name == "Desktop" && !e.folder) {
            desktop = &e;
        }
        if (!e.folder) {
            claim({e.data_first, e.data_count}, e.name + " data fork");
            claim({e.rsrc_first, e.rsrc_count}, e.name + " resource fork");
        }
    }
    if (root == nullptr) {
        fail("no root folder");
        return;
    }
    expect_eq(root->name, volume_name, "root folder name");
    expect_eq(root->id, 2u, "root dirDirID");
    expect_eq(root->dates[0], date_, "root dirCrDat");
    // Every folder has exactly one thread that names its parent and its name.
    std::set<std::uint32_t> threaded;
    // Checks each thread against its folder, then the loop below finds folders that no thread
    // named; together they prove the match in both directions.
    for (const thread &t : threads_) {
        const auto it = folders.find(t.folder_id);
        if (it == folders.end()) {
            fail("a thread for " + std::to_string(t.folder_id) + ", which is no folder");
            continue;
        }
        if (!threaded.insert(t.folder_id).second) {
            fail("two threads for folder " + std::to_string(t.folder_id));
        }
        expect_eq(t.parent_id, it->second->parent_id, "thdParID of " + std::to_string(t.folder_id));
        expect_eq(t.name, it->second->name, "thdCName of " + std::to_string(t.folder_id));
    }
    for (const auto &[id, folder] : folders) {
        if (threaded.count(id) == 0) {
            fail("Missing thread record for folder " + std::to_string(id) + " (" + folder->name + ")");
        }
        // Looking up an empty folder creates a count of 0, which is the value wanted. It adds no
        // false report to the next loop, since the ID is that of a known folder.
        expect_eq(folder->valence, children[id], "valence of folder " + std::to_string(id) + " (" + folder->name + ")");
    }
    for (const auto &[parent, count] : children) {
        if (folders.count(parent) == 0) {
            fail(std::to_string(count) + " records in " + std::to_string(parent) + ", which is no folder");
        }
    }
    if (desktop == nullptr) {
        fail("no Desktop file");
        return;
    }
    // The first 8 bytes of the Finder information are the 4-byte type and the 4-byte creator.
    expect_eq(text(std::span(desktop->finder_info), 0, 8), "FNDRERIK", "Desktop type and creator");
    expect_eq((desktop->finder_info[8] & 0x40u), 0x40u, "Desktop invisible");
    expect_eq(desktop->id, 16u, "Desktop filFlNum");
    expect_eq(desktop->data_length, 0u, "Desktop data fork length");
    expect_eq(desktop->dates[0], date_, "Desktop filCrDat");
    // The fork check below reads just one sector, so the used length must fit in 512 bytes and the
    // fork must own a block.
    if (desktop->rsrc_length > sector_size || desktop->rsrc_count == 0) {
        fail("Desktop filRLgLen does not fit");
        return;
    }
    check_resource_fork(sector(block_sector(desktop->rsrc_first)), desktop->rsrc_length);
}

// Follows the offsets from the fork's 16-byte header to the map, then type, reference and data,
// and accepts one 'STR ' resource with ID 0. Offsets in the header count from the start of the
// fork, those in the map from the start of the map.
void checker::check_resource_fork(std::span<const std::uint8_t> fork, std::uint32_t used_length) {
    if (fork.empty()) {
        return;
    }
    const std::uint32_t data = u32(fork, 0);
    const std::uint32_t map = u32(fork, 4);
    const std::uint32_t data_length = u32(fork, 8);
    const std::uint32_t map_length = u32(fork, 12);
    // The data area must come after the header and before the map, and the map must end exactly at
    // the used length.
    if (data < 16 || data + data_length > map || map + map_length != used_length) {
        fail("resource header offsets inconsistent");
        return;
    }
    const auto m = fork.subspan(map, map_length);
    const unsigned type_list = u16(m, 24);
    const unsigned name_list = u16(m, 26);
    expect_eq(name_list, map_length, "resource name list (empty, at the end of the map)");
    // Counts in the map are stored less one, so 0 means a single type, and likewise a single
    // resource further on.
    expect_eq(u16(m, type_list), 0u, "resource types - 1");
    expect_eq(text(m, type_list + 2, 4), "STR ", "resource type");
    expect_eq(u16(m, type_list + 6), 0u, "resources of the type - 1");
    // The reference list's offset counts from the type list, not from the start of the map.
    const unsigned ref = type_list + u16(m, type_list + 8);
    expect_eq(u16(m, ref), 0u, "resource ID");
    expect_eq(u16(m, ref + 2), 0xFFFFu, "resource name offset (none)");
    // The top byte of this field is not part of the offset, so only the low 24 bits are kept.
    const std::uint32_t offset = (u32(m, ref + 4) & 0xFFFFFFu);
    const std::uint32_t length = u32(fork, data + offset);
    // The data begins with a 4-byte length. "Finder 1.0" is 10 characters and a length byte, so at
    // offset 0 it needs 4 + 11 = 15 bytes of the data area.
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

// Clears the facts first, because the checker adds to the sector set and the catalog and would
// otherwise mix in an earlier volume. The facts pointer must not be null.
std::vector<std::string> check_hfs_volume(const sector_reader &read, long nsecs, const std::string &volume_name,
                                          hfs_volume_facts *facts, const hfs_check_options &options) {
    *facts = {};
    checker c(read, nsecs, facts, options);
    c.check(volume_name);
    return c.problems;
}
