// The builder's sink for an image file on a descriptor, shared by volmint and
// volmint-fill: appended bytes are gathered and written in as few system calls as
// possible, and the sectors a volume leaves unused are skipped as holes or, with
// zeros, written from one small block of zeros.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mkvol/mkvol.h"

// One image file being written. The gather buffer is the module's own (1 MiB), so
// one file_sink is in use at a time.
struct file_sink {
    int fd;
    bool zeros;            // write the unused sectors instead of skipping them
    std::size_t nused = 0; // bytes gathered and not yet written
};

// The mkvol_sink for sink: append gathers, skip writes what is gathered and then
// seeks (or writes zeros), progress writes what is gathered and then prints the
// word (print_progress). Each returns 0, or -1 when a write or the seek failed.
mkvol_sink file_sink_for(file_sink &sink);

// The sink's functions, for a caller that wraps one of them; context is a file_sink.
int file_sink_append(void *context, const void *bytes, std::size_t length);
int file_sink_skip(void *context, std::uint64_t length);
int file_sink_progress(void *context, const char *word);

// Writes what is gathered. Returns false when a write failed.
bool file_sink_flush(file_sink &sink);

// Prints a progress word to standard error at once. Nothing printed is needed for
// the image, so a failed print (a closed pipe, say) is ignored.
void print_progress(const char *word);

// Ends the line of progress words when one is open (the last word printed has no
// line end), so that a message printed next starts on a line of its own.
void end_progress_line();
