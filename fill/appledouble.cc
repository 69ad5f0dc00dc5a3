/*
 * Decodes both AppleDouble and AppleSingle with one shared routine; the two public functions
 * differ only in the magic they demand and the format name used in messages. The routine checks
 * the header, loads the whole entry table, then walks it once in table order, bounds-checking an
 * entry before using it. Forks are recorded as an offset and a length and their bytes are not read
 * here, while names, dates and Finder information are copied out. Results gather in a local
 * mac_file that reaches the caller only when the whole table has decoded.
 */
#include "fill/appledouble.h"

#include "mkvol/mkvol.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace fill {
namespace {

// The header: magic, version, a 16-byte filler (version 1 names the home file
// system there, "Macintosh       " for a Macintosh file; version 2 writes zeros,
// or "Mac OS X        " from macOS), the number of entries, then the entries.
constexpr std::uint32_t apple_single_magic = 0x00051600;
constexpr std::uint32_t apple_double_magic = 0x00051607;
constexpr std::uint32_t version_1 = 0x00010000;
constexpr std::uint32_t version_2 = 0x00020000;
constexpr std::size_t magic_offset = 0;
constexpr std::size_t version_offset = 4;
constexpr std::size_t filler_offset = 8;
constexpr std::size_t num_entries_offset = 24;
constexpr std::size_t header_size = 26;
// Each entry descriptor: ID, offset, length.
constexpr std::size_t descriptor_size = 12;

// Entry IDs.
constexpr std::uint32_t data_fork_id = 1;
constexpr std::uint32_t resource_fork_id = 2;
constexpr std::uint32_t real_name_id = 3;
constexpr std::uint32_t v1_file_info_id = 7;      // version 1: three dates and the
                                                  // attributes, 16 bytes; HFS dates where
                                                  // the filler names the Macintosh, dates
                                                  // from 2000 GMT as version 2's where
                                                  // netatalk 1 wrote it
constexpr std::uint32_t file_dates_id = 8;        // version 2: create, modify, backup,
                                                  // access, from 2000 GMT, 16 bytes
constexpr std::uint32_t finder_info_id = 9;       // FInfo then FXInfo, 32 bytes (macOS
                                                  // may append extended attributes)
constexpr std::uint32_t mac_file_info_id = 10;    // version 2: attributes, 4 bytes

// Attribute bit of entries 7 and 10: the file is locked.
constexpr std::uint32_t locked_attribute = 0x1;

// Version 2 dates count signed seconds from 2000-01-01 00:00 GMT; this value
// stands for an unknown date.
constexpr std::int64_t unix_time_of_2000 = 946684800;
constexpr std::uint32_t unknown_date = 0x80000000;

// The largest signed 32-bit value: a fork of 0x7fffffff bytes passes, one of 0x80000000 is
// refused.
constexpr std::uint32_t max_fork_length = 0x7fffffff;

// The unknown marker must be tested first, since as a signed count it would pass for a date in
// 1931. Other values are read as signed, so 0xFFFFFFFF is -1 and gives Unix time 946684799, the
// last second of 1999 GMT; the sum is made in 64 bits and cannot overflow.
std::optional<std::uint32_t> date_from_2000(std::uint32_t value) {
    if (value == unknown_date) {
        return std::nullopt;
    }
    const auto since_2000 = static_cast<std::int32_t>(value);
    return mkvol_mac_date(static_cast<time_t>(unix_time_of_2000 + since_2000));
}

// Wording for error messages only. The truncation check runs for IDs the decoder otherwise
// ignores, so an unlisted ID needs the default.
std::string_view entry_name(std::uint32_t id) {
    switch (id) {
    case data_fork_id: return "data fork";
    case resource_fork_id: return "resource fork";
    case real_name_id: return "real name";
    case v1_file_info_id: return "file information";
    case file_dates_id: return "dates";
    case finder_info_id: return "Finder information";
    case mac_file_info_id: return "Macintosh file information";
    default: return "entry";
    }
}

decode_result damaged(std::string message) {
    return {decode_status::damaged, std::move(message), {}};
}

decode_result decode(int fd, mac_file &out, std::uint32_t magic, std::string_view format) {
    std::array<std::uint8_t, header_size> header{};
    const std::optional<std::uint64_t> size = file_size(fd);
    // A file too short for a header, or whose header cannot be read, is reported like one with
    // another magic: not this format, rather than damaged.
    if (!size || *size < header_size || !read_at(fd, 0, header) || load_be32(header, magic_offset) != magic) {
        return {};
    }
    const std::uint32_t version = load_be32(header, version_offset);
    if (version != version_1 && version != version_2) {
        // The major version sits in the high 16 bits, so 0x00030000 is reported as 3.
        return damaged(std::string(format) + " version " + std::to_string(version >> 16) + " is not 1 or 2");
    }
    const std::size_t count = load_be16(header, num_entries_offset);
    std::vector<std::uint8_t> table(count * descriptor_size);
    // The count has 16 bits, so the table allocated above is at most 65535 * 12 = 786420 bytes.
    // With 2 entries it must end by byte 26 + 24 = 50, so a file cut to 30 bytes fails here.
    if (header_size + table.size() > *size || !read_at(fd, header_size, table)) {
        return damaged("truncated " + std::string(format) + " file: its table of " + std::to_string(count) +
                       " entries ends after " + std::to_string(*size) + " bytes");
    }
    const std::string_view filler(reinterpret_cast<const char *>(header.data() + filler_offset), 16);
    const bool macintosh_v1 = version == version_1 && filler.starts_with("Macintosh");

    mac_file file;
    // Set by the format alone, so it is true for an AppleSingle file even when the table has no
    // entry 1.
    file.has_data_fork = magic == apple_single_magic;
    for (std::size_t i = 0; i < count; ++i) {
        const std::span<const std::uint8_t> d(table.data() + i * descriptor_size, descriptor_size);
        const std::uint32_t id = load_be32(d, 0);
        const std::uint32_t offset = load_be32(d, 4);
        const std::uint32_t length = load_be32(d, 8);
        // Added in 64 bits because a 32-bit sum could wrap: offset 0xFFFFFFFF with length 2 would
        // come to 1 and pass. An entry may end exactly at the end of the file.
        if (std::uint64_t{offset} + length > *size) {
            return damaged("truncated " + std::string(format) + " file: its " + std::string(entry_name(id)) +
                           " (entry " + std::to_string(id) + ") ends at byte " +
                           std::to_string(std::uint64_t{offset} + length) + ", the file has " +
                           std::to_string(*size));
        }
        if ((id == data_fork_id || id == resource_fork_id) && length > max_fork_length) {
            return damaged(std::string(format) + " " + std::string(entry_name(id)) +
                           " is 2 GiB or larger, more than HFS holds");
        }
        // Fresh zeros for each entry, of which at most the first 32 bytes are filled: a 3760-byte
        // Finder information entry from macOS is read only that far. A shorter entry leaves zeros
        // behind it, so the cases below test length before using a field.
        std::array<std::uint8_t, 32> small{};
        const std::span<std::uint8_t> fixed(small.data(), std::min<std::size_t>(length, small.size()));
        const bool fixed_entry = id == v1_file_info_id || id == file_dates_id || id == finder_info_id ||
                                 id == mac_file_info_id;
        if (fixed_entry && !read_at(fd, offset, fixed)) {
            return damaged("cannot read the " + std::string(format) + " " + std::string(entry_name(id)));
        }
        switch (id) {
        case data_fork_id:
            // An entry 1 in an AppleDouble file is bounds-checked like the others, then ignored.
            if (magic == apple_single_magic) {
                file.data = {offset, length};
            }
            break;
        case resource_fork_id:
            file.rsrc = {offset, length};
            break;
        case real_name_id: {
            // A longer name is cut to 255 bytes, not refused; the bytes are kept as stored, with
            // no change of character encoding.
            std::vector<std::uint8_t> name(std::min<std::uint32_t>(length, 255));
            if (!read_at(fd, offset, name)) {
                return damaged("cannot read the " + std::string(format) + " real name");
            }
            file.name.assign(name.begin(), name.end());
            break;
        }
        case v1_file_info_id:
            if (macintosh_v1 && length >= 16) {
                // Already HFS dates, so they are stored without conversion.
                file.create_date = load_be32(small, 0);
                file.modify_date = load_be32(small, 4);
                file.backup_date = load_be32(small, 8);
                file.locked = (load_be32(small, 12) & locked_attribute) != 0;
            } else if (version == version_1 && length >= 12) {
                // Netatalk 1 keeps its dates here, counted as in version 2's
                // entry 8; its attributes are AFP's, not the Macintosh's.
                file.create_date = date_from_2000(load_be32(small, 0));
                file.modify_date = date_from_2000(load_be32(small, 4));
                file.backup_date = date_from_2000(load_be32(small, 8));
            }
            break;
        case file_dates_id:
            // Twelve bytes cover the three dates kept; the access date after them is not used.
            if (version == version_2 && length >= 12) {
                file.create_date = date_from_2000(load_be32(small, 0));
                file.modify_date = date_from_2000(load_be32(small, 4));
                file.backup_date = date_from_2000(load_be32(small, 8));
            }
            break;
        case finder_info_id:
            // An entry of 16 to 31 bytes still gives its FInfo, and only the FXInfo is left unset.
            if (length >= 16) {
                set_finder_info(file, std::span<const std::uint8_t, 16>(small.data(), 16));
            }
            if (length >= 32) {
                std::copy(small.begin() + 16, small.end(), file.ext_finder_info.begin());
            }
            break;
        case mac_file_info_id:
            if (length >= 4) {
                // The word is big-endian, so bytes 0, 0, 0, 1 mean locked.
                file.locked = (load_be32(small, 0) & locked_attribute) != 0;
            }
            break;
        default:
            break; // comments, icons and other systems' entries have no place on HFS
        }
    }
    // The only write to out: after any earlier return the caller's mac_file is unchanged.
    out = std::move(file);
    return {decode_status::decoded, {}, {}};
}

} // namespace

decode_result decode_apple_double(int fd, mac_file &out) {
    return decode(fd, out, apple_double_magic, "AppleDouble");
}

decode_result decode_apple_single(int fd, mac_file &out) {
    return decode(fd, out, apple_single_magic, "AppleSingle");
}

} // namespace fill
