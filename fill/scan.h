// The scan: walks a host folder once into the table of entries the builder takes
// (mkvol_entry), with the host path of each. Everything that can be wrong with the
// input is found here, before anything is created, and reported with the host
// path: an unreadable file or folder, a name that cannot be stored on the volume,
// two names of one folder that HFS takes for the same, a file too large for HFS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "frontend/creation_time.h"
#include "mkvol/mkvol.h"

// What went wrong, as the exit status will tell it.
enum class scan_fault {
    unreadable,   // the folder, a file or a subfolder cannot be read
    unstorable,   // a name or a file that the volume cannot hold
};

struct scan_error {
    scan_fault fault;
    std::string message; // one line, no line end, naming the host path
};

struct scanned_tree {
    // Folders before their contents (each entry's parent is an earlier folder),
    // each folder's contents in the byte order of their host names.
    std::vector<mkvol_entry> entries;
    std::vector<std::string> paths; // the host path of each entry
    std::uint64_t nbytes = 0;       // the data forks' lengths, summed
    std::vector<std::string> warnings; // one line each: what was skipped, and why
    std::vector<scan_error> errors;    // empty when the tree can be written
};

// Scans the folder at path (a symbolic link to a folder is followed here, and only
// here). Regular files become files with a data fork of their size; folders become
// folders; symbolic links, devices, FIFOs and sockets are skipped with a warning.
// Names are converted from UTF-8 to Mac OS Roman, a ':' becoming '/'. Finder
// information is empty and the dates are those of host_date. Every problem found
// is in errors; the scan goes on past each, so all of them are reported at once.
scanned_tree scan_folder(const std::string &path, const creation_time &dates);

// An entry's creation and modification date: the host file's modification time,
// as hfs_date dates it (no later than SOURCE_DATE_EPOCH when that is set).
std::uint32_t host_date(const creation_time &dates, const struct stat &file);

