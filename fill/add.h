// volmint-fill -add: an existing volume (BASE, read through the library's reader)
// and a scanned host folder merged into one table for the tree builder, and the
// parts of BASE that the builder does not write itself (its boot blocks and the
// Finder's words in drFndrInfo, the blessed System Folder first) laid into the
// new image on its way to the sink. BASE is only read; the new image is written
// and published like every other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fill/scan.h"
#include "mkvol/mkvol.h"

struct added_volume {
    added_volume() = default;
    ~added_volume();
    added_volume(const added_volume &) = delete;
    added_volume &operator=(const added_volume &) = delete;

    int fd = -1;
    mkvol_reader *reader = nullptr;
    std::uint64_t base_size = 0;               // BASE's image, in bytes
    std::array<std::uint8_t, 1024> boot_blocks{};
    std::array<std::uint8_t, 32> finder_info{}; // drFndrInfo, its folder and file IDs renumbered
    std::uint32_t create_date = 0;
    // BASE's root folder: its DInfo and DXInfo (its window), kept unless the folder
    // added gives its own.
    std::array<std::uint8_t, 16> root_finder_info{};
    std::array<std::uint8_t, 16> root_ext_finder_info{};
    // The merged table: BASE's entries (its Desktop file and what is replaced
    // left out), then the folder's new ones; each one's origin.
    std::vector<mkvol_entry> entries;
    std::vector<std::size_t> origin; // an index into BASE's entries, or nbase + a scanned index
    std::size_t nbase = 0;           // BASE's entries
    std::string base_name;           // BASE's path, for messages
    std::string failure;             // what a failed read of BASE's forks met
    // The scanned folder's reader and read function, for the new entries.
    void *scanned_context = nullptr;
    long (*scanned_read)(void *, std::size_t, int, std::uint32_t, void *, std::size_t) = nullptr;
    // While the image is written: the sink wrapped, and where it is.
    mkvol_sink inner{};
    std::uint64_t position = 0;
    std::uint64_t alternate_mdb = 0; // the alternate master directory block's byte
};

// Opens BASE at path and merges the scanned tree into it: a scanned folder that
// BASE's folder holds already (equal under HFS's order) is the same folder, its
// contents merged; any other name that BASE's folder holds is replaced, with its
// contents, only when replace is set, and is otherwise an error naming both.
// Returns an empty string, or the errors (one a line) and sets *status to the
// exit status for them.
std::string add_to_base(const char *path, const scanned_tree &scanned, bool replace, added_volume &added,
                        int *status);

// The read function of the merged table (context: the added_volume).
long read_added(void *context, std::size_t entry, int fork, std::uint32_t offset, void *buffer, std::size_t length);

// A sink that passes everything on to inner, with BASE's boot blocks and the
// renumbered drFndrInfo laid over the builder's in both master directory blocks
// of a volume of nsectors sectors.
mkvol_sink added_sink(added_volume &added, const mkvol_sink &inner, std::uint32_t nsectors);

// The host path or BASE path ("BASE:Folder:File") of an entry of the merged table.
std::string added_path(const added_volume &added, const scanned_tree &scanned, const char *base, std::size_t entry);
