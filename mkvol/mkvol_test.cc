#include "mkvol/mkvol.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frontend/test_support.h"
#include "mkvol/geometry.h"

namespace {

constexpr std::size_t sector_size = 512;
constexpr int sink_arg = 42;
constexpr std::uint32_t test_date = 0xB0000000;

// ---- An in-memory sink that records the image and every call, and can fail ----

struct recording_sink {
    std::vector<std::uint8_t> image;
    std::vector<std::size_t> call_lengths;
    long fail_at = -1;       // index of the call to refuse, or -1
    ssize_t fail_result = 0; // what the refused call returns
    bool wrong_arg = false;
};

recording_sink *current_sink = nullptr;

ssize_t record(int write_arg, const void *bytes, std::size_t length) {
    recording_sink &sink = *current_sink;
    sink.wrong_arg |= write_arg != sink_arg;
    const long call = static_cast<long>(sink.call_lengths.size());
    sink.call_lengths.push_back(length);
    if (call == sink.fail_at) {
        return sink.fail_result;
    }
    const auto *b = static_cast<const std::uint8_t *>(bytes);
    sink.image.insert(sink.image.end(), b, b + length);
    return static_cast<ssize_t>(length);
}

struct build_result {
    int status;
    std::string progress; // what standard error received
    recording_sink sink;
};

build_result build(int nsecs, const char *name = "Play", recording_sink sink = {}) {
    build_result r{};
    r.sink = std::move(sink);
    current_sink = &r.sink;
    testing::internal::CaptureStderr();
    r.status = make_volume(test_date, name, nsecs, record, sink_arg);
    r.progress = testing::internal::GetCapturedStderr();
    current_sink = nullptr;
    EXPECT_FALSE(r.sink.wrong_arg) << "every sink call must get the caller's write_arg";
    return r;
}

// ---- Reading the image back ----

std::span<const std::uint8_t> sector_at(const std::vector<std::uint8_t> &image, long n) {
    return std::span(image).subspan(static_cast<std::size_t>(n) * sector_size, sector_size);
}

unsigned be16(std::span<const std::uint8_t> s, std::size_t offset) {
    return (unsigned{s[offset]} << 8) | s[offset + 1];
}

std::uint32_t be32(std::span<const std::uint8_t> s, std::size_t offset) {
    return (std::uint32_t{be16(s, offset)} << 16) | be16(s, offset + 2);
}

bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Bytes from a hex string such as "00 01 F8"; offsets of a layout are compared
// against it.
std::vector<std::uint8_t> hex(const std::string &text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

void expect_bytes(std::span<const std::uint8_t> s, std::size_t offset, const std::string &expected) {
    const std::vector<std::uint8_t> want = hex(expected);
    const std::vector<std::uint8_t> got(s.begin() + static_cast<long>(offset),
                                        s.begin() + static_cast<long>(offset + want.size()));
    EXPECT_EQ(got, want) << "at offset " << offset;
}

// The Desktop file's resource fork: one 'STR ' resource, ID 0, "Finder 1.0".
std::vector<std::uint8_t> desktop_sector() {
    std::vector<std::uint8_t> s(sector_size);
    const auto put = [&s](std::size_t offset, const std::string &bytes) {
        const std::vector<std::uint8_t> b = hex(bytes);
        std::copy(b.begin(), b.end(), s.begin() + static_cast<long>(offset));
    };
    put(0, "00 00 01 00 00 00 01 0F 00 00 00 0F 00 00 00 32");
    put(256, "00 00 00 0B 0A 46 69 6E 64 65 72 20 31 2E 30 00");
    put(288, "00 00 00 00 00 00 00 00 1C 00 32 00 00 53 54 52");
    put(304, "20 00 00 00 0A 00 00 FF FF 04 00 00 00 00 00 00");
    return s;
}

// ---- Geometry and regions for the sizes people make ----

struct layout_case {
    int nsecs;
    int a, b, c, t, d, free_blocks;
    long extents, catalog, desktop; // first sectors
};

const layout_case layout_cases[] = {
    {100, 1, 1, 94, 12, 13, 57, 4, 16, 28},
    {1600, 1, 1, 1594, 12, 13, 1557, 4, 16, 28},
    {9216, 1, 3, 9208, 71, 72, 8994, 6, 77, 148},
    {40960, 1, 10, 40945, 319, 320, 39987, 13, 332, 651},
    {81920, 2, 10, 40952, 319, 320, 39994, 13, 651, 1289},
    {150000, 3, 13, 49994, 390, 391, 48823, 16, 1186, 2356},
    {262144, 4, 16, 65530, 511, 512, 63996, 19, 2063, 4107},
    // The block estimate reaches 65536 here; it is held at 65535, so the bitmap
    // keeps its 16 sectors and covers all 65531 blocks.
    {262146, 4, 16, 65531, 511, 512, 63997, 19, 2063, 4107},
};

// The master directory block of a volume named "Play"; fields not listed are zero.
std::vector<std::uint8_t> expected_mdb(const layout_case &c) {
    std::vector<std::uint8_t> s(sector_size);
    const auto put = [&s](std::size_t offset, int width, std::uint32_t value) {
        for (int i = 0; i < width; ++i) {
            s[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
        }
    };
    const std::uint32_t block_bytes = c.a * 512u;
    const std::uint32_t tree_bytes = c.t * block_bytes;
    put(0, 2, 0x4244);                // drSigWord "BD"
    put(2, 4, test_date);             // drCrDate
    put(6, 4, test_date);             // drLsMod
    put(10, 2, 0x0100);               // drAtrb: unmounted cleanly
    put(12, 2, 1);                    // drNmFls
    put(14, 2, 3);                    // drVBMSt
    put(16, 2, 2u * c.t);             // drAllocPtr
    put(18, 2, c.c);                  // drNmAlBlks
    put(20, 4, block_bytes);          // drAlBlkSiz
    put(24, 4, 4 * block_bytes);      // drClpSiz
    put(28, 2, 3u + c.b);             // drAlBlSt
    put(30, 4, 17);                   // drNxtCNID
    put(34, 2, c.free_blocks);        // drFreeBks
    put(36, 1, 4);                    // drVN: "Play"
    put(37, 4, 0x506C6179);
    put(74, 4, tree_bytes);           // drXTClpSiz
    put(78, 4, tree_bytes);           // drCTClpSiz
    put(84, 4, 1);                    // drFilCnt
    put(130, 4, tree_bytes);          // drXTFlSize
    put(134, 4, c.t);                 // drXTExtRec {0, t}
    put(146, 4, tree_bytes);          // drCTFlSize
    put(150, 4, (c.t << 16) | c.t);   // drCTExtRec {t, t}
    return s;
}

TEST(MakeVolume, GeometryAndEveryRegion) {
    for (const layout_case &c : layout_cases) {
        SCOPED_TRACE("nsecs " + std::to_string(c.nsecs));
        const volume_geometry g = compute_geometry(c.nsecs - 2);
        EXPECT_EQ(g.nsecs_in_alblock, c.a);
        EXPECT_EQ(g.nsecs_in_map, c.b);
        EXPECT_EQ(g.nalblocks, c.c);
        EXPECT_EQ(g.nalblocks_in_tree, c.t);
        EXPECT_EQ(g.nalblocks_in_desktop, c.d);

        const build_result r = build(c.nsecs);
        ASSERT_EQ(r.status, 0);
        const std::vector<std::uint8_t> &img = r.sink.image;
        ASSERT_EQ(img.size(), static_cast<std::size_t>(c.nsecs) * sector_size);
        EXPECT_EQ(r.progress, "Writing startup info bitmap extents catalog desktop the rest\nDone.\n");

        // Master directory block, every byte.
        const auto mdb = sector_at(img, 2);
        EXPECT_TRUE(std::ranges::equal(mdb, expected_mdb(c)));
        // No block reaches the alternate master directory block.
        EXPECT_LE(3 + c.b + c.c * c.a, c.nsecs - 2);
        EXPECT_EQ(c.free_blocks + 2 * c.t + c.d, c.c);

        // The alternate copy, and the zero boot blocks and last sector.
        EXPECT_TRUE(std::ranges::equal(sector_at(img, c.nsecs - 2), mdb));
        EXPECT_TRUE(all_zero(std::span(img).first(2 * sector_size)));
        EXPECT_TRUE(all_zero(sector_at(img, c.nsecs - 1)));

        // Bitmap: exactly the first 2t + d blocks in use.
        const int used = 2 * c.t + c.d;
        const auto bitmap = std::span(img).subspan(3 * sector_size, static_cast<std::size_t>(c.b) * sector_size);
        for (int bit = 0; bit < c.b * 4096; ++bit) {
            const bool set = (bitmap[static_cast<std::size_t>(bit / 8)] & (0x80 >> (bit % 8))) != 0;
            ASSERT_EQ(set, bit < used) << "bit " << bit;
        }

        // B-tree header nodes.
        const auto extents = sector_at(img, c.extents);
        const auto catalog = sector_at(img, c.catalog);
        const unsigned nodes = unsigned(c.t * c.a);
        EXPECT_EQ(extents[8], 1);
        EXPECT_EQ(be32(extents, 36), nodes);
        EXPECT_EQ(be32(extents, 40), nodes - 1);
        EXPECT_EQ(catalog[8], 1);
        EXPECT_EQ(be32(catalog, 36), nodes);
        EXPECT_EQ(be32(catalog, 40), nodes - 2);
        EXPECT_EQ(be16(catalog, 34), 37u);

        // Catalog leaf: the Desktop file's resource fork extent and sizes.
        const auto leaf = sector_at(img, c.catalog + 1);
        EXPECT_EQ(leaf[8], 0xFF);
        const std::size_t desktop_data = be16(leaf, 506) + 14;
        EXPECT_EQ(be32(leaf, desktop_data + 36), 321u);
        EXPECT_EQ(be32(leaf, desktop_data + 40), unsigned(c.d) * c.a * 512u);
        EXPECT_EQ(be16(leaf, desktop_data + 86), 2u * c.t);
        EXPECT_EQ(be16(leaf, desktop_data + 88), unsigned(c.d));

        // Desktop sector at the first sector of block 2t; every other sector zero.
        EXPECT_TRUE(std::ranges::equal(sector_at(img, c.desktop), desktop_sector()));
        for (long s = 3 + c.b; s < c.nsecs - 2; ++s) {
            if (s != c.extents && s != c.catalog && s != c.catalog + 1 && s != c.desktop) {
                ASSERT_TRUE(all_zero(sector_at(img, s))) << "sector " << s;
            }
        }
        EXPECT_EQ(c.extents, 3 + c.b);
        EXPECT_EQ(c.catalog, c.extents + long{c.t} * c.a);
        EXPECT_EQ(c.desktop, c.catalog + long{c.t} * c.a);
    }
}

// ---- Exact bytes of each region ----

TEST(MakeVolume, SmallestVolumeBytes) {
    const build_result r = build(100, "TestVol");
    ASSERT_EQ(r.status, 0);
    const auto mdb = sector_at(r.sink.image, 2);
    expect_bytes(mdb, 0, "42 44 B0 00 00 00 B0 00 00 00 01 00 00 01 00 03 00 18 00 5E 00 00 02 00 00 00 08 00 00 04");
    expect_bytes(mdb, 30, "00 00 00 11 00 39 07 54 65 73 74 56 6F 6C");
    expect_bytes(mdb, 74, "00 00 18 00 00 00 18 00");
    expect_bytes(mdb, 130, "00 00 18 00 00 00 00 0C");
    expect_bytes(mdb, 146, "00 00 18 00 00 0C 00 0C");

    expect_bytes(sector_at(r.sink.image, 3), 0, "FF FF FF FF F8 00");

    const auto extents = sector_at(r.sink.image, 4);
    expect_bytes(extents, 0, "00 00 00 00 00 00 00 00 01 00 00 03 00 00 00 00 00 00");
    expect_bytes(extents, 32, "02 00 00 07 00 00 00 0C 00 00 00 0B");
    expect_bytes(extents, 248, "80 00");
    expect_bytes(extents, 504, "01 F8 00 F8 00 78 00 0E");
    std::vector<std::uint8_t> rest(extents.begin(), extents.end());
    for (std::size_t off : {8, 11, 32, 35, 39, 43, 248, 504, 505, 506, 507, 508, 509, 510, 511}) {
        rest[off] = 0;
    }
    EXPECT_TRUE(all_zero(rest));

    const auto catalog = sector_at(r.sink.image, 16);
    expect_bytes(catalog, 8, "01 00 00 03 00 00 00 01 00 00 00 01 00 00 00 03 00 00 00 01 00 00 00 01");
    expect_bytes(catalog, 32, "02 00 00 25 00 00 00 0C 00 00 00 0A");
    expect_bytes(catalog, 248, "C0 00");
    expect_bytes(catalog, 504, "01 F8 00 F8 00 78 00 0E");
}

TEST(MakeVolume, BitmapBytes) {
    struct bitmap_case {
        int nsecs;
        std::size_t full_bytes;
        std::uint8_t last;
    };
    for (const bitmap_case &c : {bitmap_case{100, 4, 0xF8}, bitmap_case{1700, 5, 0x00},
                                 bitmap_case{81920, 119, 0xFC}, bitmap_case{150000, 146, 0xE0},
                                 bitmap_case{262144, 191, 0xFC}}) {
        SCOPED_TRACE("nsecs " + std::to_string(c.nsecs));
        const build_result r = build(c.nsecs);
        const auto map = sector_at(r.sink.image, 3);
        EXPECT_TRUE(std::all_of(map.begin(), map.begin() + static_cast<long>(c.full_bytes),
                                [](std::uint8_t b) { return b == 0xFF; }));
        EXPECT_EQ(map[c.full_bytes], c.last);
        EXPECT_TRUE(all_zero(map.subspan(c.full_bytes + 1)));
    }
}

// The root directory, its thread and the Desktop file in one leaf node.
TEST(MakeVolume, CatalogLeafForPlayOn20M) {
    const build_result r = build(40960, "Play");
    const auto leaf = sector_at(r.sink.image, 333);
    std::vector<std::uint8_t> want(sector_size);
    std::size_t at = 0;
    for (const char *row : {
             "00 00 00 00 00 00 00 00 FF 01 00 03 00 00",
             "0B 00 00 00 00 01 04 50 6C 61 79 00",
             "01 00 00 00 00 01 00 00 00 02 B0 00 00 00 B0 00 00 00 00 00 00 00",
             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
             "07 00 00 00 00 02 00 00",
             "03 00 00 00 00 00 00 00 00 00 00 00 00 01",
             "04 50 6C 61 79 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
             "0D 00 00 00 00 02 07 44 65 73 6B 74 6F 70",
             "02 00 00 00 46 4E 44 52 45 52 49 4B 40 00 00 00 00 00 00 00",
             "00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00",
             "00 00 01 41 00 02 80 00 B0 00 00 00 B0 00 00 00 00 00 00 00",
             "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
             "02 7E 01 40",
         }) {
        const std::vector<std::uint8_t> b = hex(row);
        std::copy(b.begin(), b.end(), want.begin() + static_cast<long>(at));
        at += b.size();
    }
    ASSERT_EQ(at, 254u);
    const std::vector<std::uint8_t> table = hex("01 0A 00 96 00 60 00 0E");
    std::copy(table.begin(), table.end(), want.begin() + 504);
    EXPECT_TRUE(std::ranges::equal(leaf, want));
}

// Key lengths are odd and count a pad byte after an even-length name, so every
// record starts on an even offset.
TEST(MakeVolume, CatalogRecordPositionsFollowTheNameLength) {
    struct name_case {
        std::string name;
        unsigned key_length, thread_key, desktop_key, free_space;
    };
    for (const name_case &c : {name_case{"A", 7, 92, 146, 262}, name_case{"AB", 9, 94, 148, 264},
                               name_case{"Example", 13, 98, 152, 268},
                               name_case{std::string(26, 'n'), 33, 118, 172, 288},
                               name_case{std::string(27, 'n'), 33, 118, 172, 288}}) {
        SCOPED_TRACE(c.name);
        const build_result r = build(100, c.name.c_str());
        const auto leaf = sector_at(r.sink.image, 17);
        EXPECT_EQ(leaf[14], c.key_length);
        EXPECT_EQ(be16(leaf, 510), 14u);
        EXPECT_EQ(be16(leaf, 508), c.thread_key);
        EXPECT_EQ(be16(leaf, 506), c.desktop_key);
        EXPECT_EQ(be16(leaf, 504), c.free_space);
        EXPECT_EQ(leaf[c.thread_key], 7);
        EXPECT_EQ(leaf[c.desktop_key], 13);
        // The root's data follows the key; an even-length name is followed by a zero pad byte.
        EXPECT_EQ(leaf[15 + c.key_length], 1) << "cdrType of the root directory record";
        if (c.name.size() % 2 == 0) {
            EXPECT_EQ(leaf[21 + c.name.size()], 0);
        }
        EXPECT_TRUE(all_zero(leaf.subspan(c.free_space, 504 - c.free_space)));
        // The thread names the volume, zeros after the name.
        const std::size_t thread_name = c.thread_key + 8 + 14;
        EXPECT_EQ(leaf[thread_name], c.name.size());
        EXPECT_TRUE(all_zero(leaf.subspan(thread_name + 1 + c.name.size(), 31 - c.name.size())));
        // drVN holds the name, zeros after it and in drVolBkUp, drVSeqNum and drWrCnt.
        const auto mdb = sector_at(r.sink.image, 2);
        EXPECT_EQ(mdb[36], c.name.size());
        EXPECT_TRUE(all_zero(mdb.subspan(37 + c.name.size(), 74 - 37 - c.name.size())));
    }
}

// ---- The sink contract ----

TEST(MakeVolume, OneCallPerSectorAfterOneForTheBootBlocks) {
    for (const int flag : {0, 1}) {
        zero_fill = flag;
        const build_result r = build(100);
        zero_fill = 0;
        ASSERT_EQ(r.sink.call_lengths.size(), 99u);
        EXPECT_EQ(r.sink.call_lengths[0], 1024u);
        EXPECT_TRUE(std::all_of(r.sink.call_lengths.begin() + 1, r.sink.call_lengths.end(),
                                [](std::size_t n) { return n == 512; }));
    }
}

// Which step the k-th sink call of a 100-sector volume belongs to.
int step_of_call(long call) {
    if (call == 0) return 1;   // boot blocks
    if (call == 1) return 2;   // master directory block
    if (call == 2) return 3;   // bitmap
    if (call < 15) return 4;   // extents, 12 nodes
    if (call < 27) return 5;   // catalog, 12 nodes
    if (call == 27) return 6;  // desktop
    return 7;                  // the rest
}

TEST(MakeVolume, FailingSinkStopsAtOnce) {
    const std::array<const char *, 7> words = {"Writing startup", " info", " bitmap", " extents",
                                               " catalog", " desktop", " the rest"};
    const std::array<ssize_t, 3> refusals = {0, -1, 100};
    for (long k = 0; k < 99; ++k) {
        SCOPED_TRACE("failing call " + std::to_string(k));
        recording_sink sink;
        sink.fail_at = k;
        sink.fail_result = refusals[static_cast<std::size_t>(k) % refusals.size()];
        const build_result r = build(100, "Play", sink);
        EXPECT_EQ(r.status, -36);
        EXPECT_EQ(r.sink.call_lengths.size(), static_cast<std::size_t>(k + 1));
        std::string progress;
        for (int step = 0; step < step_of_call(k); ++step) {
            progress += words[static_cast<std::size_t>(step)];
        }
        EXPECT_EQ(r.progress, progress);
    }
}

// ---- Through the system write, onto a file ----

TEST(MakeVolume, SeekingAndZeroFillGiveTheSameFile) {
    const scratch_dir dir;
    std::vector<std::vector<std::uint8_t>> images;
    for (const int flag : {0, 1}) {
        const auto path = dir / ("image" + std::to_string(flag));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        zero_fill = flag;
        testing::internal::CaptureStderr();
        EXPECT_EQ(make_volume(test_date, "Play", 9216, &::write, fd), 0);
        testing::internal::GetCapturedStderr();
        zero_fill = 0;
        ::close(fd);
        images.push_back(read_file(path));
    }
    EXPECT_EQ(images[0].size(), 9216u * 512);
    EXPECT_EQ(images[0], images[1]);
    EXPECT_EQ(images[0], build(9216).sink.image);
}

// A seek that fails (a pipe cannot seek) is a write failure like any other.
TEST(MakeVolume, FailedSeekIsAnIoError) {
    std::array<int, 2> fds{};
    ASSERT_EQ(::pipe2(fds.data(), O_NONBLOCK), 0);
    testing::internal::CaptureStderr();
    const int status = make_volume(test_date, "Play", 100, &::write, fds[1]);
    const std::string progress = testing::internal::GetCapturedStderr();
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(status, -36);
    EXPECT_EQ(progress, "Writing startup info bitmap extents catalog desktop the rest");
}

// ---- Limits ----

// A sink that appends to a file, but is not the system write itself.
int death_fd = -1;
ssize_t append_to_file(int, const void *bytes, std::size_t length) { return ::write(death_fd, bytes, length); }

TEST(MakeVolumeDeathTest, TreesPast2048NodesEndTheProcess) {
    const scratch_dir dir;
    const auto path = dir / "too-large";
    death_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(death_fd, 0);
    EXPECT_EXIT(make_volume(test_date, "Play", 262418, append_to_file, 0), testing::ExitedWithCode(248),
                "^Writing startup info bitmap extents\n"
                "volmint is broken and can't handle an NQD this large\\.\n"
                "volmint should be fixed soon \\(128m max for now\\)\\.\n$");
    ::close(death_fd);
    // Boot blocks, master directory block and 13 bitmap sectors; no extents node.
    EXPECT_EQ(read_file(path).size(), (2u + 1 + 13) * 512);
}

TEST(MakeVolume, LargestVolumeStaysWithin2048Nodes) {
    const build_result r = build(262417);
    ASSERT_EQ(r.status, 0);
    const volume_geometry g = compute_geometry(262415);
    EXPECT_EQ(g.nsecs_in_alblock, 5);
    EXPECT_EQ(g.nalblocks_in_tree, 409);
    EXPECT_EQ(be32(sector_at(r.sink.image, 3 + g.nsecs_in_map), 36), 2045u);
}

ssize_t accept_all(int, const void *, std::size_t length) { return static_cast<ssize_t>(length); }

// Assertions name the module and the broken precondition, then abort. Ten
// sectors are too few for the twelve-block B-trees.
TEST(MakeVolumeDeathTest, AssertionReportsTheExpression) {
    EXPECT_DEATH(make_volume(test_date, "Play", 10, accept_all, 0),
                 "mkvol:[0-9]+: failed assertion `infop->nsecs_left >= "
                 "infop->nalblocks_in_tree \\* infop->nsecs_in_alblock'\n");
}

} // namespace
