// AppleDouble (version 1 and 2) and AppleSingle, the container of RFC 1740: a
// header, then a table of entries, each an ID, an offset and a length within the
// file. AppleDouble holds everything but the data fork and sits beside it as a
// sidecar (macOS writes `._NAME`, netatalk `.AppleDouble/NAME`, unar `NAME.rsrc`);
// AppleSingle holds the data fork too.
#pragma once

#include "fill/mac_file.h"

namespace fill {

// Decodes the AppleDouble file open as fd (magic 0x00051607). Fills out with the
// resource fork's place (entry 2), the Finder information (entry 9: FInfo then
// FXInfo), the dates (version 2: entry 8, seconds from 2000-01-01 00:00 GMT;
// version 1: entry 7, HFS dates where the header's filler says "Macintosh",
// otherwise counted from 2000 as netatalk 1 writes them), the locked flag (entry
// 10, or entry 7's attributes where the filler says "Macintosh") and the real
// name (entry 3). has_data_fork is false.
// not_this_format when the magic differs; damaged for another version, an entry
// past the end of the file, a resource fork of 2^31 bytes or more, or a read error.
decode_result decode_apple_double(int fd, mac_file &out);

// Decodes the AppleSingle file open as fd (magic 0x00051600), as
// decode_apple_double does, with the data fork (entry 1; empty when absent).
decode_result decode_apple_single(int fd, mac_file &out);

} // namespace fill
