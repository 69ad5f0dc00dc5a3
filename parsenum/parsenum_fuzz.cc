// libFuzzer target: parse_number against an independent model of the size
// syntax in 128-bit arithmetic, for granularities 0, 1 and 512; the caller's
// text must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "parsenum/parsenum.h"

namespace {

using wide = __int128;
constexpr wide int64_max = INT64_MAX;
constexpr wide int32_max = INT32_MAX;

// Hexadecimal letters count in either case; a digit too large for the radix gives -1, so '2' in
// binary is refused like any stray character.
int digit_value(char c, int radix) {
    int v = -1;
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
    }
    return v < radix ? v : -1;
}

// Digits after the point that still leave the denominator within 64 bits before
// the next digit: 18 decimal, 15 hexadecimal, 62 binary.
int max_fraction_digits(int radix) {
    int k = 0;
    // For radix 10 the loop counts the powers 10^1 to 10^17 that stay within int64_max / 10, so k
    // is 17 and the result 18.
    for (wide power = 1; power * radix <= int64_max / radix; power *= radix) {
        ++k;
    }
    return k + 1;
}

// Returns nullopt where parse_number must refuse. Sign, suffix and prefix come off in that order,
// so "-0xK" shrinks to nothing and is refused.
std::optional<std::int32_t> model(std::string_view text, std::uint32_t granularity) {
    if (text.empty()) {
        return std::nullopt;
    }
    const bool negative = text[0] == '-';
    if (text[0] == '-' || text[0] == '+') {
        text.remove_prefix(1);
    }
    int shift = 0;
    if (!text.empty()) {
        const char last = text.back();
        if (last == 'k' || last == 'K') {
            shift = 10;
        } else if (last == 'm' || last == 'M') {
            shift = 20;
        }
        if (shift != 0) {
            text.remove_suffix(1);
        }
    }
    int radix = 10;
    if (text.starts_with("0x")) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.starts_with("0b")) {
        radix = 2;
        text.remove_prefix(2);
    }
    // A lone "." is not empty: it passes with no digits and yields 0.
    if (text.empty()) {
        return std::nullopt;
    }
    wide numerator = 0;
    int fraction_digits = 0;
    bool point = false;
    for (const char c : text) {
        if (c == '.') {
            if (point) {
                return std::nullopt;
            }
            point = true;
            continue;
        }
        const int v = digit_value(c, radix);
        if (v < 0) {
            return std::nullopt;
        }
        // The numerator is at most 2^63 - 1 before this step, so even times 16 it stays far inside
        // 128 bits and can be checked afterwards.
        numerator = numerator * radix + v;
        if (numerator > int64_max) {
            return std::nullopt;
        }
        // Trailing zeros count too: "1.50" has two fraction digits and denominator 100.
        fraction_digits += point ? 1 : 0;
    }
    if (fraction_digits > max_fraction_digits(radix)) {
        return std::nullopt;
    }
    wide denominator = 1;
    for (int i = 0; i < fraction_digits; ++i) {
        denominator *= radix;
    }
    const wide scaled = numerator << shift;
    if (scaled > int64_max) {
        return std::nullopt;
    }
    // "4.5M" gives 45 * 1048576 / 10 = 4718592; the division drops any remainder.
    wide value = scaled / denominator;
    if (value > int32_max) {
        return std::nullopt;
    }
    if (granularity > 1) {
        // Rounding can pass the 32-bit limit, hence the second check: 2147483137 at granularity
        // 512 becomes 2147483648 and is refused.
        value = (value + granularity - 1) / granularity * granularity;
    }
    if (value > int32_max) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The text stops at the first NUL, as a C string does.
    std::string text(reinterpret_cast<const char *>(data), size);
    // Without this cut the model would read bytes after a NUL that parse_number cannot see.
    text.resize(std::string_view(text.c_str()).size());
    for (const std::uint32_t granularity : {0u, 1u, 512u}) {
        const std::string before = text;
        // A nonzero start exposes a refusal that fails to store 0.
        std::int32_t result = 0x5A5A5A5A;
        const int ok = parse_number(text.c_str(), &result, granularity);
        const std::optional<std::int32_t> expected = model(text, granularity);
        if (text != before || (ok != 0) != expected.has_value() || (ok != 0 && ok != 1) ||
            result != expected.value_or(0)) {
            std::fprintf(stderr, "parse_number(\"%s\", %u): %d, %d; the model says %s %d\n", text.c_str(),
                         granularity, ok, result, expected ? "accept" : "refuse", expected.value_or(0));
            // Aborting is how libFuzzer learns of a mismatch and keeps the input.
            std::abort();
        }
    }
    return 0;
}
