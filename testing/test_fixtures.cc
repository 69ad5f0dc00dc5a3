/*
 * Builds the inputs and expected values for the decoders' tests. make_fixtures takes one in-memory
 * file, wraps it with macbinary_of, and runs outside tools over it in a single directory, where
 * later steps read what earlier ones left; the caller gets paths to the results. Other functions
 * compose sidecar and firmware images byte by byte with no tool. Small readers pull forks, flags,
 * type and creator back out for comparison.
 */
#include "testing/test_fixtures.h"

#include "mkvol/host_file.h"

#include <algorithm>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fill_test {
namespace {

bool have(const std::string &tool) {
    return run_program({"sh", "-c", "command -v " + tool}).status == 0;
}

// Pads the whole buffer rather than the fork, so out must already end on a 128-byte boundary, as
// it does after the header. For demo_file, 128 + 2328 data bytes grow to 2560, and 5000 resource
// bytes more to 7680. An empty fork adds nothing.
void append_padded(std::vector<std::uint8_t> &out, const std::vector<std::uint8_t> &fork) {
    out.insert(out.end(), fork.begin(), fork.end());
    out.resize((out.size() + 127) / 128 * 128);
}

// Overwrites bytes in place, highest first, so b must already reach at + bytes.
void put_be(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
    }
}

// The MacBinary II file handed to hfsutils, from the published header layout;
// hfsutils refuses it unless the CRC is right.
std::vector<std::uint8_t> macbinary_of(const known_file &f) {
    std::vector<std::uint8_t> b(128);
    b[1] = static_cast<std::uint8_t>(f.name.size());
    std::copy(f.name.begin(), f.name.end(), b.begin() + 2);
    std::copy(f.type.begin(), f.type.end(), b.begin() + 65);
    std::copy(f.creator.begin(), f.creator.end(), b.begin() + 69);
    b[73] = static_cast<std::uint8_t>(f.flags >> 8);
    put_be(b, 83, static_cast<std::uint32_t>(f.data.size()), 4);
    put_be(b, 87, static_cast<std::uint32_t>(f.rsrc.size()), 4);
    put_be(b, 91, f.create_date, 4);
    put_be(b, 95, f.modify_date, 4);
    b[101] = static_cast<std::uint8_t>(f.flags);
    b[122] = 129;
    b[123] = 129;
    // The CRC covers bytes 0 to 123, so the header fields have to be in place before it is taken.
    put_be(b, 124, mkvol::crc16_xmodem(std::span(b).first(124)), 2);
    append_padded(b, f.data);
    append_padded(b, f.rsrc);
    return b;
}

} // namespace

known_file demo_file() {
    known_file f;
    const std::string text = "data fork of the demo\r";
    f.data.assign(text.begin(), text.end());
    f.data.insert(f.data.end(), 300, 'A');                        // a long run
    f.data.insert(f.data.end(), {0x90, 0x90, 0x90, 0x00, 0x90, 7}); // the run marker itself
    std::uint32_t x = 12345;
    for (int i = 0; i < 2000; ++i) {
        x = x * 1103515245 + 12345;
        f.data.push_back(static_cast<std::uint8_t>(x >> 16));
    }
    for (int i = 0; i < 5000; ++i) {
        x = x * 1103515245 + 12345;
        // Forty bytes of 0x90 open each stretch of 700, eight times in 5000 bytes; x advances
        // under them too.
        f.rsrc.push_back(static_cast<std::uint8_t>(i % 700 < 40 ? 0x90 : x >> 16));
    }
    return f;
}

std::string make_fixtures(const fs::path &dir, fixtures &out) {
    for (const char *tool : {"hformat", "hcopy", "unar", "hexbin", "binhex"}) {
        if (!have(tool)) {
            return std::string("needs ") + tool + " (packages hfsutils, unar, macutils)";
        }
    }
    const known_file f = demo_file();
    write_file(dir / "in.bin", macbinary_of(f));
    write_file(dir / "volume.img", std::vector<std::uint8_t>(std::size_t{800} * 1024));
    run_options in_dir;
    in_dir.cwd = dir;
    // hfsutils remembers the current volume in a file under HOME. Keeping that in dir lets the
    // hcopy steps find the volume hformat made and leaves the user's own state alone.
    in_dir.env = {"HOME=" + dir.string()};
    const std::string mac_path = ":" + f.name;
    // The order matters: the file must be on the volume before it is copied back, unar and hexbin
    // read hcopy's output, and binhex reads hexbin.bin, which the loop below writes from hexbin's
    // standard output.
    const std::vector<std::vector<std::string>> steps = {
        {"hformat", "-l", "Fixtures", "volume.img"},
        {"hcopy", "-m", "in.bin", mac_path},
        {"hcopy", "-m", mac_path, "hcopy.bin"},
        {"hcopy", "-b", mac_path, "hcopy.hqx"},
        {"hcopy", "-r", mac_path, "hcopy.data"},
        {"hls", "-l"},
        {"humount"},
        {"unar", "-q", "-o", "unar-hqx", "hcopy.hqx"},
        {"unar", "-q", "-o", "unar-bin", "hcopy.bin"},
        {"hexbin", "-s", "hcopy.hqx"},
        {"binhex", "hexbin.bin"},
    };
    for (const std::vector<std::string> &step : steps) {
        const run_result r = run_program(step, in_dir);
        if (r.status != 0) {
            return step[0] + " failed: " + r.err;
        }
        if (step[0] == "hls") {
            out.hls = r.out;
        } else if (step[0] == "binhex") {
            write_file(dir / "binhex.hqx", {r.out.begin(), r.out.end()});
        } else if (step[0] == "hexbin") {
            // hfsutils and hexbin clear "has been inited" themselves; it is set
            // again here (MacBinary I has no CRC to update), and macutils' binhex
            // keeps it, so that the decoders are seen to clear it.
            std::vector<std::uint8_t> bin(r.out.begin(), r.out.end());
            bin.at(73) = static_cast<std::uint8_t>(f.flags >> 8);
            write_file(dir / "hexbin.bin", bin);
        }
    }
    // The paths are filled in only when every step has succeeded; after a failure out can have
    // gained the hls text alone.
    out.hcopy_bin = dir / "hcopy.bin";
    out.hcopy_hqx = dir / "hcopy.hqx";
    out.hcopy_data = dir / "hcopy.data";
    out.unar_hqx_dir = dir / "unar-hqx";
    out.unar_bin_dir = dir / "unar-bin";
    out.hexbin_bin = dir / "hexbin.bin";
    out.binhex_hqx = dir / "binhex.hqx";
    return {};
}

void put32(std::vector<std::uint8_t> &b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

std::vector<std::uint8_t> text(const std::string &s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> apple_file(std::uint32_t magic, std::uint32_t version, const std::string &filler,
                                     const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> &entries) {
    std::vector<std::uint8_t> b;
    put32(b, magic);
    put32(b, version);
    std::vector<std::uint8_t> f = text(filler);
    f.resize(16);
    b.insert(b.end(), f.begin(), f.end());
    b.push_back(0);
    b.push_back(static_cast<std::uint8_t>(entries.size()));
    // The contents start after the 26-byte header and 12 bytes per descriptor. With
    // quarantine_sidecar's two entries that is 50: the first, 84 bytes long, sits there, and the
    // empty second gets offset 134, the end of the file.
    auto offset = static_cast<std::uint32_t>(26 + 12 * entries.size());
    for (const auto &[id, content] : entries) {
        put32(b, id);
        put32(b, offset);
        put32(b, static_cast<std::uint32_t>(content.size()));
        offset += static_cast<std::uint32_t>(content.size());
    }
    for (const auto &entry : entries) {
        b.insert(b.end(), entry.second.begin(), entry.second.end());
    }
    return b;
}

// An extent that runs past the end of the file gives an empty vector, as one of length zero does.
std::vector<std::uint8_t> fork_bytes(const fs::path &path, const fill::fork_extent &extent) {
    const std::vector<std::uint8_t> all = read_file(path);
    if (extent.offset + extent.length > all.size()) {
        return {};
    }
    const auto start = all.begin() + static_cast<std::ptrdiff_t>(extent.offset);
    return {start, start + extent.length};
}

// A failed open does not throw: fd() is then negative and the destructor closes nothing. O_CLOEXEC
// keeps the descriptor out of programs the test starts.
open_file::open_file(const fs::path &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
open_file::~open_file() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::uint16_t finder_flags(const fill::mac_file &file) {
    return static_cast<std::uint16_t>(file.finder_info[8] << 8 | file.finder_info[9]);
}
std::string type_of(const fill::mac_file &file) { return {file.finder_info.begin(), file.finder_info.begin() + 4}; }
std::string creator_of(const fill::mac_file &file) {
    return {file.finder_info.begin() + 4, file.finder_info.begin() + 8};
}

std::vector<std::uint8_t> quarantine_sidecar() {
    using namespace std::string_literals;
    std::vector<std::uint8_t> attrs(34, 0);
    // The s suffix keeps the zero bytes, at which a plain C string would end. The literal is split
    // before 0081 because \0 followed directly by those digits would be read as a longer octal
    // escape.
    const std::string rest = "ATTR\0\0\0\0com.apple.quarantine\0"s "0081;5f1e3c2a;Safari;";
    attrs.insert(attrs.end(), rest.begin(), rest.end());
    return apple_file(0x00051607, 0x00020000, "Mac OS X        ", {{9, attrs}, {2, {}}});
}

std::vector<std::uint8_t> firmware_image(bool claims_version_2) {
    std::vector<std::uint8_t> firmware(64 * 1024);
    const std::string title = "BIOS v2";
    firmware[1] = static_cast<std::uint8_t>(title.size());
    std::copy(title.begin(), title.end(), firmware.begin() + 2);
    for (std::size_t i = 128; i < firmware.size(); ++i) {
        firmware[i] = static_cast<std::uint8_t>(i * 7);
    }
    if (claims_version_2) {
        // The same value macbinary_of stores there, but bytes 124 and 125, where its CRC goes,
        // stay zero.
        firmware[122] = 0x81;
    }
    return firmware;
}

} // namespace fill_test
