#include "frontend/driver.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mkvol/mkvol.h"
#include "parsenum/parsenum.h"

namespace {

constexpr std::string_view suffix = ".nqd";
constexpr std::size_t max_volume_name = 27; // the master directory block's drVN holds 27
constexpr std::int32_t min_sectors = 100;

char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The unfinished image: its path while it is being written, else null, and the
// file it named when it was opened. Only a path that still names that same
// regular file is removed, never a device, a FIFO, or a file that replaced it.
const char *partial_path = nullptr;
dev_t partial_dev = 0;
ino_t partial_ino = 0;

void remove_partial_file() {
    struct stat now {};
    if (partial_path != nullptr && ::lstat(partial_path, &now) == 0 && S_ISREG(now.st_mode) &&
        now.st_dev == partial_dev && now.st_ino == partial_ino) {
        ::unlink(partial_path);
    }
}

} // namespace

int remove_option(const char *word, int *argc, char **argv) {
    if (*argc < 1) {
        return 0;
    }
    int found = 0;
    const int nentries = *argc;
    int write = 1;
    for (int read = 1; read < nentries; ++read) {
        argv[write] = argv[read];
        if (std::strcmp(argv[read], word) == 0) {
            --*argc;
            found = 1;
        } else {
            ++write;
        }
    }
    argv[write] = nullptr;
    return found;
}

int same_ignoring_case(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (to_lower(*a) != to_lower(*b)) {
            return 0;
        }
    }
    return *a == *b ? 1 : 0;
}

void print_usage(const char *program) {
    const char *name = "volmint";
    if (program != nullptr && *program != '\0') {
        const char *slash = std::strrchr(program, '/');
        name = slash != nullptr ? slash + 1 : program;
    }
    std::fprintf(stderr,
                 "Usage: %s [-help] [-force] [-zeros] [nqdname volumename volumesize]\n"
                 "\tThe volume size is specified in bytes, and may contain an \"M\"\n"
                 "\tor \"K\" suffix for megabytes or kilobytes.  For example:\n"
                 "\t\t%s newvol.nqd NewVolume 4.5M\n"
                 "\twill create a 4.5 megabyte NQD named newvol.nqd.\n"
                 "\t   The \"-force\" option prevents a \".nqd\" suffix from being appended\n"
                 "\tto the file name.  The \"-zeros\" option causes all unused disk blocks\n"
                 "\tto be filled in with zero bytes.  Ordinarily you never need these\n"
                 "\toptions, although \"-zeros\" can make the NQD take up less space\n"
                 "\ton compressed filesystems.\n",
                 name, name);
}

void ensure_suffix(char **name) {
    const std::size_t length = std::strlen(*name);
    if (length > 3 && same_ignoring_case(*name + length - suffix.size(), suffix.data()) == 1) {
        std::memcpy(*name + length - suffix.size(), suffix.data(), suffix.size());
    } else {
        // Never freed: the name lives until the process ends.
        auto *suffixed = static_cast<char *>(std::malloc(length + suffix.size() + 1));
        if (suffixed == nullptr) {
            out_of_memory();
        }
        std::memcpy(suffixed, *name, length);
        std::memcpy(suffixed + length, suffix.data(), suffix.size() + 1);
        std::fprintf(stderr, "Adding \".nqd\" to rename \"%s\" to \"%s\"\n", *name, suffixed);
        *name = suffixed;
    }
    // lstat, so that a symbolic link, even a dangling one, counts as existing.
    struct stat existing {};
    if (::lstat(*name, &existing) == 0) {
        std::fprintf(stderr, "File \"%s\" already exists and will not be modified\n", *name);
        std::exit(exit_file_exists);
    }
}

int valid_file_name(const char *name) {
    if (*name == '\0') {
        std::fprintf(stderr, "You can't have an empty file name!\n");
        return 0;
    }
    return 1;
}

int valid_volume_name(const char *name) {
    const std::size_t length = std::strlen(name);
    if (length == 0) {
        std::fprintf(stderr, "You can't have an empty volume name!\n");
        return 0;
    }
    if (length > max_volume_name) {
        std::fprintf(stderr, "Volume names can be no longer than 27 characters.\n");
        return 0;
    }
    if (std::strchr(name, ':') != nullptr) { // the HFS path separator
        std::fprintf(stderr, "Volume names may not contain colons.\n");
        return 0;
    }
    return 1;
}

int valid_volume_size(const char *size_text) {
    std::int32_t nbytes = 0;
    if (parse_number(size_text, &nbytes, mkvol_sector_size) == 0) {
        std::fprintf(stderr, "Malformed volume size.\n");
        return 0;
    }
    if (nbytes / mkvol_sector_size >= min_sectors) {
        return 1;
    }
    std::fprintf(stderr, "The specified volume is too small.");
    const std::string_view text(size_text);
    if (!text.empty() && std::string_view("kKmM").find(text.back()) == std::string_view::npos) {
        std::fprintf(stderr, "  Remember to add a K or M suffix for\nkilobytes or megabytes, respectively.");
    }
    std::fprintf(stderr, "\n");
    return 0;
}

void open_image(const char *path, bool overwrite) {
    if (std::atexit(remove_partial_file) != 0) {
        out_of_memory();
    }
    // Exclusive creation: a file that appeared since the existence check is
    // never truncated.
    const int flags = O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL);
    const int fd = ::open(path, flags, 0666);
    if (fd == -1 || (fd != STDOUT_FILENO && ::dup2(fd, STDOUT_FILENO) == -1)) {
        const int error = errno;
        const std::string what = std::string("Could not open \"") + path + "\"";
        errno = error;
        std::perror(what.c_str());
        std::exit(exit_cannot_open);
    }
    if (fd != STDOUT_FILENO) {
        ::close(fd);
    }
    struct stat opened {};
    if (::fstat(STDOUT_FILENO, &opened) == 0 && S_ISREG(opened.st_mode)) {
        partial_dev = opened.st_dev;
        partial_ino = opened.st_ino;
        partial_path = path;
    }
}

void image_complete() { partial_path = nullptr; }

std::uint32_t mac_date(const std::tm &local) {
    constexpr std::int64_t seconds_per_year = 31536000; // 365 days
    constexpr std::int64_t seconds_per_day = 86400;
    constexpr std::int64_t seconds_1904_to_1970 = 2082844800;
    const std::int64_t year = local.tm_year;
    // (year - 69) / 4 counts the leap days from 1970 to the start of this year.
    const std::int64_t seconds = seconds_per_year * (year - 70) +
                                 seconds_per_day * ((year - 69) / 4 + local.tm_yday) +
                                 3600 * std::int64_t{local.tm_hour} + 60 * std::int64_t{local.tm_min} +
                                 local.tm_sec + seconds_1904_to_1970;
    return static_cast<std::uint32_t>(seconds); // modulo 2^32: wraps after 2040-02-06
}

void out_of_memory() {
    std::fprintf(stderr, "volmint: out of memory\n");
    std::exit(exit_usage);
}
