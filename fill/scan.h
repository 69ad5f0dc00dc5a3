// The scan: walks a host folder once into the table of entries the builder takes
// (mkvol_entry), with the host path of each and where each file's forks lie.
// Everything that can be wrong with the input is found here, before anything is
// created, and reported with the host path: an unreadable file or folder, a file
// in a Macintosh format that is damaged, a file too large for HFS, and (with
// strict) a name that the volume cannot hold as it stands.
//
// The Macintosh information of a regular file comes from the first of these that
// the scan finds:
//   1. an AppleDouble sidecar: "._NAME" beside it (macOS), ".AppleDouble/NAME"
//      (netatalk) or "NAME.rsrc" (unar); the sidecar is consumed, and a sidecar
//      without its file gives a file whose data fork is empty (a folder takes
//      its Finder information from "._NAME" or ".AppleDouble/.Parent");
//   2. the file itself in MacBinary I, II or III, 3. in BinHex 4.0, 4. in
//      AppleSingle: it becomes the file it holds, under the name it holds;
//   5. otherwise nothing but the type and creator of its extension.
// Where a source gives no type and creator, the extension's apply. ".DS_Store"
// files are never copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "fill/mac_file.h"
#include "frontend/creation_time.h"
#include "mkvol/mkvol.h"

// What went wrong, as the exit status will tell it.
enum class scan_fault {
    unreadable,   // the folder, a file or a subfolder cannot be read
    unstorable,   // a file the volume cannot hold, or (strict) a name it cannot keep
    damaged,      // a file in a Macintosh format that is damaged (a bad CRC, truncated)
};

struct scan_error {
    scan_fault fault;
    std::string message; // one line, no line end, naming the host path
};

struct scan_options {
    bool plain = false;  // copy every file as it is: no sidecar, no format decoded
    bool strict = false; // a name that must change is an error, not a rename
    bool follow = false;
};

// Where a file's forks lie on the host. The data fork is in the entry's own host
// file (paths); the resource fork too, unless a sidecar holds it. BinHex forks
// exist only encoded: binhex_reader delivers them.
struct fork_source {
    std::uint64_t data_offset = 0;
    std::uint64_t rsrc_offset = 0;
    std::string rsrc_path;            // the sidecar holding the resource fork, or empty
    std::uint64_t file_size = 0;      // the sizes of the two host files when scanned:
    std::uint64_t rsrc_file_size = 0; // any other size later means a file changed
    std::optional<fill::binhex_layout> binhex;
};

struct scanned_tree {
    // Folders before their contents (each entry's parent is an earlier folder),
    // each folder's contents in the byte order of their host names.
    std::vector<mkvol_entry> entries;
    std::vector<std::string> paths;    // the host path of each entry
    std::vector<fork_source> sources;  // where each file's forks lie
    std::uint64_t nbytes = 0;          // both forks' lengths, summed over the files
    std::vector<std::string> warnings; // one line each: what was skipped, and why
    std::vector<std::string> renames;  // one line each: a host path and its new name
    std::vector<scan_error> errors;    // empty when the tree can be written
};

// Scans the folder at path (a symbolic link to a folder is followed here, and only
// here). Regular files become files, folders become folders; symbolic links,
// devices, FIFOs and sockets are skipped with a warning. Names go through
// mac_folder_names (fill/mac_names.h), a file's name in the root never taking the
// Desktop file's; each name that changes is in renames, or with options.strict in
// errors. Dates the source does not give are those of host_date. Every problem
// found is in errors; the scan goes on past each, so all of them are reported at
// once.
scanned_tree scan_folder(const std::string &path, const creation_time &dates, const scan_options &options = {});

// An entry's creation and modification date: the host file's modification time,
// as hfs_date dates it (no later than SOURCE_DATE_EPOCH when that is set).
std::uint32_t host_date(const creation_time &dates, const struct stat &file);

// The line that reports a name changed: what had the name (a quoted host path,
// or "the volume \"NAME\""), the new name (Mac OS Roman, shown in UTF-8) and why,
// from mac_name's changes; limit is 31 for a file, 27 for a volume. With strict,
// worded as the error that -strict makes of it. Without a line end.
std::string rename_line(const std::string &what, const std::string &mac, unsigned changes, std::size_t limit,
                        bool strict);
