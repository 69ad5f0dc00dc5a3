#include "parsenum/parsenum.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// The value parse_number gives, or nullopt when it refuses. A refusal must leave
// the result at 0 and the caller's text as it was.
std::optional<std::int32_t> parse(const std::string &text, std::uint32_t granularity) {
    std::string copy = text;
    std::int32_t result = 12345;
    const int ok = parse_number(copy.c_str(), &result, granularity);
    EXPECT_EQ(copy, text) << "the caller's text was changed";
    if (ok == 0) {
        EXPECT_EQ(result, 0) << "a refused text must leave 0 behind: " << text;
        return std::nullopt;
    }
    EXPECT_EQ(ok, 1);
    return result;
}

struct size_case {
    const char *text;
    std::optional<std::int32_t> granularity1;
    std::optional<std::int32_t> granularity512;
};

constexpr std::nullopt_t fails = std::nullopt;

const size_case size_cases[] = {
    // Worked examples.
    {"4.5M", 4718592, 4718592},
    {"-4.5M", -4718592, -4718592},
    {"20m", 20971520, 20971520},
    {"0x1000K", 4194304, 4194304},
    {"0xFFk", 261120, 261120},
    {"0x1.8K", 1536, 1536},
    {"0b101", 5, 512},
    {"0b1.1", 1, 512},
    {"1.5", 1, 512},
    {".5K", 512, 512},
    {"49.5K", 50688, 50688},
    {"51201", 51201, 51712},
    {"-100K", -102400, -102400},
    {"-1", -1, -512},
    {"+5", 5, 512},
    {"-0x10", -16, -512},
    {"0012", 12, 512},
    {"5.", 5, 512},
    {".", 0, 0},
    {"2047M", 2146435072, 2146435072},
    {"1.9", 1, 512}, // the fraction is dropped before rounding
    {"5k", 5120, 5120},
    {"0x1f", 31, 512},
    {"0x1F", 31, 512},
    {"0x.", 0, 0},
    {"-.", 0, 0},
    {"0b.", 0, 0},
    {"0.000000000000000001", 0, 0}, // 18 digits after the point
    {"0x7FFFFFFF", 2147483647, fails},
    {"2147483136", 2147483136, 2147483136},
    // Failures.
    {"", fails, fails},
    {"-", fails, fails},
    {"+", fails, fails},
    {"K", fails, fails},
    {"-M", fails, fails},
    {"0x", fails, fails},
    {"0b", fails, fails},
    {"0xK", fails, fails},
    {"--5", fails, fails},
    {"+-5", fails, fails},
    {"0X10", fails, fails},
    {"0B1", fails, fails},
    {"5KK", fails, fails},
    {"0b102", fails, fails},
    {"12Q", fails, fails},
    {"4.5MB", fails, fails},
    {"1e3", fails, fails},
    {"1..2", fails, fails},
    {"1.2.", fails, fails},
    {" 5", fails, fails},
    {"5 ", fails, fails},
    {"5K ", fails, fails},
    {"5 K", fails, fails},
    {"0.0000000000000000001", fails, fails}, // 19 digits after the point
    {"0x0.000000000000001", 0, 0},            // 15 hexadecimal digits after the point
    {"0x0.0000000000000001", fails, fails},   // 16
    {"2048M", fails, fails},
    {"4294967296", fails, fails},
    {"2147483648", fails, fails},
    {"-2147483648", fails, fails},
    {"99999999999999999999", fails, fails}, // too many significant digits
    {"0x8000000000000000", fails, fails},
    {"0x7FFFFFFFFFFFFFFF", fails, fails},    // fits 64 bits, not 32
    {"0x1FFFFFFFFFFFFFK", fails, fails},     // the scaled numerator passes 2^63 - 1
};

TEST(ParseNumber, WorkedExamplesAndFailures) {
    for (const size_case &c : size_cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(parse(c.text, 1), c.granularity1);
        EXPECT_EQ(parse(c.text, 0), c.granularity1) << "granularity 0 must behave as 1";
        EXPECT_EQ(parse(c.text, 512), c.granularity512);
    }
}

TEST(ParseNumber, NullTextIsRefusedWithZero) {
    std::int32_t result = 7;
    EXPECT_EQ(parse_number(nullptr, &result, 512), 0);
    EXPECT_EQ(result, 0);
}

// A decimal numerator of 922337203685477580 followed by 8 or 9 would pass
// 2^63 - 1: refused as malformed, never wrapped.
TEST(ParseNumber, DecimalNumeratorPastInt64IsRefused) {
    EXPECT_EQ(parse("9223372036854775807", 1), fails); // exactly 2^63 - 1: fits 64 bits, not 32
    EXPECT_EQ(parse("9223372036854775808", 1), fails);
    EXPECT_EQ(parse("9223372036854775809", 1), fails);
    EXPECT_EQ(parse("0.9223372036854775808", 1), fails);
    EXPECT_EQ(parse("000000000000000000000000005", 1), 5); // leading zeros cost nothing
}

// Rounding a quotient up to the granularity must not carry it past 2^31 - 1.
TEST(ParseNumber, RoundingPastInt32IsRefused) {
    EXPECT_EQ(parse("2147483136", 512), 2147483136);
    for (const char *text : {"2147483137", "2147483647", "-2147483137", "0x7FFFFE01", "2097151.6K"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse(text, 512), fails);
    }
    EXPECT_EQ(parse("2147483647", 1), 2147483647);
    EXPECT_EQ(parse("3", 0xFFFFFFFFu), fails); // the granularity itself is past 2^31 - 1
    EXPECT_EQ(parse("0", 0xFFFFFFFFu), 0);
}

} // namespace
