// Images made by volmint, read and written by an HFS implementation nobody here
// wrote: hfsutils (hmount, hvol, hls, hcopy).
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/test_support.h"

namespace fs = std::filesystem;

namespace {

struct interop_case {
    const char *size;
    std::uintmax_t nsecs;
    const char *volume_name;
};

void PrintTo(const interop_case &c, std::ostream *out) { *out << c.size << " \"" << c.volume_name << "\""; }

class HfsutilsReadsTheImage : public testing::TestWithParam<interop_case> {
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

} // namespace
