// What the host-format decoders (AppleDouble, AppleSingle, MacBinary, BinHex) learn
// about one Macintosh file, and the few helpers they share. A decoder keeps no fork
// bytes: it says where each fork lies, so memory stays proportional to the number of
// files, never to their sizes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "mkvol/bigendian.h"

namespace fill {

// Where a fork lies: offset is a byte offset within the host file for the
// AppleDouble, AppleSingle and MacBinary decoders; for BinHex, whose forks are
// encoded, only length is meaningful and binhex_reader delivers the bytes.
struct fork_extent {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

// Finder flags (the FInfo word at offset 8): "has been inited" is always cleared,
// so the Finder reads each application's bundle and places icons on first mount.
constexpr std::size_t fdFlags_offset = 8;
constexpr std::uint16_t has_been_inited = 0x0100;

// One Macintosh file as a decoder found it.
struct mac_file {
    std::string name;                       // Mac OS Roman, as the format stores it
                                            // (up to 255 bytes); empty when it has none
    std::array<std::uint8_t, 16> finder_info{};     // FInfo: type, creator, flags, location
    std::array<std::uint8_t, 16> ext_finder_info{}; // FXInfo, zero when the format has none
    // HFS dates (seconds since 1904-01-01 local time); empty when the format does
    // not say, and the caller then uses the host file's time.
    std::optional<std::uint32_t> create_date;
    std::optional<std::uint32_t> modify_date;
    std::optional<std::uint32_t> backup_date;
    bool locked = false;
    bool has_data_fork = false; // false for an AppleDouble sidecar: the data fork is
                                // the file beside it (or empty)
    fork_extent data;
    fork_extent rsrc;
};

// How a decoder judged a file: not in its format (the file is then an ordinary
// file, or another decoder's), decoded, or claiming the format and damaged.
enum class decode_status { not_this_format, decoded, damaged };

// A decoder's verdict; message says what is wrong when status is damaged, and
// warning, when status is not_this_format for a file that looks like the format
// (a mail holding two BinHex files), why it is copied as it is: each an English
// phrase without the file's name, which the caller puts first.
struct decode_result {
    decode_status status = decode_status::not_this_format;
    std::string message;
    std::string warning;
};

// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection), the check of
// MacBinary II headers and of BinHex 4.0 headers and forks. Continues from crc.
std::uint16_t crc16_xmodem(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// Big-endian loads from a header held in memory.
using mkvol::load_be16;
using mkvol::load_be32;

// Copies the 16 bytes of an FInfo and clears "has been inited" in its flags.
void set_finder_info(mac_file &file, std::span<const std::uint8_t, 16> finfo);

// Reads exactly length bytes at offset of fd (retrying short reads); false on an
// error or the end of the file.
bool read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

// The size of the file open as fd, or empty when fstat fails.
std::optional<std::uint64_t> file_size(int fd);

} // namespace fill
