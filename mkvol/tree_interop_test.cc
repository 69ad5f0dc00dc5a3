// Populated volumes built by the library, checked by the independent checker and
// Apple's, and read back by readers nobody here wrote: hfsutils (hmount, hls, hcopy) and GRUB
// (grub-fstest), which find every name by a lookup in the catalog's order.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "mkvol/bigendian.h"
#include "testing/hfs_check.h"
#include "mkvol/mkvol.h"
#include "testing/test_tree.h"

namespace fs = std::filesystem;

namespace {

std::string utf8(const std::string &mac) {
    std::string out(3 * mac.size(), '\0');
    out.resize(mkvol_mac_roman_to_utf8(mac.data(), mac.size(), out.data(), out.size()));
    return out;
}

class PopulatedVolume : public testing::Test {
protected:
    scratch_dir dir;
    fs::path image = dir / "tree.img";
    mkvol_tree_layout layout{};
    hfs_volume_facts facts;

    run_result run(const std::vector<std::string> &argv) {
        run_options options;
        options.cwd = dir.path();
        options.env = {"HOME=" + dir.path().string()}; // hfsutils keeps its state in $HOME/.hcwd
        return run_program(argv, options);
    }

    // Builds the tree, checks the image, and compares every entry's record and
    // forks with what the tree described.
    void build_and_check(test_tree &tree, std::uint32_t nsectors = 0) {
        std::size_t offender = 0;
        ASSERT_EQ(build_to_file(tree, nsectors, image, &layout, &offender), MKVOL_OK) << offender;
        ASSERT_EQ(fs::file_size(image), std::uint64_t{layout.nsectors} * 512);
        image_reader reader(image);
        const std::vector<std::string> problems = check_hfs_volume(
            [&reader](long n) { return reader.sector(n); }, layout.nsectors, tree.volume, &facts, {true});
        ASSERT_EQ(problems, std::vector<std::string>{});
        EXPECT_EQ(apple_checker_report(image), "");
        EXPECT_EQ(facts.nalblocks, layout.nalblocks);
        EXPECT_EQ(facts.nsecs_in_alblock, layout.nsecs_in_alblock);
        EXPECT_EQ(facts.free_blocks, layout.nfree_alblocks);
        EXPECT_EQ(facts.catalog_depth, layout.catalog_depth);
        EXPECT_EQ(facts.catalog_map_nodes, layout.ncatalog_map_nodes);
        EXPECT_EQ(facts.catalog_nodes, layout.nnodes_in_catalog);
        EXPECT_EQ(facts.catalog_free_nodes, layout.ncatalog_free_nodes);
        ASSERT_EQ(facts.catalog.size(), tree.entries.size() + 2); // and the root and the Desktop file

        std::map<std::pair<std::uint32_t, std::string>, const hfs_catalog_entry *> by_key;
        for (const hfs_catalog_entry &e : facts.catalog) {
            by_key[{e.parent_id, e.name}] = &e;
        }
        const std::uint64_t block_bytes = layout.alblock_size;
        const std::uint64_t blocks_start = static_cast<std::uint64_t>(facts.first_alblock_sector) * 512;
        std::vector<std::uint32_t> ids(tree.entries.size());
        for (std::size_t i = 0; i < tree.entries.size(); ++i) {
            const mkvol_entry &e = tree.entries[i];
            const std::uint32_t parent = e.parent == MKVOL_ROOT ? 2 : ids[e.parent];
            const auto it = by_key.find({parent, e.name});
            ASSERT_NE(it, by_key.end()) << "entry " << i << " " << e.name;
            const hfs_catalog_entry &r = *it->second;
            ids[i] = r.id;
            SCOPED_TRACE("entry " + std::to_string(i));
            ASSERT_EQ(r.folder, e.kind == MKVOL_FOLDER);
            EXPECT_EQ(r.dates, (std::array<std::uint32_t, 3>{e.create_date, e.modify_date, e.backup_date}));
            std::array<std::uint8_t, 32> info{};
            std::copy_n(e.finder_info, 16, info.begin());
            std::copy_n(e.ext_finder_info, 16, info.begin() + 16);
            if (!r.folder) {
                info[8] = static_cast<std::uint8_t>(info[8] & ~0x01); // "has been inited" cleared
                EXPECT_EQ(r.flags, e.locked != 0 ? 1 : 0);
                EXPECT_EQ(r.data_length, e.data_length);
                EXPECT_EQ(r.rsrc_length, e.rsrc_length);
                // Each fork in one extent of exactly the blocks it needs.
                EXPECT_EQ(r.data_count, (e.data_length + block_bytes - 1) / block_bytes);
                EXPECT_EQ(r.rsrc_count, (e.rsrc_length + block_bytes - 1) / block_bytes);
                for (const auto &[fork, first, length] : {std::tuple{MKVOL_DATA_FORK, r.data_first, e.data_length},
                                                          std::tuple{MKVOL_RESOURCE_FORK, r.rsrc_first, e.rsrc_length}}) {
                    if (length > 0 && length <= (1u << 20)) {
                        const std::uint64_t at = blocks_start + first * block_bytes;
                        const std::uint64_t padded = (length + block_bytes - 1) / block_bytes * block_bytes;
                        std::vector<std::uint8_t> expected = pattern_fork(i, fork, length);
                        expected.resize(padded); // the tail of the last block is zero
                        ASSERT_EQ(reader.bytes(at, padded), expected) << "fork " << fork;
                    }
                }
            }
            EXPECT_EQ(r.finder_info, info);
        }
    }

    void mount() {
        const run_result r = run({"hmount", image.string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // hls -laR: the number of files and folders it lists.
    std::pair<long, long> count_listing() {
        const run_result r = run({"hls", "-laR", ":"});
        EXPECT_EQ(r.status, 0) << r.err;
        long files = 0;
        long folders = 0;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("d")) {
                ++folders;
            } else if (line.starts_with("f") || line.starts_with("F")) {
                ++files;
            }
        }
        return {files, folders};
    }

    // hcopy -m gives MacBinary II: both forks, each padded to 128 bytes.
    void expect_forks_by_hcopy(const std::string &path, std::size_t entry, const mkvol_entry &e) {
        const fs::path out = dir / "copy.bin";
        fs::remove(out);
        const run_result r = run({"hcopy", "-m", path, out.string()});
        ASSERT_EQ(r.status, 0) << path << ": " << r.err;
        const std::vector<std::uint8_t> bin = read_file(out);
        ASSERT_GE(bin.size(), 128u);
        const auto be32 = [&bin](std::size_t at) { return mkvol::load_be32(bin, at); };
        ASSERT_EQ(be32(83), e.data_length);
        ASSERT_EQ(be32(87), e.rsrc_length);
        const std::size_t rsrc_at = 128 + (e.data_length + 127) / 128 * 128;
        ASSERT_GE(bin.size(), rsrc_at + e.rsrc_length);
        EXPECT_TRUE(std::equal(bin.begin() + 128, bin.begin() + 128 + e.data_length,
                               pattern_fork(entry, MKVOL_DATA_FORK, e.data_length).begin()));
        EXPECT_TRUE(std::equal(bin.begin() + static_cast<long>(rsrc_at),
                               bin.begin() + static_cast<long>(rsrc_at + e.rsrc_length),
                               pattern_fork(entry, MKVOL_RESOURCE_FORK, e.rsrc_length).begin()));
        EXPECT_EQ(std::string(bin.begin() + 65, bin.begin() + 73), std::string(e.finder_info, e.finder_info + 8));
    }

    run_result grub(const std::vector<std::string> &args) {
        std::vector<std::string> argv{"grub-fstest", image.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }

    // GRUB finds the file by its path and reads its data fork.
    void expect_grub_reads(const std::string &path, std::size_t entry, const mkvol_entry &e) {
        const fs::path host = dir / ("host" + std::to_string(entry));
        write_pattern_file(host, entry, MKVOL_DATA_FORK, e.data_length);
        const run_result r = grub({"cmp", "(loop0)" + path, host.string()});
        EXPECT_EQ(r.status, 0) << path << ": " << r.out << r.err;
    }
};

TEST_F(PopulatedVolume, AnEmptyFolder) {
    test_tree tree;
    tree.folder(MKVOL_ROOT, "Empty");
    build_and_check(tree, 1600);
    mount();
    EXPECT_EQ(count_listing(), (std::pair<long, long>{1, 1}));
    const run_result r = run({"hls", "-l", ":Empty"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(grub({"ls", "(loop0)/"}).out, "Desktop Empty/ \n");
    EXPECT_EQ(grub({"ls", "(loop0)/Empty/"}).status, 0);
}

TEST_F(PopulatedVolume, OneFileWithBothForks) {
    test_tree tree;
    tree.volume = "One";
    tree.file(MKVOL_ROOT, "Read Me", 5000, 700, "APPLaapl");
    tree.entries[0].locked = 1;
    build_and_check(tree, 1600);
    mount();
    const run_result r = run({"hls", "-l", ":"});
    EXPECT_NE(r.out.find("APPL/aapl       700      5000"), std::string::npos) << r.out;
    expect_forks_by_hcopy(":Read Me", 0, tree.entries[0]);
    expect_grub_reads("/Read Me", 0, tree.entries[0]);
}

// Apple's checker at every block size, from 512 bytes to 32.5K (sizes on both
// sides of each change), where blocks of 1K or more start on an odd sector for
// Linux's sake: it accepts the allocation start and block size. And volumes the
// files fill to their last block but one, which no extent may reach.
TEST_F(PopulatedVolume, AppleCheckerAtEveryBlockSize) {
    std::vector<std::uint32_t> sizes{1600};
    for (std::uint32_t k = 1; k < 64; ++k) {
        sizes.insert(sizes.end(), {k * 65536 - 1, k * 65536, k * 65536 + 1});
    }
    sizes.push_back(MKVOL_MAX_TREE_SECTORS);
    for (const std::uint32_t nsecs : sizes) {
        SCOPED_TRACE(std::to_string(nsecs) + " sectors");
        test_tree tree;
        tree.file(tree.folder(MKVOL_ROOT, "A"), "f", 3000, 100);
        fs::remove(image);
        ASSERT_EQ(build_to_file(tree, nsecs, image, &layout), MKVOL_OK);
        EXPECT_EQ(apple_checker_report(image), "");
    }
    for (const std::uint32_t nsecs : {1600u, 73728u, 204800u, 1000000u}) {
        SCOPED_TRACE(std::to_string(nsecs) + " sectors, full");
        test_tree tree;
        tree.file(MKVOL_ROOT, "fill", 0, 0);
        ASSERT_EQ(build_to_file(tree, nsecs, image, &layout), MKVOL_OK);
        const std::uint32_t blocks = layout.nfree_alblocks - 1;
        tree.entries[0].data_length = blocks / 2 * layout.alblock_size;
        tree.entries[0].rsrc_length = (blocks - blocks / 2) * layout.alblock_size;
        fs::remove(image);
        build_and_check(tree, nsecs);
        EXPECT_EQ(layout.nfree_alblocks, 1u);
    }
}

// 1,000 files in 20 folders, in chains six deep: a catalog of several levels.
TEST_F(PopulatedVolume, AThousandFilesInTwentyFoldersSixDeep) {
    test_tree tree;
    std::vector<std::size_t> folders;
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        const std::size_t parent = i % 6 == 0 ? MKVOL_ROOT : folders.back();
        const std::string name = "Folder " + std::to_string(i);
        folders.push_back(tree.folder(parent, name));
        paths.push_back((i % 6 == 0 ? "" : paths.back()) + "/" + name);
    }
    for (int i = 0; i < 1000; ++i) {
        tree.file(folders[static_cast<std::size_t>(i % 20)], "File " + std::to_string(i),
                  static_cast<std::uint32_t>(i * 37 % 9000), static_cast<std::uint32_t>(i % 3 == 0 ? 600 : 0));
    }
    build_and_check(tree);
    EXPECT_GE(layout.catalog_depth, 3u);
    mount();
    EXPECT_EQ(count_listing(), (std::pair<long, long>{1001, 20}));
    for (const int i : {0, 5, 499, 998, 999}) {
        const auto e = static_cast<std::size_t>(20 + i);
        std::string hfs_path = paths[static_cast<std::size_t>(i % 20)] + "/File " + std::to_string(i);
        std::string colon_path = hfs_path;
        std::ranges::replace(colon_path, '/', ':');
        expect_forks_by_hcopy(colon_path, e, tree.entries[e]);
        expect_grub_reads(hfs_path, e, tree.entries[e]);
    }
    // The deepest folder, listed through its thread.
    const run_result r = grub({"ls", "(loop0)" + paths[5] + "/"});
    std::size_t nlisted = 0;
    for (std::size_t at = r.out.find("File "); at != std::string::npos; at = r.out.find("File ", at + 1)) {
        ++nlisted;
    }
    EXPECT_EQ(nlisted, 50u) << r.out;
}

// Enough records for map nodes: the catalog passes the header node's 2048.
TEST_F(PopulatedVolume, TenThousandSmallFilesNeedMapNodes) {
    test_tree tree;
    const std::size_t a = tree.folder(MKVOL_ROOT, "A");
    for (int i = 0; i < 10000; ++i) {
        tree.file(a, "f" + std::to_string(i), static_cast<std::uint32_t>(i % 700), 0);
    }
    build_and_check(tree);
    EXPECT_GE(layout.ncatalog_map_nodes, 1u);
    EXPECT_GT(layout.nnodes_in_catalog, 2048u);
    mount();
    EXPECT_EQ(count_listing(), (std::pair<long, long>{10001, 1}));
    for (const std::size_t i : {1u, 4567u, 9999u, 10000u}) {
        const std::string name = tree.entries[i].name;
        expect_forks_by_hcopy(":A:" + name, i, tree.entries[i]);
        expect_grub_reads("/A/" + name, i, tree.entries[i]);
    }
}

// Empty forks take no block; forks ending on a block boundary have no tail.
TEST_F(PopulatedVolume, EmptyForksAndForksEndingOnABlock) {
    test_tree tree;
    const std::uint32_t lengths[] = {0, 1, 511, 512, 513, 1024, 4096, 4097};
    for (const std::uint32_t d : lengths) {
        for (const std::uint32_t r : {0u, 512u, 1023u}) {
            tree.file(MKVOL_ROOT, "d" + std::to_string(d) + " r" + std::to_string(r), d, r);
        }
    }
    build_and_check(tree, 1600);
    mount();
    for (std::size_t i = 0; i < tree.entries.size(); ++i) {
        expect_forks_by_hcopy(std::string(":") + tree.entries[i].name, i, tree.entries[i]);
    }
    expect_grub_reads("/d4097 r512", 22, tree.entries[22]);
    expect_grub_reads("/d0 r0", 0, tree.entries[0]);
}

// Names with every Mac OS Roman byte but the colon, found by lookup.
TEST_F(PopulatedVolume, EveryMacRomanCharacterInNames) {
    test_tree tree;
    std::vector<std::string> names;
    for (int byte = 1; byte < 256; ++byte) {
        if (byte == ':') {
            continue;
        }
        names.push_back(std::string(1, static_cast<char>(byte)) + " " + std::to_string(byte));
        tree.file(MKVOL_ROOT, names.back(), static_cast<std::uint32_t>(byte), 0);
    }
    build_and_check(tree, 1600);
    mount();
    // hls looks each name up, all in one run, and says so of any it misses (it
    // takes '{' and '\' as pattern characters: those two are left to GRUB).
    std::vector<std::string> argv{"hls", "-d"};
    for (const std::string &name : names) {
        if (name.find_first_of("{\\") == std::string::npos) {
            argv.push_back(":" + name);
        }
    }
    ASSERT_GT(argv.size(), 240u);
    const run_result r = run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // GRUB shows names as UTF-8 and an HFS '/' as ':'; it finds each by its path.
    const run_result listing = grub({"ls", "(loop0)/"});
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string shown = utf8(names[i]);
        std::ranges::replace(shown, '/', ':');
        if (shown[0] != '.') { // GRUB's ls leaves out names starting with a dot
            EXPECT_NE(listing.out.find(shown), std::string::npos) << names[i];
        }
        const unsigned byte = static_cast<unsigned char>(names[i][0]);
        if (byte >= 0x20 && byte != 0x7F && byte != '/' && (i % 8 == 0 || byte >= 0x80)) {
            expect_grub_reads("/" + shown, i, tree.entries[i]);
        }
    }
}

// Names that differ from the stored ones only in case are the same name for
// every reader; names with other diacritics are other names.
TEST_F(PopulatedVolume, LookupsIgnoreCaseAndKeepDiacritics) {
    test_tree tree;
    tree.volume = "Names";
    tree.file(MKVOL_ROOT, "resume", 10, 0);
    tree.file(MKVOL_ROOT, "r\x8Esum\x8E", 20, 0);     // résumé
    tree.file(MKVOL_ROOT, "\x8A" "bc", 30, 0);       // äbc
    tree.file(MKVOL_ROOT, "Zebra", 40, 0);
    build_and_check(tree, 1600);
    mount();
    // hcopy finds the file by the name asked for and copies its data fork.
    const std::pair<const char *, std::size_t> lookups[] = {
        {":RESUME", 0}, {":R\x83SUM\x83", 1}, {":\x80" "BC", 2}, {":zEBRA", 3}};
    for (const auto &[asked, entry] : lookups) {
        const run_result r = run({"hcopy", "-r", asked, "-"});
        EXPECT_EQ(r.status, 0) << asked << r.err;
        const std::vector<std::uint8_t> data = pattern_fork(entry, MKVOL_DATA_FORK, tree.entries[entry].data_length);
        EXPECT_EQ(r.out, std::string(data.begin(), data.end())) << asked;
    }
    EXPECT_NE(run({"hcopy", "-r", ":r\x8Esume", "-"}).status, 0); // résume: no such name
    expect_grub_reads("/Zebra", 3, tree.entries[3]);
    expect_grub_reads("/" + utf8("r\x8Esum\x8E"), 1, tree.entries[1]);
}

// A fork of nearly 2 GiB on a 2 GiB volume, through a sink that seeks over
// zeros: the checker reads the structures and the pattern's marks in the fork,
// hfsutils lists it and GRUB reads its data fork whole.
TEST_F(PopulatedVolume, LargestVolumeWithANearly2GiBFile) {
    test_tree tree;
    tree.volume = "Two GiB";
    tree.file(MKVOL_ROOT, "Large", 2000000000, 3000);
    tree.file(MKVOL_ROOT, "Small", 100, 0);
    build_and_check(tree, MKVOL_MAX_TREE_SECTORS);
    EXPECT_EQ(layout.nsecs_in_alblock, 65u);
    EXPECT_LE(tree.largest_read, std::size_t{1} << 20);
    image_reader reader(image);
    const hfs_catalog_entry &large = *std::ranges::find(facts.catalog, std::string("Large"), &hfs_catalog_entry::name);
    const std::uint64_t start = static_cast<std::uint64_t>(facts.first_alblock_sector) * 512 +
                                std::uint64_t{large.data_first} * layout.alblock_size;
    for (const std::uint32_t offset : {0u, mark_interval, 1u << 30, 1999634432u}) {
        std::vector<std::uint8_t> want(8);
        for (std::uint32_t i = 0; i < 8; ++i) {
            want[i] = pattern_byte(0, MKVOL_DATA_FORK, offset + i, 2000000000);
        }
        EXPECT_EQ(reader.bytes(start + offset, 8), want) << offset;
    }
    const std::vector<std::uint8_t> tail = reader.bytes(start + 2000000000 - 16, 16);
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(tail[i], pattern_byte(0, MKVOL_DATA_FORK, 2000000000 - 16 + i, 2000000000));
    }
    mount();
    const run_result r = run({"hls", "-l", ":"});
    EXPECT_NE(r.out.find("3000 2000000000"), std::string::npos) << r.out;
    expect_forks_by_hcopy(":Small", 1, tree.entries[1]);
    expect_grub_reads("/Large", 0, tree.entries[0]);
}

} // namespace
