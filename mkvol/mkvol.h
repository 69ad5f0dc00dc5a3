// mkvol: writes a freshly formatted, empty HFS volume, front to back, through a
// sector sink supplied by the caller (a file, memory, anything that appends).
//
// The volume holds: two zero boot blocks, the master directory block, the volume
// bitmap, an empty extents overflow B-tree, a catalog B-tree with the root
// directory and an invisible Desktop file, the Desktop file's resource fork, the
// free area, the alternate master directory block and a zero last sector.
//
// Module state: the master directory block buffer and zero_fill are static, so
// only one make_volume call may run at a time in a process (no locking is done).
// make_volume allocates no heap memory and keeps nothing between calls.
//
// Link with libmkvol.a (pkg-config: mkvol; CMake: find_package(volmint), target
// volmint::mkvol).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// A sector sink takes write_arg, a buffer it may only read and must not keep, and
// the buffer's length; it returns the number of bytes it accepted. Anything other
// than the length is a failure. Its type is that of the system write(), which is
// the sink the volmint tool itself passes.
using sector_sink = ssize_t (*)(int write_arg, const void *bytes, std::size_t length);

// The image is a whole number of these; every sink call but the first is one.
inline constexpr int mkvol_sector_size = 512;

// Builder statuses.
inline constexpr int mkvol_ok = 0;
inline constexpr int mkvol_io_error = -36; // the Mac OS I/O error value

// When non-zero, the free area is handed to the sink as zero sectors. When 0 and
// the sink is the system write() itself, the free area is skipped instead with one
// lseek(write_arg, ..., SEEK_CUR), leaving a hole that reads as zeros. Initially 0.
extern int zero_fill;

// The state of one make_volume call, handed to each step of the write sequence.
struct mkvol_info {
    sector_sink write_func;
    int write_arg;
    std::uint32_t create_date; // seconds since 1904-01-01 00:00 local time
    const char *volume_name;   // borrowed for the call
    int nsecs_left;            // sectors still to be written
    int nsecs_in_map;          // sectors of the volume bitmap
    int nsecs_in_alblock;      // sectors per allocation block
    int nalblocks_in_tree;     // allocation blocks of each B-tree file
    int nalblocks_in_desktop;  // allocation blocks reserved for the Desktop file
};

// Writes an empty HFS volume of nsecs 512-byte sectors named volume_name (1 to 27
// bytes, no colon, copied unchanged), dated create_date, through write_func.
// Requires nsecs >= 100 (fewer sectors than the regions need end in a failed
// assertion, which prints "mkvol:LINE: failed assertion ..." and aborts).
// The sink is called strictly in image order: once with 1024 bytes (the boot
// blocks), then with 512 bytes per sector; the free area may be skipped by a seek
// (see zero_fill). Progress words go to standard error, then "\nDone.\n".
// Returns mkvol_ok, or mkvol_io_error at the first failed sink call or seek, after
// which the sink is not called again. A volume of more than 262417 sectors, whose
// B-trees would pass 2048 nodes, ends the process with status -8 after a message.
int make_volume(std::uint32_t create_date, const char *volume_name, int nsecs,
                sector_sink write_func, int write_arg);
