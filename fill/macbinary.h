// MacBinary I, II and III: a 128-byte header (name, type, creator, flags, fork
// lengths, dates), then the data fork and the resource fork, each padded to a
// multiple of 128 bytes. Versions II and III check the header with a CRC;
// version I has none.
#pragma once

#include "fill/mac_file.h"

namespace fill {

// Recognises and decodes the MacBinary file open as fd. A header whose CRC
// matches is MacBinary II or III (III adds fields that HFS does not need; both
// decode alike); MacBinary I, which
// has no CRC, is recognised only when named_bin (the host name ends in ".bin")
// and its header passes the strict checks of that version. Fills out with both
// forks' places, the name, the Finder information and the creation and
// modification dates; locked is false (MacBinary does not carry it).
// not_this_format when the header is not MacBinary; damaged when a named_bin
// file says it is MacBinary II or III and its CRC does not match, or when the
// file is shorter than its header says.
decode_result decode_macbinary(int fd, bool named_bin, mac_file &out);

} // namespace fill
