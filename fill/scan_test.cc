// The scan of a host folder into the builder's entries, on real folders.
#include "fill/scan.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fill/test_fixtures.h"
#include "frontend/test_support.h"

namespace fs = std::filesystem;

namespace {

// Dates as a run without SOURCE_DATE_EPOCH takes them: local time, no clamp.
constexpr creation_time local_dates{0, false};

void make_file(const fs::path &path, std::size_t length) { write_file(path, std::vector<std::uint8_t>(length, 'x')); }

std::vector<std::string> messages(const scanned_tree &t) {
    std::vector<std::string> all;
    for (const scan_error &e : t.errors) {
        all.push_back(e.message);
    }
    return all;
}

TEST(Scan, FoldersPrecedeTheirContentsEachFolderInByteOrder) {
    scratch_dir dir;
    fs::create_directories(dir / "b/inner/deepest");
    fs::create_directories(dir / "a");
    make_file(dir / "z", 3);
    make_file(dir / "a/one", 0);
    make_file(dir / "b/inner/two", 512);
    make_file(dir / "b/inner/deepest/three", 70000);
    const scanned_tree t = scan_folder(dir.path().string() + "//", local_dates);
    ASSERT_EQ(messages(t), std::vector<std::string>{});
    EXPECT_EQ(t.warnings, std::vector<std::string>{});
    const std::string root = dir.path().string();
    const std::vector<std::string> paths = {root + "/a", root + "/b", root + "/z", root + "/a/one",
                                            root + "/b/inner", root + "/b/inner/deepest", root + "/b/inner/two",
                                            root + "/b/inner/deepest/three"};
    EXPECT_EQ(t.paths, paths);
    ASSERT_EQ(t.entries.size(), paths.size());
    const std::vector<std::size_t> parents = {MKVOL_ROOT, MKVOL_ROOT, MKVOL_ROOT, 0, 1, 4, 4, 5};
    const std::vector<int> kinds = {MKVOL_FOLDER, MKVOL_FOLDER, MKVOL_FILE, MKVOL_FILE,
                                    MKVOL_FOLDER, MKVOL_FOLDER, MKVOL_FILE, MKVOL_FILE};
    const std::vector<std::uint32_t> lengths = {0, 0, 3, 0, 0, 0, 512, 70000};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const mkvol_entry &e = t.entries[i];
        EXPECT_EQ(e.parent, parents[i]);
        EXPECT_EQ(e.kind, kinds[i]);
        EXPECT_EQ(e.data_length, lengths[i]);
        EXPECT_EQ(e.rsrc_length, 0u);
        EXPECT_STREQ(e.name, fs::path(paths[i]).filename().c_str());
        const std::vector<std::uint8_t> zeros(16, 0);
        EXPECT_EQ(std::vector<std::uint8_t>(e.finder_info, e.finder_info + 16), zeros);
        EXPECT_EQ(std::vector<std::uint8_t>(e.ext_finder_info, e.ext_finder_info + 16), zeros);
        EXPECT_EQ(e.locked, 0);
        struct stat host {};
        ASSERT_EQ(::stat(paths[i].c_str(), &host), 0);
        EXPECT_EQ(e.create_date, mkvol_mac_date(host.st_mtime));
        EXPECT_EQ(e.modify_date, e.create_date);
        EXPECT_EQ(e.backup_date, 0u);
    }
    EXPECT_EQ(t.nbytes, 70515u);
}

TEST(Scan, AnEmptyFolderGivesNoEntries) {
    scratch_dir dir;
    const scanned_tree t = scan_folder(dir.path(), local_dates);
    EXPECT_TRUE(t.entries.empty());
    EXPECT_TRUE(t.errors.empty());
}

TEST(Scan, NamesBecomeMacOsRomanWithColonsAsSlashes) {
    scratch_dir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Caf\xC3\xA9", "Caf\x8E"},           // composed é
        {"Cafe\xCC\x81 2", "Caf\x8E 2"},      // e + combining acute
        {"a:b", "a/b"},                        // the Mac's separator shown as the host's
        {"\xE2\x82\xAC", "\xDB"},              // the euro sign
        {std::string(31, 'n'), std::string(31, 'n')},
    };
    for (const auto &[host, mac] : cases) {
        make_file(dir / host, 1);
    }
    const scanned_tree t = scan_folder(dir.path(), local_dates);
    ASSERT_EQ(messages(t), std::vector<std::string>{});
    std::vector<std::string> names;
    for (const mkvol_entry &e : t.entries) {
        names.emplace_back(e.name);
    }
    for (const auto &[host, mac] : cases) {
        EXPECT_NE(std::find(names.begin(), names.end(), mac), names.end()) << host;
    }
}

// Names that must change are renamed and reported with their paths; with strict
// each is an error instead. (The whole table of names is in formats_test.cc.)
TEST(Scan, NamesThatMustChangeAreRenamedOrWithStrictRefused) {
    scratch_dir dir;
    const std::string root = dir.path().string();
    fs::create_directories(dir / "sub");
    make_file(dir / "sub/\xC5\x90" "dön", 1);     // U+0150 becomes its base letter
    make_file(dir / std::string(32, 'l'), 1);     // 32 bytes
    make_file(dir / ("Caf\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(25, 'x')), 1); // 31 characters, 34 bytes: fits
    make_file(dir / "READ ME", 1);
    make_file(dir / "Read Me", 1);
    make_file(dir / "desktop", 1);                 // the root holds the Desktop file
    make_file(dir / "sub/desktop", 1);             // a folder does not
    const std::vector<std::string> lines = {
        "\"" + root + "/Read Me\" to \"Read Me 2\": the same as another name in its folder",
        "\"" + root + "/desktop\" to \"desktop 2\": the same as another name in its folder",
        "\"" + root + "/" + std::string(32, 'l') + "\" to \"" + std::string(15, 'l') + "\xE2\x80\xA6" +
            std::string(15, 'l') + "\": longer than 31 bytes",
        "\"" + root + "/sub/\xC5\x90" "dön\" to \"Odön\": characters Mac OS Roman lacks",
    };
    const scanned_tree t = scan_folder(root, local_dates);
    EXPECT_EQ(messages(t), std::vector<std::string>{});
    std::vector<std::string> renames;
    for (const std::string &line : lines) {
        renames.push_back("Renaming " + line);
    }
    EXPECT_EQ(t.renames, renames);

    const scanned_tree strict = scan_folder(root, local_dates, {.plain = false, .strict = true});
    std::vector<std::string> refusals;
    for (const std::string &line : lines) {
        refusals.push_back(std::string(line).replace(line.find("\" to \""), 6, "\" would be renamed to \""));
    }
    EXPECT_EQ(messages(strict), refusals);
    for (const scan_error &e : strict.errors) {
        EXPECT_EQ(e.fault, scan_fault::unstorable) << e.message;
    }
    EXPECT_TRUE(strict.renames.empty());
}

// A file's Macintosh information comes from the first source found: "._NAME"
// before "NAME.rsrc" (the second is consumed with a warning); a source without a
// type leaves the extension's; a folder's sidecar ("._NAME" beside it, else
// netatalk's ".AppleDouble/.Parent" in it) gives its Finder information.
TEST(Scan, TheFirstSourceWinsAndSidecarsAreConsumed) {
    scratch_dir dir;
    const std::string root = dir.path().string();
    const auto sidecar = [](const std::string &type_creator, const std::string &rsrc) {
        std::vector<std::uint8_t> finfo = fill_test::text(type_creator);
        finfo.resize(32);
        return fill_test::apple_file(0x00051607, 0x00020000, "", {{9, finfo}, {2, fill_test::text(rsrc)}});
    };
    make_file(dir / "App", 10);
    write_file(dir / "._App", sidecar("APPLaaaa", "first"));
    write_file(dir / "App.rsrc", sidecar("APPLbbbb", "second fork"));
    make_file(dir / "notes.txt", 3);
    write_file(dir / "._notes.txt", sidecar("", ""));
    fs::create_directories(dir / "Folder/.AppleDouble");
    write_file(dir / "._Folder", sidecar(std::string("\0\0\0\0\0\0\0\0\x40\0", 10), ""));
    write_file(dir / "Folder/.AppleDouble/.Parent", sidecar(std::string("\0\0\0\0\0\0\0\0\x20\0", 10), ""));
    fs::create_directories(dir / "Netatalk/.AppleDouble");
    write_file(dir / "Netatalk/.AppleDouble/.Parent", sidecar(std::string("\0\0\0\0\0\0\0\0\x20\0", 10), ""));
    make_file(dir / ".DS_Store", 6);
    const scanned_tree t = scan_folder(root, local_dates);
    EXPECT_EQ(messages(t), std::vector<std::string>{});
    EXPECT_EQ(t.warnings, std::vector<std::string>{"Ignoring \"" + root + "/App.rsrc\": \"" + root +
                                                   "/._App\" already describes \"App\""});
    ASSERT_EQ(t.paths, (std::vector<std::string>{root + "/App", root + "/Folder", root + "/Netatalk", root + "/notes.txt"}));
    const auto codes = [](const mkvol_entry &e) { return std::string(e.finder_info, e.finder_info + 8); };
    EXPECT_EQ(codes(t.entries[0]), "APPLaaaa");
    EXPECT_EQ(t.entries[0].data_length, 10u);
    EXPECT_EQ(t.entries[0].rsrc_length, 5u);
    EXPECT_EQ(t.sources[0].rsrc_path, root + "/._App");
    EXPECT_EQ(t.entries[1].finder_info[8], 0x40) << "the folder's flags: ._Folder before .AppleDouble/.Parent";
    EXPECT_EQ(t.entries[2].finder_info[8], 0x20) << "the folder's flags from its .AppleDouble/.Parent";
    EXPECT_EQ(codes(t.entries[3]), "TEXTttxt");
    EXPECT_EQ(t.nbytes, 18u);
}

TEST(Scan, LinksDevicesFifosAndSocketsAreSkippedWithAWarning) {
    scratch_dir dir;
    const std::string root = dir.path().string();
    make_file(dir / "kept", 5);
    fs::create_symlink("kept", dir / "link");
    fs::create_directory_symlink("/", dir / "folder link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const scanned_tree t = scan_folder(root, local_dates);
    EXPECT_EQ(messages(t), std::vector<std::string>{});
    EXPECT_EQ(t.warnings, (std::vector<std::string>{"Skipping \"" + root + "/fifo\", a FIFO",
                                                    "Skipping \"" + root + "/folder link\", a symbolic link",
                                                    "Skipping \"" + root + "/link\", a symbolic link"}));
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_STREQ(t.entries[0].name, "kept");
}

TEST(Scan, AFolderGivenAsALinkIsFollowed) {
    scratch_dir dir;
    fs::create_directory(dir / "real");
    make_file(dir / "real/f", 1);
    fs::create_directory_symlink("real", dir / "link");
    const scanned_tree t = scan_folder((dir / "link").string(), local_dates);
    ASSERT_TRUE(t.errors.empty());
    EXPECT_EQ(t.paths, std::vector<std::string>{(dir / "link/f").string()});
}

TEST(Scan, WhatCannotBeReadOrHeldIsAnError) {
    scratch_dir dir;
    make_file(dir / "file", 1);
    const scanned_tree missing = scan_folder((dir / "missing").string(), local_dates);
    EXPECT_EQ(messages(missing), std::vector<std::string>{"Could not read \"" + (dir / "missing").string() +
                                                           "\": No such file or directory"});
    EXPECT_EQ(missing.errors.at(0).fault, scan_fault::unreadable);
    const scanned_tree file = scan_folder((dir / "file").string(), local_dates);
    EXPECT_EQ(messages(file), std::vector<std::string>{"\"" + (dir / "file").string() + "\" is not a folder"});
    EXPECT_EQ(file.errors.at(0).fault, scan_fault::unreadable);

    // A fork holds at most 2^31 - 1 bytes (a sparse file takes no space).
    fs::create_directory(dir / "big");
    make_file(dir / "big/max", 0);
    make_file(dir / "big/over", 0);
    fs::resize_file(dir / "big/max", 0x7FFFFFFF);
    fs::resize_file(dir / "big/over", 0x80000000);
    const scanned_tree big = scan_folder((dir / "big").string(), local_dates);
    EXPECT_EQ(messages(big), std::vector<std::string>{"\"" + (dir / "big/over").string() +
                                                       "\" is larger than an HFS file can be (2147483647 bytes)"});
    EXPECT_EQ(big.errors.at(0).fault, scan_fault::unstorable);
    EXPECT_EQ(big.nbytes, 0x7FFFFFFFu);
}

TEST(Scan, UnreadableFilesAndFoldersAreErrors) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads everything (the command-line test runs this case as another user)";
    }
    scratch_dir dir;
    fs::create_directories(dir / "closed");
    make_file(dir / "secret", 1);
    fs::permissions(dir / "closed", fs::perms::none);
    fs::permissions(dir / "secret", fs::perms::none);
    const scanned_tree t = scan_folder(dir.path(), local_dates);
    EXPECT_EQ(messages(t), (std::vector<std::string>{
                               "Could not read \"" + (dir / "secret").string() + "\": Permission denied",
                               "Could not read \"" + (dir / "closed").string() + "\": Permission denied"}));
}

} // namespace
