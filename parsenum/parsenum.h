// parsenum: turns a size text such as "4.5M", "20m" or "0x1000K" into a byte count.
//
// Syntax, with nothing around it: an optional sign ("-" or "+"), an optional radix
// prefix ("0x" hexadecimal, "0b" base 2; lower-case only), digits of the radix with
// at most one ".", and an optional last character K/k (x 1024) or M/m (x 1048576).
// The fraction is dropped after scaling, then the magnitude is rounded up to a
// multiple of the granularity and the sign applied.
#pragma once

#include <cstdint>

// The parser ships inside libmkvol.a (mkvol_parse_size reads sizes with it), so its
// name lies in the library's namespace; the tool calls it unqualified.
namespace mkvol {

// Returns 1 and stores the value in *result when text is a valid size whose rounded
// magnitude fits a signed 32-bit integer; otherwise returns 0 and stores 0.
// *result is set to 0 before anything else. Granularity 0 and 1 mean no rounding.
// text may be null (refused); it is never modified. Prints nothing.
int parse_number(const char *text, std::int32_t *result, std::uint32_t granularity);

} // namespace mkvol

using mkvol::parse_number;
