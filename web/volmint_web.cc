// The page's way into the builder: a blank volume as volmint writes it, and a
// dropped folder as volmint-fill writes it, through the same scan (names,
// sidecars, MacBinary, BinHex and AppleSingle decoding, types by extension) over
// the copy of the dropped files that the page puts in the module's in-memory
// file system. The image goes to the page a piece at a time, in image order, so
// that it is never held whole in the module's memory.
//
// Each call returns a report of lines, each a word, a blank and its text:
// "error TEXT" (the volume is not written), "warning TEXT", "rename TEXT", and
// for a plan "size BYTES", "free BYTES", "block BYTES", "files N", "folders N".
#include <emscripten.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "fill/mac_file.h"
#include "fill/mac_names.h"
#include "fill/scan.h"
#include "common/creation_time.h"
#include "os/host_tree.h"
#include "mkvol/mkvol.h"

// The page's handlers of the image's bytes, and of a run of zero bytes.
EM_JS(int, page_take_bytes, (const void *bytes, std::size_t length), {
    return Module.takeImageBytes(HEAPU8.slice(bytes, bytes + length));
});
EM_JS(int, page_take_zeros, (double length), { return Module.takeImageZeros(length); });

namespace {

std::string report;
creation_time created{};

void say(const char *word, const std::string &text) {
    report += word;
    report += ' ';
    report += text;
    report += '\n';
}

void say_number(const char *word, std::uint64_t n) { say(word, std::to_string(n)); }

int append_to_page(void *, const void *bytes, std::size_t length) { return page_take_bytes(bytes, length); }
int skip_to_page(void *, std::uint64_t length) { return page_take_zeros(static_cast<double>(length)); }

const mkvol_sink page_sink{nullptr, append_to_page, skip_to_page, nullptr};

// The volume name as volmint-fill keeps it: Mac OS Roman, at most 27 bytes, a
// colon becoming '/'; a change is reported.
std::string volume_name_of(const char *typed) {
    const fill::mac_name name = fill::mac_volume_name(typed);
    if (name.changes != 0) {
        say("rename", rename_line(std::string("the volume \"") + typed + "\"", name.mac, name.changes,
                                  fill::max_volume_name, false));
    }
    return name.mac;
}

// A size typed with volmint's syntax, or 0 for an empty text (computed); false
// with an error reported when it is not a size the builder takes.
bool size_of(const char *text, std::uint32_t &nsectors) {
    nsectors = 0;
    if (*text == '\0') {
        return true;
    }
    const int status = mkvol_parse_size_up_to(text, MKVOL_MAX_TREE_SECTORS, &nsectors);
    if (status != MKVOL_OK) {
        say("error", std::string("size \"") + text + "\": " + mkvol_strerror(status));
        return false;
    }
    return true;
}

// ---- The dropped folder ----

scanned_tree scanned;
std::string scanned_volume_name;
std::uint32_t scanned_nsectors = 0;

// One host file open at a time, as in volmint-fill: the one whose bytes the
// builder asks for, opened again relative to its folders, with a BinHex decoder on
// it when its forks are encoded.
struct fork_reader {
    folder_chain folders;
    int fd = -1;
    std::size_t entry = 0;
    bool sidecar = false;
    std::optional<fill::binhex_reader> binhex;
};
fork_reader reader;

void close_reader() {
    reader.binhex.reset();
    if (reader.fd != -1) {
        close_opened(reader.fd);
        reader.fd = -1;
    }
    close_chain(reader.folders);
}

long read_fork(void *, std::size_t entry, int fork, std::uint32_t offset, void *buffer, std::size_t length) {
    const fork_source &source = scanned.sources[entry];
    const bool rsrc = fork == MKVOL_RESOURCE_FORK;
    const bool sidecar = rsrc && source.rsrc.folder != no_folder;
    if (reader.fd == -1 || entry != reader.entry || sidecar != reader.sidecar) {
        reader.binhex.reset();
        if (reader.fd != -1) {
            close_opened(reader.fd);
        }
        bool changed = false;
        reader.fd = open_scanned_file(scanned, reader.folders, sidecar ? source.rsrc : source.file, false, changed);
        if (reader.fd == -1) {
            return -1;
        }
        reader.entry = entry;
        reader.sidecar = sidecar;
        if (source.binhex) {
            reader.binhex.emplace(reader.fd, *source.binhex);
        }
    }
    auto *to = static_cast<std::uint8_t *>(buffer);
    if (reader.binhex) {
        return reader.binhex->read(fork, offset, std::span(to, length));
    }
    const std::uint64_t at = (rsrc ? source.rsrc_offset : source.data_offset) + offset;
    return fill::read_at(reader.fd, at, std::span(to, length)) ? static_cast<long>(length) : -1;
}

mkvol_tree tree_of_scan() {
    mkvol_tree tree{scanned_volume_name.c_str(), hfs_date(created, created.when), scanned.entries.data(),
                    scanned.entries.size(), nullptr, read_fork, {}, {}};
    std::copy(scanned.root_finder_info.begin(), scanned.root_finder_info.end(), tree.root_finder_info);
    std::copy(scanned.root_ext_finder_info.begin(), scanned.root_ext_finder_info.end(), tree.root_ext_finder_info);
    return tree;
}

std::string path_of(std::size_t entry) { return entry == MKVOL_ROOT ? "the top folder" : scanned.paths[entry]; }

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char *web_version() { return MKVOL_VERSION_STRING; }

// Fixes the date of the images as SOURCE_DATE_EPOCH does for the commands
// (seconds since 1970 UTC; dates then in UTC, none later), or with an empty text
// dates them now in the page's time zone. False when the text is not such a number.
EMSCRIPTEN_KEEPALIVE int web_set_date(const char *source_date_epoch) {
    std::string error;
    return read_creation_time(*source_date_epoch == '\0' ? nullptr : source_date_epoch, std::time(nullptr),
                              &created, &error)
               ? 1
               : 0;
}

// Writes a blank volume as volmint does. Returns the report.
EMSCRIPTEN_KEEPALIVE const char *web_blank(const char *typed_name, const char *size_text) {
    report.clear();
    const std::string name = volume_name_of(typed_name);
    std::uint32_t nsectors = 0;
    if (!size_of(size_text, nsectors)) {
        return report.c_str();
    }
    if (nsectors == 0) {
        say("error", "a blank volume needs a size");
        return report.c_str();
    }
    const int status = mkvol_build(name.c_str(), nsectors, hfs_date(created, created.when), 0, &page_sink);
    if (status != MKVOL_OK) {
        say("error", mkvol_strerror(status));
    } else {
        say_number("size", std::uint64_t{nsectors} * MKVOL_SECTOR_SIZE);
    }
    return report.c_str();
}

// Scans the folder at path (the page's copy of the dropped files) and plans its
// volume as volmint-fill does; a size text that is empty lets the library choose.
// Returns the report: the plan, or why the volume cannot be written.
EMSCRIPTEN_KEEPALIVE const char *web_plan(const char *path, const char *typed_name, const char *size_text) {
    report.clear();
    scanned = scan_folder(path, created);
    scanned_volume_name = volume_name_of(typed_name);
    for (const std::string &line : scanned.renames) {
        say("rename", line);
    }
    for (const std::string &line : scanned.warnings) {
        say("warning", line);
    }
    for (const scan_error &e : scanned.errors) {
        say("error", e.message);
    }
    if (!size_of(size_text, scanned_nsectors) || !scanned.errors.empty()) {
        return report.c_str();
    }
    const mkvol_tree tree = tree_of_scan();
    mkvol_tree_layout layout{};
    std::size_t offender = MKVOL_ROOT;
    if (const int status = mkvol_plan_tree(&tree, scanned_nsectors, &layout, &offender); status != MKVOL_OK) {
        say("error", status == MKVOL_BAD_ENTRY_NAME || status == MKVOL_DUPLICATE_NAME || status == MKVOL_DIRECTORY_FULL
                         ? "\"" + path_of(offender) + "\": " + mkvol_strerror(status)
                         : std::string(mkvol_strerror(status)));
        return report.c_str();
    }
    scanned_nsectors = layout.nsectors;
    say_number("size", std::uint64_t{layout.nsectors} * MKVOL_SECTOR_SIZE);
    say_number("free", layout.free_bytes);
    say_number("block", layout.alblock_size);
    say_number("files", layout.nfiles - 1);
    say_number("folders", layout.nfolders);
    say_number("contents", scanned.nbytes);
    return report.c_str();
}

// Writes the volume web_plan planned last. Returns the report.
EMSCRIPTEN_KEEPALIVE const char *web_build() {
    report.clear();
    const mkvol_tree tree = tree_of_scan();
    std::size_t offender = MKVOL_ROOT;
    const int status = mkvol_build_tree(&tree, scanned_nsectors, 0, &page_sink, &offender);
    close_reader();
    if (status != MKVOL_OK) {
        say("error", status == MKVOL_READ_ERROR || status == MKVOL_SOURCE_CHANGED
                         ? "\"" + path_of(offender) + "\": " + mkvol_strerror(status)
                         : std::string(mkvol_strerror(status)));
    }
    return report.c_str();
}

} // extern "C"
