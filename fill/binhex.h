// BinHex 4.0: text after the line "(This file must be converted with BinHex 4.0)",
// between colons, each character 6 bits, the bytes then run-length encoded (0x90
// marks a run). The decoded stream is a header (name, type, creator, flags, both
// fork lengths) and the data and resource forks, each of the three followed by
// its CRC-16/XMODEM. Its forks exist only encoded, so decoding is two steps: a
// validating pass when the folder is scanned, which keeps only the header's
// facts, and a sequential reader that delivers the fork bytes when they are
// written.
#pragma once

#include "fill/mac_file.h"

#include <array>
#include <string_view>

namespace fill {

// The start line's common part: BinHex 4.0 writes "(This file must be converted
// with BinHex 4.0)", other encoders word its end differently. A file not named
// ".hqx" is BinHex only when it is within the file's first binhex_search_limit bytes.
constexpr std::string_view binhex_start_line = "(This file must be converted";
constexpr std::uint64_t binhex_search_limit = 8192;

// Where a BinHex file's encoded text starts, and the decoded stream's parts.
struct binhex_layout {
    std::uint64_t text_offset = 0;   // the character after the opening colon
    std::uint32_t header_length = 0; // decoded bytes before the data fork
    std::uint32_t data_length = 0;
    std::uint32_t rsrc_length = 0;
};

// Recognises the BinHex file open as fd and checks it whole: the header, both
// forks and all three CRCs. The start line (any text may come before it) is
// looked for in the first 8 KiB, or in the whole file when named_hqx (the host
// name ends in ".hqx"). Only a file that is one BinHex block is decoded: after
// its closing colon only white space may follow, or the zero bytes or Ctrl-Z
// that pad a transfer. Fills out with the name, the
// Finder information (type, creator, flags) and both forks' lengths (no dates:
// the host file's apply), and layout for binhex_reader. not_this_format when
// there is no start line or, unless named_hqx, the header does not decode and
// check (a text may quote the start line); not_this_format with a warning when
// the header checks but text or another BinHex block follows the block (a saved
// mail, a digest), so that the file is copied as it is; otherwise damaged for an
// invalid character, text that ends early, a CRC that does not match, or a read
// error.
decode_result scan_binhex(int fd, bool named_hqx, mac_file &out, binhex_layout &layout);

// Delivers the forks of a BinHex file that scan_binhex accepted, decoding from
// the start as needed: reading forward in order (the data fork, then the
// resource fork) decodes the file once; asking for an earlier offset starts
// again from the beginning. Holds a fixed buffer, whatever the forks' sizes.
class binhex_reader {
public:
    binhex_reader(int fd, const binhex_layout &layout);

    // Fills buffer with its size in bytes of fork (MKVOL_DATA_FORK or
    // MKVOL_RESOURCE_FORK) from offset on and returns how many it gave: fewer at
    // the fork's end, -1 when the file cannot be read or no longer decodes
    // (error() then says why).
    long read(int fork, std::uint32_t offset, std::span<std::uint8_t> buffer);
    const std::string &error() const { return error_; }

    // The decoding itself, which scan_binhex shares: back to the first byte, and
    // the next decoded byte (-1 at the end of the text or on an error).
    void restart();
    int next_byte();

private:
    int next_sextet();
    int next_raw_byte();

    int fd_;
    binhex_layout layout_;
    std::array<std::uint8_t, 4096> text_{};
    std::uint64_t text_pos_ = 0; // file offset of text_[0]
    std::size_t text_used_ = 0;
    std::size_t text_len_ = 0;
    bool text_ended_ = false;
    std::uint32_t bits_ = 0;
    int nbits_ = 0;
    int last_ = 0;          // the byte a run repeats
    int repeat_ = 0;        // copies of last_ still to give
    std::uint64_t position_ = 0; // decoded bytes given so far
    std::string error_;
};

} // namespace fill
