#include "parsenum/parsenum.h"

#include <cstdint>
#include <limits>
#include <string_view>

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// A digit's value is its position in its alphabet; the radix is the alphabet's length.
constexpr std::string_view decimal_digits = "0123456789";
constexpr std::string_view hexadecimal_digits = "0123456789ABCDEF";
constexpr std::string_view binary_digits = "01";

constexpr int kilo_shift = 10;
constexpr int mega_shift = 20;

// Upper-cases an ASCII letter; other bytes (including those above 127) stay as they are.
char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Drops a K/k or M/m from the end of a non-empty text and returns the scale
// shift it stands for (10 or 20); returns 0 and leaves the text alone otherwise.
// Only one character is taken: "5KK" leaves "5K" for the digit reader to refuse.
int take_scale_suffix(std::string_view &text) {
    int shift = 0;
    switch (to_upper(text.back())) {
    case 'K': shift = kilo_shift; break;
    case 'M': shift = mega_shift; break;
    default: return 0;
    }
    text.remove_suffix(1);
    return shift;
}

// Reads digits of the alphabet with at most one point as numerator / denominator:
// every digit goes into the numerator, each digit after the point multiplies the
// denominator by the radix. Stores nothing and returns 0 on a bad character, a
// second point, or a numerator or denominator that would pass 2^63 - 1.
int parse_digits(std::string_view text, std::string_view alphabet, std::int64_t *numerator,
                 std::int64_t *denominator) {
    if (text.empty()) {
        return 0;
    }
    const auto radix = static_cast<std::int64_t>(alphabet.size());
    const std::int64_t limit = int64_max / radix;
    std::int64_t num = 0;
    std::int64_t den = 1;
    bool seen_point = false;
    for (const char c : text) {
        const char upper = to_upper(c);
        if (upper == '.') {
            if (seen_point) {
                return 0;
            }
            seen_point = true;
            continue;
        }
        const std::size_t value = alphabet.find(upper);
        if (value == std::string_view::npos) {
            return 0;
        }
        const auto digit = static_cast<std::int64_t>(value);
        // num <= limit keeps num * radix in range; the digit added after it can
        // still pass 2^63 - 1 in decimal (922337203685477580 then 8 or 9).
        if (num > limit || den > limit || num * radix > int64_max - digit) {
            return 0;
        }
        num = num * radix + digit;
        if (seen_point) {
            den *= radix;
        }
    }
    *numerator = num;
    *denominator = den;
    return 1;
}

} // namespace

int mkvol::parse_number(const char *text, std::int32_t *result, std::uint32_t granularity) {
    *result = 0;
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    const bool negative = text[0] == '-';
    const std::size_t sign_length = (text[0] == '-' || text[0] == '+') ? 1 : 0;

    // The caller's text is only read: the suffix and the prefix are cut from a view.
    std::string_view rest(text + sign_length);
    const int shift = rest.empty() ? 0 : take_scale_suffix(rest);

    std::string_view alphabet = decimal_digits;
    if (rest.starts_with("0x")) {
        alphabet = hexadecimal_digits;
        rest.remove_prefix(2);
    } else if (rest.starts_with("0b")) {
        alphabet = binary_digits;
        rest.remove_prefix(2);
    }

    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
    if (parse_digits(rest, alphabet, &numerator, &denominator) == 0) {
        return 0;
    }
    if (numerator > (int64_max >> shift)) {
        return 0;
    }
    const std::int64_t quotient = (numerator << shift) / denominator;

    constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
    if (quotient > int32_max) {
        return 0;
    }
    // The rounded magnitude must fit the signed 32-bit result as well: rounding a
    // quotient near 2^31 up to the granularity can carry it past, and that is
    // refused rather than wrapped to a negative size.
    std::int64_t magnitude = quotient;
    if (granularity > 1) {
        const std::int64_t g = granularity;
        magnitude = (quotient + g - 1) / g * g;
    }
    if (magnitude > int32_max) {
        return 0;
    }
    const auto value = static_cast<std::int32_t>(magnitude);
    *result = negative ? -value : value;
    return 1;
}
