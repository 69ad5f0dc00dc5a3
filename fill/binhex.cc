#include "fill/binhex.h"

#include "mkvol/mkvol.h"

#include <algorithm>
#include <string_view>
#include <unistd.h>

namespace fill {
namespace {

// The 64 characters, in the order of their 6-bit values.
constexpr std::string_view alphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
constexpr std::uint8_t run_marker = 0x90;

// The decoded header after the name: version, type, creator, flags, the two
// fork lengths, the CRC.
constexpr std::size_t max_name_length = 63;
constexpr std::size_t header_tail = 1 + 4 + 4 + 2 + 4 + 4;
constexpr std::size_t type_offset = 1;
constexpr std::size_t flags_offset = 9;
constexpr std::size_t data_length_offset = 11;
constexpr std::size_t rsrc_length_offset = 15;
constexpr std::size_t crc_length = 2;
constexpr std::uint32_t max_fork_length = 0x7fffffff;

constexpr int sextet_end = -1;
constexpr int sextet_error = -2;

constexpr std::array<std::int8_t, 256> make_values() {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}
constexpr std::array<std::int8_t, 256> sextet_values = make_values();

// The offset just after the opening colon that follows the start line, or empty.
std::optional<std::uint64_t> find_text(int fd, std::uint64_t size, bool named_hqx) {
    const std::uint64_t limit = named_hqx ? size : std::min(size, binhex_search_limit);
    std::array<std::uint8_t, 4096> chunk{};
    bool found_line = false;
    std::size_t matched = 0; // bytes of binhex_start_line matched so far, across chunks
    for (std::uint64_t at = 0; at < limit;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - at));
        if (!read_at(fd, at, std::span(chunk).first(n))) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(chunk[i]);
            if (found_line) {
                if (c == ':') {
                    return at + i + 1;
                }
            } else if (c == binhex_start_line[matched]) {
                found_line = ++matched == binhex_start_line.size();
            } else {
                matched = c == binhex_start_line[0] ? 1 : 0;
            }
        }
        at += n;
    }
    return std::nullopt;
}

// What may follow a block's closing colon: white space, and the padding that
// transfers in blocks of 128 bytes leave (zero bytes, or Ctrl-Z, the end-of-file
// mark of CP/M and MS-DOS). It holds no text.
constexpr std::string_view harmless_after_block{" \t\r\n\f\v\0\x1A", 8};

// What follows the closing colon of the block whose text starts at text: nothing
// but harmless_after_block (an empty phrase), or why the file is more than that
// one block; empty too when there is no closing colon (the decoding then finds
// the text cut short). Any text before the start line is a mail's or a digest's,
// and allowed; after the block it is more than BinHex can give back.
std::optional<std::string> after_block(int fd, std::uint64_t size, std::uint64_t text) {
    std::array<std::uint8_t, 4096> chunk{};
    bool closed = false;
    bool more = false;
    std::size_t matched = 0; // bytes of binhex_start_line matched so far, after the block
    for (std::uint64_t at = text; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
        if (!read_at(fd, at, std::span(chunk).first(n))) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(chunk[i]);
            if (!closed) {
                closed = c == ':';
                continue;
            }
            more = more || harmless_after_block.find(c) == std::string_view::npos;
            if (c == binhex_start_line[matched]) {
                if (++matched == binhex_start_line.size()) {
                    return "it holds more than one BinHex file";
                }
            } else {
                matched = c == binhex_start_line[0] ? 1 : 0;
            }
        }
        at += n;
    }
    return more ? "text follows its BinHex file" : "";
}

// Decodes n bytes into out (when not empty) and feeds them to crc; false when the
// text ends first.
bool take(binhex_reader &r, std::span<std::uint8_t> out, std::uint64_t n, std::uint16_t &crc) {
    std::array<std::uint8_t, 4096> chunk{};
    for (std::uint64_t done = 0; done < n;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), n - done));
        for (std::size_t i = 0; i < count; ++i) {
            const int byte = r.next_byte();
            if (byte < 0) {
                return false;
            }
            chunk[i] = static_cast<std::uint8_t>(byte);
        }
        crc = crc16_xmodem(std::span(chunk).first(count), crc);
        if (done < out.size()) {
            std::copy_n(chunk.begin(), std::min<std::uint64_t>(count, out.size() - done), out.begin() + static_cast<std::ptrdiff_t>(done));
        }
        done += count;
    }
    return true;
}

// Reads a part's CRC and compares it with crc; the message names part.
decode_result check_crc(binhex_reader &r, std::uint16_t crc, std::string_view part) {
    std::array<std::uint8_t, crc_length> stored{};
    std::uint16_t ignored = 0;
    if (!take(r, stored, stored.size(), ignored)) {
        return {};
    }
    if (load_be16(stored, 0) != crc) {
        return {decode_status::damaged, "BinHex " + std::string(part) + " CRC does not match", {}};
    }
    return {decode_status::decoded, {}, {}};
}

decode_result ended_in(const binhex_reader &r, std::string_view part) {
    if (!r.error().empty()) {
        return {decode_status::damaged, r.error(), {}};
    }
    return {decode_status::damaged, "truncated BinHex file: the text ends in the " + std::string(part), {}};
}

// Decodes the header (its name's length, then the name and the fields after it)
// and checks its CRC.
decode_result decode_header(binhex_reader &r, std::uint8_t &name_length,
                            std::array<std::uint8_t, max_name_length + header_tail> &header) {
    std::uint16_t crc = 0;
    std::array<std::uint8_t, 1> length{};
    if (!take(r, length, 1, crc)) {
        return ended_in(r, "header");
    }
    name_length = length[0];
    if (name_length < 1 || name_length > max_name_length) {
        return {decode_status::damaged, "BinHex header has a name of " + std::to_string(name_length) + " bytes", {}};
    }
    if (!take(r, header, name_length + header_tail, crc)) {
        return ended_in(r, "header");
    }
    const decode_result checked = check_crc(r, crc, "header");
    return checked.status == decode_status::not_this_format ? ended_in(r, "header") : checked;
}

} // namespace

binhex_reader::binhex_reader(int fd, const binhex_layout &layout) : fd_(fd), layout_(layout) { restart(); }

void binhex_reader::restart() {
    text_pos_ = layout_.text_offset;
    text_used_ = 0;
    text_len_ = 0;
    text_ended_ = false;
    bits_ = 0;
    nbits_ = 0;
    last_ = 0;
    repeat_ = 0;
    position_ = 0;
    error_.clear();
}

int binhex_reader::next_sextet() {
    for (;;) {
        if (text_used_ == text_len_) {
            if (text_ended_) {
                return sextet_end;
            }
            text_pos_ += text_len_;
            const ssize_t n = ::pread(fd_, text_.data(), text_.size(), static_cast<off_t>(text_pos_));
            if (n < 0) {
                error_ = "cannot read the BinHex file";
                return sextet_error;
            }
            text_len_ = static_cast<std::size_t>(n);
            text_used_ = 0;
            text_ended_ = n == 0;
            continue;
        }
        const std::uint8_t c = text_[text_used_++];
        if (c == ':') {
            text_ended_ = true;
            text_len_ = text_used_;
            return sextet_end;
        }
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
            continue;
        }
        if (sextet_values[c] < 0) {
            error_ = "BinHex text has an invalid character (byte " + std::to_string(c) + ") at offset " +
                     std::to_string(text_pos_ + text_used_ - 1);
            return sextet_error;
        }
        return sextet_values[c];
    }
}

int binhex_reader::next_raw_byte() {
    while (nbits_ < 8) {
        const int sextet = next_sextet();
        if (sextet < 0) {
            return -1;
        }
        bits_ = (bits_ << 6 | static_cast<std::uint32_t>(sextet)) & 0xffff;
        nbits_ += 6;
    }
    nbits_ -= 8;
    return static_cast<int>((bits_ >> nbits_) & 0xff);
}

int binhex_reader::next_byte() {
    while (repeat_ == 0) {
        const int raw = next_raw_byte();
        if (raw < 0) {
            return -1;
        }
        if (raw != run_marker) {
            last_ = raw;
            ++position_;
            return raw;
        }
        const int count = next_raw_byte();
        if (count < 0) {
            return -1;
        }
        if (count == 0) { // a literal 0x90
            last_ = run_marker;
            ++position_;
            return run_marker;
        }
        repeat_ = count - 1; // the byte before the marker was the run's first
    }
    --repeat_;
    ++position_;
    return last_;
}

long binhex_reader::read(int fork, std::uint32_t offset, std::span<std::uint8_t> buffer) {
    const bool data = fork == MKVOL_DATA_FORK;
    const std::uint32_t fork_length = data ? layout_.data_length : layout_.rsrc_length;
    if (offset >= fork_length) {
        return 0;
    }
    const std::uint64_t fork_start =
        std::uint64_t{layout_.header_length} + (data ? 0 : layout_.data_length + crc_length);
    const std::uint64_t target = fork_start + offset;
    if (target < position_) {
        restart();
    }
    while (position_ < target) {
        if (next_byte() < 0) {
            break;
        }
    }
    const std::size_t wanted = std::min<std::size_t>(buffer.size(), fork_length - offset);
    std::size_t given = 0;
    while (position_ == target + given && given < wanted) {
        const int byte = next_byte();
        if (byte < 0) {
            break;
        }
        buffer[given++] = static_cast<std::uint8_t>(byte);
    }
    if (given < wanted) {
        if (error_.empty()) {
            error_ = "the BinHex text ends early";
        }
        return -1;
    }
    return static_cast<long>(given);
}

decode_result scan_binhex(int fd, bool named_hqx, mac_file &out, binhex_layout &layout) {
    const std::optional<std::uint64_t> size = file_size(fd);
    if (!size) {
        return {};
    }
    const std::optional<std::uint64_t> text = find_text(fd, *size, named_hqx);
    if (!text) {
        if (named_hqx) {
            return {decode_status::damaged, "no BinHex start line \"(This file must be converted with BinHex 4.0)\"", {}};
        }
        return {};
    }
    binhex_layout found;
    found.text_offset = *text;
    binhex_reader r(fd, found);

    std::array<std::uint8_t, 1> name_length{};
    std::array<std::uint8_t, max_name_length + header_tail> header{};
    if (decode_result checked = decode_header(r, name_length[0], header); checked.status != decode_status::decoded) {
        // Only a header that checks proves a file of another name to be BinHex:
        // a text may quote the start line.
        return named_hqx ? checked : decode_result{};
    }
    // Only a file that is one BinHex block becomes the file it holds: a saved
    // mail or digest with its text, signature or other attachments around it
    // would lose them.
    const std::optional<std::string> extra = after_block(fd, *size, found.text_offset);
    if (!extra) {
        return {decode_status::damaged, "cannot read the BinHex file", {}};
    }
    if (!extra->empty()) {
        return {decode_status::not_this_format, {}, *extra};
    }
    const std::span<const std::uint8_t> tail = std::span(header).subspan(name_length[0]);
    found.header_length = static_cast<std::uint32_t>(1 + name_length[0] + header_tail + crc_length);
    found.data_length = load_be32(tail, data_length_offset);
    found.rsrc_length = load_be32(tail, rsrc_length_offset);
    if (found.data_length > max_fork_length || found.rsrc_length > max_fork_length) {
        return {decode_status::damaged, "BinHex fork of 2 GiB or larger, more than HFS holds", {}};
    }
    for (const bool data : {true, false}) {
        const std::string_view part = data ? "data fork" : "resource fork";
        std::uint16_t crc = 0;
        if (!take(r, {}, data ? found.data_length : found.rsrc_length, crc)) {
            return ended_in(r, part);
        }
        if (const decode_result checked = check_crc(r, crc, part); checked.status != decode_status::decoded) {
            return checked.status == decode_status::damaged ? checked : ended_in(r, part);
        }
    }

    mac_file file;
    file.name.assign(header.begin(), header.begin() + name_length[0]);
    std::array<std::uint8_t, 16> finfo{};
    std::copy(tail.begin() + type_offset, tail.begin() + flags_offset + 2, finfo.begin());
    set_finder_info(file, finfo);
    file.has_data_fork = true;
    file.data.length = found.data_length;
    file.rsrc.length = found.rsrc_length;
    out = std::move(file);
    layout = found;
    return {decode_status::decoded, {}, {}};
}

} // namespace fill
