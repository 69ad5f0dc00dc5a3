// BinHex 4.0: text after the line "(This file must be converted with BinHex 4.0)",
// between colons, each character 6 bits, the bytes then run-length encoded (0x90
// marks a run). The decoded stream is a header (name, type, creator, flags, both
// fork lengths) and the data and resource forks, each of the three followed by
// its CRC-16/XMODEM. Its forks exist only encoded, so decoding is two steps: a
// validating pass (mkvol_decode_binhex), which keeps only the header's facts, and
// a sequential reader that delivers the fork bytes when they are wanted.
#include "mkvol/host_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// The decoder's state: where it is in the text and in the decoded stream.
struct mkvol_binhex_reader {
    mkvol::host_source source;
    std::uint64_t text_offset;   // the character after the opening colon
    std::uint32_t header_length; // decoded bytes before the data fork
    std::uint32_t data_length;
    std::uint32_t rsrc_length;
    std::array<std::uint8_t, 4096> text;
    std::uint64_t text_pos; // file offset of text[0]
    std::size_t text_used;
    std::size_t text_len;
    bool text_ended;
    std::uint32_t bits;
    int nbits;
    int last;               // the byte a run repeats
    int repeat;             // copies of last still to give
    std::uint64_t position; // decoded bytes given so far
    char error[160];
};

namespace mkvol {
namespace {

using reader = mkvol_binhex_reader;

constexpr std::string_view binhex_start_line = MKVOL_BINHEX_START_LINE;
constexpr std::uint64_t binhex_search_limit = MKVOL_BINHEX_SEARCH_LIMIT;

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

// The offset just after the opening colon that follows the start line, or 0.
// Reports not found as 0 (the colon follows the start line, never at offset 0).
std::uint64_t find_text(const host_source &source, bool named_hqx) {
    const std::uint64_t size = source.size;
    const std::uint64_t limit = named_hqx ? size : std::min(size, binhex_search_limit);
    std::array<std::uint8_t, 4096> chunk{};
    bool found_line = false;
    std::size_t matched = 0; // bytes of binhex_start_line matched so far, across chunks
    for (std::uint64_t at = 0; at < limit;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - at));
        if (!read_at(source, at, std::span(chunk).first(n))) {
            return 0;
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
    return 0;
}

// What may follow a block's closing colon: white space, and the padding that
// transfers in blocks of 128 bytes leave (zero bytes, or Ctrl-Z, the end-of-file
// mark of CP/M and MS-DOS). It holds no text.
constexpr std::string_view harmless_after_block{" \t\r\n\f\v\0\x1A", 8};

// What follows the closing colon of the block whose text starts at text: nothing
// but harmless_after_block (an empty phrase), or why the file is more than that
// one block; empty too when there is no closing colon (the decoding then finds
// the text cut short); null on a read error. Any text before the start line is a
// mail's or a digest's, and allowed; after the block it is more than BinHex can
// give back.
const char *after_block(const host_source &source, std::uint64_t text) {
    const std::uint64_t size = source.size;
    std::array<std::uint8_t, 4096> chunk{};
    bool closed = false;
    bool more = false;
    std::size_t matched = 0; // bytes of binhex_start_line matched so far, after the block
    for (std::uint64_t at = text; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
        if (!read_at(source, at, std::span(chunk).first(n))) {
            return nullptr;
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

void restart(reader &r) {
    r.text_pos = r.text_offset;
    r.text_used = 0;
    r.text_len = 0;
    r.text_ended = false;
    r.bits = 0;
    r.nbits = 0;
    r.last = 0;
    r.repeat = 0;
    r.position = 0;
    r.error[0] = '\0';
}

void set_error(reader &r, const char *text) {
    std::snprintf(r.error, sizeof r.error, "%s", text);
}

// The next character's 6 bits, sextet_end at the closing colon or the end of
// the file, sextet_error for a read error or an invalid character.
int next_sextet(reader &r) {
    for (;;) {
        if (r.text_used == r.text_len) {
            if (r.text_ended) {
                return sextet_end;
            }
            r.text_pos += r.text_len;
            const long n = r.source.read(r.source.context, r.text_pos, r.text.data(), r.text.size());
            if (n < 0 || static_cast<std::size_t>(n) > r.text.size()) {
                set_error(r, "cannot read the BinHex file");
                return sextet_error;
            }
            r.text_len = static_cast<std::size_t>(n);
            r.text_used = 0;
            r.text_ended = n == 0;
            continue;
        }
        const std::uint8_t c = r.text[r.text_used++];
        if (c == ':') {
            r.text_ended = true;
            r.text_len = r.text_used;
            return sextet_end;
        }
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
            continue;
        }
        if (sextet_values[c] < 0) {
            std::snprintf(r.error, sizeof r.error, "BinHex text has an invalid character (byte %u) at offset %llu",
                          static_cast<unsigned>(c), static_cast<unsigned long long>(r.text_pos + r.text_used - 1));
            return sextet_error;
        }
        return sextet_values[c];
    }
}

int next_raw_byte(reader &r) {
    while (r.nbits < 8) {
        const int sextet = next_sextet(r);
        if (sextet < 0) {
            return -1;
        }
        r.bits = (r.bits << 6 | static_cast<std::uint32_t>(sextet)) & 0xffff;
        r.nbits += 6;
    }
    r.nbits -= 8;
    return static_cast<int>((r.bits >> r.nbits) & 0xff);
}

// The next decoded byte, -1 at the end of the text or on an error.
int next_byte(reader &r) {
    while (r.repeat == 0) {
        const int raw = next_raw_byte(r);
        if (raw < 0) {
            return -1;
        }
        if (raw != run_marker) {
            r.last = raw;
            ++r.position;
            return raw;
        }
        const int count = next_raw_byte(r);
        if (count < 0) {
            return -1;
        }
        if (count == 0) { // a literal 0x90
            r.last = run_marker;
            ++r.position;
            return run_marker;
        }
        r.repeat = count - 1; // the byte before the marker was the run's first
    }
    --r.repeat;
    ++r.position;
    return r.last;
}

// Decodes n bytes into out (when not empty) and feeds them to crc; false when the
// text ends first.
bool take(reader &r, std::span<std::uint8_t> out, std::uint64_t n, std::uint16_t &crc) {
    std::array<std::uint8_t, 4096> chunk{};
    for (std::uint64_t done = 0; done < n;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), n - done));
        for (std::size_t i = 0; i < count; ++i) {
            const int byte = next_byte(r);
            if (byte < 0) {
                return false;
            }
            chunk[i] = static_cast<std::uint8_t>(byte);
        }
        crc = crc16_xmodem(std::span(chunk).first(count), crc);
        if (done < out.size()) {
            std::copy_n(chunk.begin(), std::min<std::uint64_t>(count, out.size() - done),
                        out.begin() + static_cast<std::ptrdiff_t>(done));
        }
        done += count;
    }
    return true;
}

// Why the text ended in part: an error the reader met, or the text cut short.
int ended_in(const reader &r, mkvol_host_file &out, const char *part) {
    if (r.error[0] != '\0') {
        return verdict(out, MKVOL_DAMAGED, "%s", r.error);
    }
    return verdict(out, MKVOL_DAMAGED, "truncated BinHex file: the text ends in the %s", part);
}

// Reads a part's CRC and compares it with crc; the message names part.
int check_crc(reader &r, std::uint16_t crc, mkvol_host_file &out, const char *part) {
    std::array<std::uint8_t, crc_length> stored{};
    std::uint16_t ignored = 0;
    if (!take(r, stored, stored.size(), ignored)) {
        return ended_in(r, out, part);
    }
    if (load_be16(stored, 0) != crc) {
        return verdict(out, MKVOL_DAMAGED, "BinHex %s CRC does not match", part);
    }
    return MKVOL_DECODED;
}

// Decodes the header (its name's length, then the name and the fields after it)
// and checks its CRC.
int decode_header(reader &r, std::uint8_t &name_length, std::array<std::uint8_t, max_name_length + header_tail> &header,
                  mkvol_host_file &out) {
    std::uint16_t crc = 0;
    std::array<std::uint8_t, 1> length{};
    if (!take(r, length, 1, crc)) {
        return ended_in(r, out, "header");
    }
    name_length = length[0];
    if (name_length < 1 || name_length > max_name_length) {
        return verdict(out, MKVOL_DAMAGED, "BinHex header has a name of %u bytes", static_cast<unsigned>(name_length));
    }
    if (!take(r, header, name_length + header_tail, crc)) {
        return ended_in(r, out, "header");
    }
    return check_crc(r, crc, out, "header");
}

int decode_binhex(reader &r, bool named_hqx, mkvol_host_file &out) {
    const std::uint64_t text = find_text(r.source, named_hqx);
    if (text == 0) {
        if (named_hqx) {
            return verdict(out, MKVOL_DAMAGED,
                           "no BinHex start line \"(This file must be converted with BinHex 4.0)\"");
        }
        return MKVOL_NOT_THIS_FORMAT;
    }
    r.text_offset = text;
    restart(r);

    std::uint8_t name_length = 0;
    std::array<std::uint8_t, max_name_length + header_tail> header{};
    if (const int checked = decode_header(r, name_length, header, out); checked != MKVOL_DECODED) {
        // Only a header that checks proves a file of another name to be BinHex:
        // a text may quote the start line.
        return named_hqx ? checked : MKVOL_NOT_THIS_FORMAT;
    }
    // Only a file that is one BinHex block becomes the file it holds: a saved
    // mail or digest with its text, signature or other attachments around it
    // would lose them.
    const char *extra = after_block(r.source, text);
    if (extra == nullptr) {
        return verdict(out, MKVOL_DAMAGED, "cannot read the BinHex file");
    }
    if (*extra != '\0') {
        return verdict(out, MKVOL_NOT_DECODED, "%s", extra);
    }
    const std::span<const std::uint8_t> tail = std::span(header).subspan(name_length);
    r.header_length = static_cast<std::uint32_t>(1 + name_length + header_tail + crc_length);
    r.data_length = load_be32(tail, data_length_offset);
    r.rsrc_length = load_be32(tail, rsrc_length_offset);
    if (r.data_length > max_fork_length || r.rsrc_length > max_fork_length) {
        return verdict(out, MKVOL_DAMAGED, "BinHex fork of 2 GiB or larger, more than HFS holds");
    }
    for (const bool data : {true, false}) {
        const char *part = data ? "data fork" : "resource fork";
        std::uint16_t crc = 0;
        if (!take(r, {}, data ? r.data_length : r.rsrc_length, crc)) {
            return ended_in(r, out, part);
        }
        if (const int checked = check_crc(r, crc, out, part); checked != MKVOL_DECODED) {
            return checked;
        }
    }

    mkvol_host_file file{};
    set_name(file, header.data(), name_length);
    std::array<std::uint8_t, 16> finfo{};
    std::copy(tail.begin() + type_offset, tail.begin() + flags_offset + 2, finfo.begin());
    set_finder_info(file, finfo);
    file.has_data_fork = 1;
    file.data_length = r.data_length;
    file.rsrc_length = r.rsrc_length;
    file.binhex_text_offset = r.text_offset;
    file.binhex_header_length = r.header_length;
    out = file;
    return MKVOL_DECODED;
}

} // namespace
} // namespace mkvol

int mkvol_decode_binhex(mkvol_read_fn read, void *context, uint64_t size, int named_hqx,
                        struct mkvol_host_file *out) {
    if (read == nullptr || out == nullptr) {
        return MKVOL_BAD_ARGUMENT;
    }
    // The validating pass decodes with the reader's machinery; its buffer is
    // too large for some callers' stacks, so it comes from the heap too.
    mkvol_binhex_reader *r = static_cast<mkvol_binhex_reader *>(std::calloc(1, sizeof(mkvol_binhex_reader)));
    if (r == nullptr) {
        return MKVOL_NO_MEMORY;
    }
    r->source = {read, context, size};
    const int status = mkvol::decode_binhex(*r, named_hqx != 0, *out);
    std::free(r);
    return status;
}

struct mkvol_binhex_reader *mkvol_binhex_open(mkvol_read_fn read, void *context,
                                              const struct mkvol_host_file *file) {
    if (read == nullptr || file == nullptr) {
        return nullptr;
    }
    mkvol_binhex_reader *r = static_cast<mkvol_binhex_reader *>(std::calloc(1, sizeof(mkvol_binhex_reader)));
    if (r != nullptr) {
        r->source = {read, context, 0};
        r->text_offset = file->binhex_text_offset;
        r->header_length = file->binhex_header_length;
        r->data_length = file->data_length;
        r->rsrc_length = file->rsrc_length;
        mkvol::restart(*r);
    }
    return r;
}

long mkvol_binhex_read(struct mkvol_binhex_reader *r, int fork, uint32_t offset, void *buffer, size_t length) {
    const bool data = fork == MKVOL_DATA_FORK;
    const std::uint32_t fork_length = data ? r->data_length : r->rsrc_length;
    if (offset >= fork_length) {
        return 0;
    }
    const std::uint64_t fork_start =
        std::uint64_t{r->header_length} + (data ? 0 : r->data_length + mkvol::crc_length);
    const std::uint64_t target = fork_start + offset;
    if (target < r->position) {
        mkvol::restart(*r);
    }
    while (r->position < target) {
        if (mkvol::next_byte(*r) < 0) {
            break;
        }
    }
    auto *to = static_cast<std::uint8_t *>(buffer);
    const std::size_t wanted = std::min<std::size_t>(length, fork_length - offset);
    std::size_t given = 0;
    while (r->position == target + given && given < wanted) {
        const int byte = mkvol::next_byte(*r);
        if (byte < 0) {
            break;
        }
        to[given++] = static_cast<std::uint8_t>(byte);
    }
    if (given < wanted) {
        if (r->error[0] == '\0') {
            mkvol::set_error(*r, "the BinHex text ends early");
        }
        return -1;
    }
    return static_cast<long>(given);
}

const char *mkvol_binhex_error(const struct mkvol_binhex_reader *reader) { return reader->error; }

void mkvol_binhex_close(struct mkvol_binhex_reader *reader) { std::free(reader); }
