#include "fill/mac_names.h"

#include <set>

#include <gtest/gtest.h>

namespace {

using namespace fill;

// One folder whose names cover what hosts hold. Each row: the host name (UTF-8),
// the Mac OS Roman name, the changes reported.
TEST(MacNames, OneFolderOfHostNames) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::string name_31 = letters.substr(0, 31);
    const std::string name_32 = letters.substr(0, 32);
    std::string long_stem;
    while (long_stem.size() < 96) {
        long_stem += letters;
    }
    long_stem.resize(96);
    // 41 bytes that differ only in the middle, which shortening takes out.
    const std::string name_41a = std::string(20, 'm') + "A" + std::string(20, 'n');
    const std::string name_41b = std::string(20, 'm') + "B" + std::string(20, 'n');
    const struct {
        std::string host;
        std::string mac;
        unsigned changes;
    } rows[] = {
        {"caf\xC3\xA9.txt", "caf\x8E.txt", 0},                          // é composed
        {"cafe\xCC\x81.txt", "caf\x8E 2.txt", name_numbered},            // é decomposed: the same name
        {"\xE2\x82\xAC" "uro", "\xDBuro", 0},                            // € is 0xDB
        {"\xEF\xA3\xBF Menu", "\xF0 Menu", 0},                           // the Apple logo is 0xF0
        {"\xCE\xA9 and \xCE\xB1\xCE\xB2", "\xBD and __", name_replaced}, // Ω is in Mac OS Roman, αβ not
        {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "__.txt", name_replaced},       // CJK
        {"Disk 1: Tools", "Disk 1/ Tools", name_colon},                 // HFS separates with ':'
        {name_31, name_31, 0},
        {name_32, letters.substr(0, 15) + "\xC9" + letters.substr(17, 15), name_shortened},
        {long_stem + ".txt", long_stem.substr(0, 13) + "\xC9" + long_stem.substr(83) + ".txt", name_shortened},
        {"Read Me", "Read Me", 0},
        {"read me", "read me 2", name_numbered},                         // equal but for case
        {"\xC5\x91.txt", "o 2.txt", name_replaced | name_numbered},      // ő becomes o, and "o.txt" is taken
        {"o.txt", "o.txt", 0},                                           // the real "o.txt" keeps its name
        {name_41a, std::string(15, 'm') + "\xC9" + std::string(15, 'n'), name_shortened},
        {name_41b, std::string(14, 'm') + "\xC9" + std::string(14, 'n') + " 2", name_shortened | name_numbered},
    };
    std::vector<std::string> hosts;
    for (const auto &row : rows) {
        hosts.push_back(row.host);
    }
    const std::vector<mac_name> names = mac_folder_names(hosts);
    ASSERT_EQ(names.size(), hosts.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(rows[i].host);
        EXPECT_EQ(names[i].mac, rows[i].mac);
        EXPECT_EQ(names[i].changes, rows[i].changes);
        EXPECT_LE(names[i].mac.size(), max_file_name);
    }
}

// The number goes after names that already carry one, and a name with the
// number added is shortened again to fit 31 bytes.
TEST(MacNames, NumbersSkipNamesTaken) {
    const std::vector<std::string> hosts = {"a", "A", "a 2", std::string(31, 'x'), std::string(31, 'X')};
    const std::vector<mac_name> names = mac_folder_names(hosts);
    EXPECT_EQ(names[1].mac, "A 3");
    EXPECT_EQ(names[2].mac, "a 2");
    EXPECT_EQ(names[4].mac, std::string(14, 'X') + "\xC9" + std::string(14, 'X') + " 2");
    EXPECT_EQ(names[4].changes, name_shortened | name_numbered);
}

// Names that passed through an SMB share or a NAS keep the characters Windows
// forbids as private-use characters: each becomes the character it stands for,
// and a name that now says what the Mac had is not reported as changed. A zero
// byte (from a name inside a MacBinary, BinHex or AppleSingle file) is replaced.
TEST(MacNames, PrivateUseCharactersOfSmbAndZeroBytes) {
    const struct {
        std::string host;
        std::string mac;
        unsigned changes;
    } rows[] = {
        {"Icon\xEF\x80\x8D", "Icon\r", 0},                                  // U+F00D: the custom icon file
        {"\xEF\x80\x81x\xEF\x80\x9F", "\x01x\x1F", 0},                       // U+F001, U+F01F
        {"a\xEF\x80\xA0\xEF\x80\xA1\xEF\x80\xA3\xEF\x80\xA4\xEF\x80\xA5\xEF\x80\xA6\xEF\x80\xA7", "a\"*<>?\\|", 0},
        {"Disk 1\xEF\x80\xA2 Tools", "Disk 1/ Tools", name_colon},          // U+F022: a host ':', the Mac's '/'
        {"end\xEF\x80\xA8", "end ", 0},                                     // U+F028: a trailing space
        {"end\xEF\x80\xA9", "end.", 0},                                     // U+F029: a trailing period
        {"\xEF\x80\x80 \xEF\x80\xAA", "_ _", name_replaced},             // U+F000, U+F02A mean nothing
        {"\xEF\xA3\xBF", "\xF0", 0},                                         // the Apple logo is not one of them
        {std::string("Ga\0me", 5), "Ga_me", name_replaced},
        {std::string("\0Game", 5), "_Game", name_replaced},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.host);
        const std::vector<mac_name> names = mac_folder_names(std::vector<std::string>{row.host});
        EXPECT_EQ(names[0].mac, row.mac);
        EXPECT_EQ(names[0].changes, row.changes);
    }
}

// Many names that are equal once shortened: each gets the next number, as the
// smallest free number would be, and a number taken by a real name is skipped.
TEST(MacNames, ManyCollidingNamesAreNumberedInOrder) {
    const std::string head = "Collected Letters of a Long Correspondence ";
    std::vector<std::string> hosts;
    for (int i = 0; i < 3000; ++i) {
        hosts.push_back(head + std::to_string(i) + " from the archive.txt");
    }
    hosts.push_back("Collected Le\xE2\x80\xA6 the archive 5.txt"); // the name number 5 would take
    const std::vector<mac_name> names = mac_folder_names(hosts);
    EXPECT_EQ(names[0].mac, "Collected Let\xC9m the archive.txt");
    EXPECT_EQ(names[1].mac, "Collected Le\xC9 the archive 2.txt");
    EXPECT_EQ(names[3].mac, "Collected Le\xC9 the archive 4.txt");
    EXPECT_EQ(names[4].mac, "Collected Le\xC9 the archive 6.txt");
    EXPECT_EQ(names[3000].mac, "Collected Le\xC9 the archive 5.txt");
    EXPECT_EQ(names[3000].changes, 0u);
    EXPECT_EQ(names[2999].mac, "Collected L\xC9" "he archive 3001.txt");
    std::set<std::string> distinct;
    for (const mac_name &n : names) {
        EXPECT_LE(n.mac.size(), max_file_name);
        distinct.insert(n.mac);
    }
    EXPECT_EQ(distinct.size(), names.size());
}

TEST(MacNames, VolumeNameFits27Bytes) {
    EXPECT_EQ(mac_volume_name("Games").mac, "Games");
    EXPECT_EQ(mac_volume_name("Games").changes, 0u);
    const mac_name shortened = mac_volume_name("Classic Macintosh Games Collection");
    EXPECT_EQ(shortened.mac, "Classic Macin\xC9" "es Collection");
    EXPECT_EQ(shortened.mac.size(), max_volume_name);
    EXPECT_EQ(shortened.changes, name_shortened);
    EXPECT_EQ(mac_volume_name("A:B").mac, "A/B");
}

} // namespace
