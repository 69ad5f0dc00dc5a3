// The decoders' C interface over a caller's read function: what volmint-fill's
// descriptor adapter (fill/mac_file.h, tested with every detection rule beside
// it) does not show: files held in memory, as the page holds them, a read
// function that fails or misbehaves at any point, and the BinHex reader going
// back. The fixtures come from hfsutils and unar (testing/test_fixtures.h).
#include "mkvol/mkvol.h"

#include "testing/test_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace fill_test;

// A file in memory; fail_after makes every read that reaches past that many
// bytes fail, oversize makes each read claim one byte more than it was asked;
// failed records that a read went wrong.
struct memory_file {
    std::vector<std::uint8_t> bytes;
    std::uint64_t fail_after = UINT64_MAX;
    bool oversize = false;
    bool failed = false;
};

long read_memory(void *context, std::uint64_t offset, void *buffer, std::size_t length) {
    auto &f = *static_cast<memory_file *>(context);
    if (offset + length > f.fail_after) {
        f.failed = true;
        return -1;
    }
    f.failed = f.failed || f.oversize;
    if (offset >= f.bytes.size()) {
        return 0;
    }
    const std::size_t n = std::min<std::uint64_t>(length, f.bytes.size() - offset);
    std::memcpy(buffer, f.bytes.data() + offset, n);
    return static_cast<long>(n + (f.oversize ? 1 : 0));
}

enum class format { macbinary, binhex, apple_double };

int decode(format which, memory_file &f, mkvol_host_file &out) {
    switch (which) {
    case format::macbinary:
        return mkvol_decode_macbinary(read_memory, &f, f.bytes.size(), 1, &out);
    case format::binhex:
        return mkvol_decode_binhex(read_memory, &f, f.bytes.size(), 1, &out);
    case format::apple_double:
        break;
    }
    return mkvol_decode_apple_double(read_memory, &f, f.bytes.size(), &out);
}

class HostFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = make_fixtures(dir_.path(), fx_); !why.empty()) {
            GTEST_SKIP() << why;
        }
        files_ = {{format::macbinary, read_file(fx_.hcopy_bin)},
                  {format::binhex, read_file(fx_.hcopy_hqx)},
                  {format::apple_double, read_file(fx_.unar_bin_dir / "Demo App.rsrc")}};
    }
    scratch_dir dir_;
    fixtures fx_;
    const known_file known_ = demo_file();
    std::vector<std::pair<format, std::vector<std::uint8_t>>> files_;
};

// Each of hfsutils' and unar's files decodes from memory to what hfsutils was
// given; the BinHex reader gives the forks forward, and again after going back.
TEST_F(HostFile, FilesInMemoryDecode) {
    for (auto &[which, bytes] : files_) {
        memory_file f{bytes};
        mkvol_host_file out{};
        ASSERT_EQ(decode(which, f, out), MKVOL_DECODED) << out.reason;
        EXPECT_EQ(std::string(out.name, out.name_length), which == format::apple_double ? "" : known_.name);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.finder_info), 8), known_.type + known_.creator);
        EXPECT_EQ(out.finder_info[8], 0x20) << "has been inited is cleared";
        EXPECT_EQ(out.rsrc_length, known_.rsrc.size());
        if (which == format::apple_double) {
            EXPECT_FALSE(out.has_data_fork);
            continue;
        }
        EXPECT_EQ(out.data_length, known_.data.size());
        if (which == format::macbinary) {
            EXPECT_EQ(out.dates, unsigned{MKVOL_HAS_CREATE_DATE | MKVOL_HAS_MODIFY_DATE});
            EXPECT_EQ(out.create_date, known_.create_date);
            continue;
        }
        EXPECT_EQ(out.dates, 0u);
        mkvol_binhex_reader *r = mkvol_binhex_open(read_memory, &f, &out);
        ASSERT_NE(r, nullptr);
        for (const int fork : {MKVOL_RESOURCE_FORK, MKVOL_DATA_FORK, MKVOL_RESOURCE_FORK}) {
            const std::vector<std::uint8_t> &want = fork == MKVOL_DATA_FORK ? known_.data : known_.rsrc;
            std::vector<std::uint8_t> got(want.size() + 10);
            ASSERT_EQ(mkvol_binhex_read(r, fork, 0, got.data(), got.size()), static_cast<long>(want.size()))
                << mkvol_binhex_error(r);
            got.resize(want.size());
            EXPECT_EQ(got, want);
        }
        mkvol_binhex_close(r);
    }
}

// A read function that fails at any point, or says it read more than it was
// asked, gives a verdict, never a file decoded from bytes it did not deliver
// (a decoder reads no more than it needs: MacBinary its header, AppleDouble its
// table and small entries), and a damaged file's reason.
TEST_F(HostFile, FailingReadsGiveAVerdict) {
    for (auto &[which, bytes] : files_) {
        for (std::uint64_t k = 0; k < bytes.size(); k += 1 + k / 8) {
            memory_file f{bytes, k};
            mkvol_host_file out{};
            const int status = decode(which, f, out);
            if (f.failed) {
                EXPECT_TRUE(status == MKVOL_NOT_THIS_FORMAT || status == MKVOL_DAMAGED)
                    << status << ", failing past byte " << k;
            } else {
                EXPECT_EQ(status, MKVOL_DECODED) << "failing past byte " << k << ", never reached";
            }
            if (status == MKVOL_DAMAGED) {
                EXPECT_GT(std::strlen(out.reason), 10u);
            }
        }
        memory_file f{bytes, UINT64_MAX, true};
        mkvol_host_file out{};
        EXPECT_NE(decode(which, f, out), MKVOL_DECODED);
    }
}

TEST(HostFileArguments, NullPointersAreRefused) {
    mkvol_host_file out{};
    memory_file f;
    EXPECT_EQ(mkvol_decode_macbinary(nullptr, &f, 0, 0, &out), MKVOL_BAD_ARGUMENT);
    EXPECT_EQ(mkvol_decode_binhex(read_memory, &f, 0, 0, nullptr), MKVOL_BAD_ARGUMENT);
    EXPECT_EQ(mkvol_decode_apple_double(nullptr, &f, 0, &out), MKVOL_BAD_ARGUMENT);
    EXPECT_EQ(mkvol_decode_apple_single(read_memory, &f, 0, nullptr), MKVOL_BAD_ARGUMENT);
    EXPECT_EQ(mkvol_binhex_open(nullptr, &f, &out), nullptr);
    mkvol_binhex_close(nullptr);
}

} // namespace
