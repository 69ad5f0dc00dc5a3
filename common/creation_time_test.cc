// SOURCE_DATE_EPOCH read as the reproducible-builds convention has it, and the
// HFS dates it gives.
#include "common/creation_time.h"

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "mkvol/mkvol.h"

namespace {

constexpr std::time_t now = 1800000000;
constexpr std::uint32_t unix_epoch_in_hfs = 2082844800; // 1970-01-01 00:00 as an HFS date

TEST(CreationTime, UnsetIsNowInLocalTime) {
    creation_time t{};
    std::string error;
    ASSERT_TRUE(read_creation_time(nullptr, now, &t, &error));
    EXPECT_EQ(t.when, now);
    EXPECT_FALSE(t.fixed);
    EXPECT_EQ(hfs_date(t, now), mkvol_mac_date(now));
    EXPECT_EQ(hfs_date(t, now + 5), mkvol_mac_date(now + 5)); // no clamp without the variable
}

TEST(CreationTime, WholeSecondsFixTheDateInUtc) {
    struct valid_case {
        const char *text;
        std::time_t when;
    };
    for (const valid_case &c : {valid_case{"0", 0}, valid_case{"1700000000", 1700000000},
                                valid_case{"0001700000000", 1700000000},
                                valid_case{"2212122495", max_source_date_epoch}}) {
        SCOPED_TRACE(c.text);
        creation_time t{};
        std::string error;
        ASSERT_TRUE(read_creation_time(c.text, now, &t, &error));
        EXPECT_EQ(t.when, c.when);
        EXPECT_TRUE(t.fixed);
        EXPECT_EQ(hfs_date(t, t.when), static_cast<std::uint32_t>(c.when + unix_epoch_in_hfs));
    }
}

TEST(CreationTime, LaterTimesAreClampedAndEarlierOnesKept) {
    creation_time t{};
    std::string error;
    ASSERT_TRUE(read_creation_time("1700000000", now, &t, &error));
    EXPECT_EQ(hfs_date(t, now), 1700000000u + unix_epoch_in_hfs);
    EXPECT_EQ(hfs_date(t, 1600000000), 1600000000u + unix_epoch_in_hfs);
    EXPECT_EQ(hfs_date(t, -static_cast<std::time_t>(unix_epoch_in_hfs)), 0u); // 1904-01-01 00:00
    EXPECT_EQ(hfs_date(t, -static_cast<std::time_t>(unix_epoch_in_hfs) - 1), 0u); // before 1904
}

TEST(CreationTime, MalformedValuesAreRefusedWithAMessage) {
    for (const char *text : {"", " 1700000000", "1700000000 ", "+1700000000", "-1", "1700000000.5", "17e8",
                             "0x10", "abc", "2212122496", "99999999999999999999999"}) {
        SCOPED_TRACE(text);
        creation_time t{12345, false};
        std::string error;
        EXPECT_FALSE(read_creation_time(text, now, &t, &error));
        EXPECT_EQ(error, "SOURCE_DATE_EPOCH=\"" + std::string(text) +
                             "\" is not a date: it must be whole seconds since 1970-01-01 00:00 UTC, from 0 to "
                             "2212122495 (2040-02-06 06:28:15, the last HFS date)");
        EXPECT_EQ(t.when, 12345); // untouched
    }
}

} // namespace
