// What volmint-extract writes for one Macintosh file or folder on the host: its
// name, mapped so that it is one safe path component, the AppleDouble sidecar
// that carries what a host file cannot (Finder information, dates, the locked
// flag, the resource fork), and the MacBinary II header of -macbinary. Pure
// functions: entries in, bytes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "mkvol/mkvol.h"

namespace extract {

struct host_name {
    std::string name;     // UTF-8 (NFC), one path component: never empty, ".", ".." or with '/' or NUL
    bool reported = false; // changed beyond '/' becoming ':' (NUL, a control character,
                           // ".", "..", "._X", empty, or a Windows rule)
};

// The host name of an HFS name (Mac OS Roman bytes): '/' becomes ':', as on a
// Macintosh's POSIX side (HFS separates paths with ':', so a host ':' stands for
// an HFS '/'); NUL and control characters (below 0x20, and 0x7F) become '_'; an
// empty name, "." and ".." become "_", "_." and "_..", and a name beginning "._"
// (which would read as a sidecar) gets a leading "_" too; the rest is converted to
// UTF-8.
// With windows_rules (a host whose names follow Windows' rules), further: each of
// < > : " \ | ? * becomes '_' (so an HFS '/' becomes '_' too), as does each dot or
// space at the end of the name (Windows would drop them), and a device name (CON,
// PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case, alone or before a '.')
// gets a leading '_', as does a name these changes make begin "._" (".?X");
// each such name is reported.
host_name map_name(std::string_view mac, bool windows_rules);

// The Unix time whose HFS date (mkvol_mac_date: local time) is date.
std::time_t unix_time(std::uint32_t date);

// The calendar date and time of an HFS date, "YYYY-MM-DD HH:MM" as -l shows
// it: read off the date itself, which counts local time, so the same on every
// host whatever its time zone rules.
std::string date_text(std::uint32_t date);

// An AppleDouble version 2 sidecar ("._NAME", as macOS writes it: the magic, the
// version, "Mac OS X" padded to 16 bytes, then entries): Finder information (ID 9,
// 32 bytes: FInfo or DInfo, then FXInfo or DXInfo), dates (ID 8: creation,
// modification, backup, access, signed seconds from 2000-01-01 00:00 GMT, the
// unknown value 0x80000000 for a date that does not fit), attributes (ID 10, bit 0
// locked) and the resource fork (ID 2), last. Returns the bytes before the
// resource fork, whose rsrc_length bytes the caller appends.
std::vector<std::uint8_t> apple_double_header(const mkvol_entry &entry);

// A MacBinary II header (128 bytes) for entry under name (at most 63 bytes of
// Mac OS Roman), with its CRC; each fork follows, padded to 128 bytes.
std::vector<std::uint8_t> macbinary_header(const mkvol_entry &entry, std::string_view name);

} // namespace extract
