#include "common/file_sink.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "mkvol/core.h"
#include "os/os.h"

namespace {

// Large enough for the largest region of a blank volume: a B-tree of 2048 nodes.
constexpr std::size_t gather_capacity = std::size_t{mkvol::max_nodes_in_tree} * MKVOL_SECTOR_SIZE;
std::array<std::uint8_t, gather_capacity> gathered;

bool flush(file_sink &f, std::uint64_t nzeros = 0) {
    const std::size_t n = std::exchange(f.nused, 0);
    return write_then_zeros(f.fd, gathered.data(), n, nzeros);
}

} // namespace

bool file_sink_flush(file_sink &sink) { return flush(sink); }

int file_sink_append(void *context, const void *bytes, std::size_t length) {
    file_sink &f = *static_cast<file_sink *>(context);
    const auto *from = static_cast<const std::uint8_t *>(bytes);
    while (length > 0) {
        if (f.nused == gathered.size() && !flush(f)) {
            return -1;
        }
        const std::size_t n = std::min(length, gathered.size() - f.nused);
        std::memcpy(gathered.data() + f.nused, from, n);
        f.nused += n;
        from += n;
        length -= n;
    }
    return 0;
}

int file_sink_skip(void *context, std::uint64_t length) {
    file_sink &f = *static_cast<file_sink *>(context);
    if (f.zeros) {
        return flush(f, length) ? 0 : -1;
    }
    if (!flush(f)) {
        return -1;
    }
    // Writing past the gap later leaves it reading as zeros, and on file systems
    // with holes it takes no space. The last region ends with a write, so the
    // file always reaches its full size.
    return skip_forward(f.fd, length) ? 0 : -1;
}

// A region is on the file before the next one is announced, so the words shown
// before a write failure name the region that failed.
int file_sink_progress(void *context, const char *word) {
    if (!flush(*static_cast<file_sink *>(context))) {
        return -1;
    }
    print_progress(word);
    return 0;
}

mkvol_sink file_sink_for(file_sink &sink) {
    return {&sink, file_sink_append, file_sink_skip, file_sink_progress};
}

namespace {
bool progress_line_open = false;
} // namespace

void print_progress(const char *word) {
    std::fprintf(stderr, "%s", word);
    std::fflush(stderr);
    const std::size_t length = std::strlen(word);
    progress_line_open = length > 0 ? word[length - 1] != '\n' : progress_line_open;
}

void end_progress_line() {
    if (progress_line_open) {
        std::fprintf(stderr, "\n");
        progress_line_open = false;
    }
}
