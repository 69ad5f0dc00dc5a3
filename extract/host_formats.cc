#include "extract/host_formats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <span>
#include <string_view>

#include "mkvol/host_file.h"
#include "mkvol/bigendian.h"

namespace extract {

namespace {

// Seconds from 1904-01-01 to 1970-01-01, and from 1970 to 2000-01-01 GMT.
constexpr std::int64_t hfs_to_unix = 2082844800;
constexpr std::int64_t unix_time_of_2000 = 946684800;
constexpr std::uint32_t unknown_date = 0x80000000;

// AppleDouble version 2 (RFC 1740).
constexpr std::uint32_t apple_double_magic = 0x00051607;
constexpr std::uint32_t version_2 = 0x00020000;
constexpr std::string_view filler = "Mac OS X        "; // 16 bytes, as macOS fills it
constexpr std::size_t header_size = 26;                 // magic, version, filler, entry count
constexpr std::size_t descriptor_size = 12;             // ID, offset, length
constexpr std::uint32_t finder_info_id = 9;
constexpr std::uint32_t dates_id = 8;
constexpr std::uint32_t attributes_id = 10;
constexpr std::uint32_t resource_fork_id = 2;
constexpr std::uint32_t locked_attribute = 0x1;

// MacBinary II header fields.
namespace mb {
constexpr std::size_t size = 128;
constexpr std::size_t name_length = 1;
constexpr std::size_t name = 2;
constexpr std::size_t max_name = 63;
constexpr std::size_t type = 65;        // type and creator: FInfo's first 8 bytes
constexpr std::size_t flags_high = 73;  // FInfo's flags, high byte
constexpr std::size_t location = 75;    // FInfo's location (4 bytes) and folder (2)
constexpr std::size_t locked = 81;      // "protected"
constexpr std::size_t data_length = 83;
constexpr std::size_t rsrc_length = 87;
constexpr std::size_t create_date = 91;
constexpr std::size_t modify_date = 95;
constexpr std::size_t flags_low = 101;
constexpr std::size_t version = 122;     // 129: MacBinary II
constexpr std::size_t min_version = 123; // 129: readable by MacBinary II readers
constexpr std::size_t crc = 124;
constexpr std::size_t crc_covers = 124;
constexpr std::uint8_t version_2 = 129;
} // namespace mb

// FInfo's offsets.
constexpr std::size_t fdFlags = 8;
constexpr std::size_t fdLocation = 10;

std::uint32_t date_from_2000(std::uint32_t date) {
    const std::int64_t since = static_cast<std::int64_t>(unix_time(date)) - unix_time_of_2000;
    if (since < INT32_MIN || since > INT32_MAX || mkvol_mac_date(unix_time(date)) != date) {
        return unknown_date;
    }
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(since));
}

} // namespace

namespace {

// Windows' names of devices, which it opens whatever folder they are in and
// whatever extension follows them.
constexpr std::string_view device_names[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                             "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                             "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_device_name(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    // Windows drops the spaces before the extension too: "CON .txt" is CON.
    base.erase(base.find_last_not_of(' ') + 1);
    for (char &c : base) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return std::find(std::begin(device_names), std::end(device_names), base) != std::end(device_names);
}

// The rules of Windows' names on Mac OS Roman bytes: all of them are about ASCII.
bool apply_windows_rules(std::string &bytes) {
    bool changed = false;
    for (char &c : bytes) {
        if (std::string_view("<>:\"\\|?*").find(c) != std::string_view::npos) {
            c = '_';
            changed = true;
        }
    }
    for (std::size_t k = bytes.size(); k > 0 && (bytes[k - 1] == '.' || bytes[k - 1] == ' '); --k) {
        bytes[k - 1] = '_';
        changed = true;
    }
    if (is_device_name(bytes)) {
        bytes = "_" + bytes;
        changed = true;
    }
    return changed;
}

} // namespace

host_name map_name(std::string_view mac, bool windows_rules) {
    host_name out;
    std::string bytes(mac);
    for (char &c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/') {
            c = ':';
        } else if (u < 0x20 || u == 0x7F) {
            c = '_';
            out.reported = true;
        }
    }
    // A host name "._X" would read as X's AppleDouble sidecar.
    if (bytes.empty() || bytes == "." || bytes == ".." || bytes.starts_with("._")) {
        bytes = "_" + bytes;
        out.reported = true;
    }
    if (windows_rules && apply_windows_rules(bytes)) {
        out.reported = true;
        // ".?X" has just become "._X".
        if (bytes.starts_with("._")) {
            bytes = "_" + bytes;
        }
    }
    out.name.resize(3 * bytes.size());
    out.name.resize(mkvol_mac_roman_to_utf8(bytes.data(), bytes.size(), out.name.data(), out.name.size()));
    return out;
}

std::time_t unix_time(std::uint32_t date) {
    // The date counts local seconds: take it as UTC, then correct by the local
    // offset there (twice, for a date near a change of offset). The offset is
    // what the library's mkvol_mac_date adds, which knows local time on every
    // host (Windows' C runtime has none before 1970).
    const std::time_t as_utc = static_cast<std::time_t>(std::int64_t{date} - hfs_to_unix);
    std::time_t t = as_utc;
    for (int i = 0; i < 2; ++i) {
        const std::uint32_t local = mkvol_mac_date(t);
        if (local == 0) {
            return as_utc;
        }
        // HFS dates wrap modulo 2^32, so the difference does too.
        const auto unshifted = static_cast<std::uint32_t>(std::int64_t{t} + hfs_to_unix);
        const auto offset = static_cast<std::int32_t>(local - unshifted);
        t = as_utc - offset;
    }
    return t;
}

std::string date_text(std::uint32_t date) {
    constexpr std::int64_t seconds_per_day = 86400;
    const std::int64_t seconds = std::int64_t{date} - hfs_to_unix;
    const std::int64_t days = seconds / seconds_per_day - (seconds % seconds_per_day < 0 ? 1 : 0);
    const std::int64_t in_day = seconds - days * seconds_per_day;
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(in_day / 3600), static_cast<int>(in_day % 3600 / 60));
    return text;
}

std::vector<std::uint8_t> apple_double_header(const mkvol_entry &entry) {
    constexpr std::size_t nentries = 4;
    constexpr std::size_t finder_at = header_size + nentries * descriptor_size;
    constexpr std::size_t dates_at = finder_at + 32;
    constexpr std::size_t attributes_at = dates_at + 16;
    constexpr std::size_t rsrc_at = attributes_at + 4;
    std::vector<std::uint8_t> b(rsrc_at);
    const std::span<std::uint8_t> s(b);
    mkvol::store_be32(s, 0, apple_double_magic);
    mkvol::store_be32(s, 4, version_2);
    mkvol::store_bytes(s, 8, filler);
    mkvol::store_be16(s, 24, nentries);
    const std::uint32_t rsrc_length = entry.kind == MKVOL_FILE ? entry.rsrc_length : 0;
    const std::uint32_t table[nentries][3] = {{finder_info_id, finder_at, 32},
                                              {dates_id, dates_at, 16},
                                              {attributes_id, attributes_at, 4},
                                              {resource_fork_id, rsrc_at, rsrc_length}};
    for (std::size_t i = 0; i < nentries; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            mkvol::store_be32(s, header_size + i * descriptor_size + 4 * k, table[i][k]);
        }
    }
    std::copy_n(entry.finder_info, 16, b.begin() + finder_at);
    std::copy_n(entry.ext_finder_info, 16, b.begin() + finder_at + 16);
    mkvol::store_be32(s, dates_at, date_from_2000(entry.create_date));
    mkvol::store_be32(s, dates_at + 4, date_from_2000(entry.modify_date));
    mkvol::store_be32(s, dates_at + 8, date_from_2000(entry.backup_date));
    mkvol::store_be32(s, dates_at + 12, unknown_date); // access: HFS keeps none
    mkvol::store_be32(s, attributes_at, entry.locked != 0 ? locked_attribute : 0);
    return b;
}

std::vector<std::uint8_t> macbinary_header(const mkvol_entry &entry, std::string_view name) {
    std::vector<std::uint8_t> b(mb::size);
    const std::span<std::uint8_t> s(b);
    name = name.substr(0, mb::max_name);
    mkvol::store_u8(s, mb::name_length, static_cast<std::uint8_t>(name.size()));
    mkvol::store_bytes(s, mb::name, name);
    std::copy_n(entry.finder_info, 8, b.begin() + mb::type);
    b[mb::flags_high] = entry.finder_info[fdFlags];
    std::copy_n(entry.finder_info + fdLocation, 6, b.begin() + mb::location);
    b[mb::locked] = entry.locked != 0 ? 1 : 0;
    mkvol::store_be32(s, mb::data_length, entry.data_length);
    mkvol::store_be32(s, mb::rsrc_length, entry.rsrc_length);
    mkvol::store_be32(s, mb::create_date, entry.create_date);
    mkvol::store_be32(s, mb::modify_date, entry.modify_date);
    b[mb::flags_low] = entry.finder_info[fdFlags + 1];
    b[mb::version] = mb::version_2;
    b[mb::min_version] = mb::version_2;
    mkvol::store_be16(s, mb::crc, mkvol::crc16_xmodem(s.first(mb::crc_covers)));
    return b;
}

} // namespace extract
