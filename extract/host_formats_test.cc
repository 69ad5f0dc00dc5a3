// The host side of extraction: names mapped to one safe path component, and the
// AppleDouble and MacBinary headers read back by volmint-fill's decoders (which
// hfsutils-, unar- and macutils-made fixtures test on their own).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/host_formats.h"
#include "fill/mac_file.h"
#include "testing/test_fixtures.h"
#include "testing/test_support.h"

namespace {

TEST(HostNames, MappedToOneSafeComponent) {
    struct named {
        std::string mac;
        std::string host;
        bool reported;
    };
    const std::vector<named> cases = {
        {"Read Me", "Read Me", false},
        {"a/b", "a:b", false}, // as a Macintosh's POSIX side shows it
        {"..", "_..", true},
        {".", "_.", true},
        {"", "_", true},
        {"...", "...", false},
        {std::string("x\0y", 3), "x_y", true},
        {"tab\there", "tab_here", true},
        {"del\x7F", "del_", true},
        {"Caf\x8E", "Caf\xC3\xA9", false}, // Mac OS Roman é
        {"\xF0", "\xEF\xA3\xBF", false},   // the Apple logo, U+F8FF
        {"../../etc", "..:..:etc", false},
        {"._sidecar", "_._sidecar", true},
        {".hidden", ".hidden", false},
    };
    for (const named &c : cases) {
        const extract::host_name h = extract::map_name(c.mac, false);
        EXPECT_EQ(h.name, c.host) << c.mac;
        EXPECT_EQ(h.reported, c.reported) << c.mac;
        EXPECT_EQ(h.name.find('/'), std::string::npos);
        EXPECT_EQ(h.name.find('\0'), std::string::npos);
    }
}

// Windows' rules come on top of those: names it cannot hold, or would open as a
// device, or would cut short, become names it keeps as they are.
TEST(HostNames, WindowsRules) {
    struct named {
        std::string mac;
        std::string host;
        bool reported;
    };
    const std::vector<named> cases = {
        {"Read Me", "Read Me", false},
        {"Caf\x8E", "Caf\xC3\xA9", false},
        {"a/b", "a_b", true},
        {"a:b", "a_b", true}, // a damaged or foreign volume's colon
        {"<>\"\\|?*", "_______", true},
        {"end.", "end_", true},
        {"end. .", "end___", true},
        {"..", "___", true},
        {".", "__", true},
        {"...", "___", true},
        {"CON", "_CON", true},
        {"con", "_con", true},
        {"aux.txt", "_aux.txt", true},
        {"NUL .txt", "_NUL .txt", true},
        {"COM1", "_COM1", true},
        {"lpt9.a.b", "_lpt9.a.b", true},
        {"COM0", "COM0", false},
        {"CONSOLE", "CONSOLE", false},
        {"LPT10", "LPT10", false},
        {"my aux", "my aux", false},
        {".hidden", ".hidden", false},
        {"._sidecar", "_._sidecar", true},
        {"tab\t", "tab_", true},
        // A character Windows refuses after a leading dot would make a sidecar's name.
        {".?x", "_._x", true},
        {"./x", "_._x", true},
        {".:x", "_._x", true},
    };
    for (const named &c : cases) {
        const extract::host_name h = extract::map_name(c.mac, true);
        EXPECT_EQ(h.name, c.host) << c.mac;
        EXPECT_EQ(h.reported, c.reported) << c.mac;
    }
}

TEST(HostDates, InvertTheHfsDate) {
    for (const std::uint32_t date : {0xB0000000u, 0xE747F4C8u, 0x7C25B080u, 86400u * 365}) {
        EXPECT_EQ(mkvol_mac_date(extract::unix_time(date)), date);
    }
}

// -l's dates, read off the HFS date: its first second, the Unix epoch, a leap
// day, and its last second (2^32 - 1 seconds after 1904).
TEST(HostDates, ListedAsTheirCalendarDate) {
    EXPECT_EQ(extract::date_text(0), "1904-01-01 00:00");
    EXPECT_EQ(extract::date_text(2082844800u), "1970-01-01 00:00");
    EXPECT_EQ(extract::date_text(2082844800u + 951782400u + 3600 * 23 + 60 * 59 + 59), "2000-02-29 23:59");
    EXPECT_EQ(extract::date_text(0xFFFFFFFFu), "2040-02-06 06:28");
}

mkvol_entry sample_entry() {
    mkvol_entry e{};
    std::strcpy(e.name, "Caf\x8E");
    e.kind = MKVOL_FILE;
    std::memcpy(e.finder_info, "APPLWxyz\x21\x00\x00\x10\x00\x20\x00\x00", 16);
    e.ext_finder_info[15] = 0x5A;
    e.create_date = 0xE747F4C8;
    e.modify_date = 0xE747F500;
    e.backup_date = 0; // 1904: outside AppleDouble's range, so unknown
    e.locked = 1;
    e.data_length = 5;
    e.rsrc_length = 3;
    return e;
}

// What volmint-fill's decoders make of the headers, forks appended.
TEST(HostFormats, SidecarAndMacBinaryReadBackByTheDecoders) {
    scratch_dir dir;
    const mkvol_entry e = sample_entry();
    std::vector<std::uint8_t> sidecar = extract::apple_double_header(e);
    const std::size_t rsrc_at = sidecar.size();
    sidecar.insert(sidecar.end(), {7, 8, 9});
    write_file(dir / "._x", sidecar);
    fill::mac_file f;
    {
        fill_test::open_file in(dir / "._x");
        ASSERT_EQ(fill::decode_apple_double(in.fd(), f).status, fill::decode_status::decoded);
    }
    EXPECT_EQ(std::memcmp(f.finder_info.data(), e.finder_info, 8), 0);
    EXPECT_EQ(f.finder_info[8], 0x20); // "has been inited" cleared by the decoder, as always
    EXPECT_EQ(std::memcmp(f.ext_finder_info.data(), e.ext_finder_info, 16), 0);
    EXPECT_EQ(f.create_date, e.create_date);
    EXPECT_EQ(f.modify_date, e.modify_date);
    EXPECT_FALSE(f.backup_date.has_value());
    EXPECT_TRUE(f.locked);
    EXPECT_EQ(f.rsrc.offset, rsrc_at);
    EXPECT_EQ(f.rsrc.length, 3u);

    std::vector<std::uint8_t> bin = extract::macbinary_header(e, "Caf\x8E");
    bin.insert(bin.end(), {'h', 'e', 'l', 'l', 'o'});
    bin.resize(256);
    bin.insert(bin.end(), {7, 8, 9});
    bin.resize(384);
    write_file(dir / "x.bin", bin);
    fill::mac_file m;
    {
        fill_test::open_file in(dir / "x.bin");
        ASSERT_EQ(fill::decode_macbinary(in.fd(), true, m).status, fill::decode_status::decoded);
    }
    EXPECT_EQ(m.name, "Caf\x8E");
    EXPECT_EQ(std::memcmp(m.finder_info.data(), e.finder_info, 8), 0);
    EXPECT_EQ(m.create_date, e.create_date);
    EXPECT_EQ(m.modify_date, e.modify_date);
    EXPECT_EQ(m.data.offset, 128u);
    EXPECT_EQ(m.data.length, 5u);
    EXPECT_EQ(m.rsrc.offset, 256u);
    EXPECT_EQ(m.rsrc.length, 3u);
}

} // namespace
