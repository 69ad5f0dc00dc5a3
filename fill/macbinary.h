// MacBinary I, II and III: a 128-byte header (name, type, creator, flags, fork
// lengths, dates), then the data fork and the resource fork, each padded to a
// multiple of 128 bytes. Versions II and III check the header with a CRC;
// version I has none.
#pragma once

#include "fill/mac_file.h"

namespace fill {

// Recognises and decodes the MacBinary file open as fd. The file is MacBinary
// only when its header is consistent with it: the fork lengths, each padded to
// 128 bytes (after the secondary header of II and III), account for the file's
// size (the last fork's padding, or II's and III's Get Info comment after the
// forks, may be there or not), and either the header's CRC matches (II and III;
// III adds fields that HFS does not need, both decode alike) or, for MacBinary I,
// which has no CRC, named_bin (the host name ends in ".bin") and its header
// passes the strict checks of that version. Fills out with both forks' places,
// the name, the Finder information and the creation and modification dates;
// locked is false (MacBinary does not carry it). not_this_format for any other
// file, which is then copied as it is; damaged when the CRC matches and the
// file is shorter than its header says (a download cut short) or a fork is 2 GiB
// or larger, and when a named_bin file whose size fits its header says it is
// MacBinary II or III and the CRC does not match.
decode_result decode_macbinary(int fd, bool named_bin, mac_file &out);

} // namespace fill
