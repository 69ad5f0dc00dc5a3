#include "frontend/make_volume.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <sys/uio.h>
#include <unistd.h>

#include "frontend/exit_status.h"
#include "mkvol/core.h"
#include "mkvol/mkvol.h"

int zero_fill = 0;

namespace {

// Builder assertions name the module, not the source file, and flush before the abort.
[[noreturn]] void assertion_failed(unsigned line, const char *expression) {
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", "mkvol", line, expression);
    std::fflush(stderr);
    std::abort();
}
#define MKVOL_ASSERT(expression) \
    ((expression) ? static_cast<void>(0) : assertion_failed(__LINE__, #expression))

// Progress goes to standard error, flushed at once. Nothing printed is needed for
// the image, so a failed print (a closed pipe, say) is ignored.
void say(const char *word) {
    std::fprintf(stderr, "%s", word);
    std::fflush(stderr);
}

// ---- An image file: each region gathered, then written in one call ----

// Large enough for the largest region: a B-tree of up to 2048 nodes.
constexpr std::size_t gather_capacity = std::size_t{mkvol::max_nodes_in_tree} * MKVOL_SECTOR_SIZE;
std::array<std::uint8_t, gather_capacity> gathered;

struct image_file {
    int fd;
    bool zeros; // write the unused sectors instead of skipping them
    std::size_t nused = 0;
};

// The bytes, then nzeros zero bytes, in calls of up to 16 MiB; every zero piece
// comes from one small zero block.
bool write_then_zeros(int fd, const std::uint8_t *bytes, std::size_t length, std::uint64_t nzeros) {
    static constexpr std::array<std::uint8_t, std::size_t{64} * 1024> zeros{};
    std::array<iovec, 257> pieces{};
    while (length > 0 || nzeros > 0) {
        std::size_t npieces = 0;
        if (length > 0) {
            pieces[npieces++] = {const_cast<std::uint8_t *>(bytes), length};
        }
        for (std::uint64_t left = nzeros; left > 0 && npieces < pieces.size(); ++npieces) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            pieces[npieces] = {const_cast<std::uint8_t *>(zeros.data()), n};
            left -= n;
        }
        const ssize_t n = ::writev(fd, pieces.data(), static_cast<int>(npieces));
        if (n <= 0) {
            if (n == -1 && errno == EINTR) {
                continue;
            }
            return false;
        }
        const std::size_t from_bytes = std::min(static_cast<std::size_t>(n), length);
        bytes += from_bytes;
        length -= from_bytes;
        nzeros -= static_cast<std::uint64_t>(n) - from_bytes;
    }
    return true;
}

bool flush(image_file &f, std::uint64_t nzeros = 0) {
    const std::size_t n = std::exchange(f.nused, 0);
    return write_then_zeros(f.fd, gathered.data(), n, nzeros);
}

int file_append(void *context, const void *bytes, std::size_t length) {
    image_file &f = *static_cast<image_file *>(context);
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

int file_skip(void *context, std::uint64_t length) {
    image_file &f = *static_cast<image_file *>(context);
    if (f.zeros) {
        return flush(f, length) ? 0 : -1;
    }
    if (!flush(f)) {
        return -1;
    }
    // Writing past the gap later leaves it reading as zeros, and on file systems
    // with holes it takes no space. The last region ends with a write, so the
    // file always reaches its full size.
    return ::lseek(f.fd, static_cast<off_t>(length), SEEK_CUR) == -1 ? -1 : 0;
}

// A region is on the file before the next one is announced, so the words shown
// before a write failure name the region that failed.
int file_progress(void *context, const char *word) {
    if (!flush(*static_cast<image_file *>(context))) {
        return -1;
    }
    say(word);
    return 0;
}

// ---- Any other sink: one call for the boot blocks, then one per sector ----

struct sector_calls {
    sector_sink write_func;
    int write_arg;
    bool boot_blocks_written = false;
};

int call_per_sector(void *context, const void *bytes, std::size_t length) {
    sector_calls &s = *static_cast<sector_calls *>(context);
    const auto *from = static_cast<const std::uint8_t *>(bytes);
    // The builder's first append is the two boot blocks, handed over whole.
    const std::size_t piece = s.boot_blocks_written ? MKVOL_SECTOR_SIZE : length;
    s.boot_blocks_written = true;
    for (std::size_t at = 0; at < length; at += piece) {
        if (s.write_func(s.write_arg, from + at, piece) != static_cast<ssize_t>(piece)) {
            return -1;
        }
    }
    return 0;
}

int print_progress(void *, const char *word) {
    say(word);
    return 0;
}

} // namespace

int make_volume(std::uint32_t create_date, const char *volume_name, int nsecs, sector_sink write_func,
                int write_arg) {
    MKVOL_ASSERT(nsecs >= MKVOL_MIN_SECTORS);
    const mkvol_layout layout = mkvol::compute_layout(static_cast<std::uint32_t>(nsecs));
    int status = MKVOL_OK;
    if (write_func == &::write) {
        image_file file{write_arg, zero_fill != 0};
        const mkvol_sink sink{&file, file_append, file_skip, file_progress};
        status = mkvol::write_volume(layout, volume_name, create_date, 0, sink);
        if (status == MKVOL_OK && !flush(file)) {
            status = MKVOL_IO_ERROR;
        }
    } else {
        sector_calls calls{write_func, write_arg};
        const mkvol_sink sink{&calls, call_per_sector, nullptr, print_progress};
        status = mkvol::write_volume(layout, volume_name, create_date, 1, sink);
    }
    if (status == MKVOL_TOO_LARGE) {
        std::fprintf(stderr, "\n%s", too_large_message);
        std::exit(exit_too_large);
    }
    return status;
}
