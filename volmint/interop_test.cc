// Images made by volmint, read and written by an HFS implementation nobody here
// wrote: hfsutils (hmount, hvol, hls, hcopy).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace fs = std::filesystem;

namespace {

struct interop_case {
    const char *size;
    std::uintmax_t nsecs;
    const char *volume_name;
};

void PrintTo(const interop_case &c, std::ostream *out) { *out << c.size << " \"" << c.volume_name << "\""; }

class WithHfsutils {
protected:
    scratch_dir dir;

    // hfsutils keeps its current volume in $HOME/.hcwd: one HOME per test.
    run_result hfs(const std::vector<std::string> &argv) {
        run_options options;
        options.cwd = dir.path();
        options.env = {"HOME=" + dir.path().string()};
        return run_program(argv, options);
    }

    void expect_ok(const std::vector<std::string> &argv) {
        const run_result r = hfs(argv);
        ASSERT_EQ(r.status, 0) << testing::PrintToString(argv) << ": " << r.err;
        EXPECT_EQ(r.err, "") << testing::PrintToString(argv);
    }
};

class HfsutilsReadsTheImage : public testing::TestWithParam<interop_case>, protected WithHfsutils {};

unsigned be16(const std::vector<std::uint8_t> &image, std::size_t offset) {
    return (unsigned{image[offset]} << 8) | image[offset + 1];
}

TEST_P(HfsutilsReadsTheImage, MountListCopyInAndOut) {
    const interop_case &c = GetParam();
    run_options options;
    options.cwd = dir.path();
    const run_result made = run_volmint({"image", c.volume_name, c.size}, options);
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path image = dir / "image.nqd";
    ASSERT_EQ(fs::file_size(image), c.nsecs * 512);

    // The free space the master directory block promises: drFreeBks x drAlBlkSiz.
    const std::vector<std::uint8_t> original = read_file(image);
    const std::uint64_t block_bytes = (std::uint64_t{be16(original, 1024 + 20)} << 16) | be16(original, 1024 + 22);
    const std::uint64_t free_bytes = be16(original, 1024 + 34) * block_bytes;

    expect_ok({"hmount", image.string()});
    run_result r = hfs({"hvol"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Volume name is \"" + std::string(c.volume_name) + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Volume has " + std::to_string(free_bytes) + " bytes free"), std::string::npos) << r.out;

    // The invisible Desktop file, with its 321-byte resource fork, and nothing else.
    r = hfs({"hls", "-a", "-l"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream listing(r.out);
    const std::vector<std::string> fields{std::istream_iterator<std::string>(listing), {}};
    ASSERT_GE(fields.size(), 5u) << r.out;
    // Flags (file, invisible), type/creator, resource and data fork lengths, ..., name.
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + 4),
              (std::vector<std::string>{"fi", "FNDR/ERIK", "321", "0"}));
    EXPECT_EQ(fields.back(), "Desktop");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    r = hfs({"hls"});
    EXPECT_EQ(r.out, "") << "the Desktop file must be invisible";

    // A file of about nine tenths of the free space fits and comes back whole.
    std::vector<std::uint8_t> data(free_bytes * 9 / 10);
    std::mt19937 random(static_cast<unsigned>(c.nsecs));
    for (std::uint8_t &b : data) {
        b = static_cast<std::uint8_t>(random());
    }
    write_file(dir / "data.in", data);
    expect_ok({"hcopy", "-r", "data.in", ":Data"});
    expect_ok({"hcopy", "-r", ":Data", "data.out"});
    EXPECT_TRUE(read_file(dir / "data.out") == data);
    r = hfs({"hvol"});
    EXPECT_EQ(r.out.find("Volume has " + std::to_string(free_bytes) + " bytes free"), std::string::npos) << r.out;
    expect_ok({"humount"});
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HfsutilsReadsTheImage,
    testing::Values(interop_case{"800K", 1600, "A"}, interop_case{"4.5M", 9216, "NewVolume"},
                    interop_case{"40M", 81920, "Twenty-seven bytes, exactly"},
                    interop_case{"128M", 262144, "Big Volume"}),
    [](const testing::TestParamInfo<interop_case> &info) { return std::to_string(info.param.nsecs) + "_sectors"; });

// ---- Every size volmint reads, and volume names typed in UTF-8 ----

struct volume_case {
    const char *size;
    std::uintmax_t nsecs;
    std::string typed;    // the volume name as given on the command line
    std::string stored;   // its Mac OS Roman bytes, which hfsutils shows as they are
    bool apple_accepts;   // Apple's checker takes the geometry (not 128M's, see README)
};

void PrintTo(const volume_case &c, std::ostream *out) { *out << c.size << " " << testing::PrintToString(c.typed); }

// The first bytes of a file, without reading a volume of 2 GiB.
std::vector<std::uint8_t> file_head(const fs::path &path, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

class VolumesOfEverySize : public testing::TestWithParam<volume_case>, protected WithHfsutils {};

// Up to 262417 sectors the classic blank layout (its bytes are held by the
// builder's fingerprints); past it, up to the largest size the parser reads, the
// layout of a populated volume with no entries, whose allocation block is the
// smallest Apple's checker accepts (a 65536th of the volume, one sector more) and
// whose allocation area starts where that checker wants it: both come from the
// populated volume's geometry, and the checker is the judge of them here. Names
// typed in UTF-8 are stored in Mac OS Roman, composed or decomposed alike, up to
// 27 stored bytes; other bytes are stored as given.
TEST_P(VolumesOfEverySize, HfsutilsAndApplesCheckerReadThem) {
    const volume_case &c = GetParam();
    run_options options;
    options.cwd = dir.path();
    const run_result made = run_volmint({"image", c.typed, c.size}, options);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "Adding \".nqd\" to rename \"image\" to \"image.nqd\"\n"
                        "Writing startup info bitmap extents catalog desktop the rest\nDone.\n");
    const fs::path image = dir / "image.nqd";
    ASSERT_EQ(fs::file_size(image), c.nsecs * 512);
    const std::vector<std::uint8_t> mdb = file_head(image, 1536);
    ASSERT_EQ(mdb.size(), 1536u);
    EXPECT_EQ(std::string(mdb.begin() + 1024 + 37, mdb.begin() + 1024 + 37 + mdb[1024 + 36]), c.stored)
        << "drVN";
    if (c.nsecs > 262417) {
        const std::uint64_t block_bytes = (std::uint64_t{be16(mdb, 1024 + 20)} << 16) | be16(mdb, 1024 + 22);
        EXPECT_EQ(block_bytes, (c.nsecs / 65536 + 1) * 512) << "drAlBlkSiz";
    }

    // Before hmount, which rewrites the master directory block.
    if (c.apple_accepts) {
        EXPECT_EQ(apple_checker_report(image), "");
    }

    expect_ok({"hmount", image.string()});
    run_result r = hfs({"hvol"});
    EXPECT_NE(r.out.find("Volume name is \"" + c.stored + "\""), std::string::npos) << r.out;
    r = hfs({"hls", "-a"});
    EXPECT_EQ(r.out, "Desktop\n");
    // A file goes in and comes back, in the volume's last blocks as well as its first.
    std::vector<std::uint8_t> data(300000);
    std::mt19937 random(static_cast<unsigned>(c.nsecs));
    for (std::uint8_t &b : data) {
        b = static_cast<std::uint8_t>(random());
    }
    write_file(dir / "data.in", data);
    expect_ok({"hcopy", "-r", "data.in", ":Data"});
    expect_ok({"hcopy", "-r", ":Data", "data.out"});
    EXPECT_TRUE(read_file(dir / "data.out") == data);
    expect_ok({"humount"});
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndNames, VolumesOfEverySize,
    testing::Values(volume_case{"20M", 40960, "Caf\x8E", "Caf\x8E", true}, // not UTF-8: as given
                    volume_case{"127M", 260096, "Caf\u00E9", "Caf\x8E", true},
                    volume_case{"128M", 262144, "\u00E9t\u00E9", "\x8Et\x8E", false},
                    volume_case{"131208.5K", 262417, std::string(27, 'L'), std::string(27, 'L'), true},
                    volume_case{"131209K", 262418, "Cafe\u0301 \u20AC", "Caf\x8E \xDB", true},
                    volume_case{"129M", 264192, "Gr\u00FC\u00DFe \u00A9\u2122", "Gr\x9F\xA7" "e \xA9\xAA", true},
                    volume_case{"200M", 409600, "Two hundred", "Two hundred", true},
                    volume_case{"1024M", 2097152, [] {
                                    std::string e;
                                    for (int i = 0; i < 27; ++i) {
                                        e += "\u00E9";
                                    }
                                    return e;
                                }(),
                                std::string(27, '\x8E'), true},
                    volume_case{"2097151.5K", 4194303, "Largest \u03C0", "Largest \xB9", true}),
    [](const testing::TestParamInfo<volume_case> &info) { return std::to_string(info.param.nsecs) + "_sectors"; });

} // namespace
