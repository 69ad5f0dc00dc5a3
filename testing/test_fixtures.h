// Fixtures for the host-format decoders' tests, made by tools that are not ours:
// a file with both forks, a type, a creator and Finder flags is put on an HFS
// volume by hfsutils, then taken back as MacBinary II (hcopy -m) and BinHex
// (hcopy -b); unar unpacks both into a data file and an AppleDouble sidecar
// NAME.rsrc; macutils turns the BinHex into MacBinary I (hexbin) and the
// MacBinary into its own BinHex (binhex).
#pragma once

#include "fill/mac_file.h"
#include "testing/test_support.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fill_test {

// The file as it was given to hfsutils.
struct known_file {
    std::string name = "Demo App";
    std::string type = "APPL";
    std::string creator = "Wxyz";
    std::uint16_t flags = 0x2100;  // has bundle, has been inited
    std::uint32_t create_date = 0xE747F4C8;
    std::uint32_t modify_date = 0xE747F500;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> rsrc;
};

// The known file: forks with runs, 0x90 bytes and odd lengths, which exercise
// BinHex's run-length code and MacBinary's padding.
known_file demo_file();

struct fixtures {
    std::filesystem::path hcopy_bin;  // hfsutils' MacBinary II
    std::filesystem::path hcopy_hqx;  // hfsutils' BinHex
    std::filesystem::path hcopy_data; // hfsutils' data fork alone (hcopy -r)
    std::filesystem::path unar_hqx_dir; // unar of hcopy_hqx: "Demo App", "Demo App.rsrc"
    std::filesystem::path unar_bin_dir; // unar of hcopy_bin: the same
    std::filesystem::path hexbin_bin; // macutils' hexbin of hcopy_hqx: MacBinary I, with
                                      // "has been inited" set again
    std::filesystem::path binhex_hqx; // macutils' binhex of hexbin_bin
    std::string hls;                  // hls -l of the volume
};

// Makes the fixtures in dir. Returns an empty string, or why they cannot be made
// (a tool missing), for the test to skip with.
std::string make_fixtures(const std::filesystem::path &dir, fixtures &out);

// The bytes of fork extent within the file at path.
std::vector<std::uint8_t> fork_bytes(const std::filesystem::path &path, const fill::fork_extent &extent);

// An open file descriptor, closed when it goes.
class open_file {
public:
    explicit open_file(const std::filesystem::path &path);
    ~open_file();
    open_file(const open_file &) = delete;
    open_file &operator=(const open_file &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Big-endian 32 bits appended to b.
void put32(std::vector<std::uint8_t> &b, std::uint32_t v);
std::vector<std::uint8_t> text(const std::string &s);

// An AppleDouble or AppleSingle file laid out as RFC 1740 describes: magic,
// version, a 16-byte filler, the entry count, the descriptors (ID, offset,
// length), then each entry's bytes in the order given.
std::vector<std::uint8_t> apple_file(std::uint32_t magic, std::uint32_t version, const std::string &filler,
                                     const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> &entries);

// The "._NAME" macOS leaves beside a download it copies to FAT, SMB, zip or tar,
// in its own layout: AppleDouble 2, "Mac OS X" filler, a Finder information entry
// whose 32 bytes are zero followed by the extended attributes (only the
// quarantine flag), and an empty resource fork. It carries nothing for HFS.
std::vector<std::uint8_t> quarantine_sidecar();

// A 64 KiB firmware image whose first 128 bytes are zeros but for a title at
// bytes 1 and 2 on, so that they pass MacBinary I's header checks; with
// claims_version_2, byte 122 is 0x81, as a MacBinary II header's would be.
std::vector<std::uint8_t> firmware_image(bool claims_version_2);

// The Finder flags word of a decoded file.
std::uint16_t finder_flags(const fill::mac_file &file);
std::string type_of(const fill::mac_file &file);
std::string creator_of(const fill::mac_file &file);

} // namespace fill_test
