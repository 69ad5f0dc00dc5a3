// The catalog's name order against its published table, and the conversions
// between UTF-8 and Mac OS Roman against glibc's table and hand-made cases.
#include <array>
#include <cstdint>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mkvol/mkvol.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

int compare(const std::string &a, const std::string &b) {
    return sign(mkvol_compare_names(a.data(), a.size(), b.data(), b.size()));
}

// Every pair of bytes compares as the published ranks say, in both directions.
TEST(NameOrder, EveryBytePairFollowsThePublishedTable) {
    std::ifstream in(VOLMINT_NAME_ORDER);
    ASSERT_TRUE(in) << VOLMINT_NAME_ORDER;
    std::array<int, 256> rank{};
    rank.fill(-1);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string byte;
        int r = -1;
        fields >> byte >> r;
        rank.at(std::stoul(byte, nullptr, 16)) = r;
    }
    for (int a = 0; a < 256; ++a) {
        ASSERT_GE(rank[a], 0) << "byte " << a << " missing from the table";
        for (int b = 0; b < 256; ++b) {
            const char ca = static_cast<char>(a);
            const char cb = static_cast<char>(b);
            ASSERT_EQ(sign(mkvol_compare_names(&ca, 1, &cb, 1)), sign(rank[a] - rank[b])) << a << " " << b;
        }
    }
}

TEST(NameOrder, CaseIgnoredDiacriticsKeptPrefixFirst) {
    EXPECT_EQ(compare("readme", "ReadMe"), 0);
    EXPECT_EQ(compare("\x8E", "\x83"), 0);         // é = É
    EXPECT_EQ(compare("e", "\x8E"), -1);           // e < é
    EXPECT_EQ(compare("\x8E", "f"), -1);           // é < f
    EXPECT_EQ(compare("Read", "readme"), -1);      // a prefix first
    EXPECT_EQ(compare("", "a"), -1);
    EXPECT_EQ(compare("a", ""), 1);
    EXPECT_EQ(compare("Zebra", "apple"), 1);
    EXPECT_EQ(compare("\xCA", " "), 0);            // the non-breaking space is a space
    EXPECT_EQ(compare("\xCF", "\xCE"), 0);         // œ = Œ
    // Bytes beyond 0x7F compare as unsigned ranks, not as signed chars.
    EXPECT_EQ(compare("\xFF", "a"), 1);
}

std::string to_mac(const std::string &utf8, std::size_t *nreplaced = nullptr) {
    std::string out(utf8.size(), '\0');
    const std::size_t n = mkvol_utf8_to_mac_roman(utf8.data(), utf8.size(), out.data(), out.size(), nreplaced);
    out.resize(n);
    return out;
}

std::string to_utf8(const std::string &mac) {
    std::string out(3 * mac.size(), '\0');
    out.resize(mkvol_mac_roman_to_utf8(mac.data(), mac.size(), out.data(), out.size()));
    return out;
}

// glibc's MACINTOSH table agrees on every byte but two: it reads 0xC6 as the
// Greek capital delta (Apple: the increment sign U+2206) and 0xF0 as a private
// code (Apple: its logo U+F8FF).
TEST(MacRoman, EveryByteAsGlibcReadsItButTwo) {
    iconv_t cd = ::iconv_open("UTF-8", "MACINTOSH");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int byte = 1; byte < 256; ++byte) {
        std::string in(1, static_cast<char>(byte));
        std::array<char, 8> buffer{};
        char *src = in.data();
        std::size_t src_left = 1;
        char *dst = buffer.data();
        std::size_t dst_left = buffer.size();
        ASSERT_NE(::iconv(cd, &src, &src_left, &dst, &dst_left), static_cast<std::size_t>(-1));
        const std::string glibc(buffer.data(), buffer.size() - dst_left);
        const std::string ours = to_utf8(in);
        if (byte == 0xC6) {
            EXPECT_EQ(ours, "\u2206");
        } else if (byte == 0xF0) {
            EXPECT_EQ(ours, "\uF8FF");
        } else {
            EXPECT_EQ(ours, glibc) << "byte " << byte;
        }
        // glibc's reading comes back to the same byte, exactly (but its private
        // code for the logo, which is no character).
        std::size_t nreplaced = 9;
        if (byte != 0xF0) {
            EXPECT_EQ(to_mac(glibc), in) << "byte " << byte;
        }
        EXPECT_EQ(to_mac(ours, &nreplaced), in) << "byte " << byte;
        EXPECT_EQ(nreplaced, 0u);
    }
    ::iconv_close(cd);
    EXPECT_EQ(to_utf8("\xDB"), "\u20AC");
    EXPECT_EQ(to_mac(std::string(1, '\0')), std::string(1, '\0'));
}

TEST(MacRoman, ComposedDecomposedAndReplacedCharacters) {
    struct conversion {
        const char *utf8;
        std::string mac;
        std::size_t nreplaced;
    };
    const conversion cases[] = {
        {"caf\u00E9", "caf\x8E", 0},              // composed é
        {"cafe\u0301", "caf\x8E", 0},             // e + combining acute
        {"A\u030Angstr\u00F6m", "\x81ngstr\x9Am", 0},
        {"\u212B", "\x81", 0},                    // the angstrom sign is Å
        {"\u2126", "\xBD", 0},                    // the ohm sign is Ω
        {"I\u0302le", "\xEBle", 0},               // Î decomposed
        {"y\u0308", "\xD8", 0},                   // ÿ
        {"Y\u0308", "\xD9", 0},                   // Ÿ
        {"\u20AC \uF8FF", "\xDB \xF0", 0},
        {"Erd\u0151s", "Erdos", 1},               // ő: no such letter, its base
        {"o\u030B", "o", 1},                      // the same, decomposed
        {"\u01D6", "\x9F", 1},                    // ǖ: ü, the macron dropped
        {"u\u0308\u0304", "\x9F", 1},             // the same, decomposed
        {"\u0142\u00F3d\u017A", "l\x97" "dz", 2}, // łódź
        {"\u4E2D\u6587", "__", 2},                // no base letter
        {"\u0301x", "_x", 1},                     // a mark with nothing before it
        {"\xC0\xAF", "__", 2},                    // overlong '/': each byte replaced
        {"\xED\xA0\x80", "___", 3},               // a surrogate
        {"a\xE2\x82", "a__", 2},                  // cut short
        {"\xF4\x90\x80\x80", "____", 4},          // beyond U+10FFFF
        {"\xF0\x9F\x98\x80", "_", 1},             // an emoji, well-formed
        {"\u00C6\u0152\uFB01", "\xAE\xCE\xDE", 0},
        {"\u226E", "<", 1},                       // not less-than: '<', its slash dropped
        {"\u038F", "\xBD", 1},                    // Omega with tonos: Omega
        {"\u212A", "K", 0},                       // the Kelvin sign is K
    };
    for (const conversion &c : cases) {
        SCOPED_TRACE(c.utf8);
        std::size_t nreplaced = 99;
        EXPECT_EQ(to_mac(c.utf8, &nreplaced), c.mac);
        EXPECT_EQ(nreplaced, c.nreplaced);
    }
}

// A Mac's file system gives names decomposed (NFD), Linux's as typed (mostly
// composed, NFC): in every script both forms are one name. Each row's text is
// given composed, as Python's unicodedata composes it, and decomposed.
TEST(MacRoman, ComposedAndDecomposedAreOneNameInEveryScript) {
    const struct {
        const char *what;
        const char *nfc;
        const char *nfd;
        std::string mac;
    } rows[] = {
        {"Korean: Hangul syllables and conjoining jamo", "\uD55C\uAE00 \uC774\uB984.txt",
         "\u1112\u1161\u11AB\u1100\u1173\u11AF \u110B\u1175\u1105\u1173\u11B7.txt", "__ __.txt"},
        {"Japanese: kana with voicing marks", "\u30C7\u30FC\u30BF", "\u30C6\u3099\u30FC\u30BF", "___"},
        {"Japanese: half-voiced", "\u30D1\u30F3", "\u30CF\u309A\u30F3", "__"},
        {"Greek: tonos", "\u0386\u03B8\u03AE\u03BD\u03B1", "\u0391\u0301\u03B8\u03B7\u0301\u03BD\u03B1", "_____"},
        {"Greek: Omega with marks", "\u1FFC \u1F6F", "\u03A9\u0345 \u03A9\u0314\u0342", "\xBD \xBD"},
        {"Cyrillic: short i", "\u0419\u043E\u0433\u0430", "\u0418\u0306\u043E\u0433\u0430", "____"},
        {"Vietnamese", "Ti\u1EBFng Vi\u1EC7t", "Tie\u0302\u0301ng Vie\u0323\u0302t", "Ti\x90ng Vi\x90t"},
        {"Tamil: a two-part vowel sign", "\u0B95\u0BCA", "\u0B95\u0BC6\u0BBE", "_"},
        {"symbols: not less-than", "a \u226E b", "a <\u0338 b", "a < b"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::size_t composed_replaced = 0;
        std::size_t decomposed_replaced = 0;
        EXPECT_EQ(to_mac(row.nfc, &composed_replaced), row.mac);
        EXPECT_EQ(to_mac(row.nfd, &decomposed_replaced), row.mac);
        EXPECT_EQ(composed_replaced, decomposed_replaced);
    }
}

TEST(MacRoman, ShortBuffersGetTheFullLength) {
    const std::string text = "Caf\u00E9 Cr\u00E8me";
    std::array<char, 4> out{};
    EXPECT_EQ(mkvol_utf8_to_mac_roman(text.data(), text.size(), out.data(), out.size(), nullptr), 10u);
    EXPECT_EQ(std::string(out.data(), 4), "Caf\x8E");
    EXPECT_EQ(mkvol_utf8_to_mac_roman(text.data(), text.size(), nullptr, 0, nullptr), 10u);
    EXPECT_EQ(mkvol_mac_roman_to_utf8("\x8E\xF0", 2, nullptr, 0), 5u);
    std::array<char, 3> back{};
    EXPECT_EQ(mkvol_mac_roman_to_utf8("a\x8E", 2, back.data(), back.size()), 3u);
    EXPECT_EQ(std::string(back.data(), 3), "a\u00E9");
}

} // namespace
