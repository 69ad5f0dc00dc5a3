// The host tree on POSIX systems (host_tree.h): every name is opened relative to
// the open folder that holds it (openat), so no path is longer than one name.
#include "os/host_tree.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifndef __EMSCRIPTEN__
#include <sys/xattr.h> // emscripten's file systems, the page's, keep no extended attributes
#endif
#include <unistd.h>

namespace {

// Every open of a host file or folder: never waiting (a FIFO or a device put in a
// file's place opens at once, and fstat then tells it apart), and through a
// symbolic link only when links are followed.
int open_flags(bool follow) { return O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW); }

host_kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return host_kind::regular;
    }
    if (S_ISDIR(mode)) {
        return host_kind::folder;
    }
    if (S_ISLNK(mode)) {
        return host_kind::link;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return host_kind::device;
    }
    if (S_ISFIFO(mode)) {
        return host_kind::fifo;
    }
    return S_ISSOCK(mode) ? host_kind::socket : host_kind::other;
}

host_info info_from(const struct stat &st) {
    host_info info;
    info.kind = kind_of(st.st_mode);
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.node = static_cast<std::uint64_t>(st.st_ino);
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    info.changed = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    return info;
}

// Samba's streams_xattr module keeps the stream NAME in "user.DosStream.NAME:$DATA"
// (an SMB client's copy of a Mac file, on a Linux server); tools that keep
// extended attributes copy macOS's own under "user."; Linux's hfsplus driver shows
// those of an HFS+ volume under "osx.".
constexpr std::array finder_info_candidates{
    mac_attribute{"user.DosStream.AFP_AfpInfo:$DATA", true, true},
    mac_attribute{"user.com.apple.FinderInfo", false, false},
    mac_attribute{"osx.com.apple.FinderInfo", false, false},
};
constexpr std::array resource_fork_candidates{
    mac_attribute{"user.DosStream.AFP_Resource:$DATA", false, true},
    mac_attribute{"user.com.apple.ResourceFork", false, false},
    mac_attribute{"osx.com.apple.ResourceFork", false, false},
};

} // namespace

bool is_path_separator(char c) { return c == '/'; }

int open_folder_path(const std::string &path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
}

int open_folder_in(int at, const std::string &name, bool follow) {
    return ::openat(at, name.c_str(), open_flags(follow) | O_DIRECTORY);
}

int open_file_in(int at, const std::string &name, bool follow) {
    return ::openat(at, name.c_str(), open_flags(follow));
}

int duplicate_folder(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void close_opened(int fd) { ::close(fd); }

bool info_of(int fd, host_info &out) {
    struct stat st {};
    if (::fstat(fd, &st) == -1) {
        return false;
    }
    out = info_from(st);
    return true;
}

bool info_in(int at, const std::string &name, bool follow, host_info &out) {
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == -1) {
        return false;
    }
    out = info_from(st);
    return true;
}

bool info_of_path(const std::string &path, host_info &out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == -1) {
        return false;
    }
    out = info_from(st);
    return true;
}

bool list_names(int fd, std::vector<std::string> &names) {
    // fdopendir takes the descriptor it is given; the caller keeps its own.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR *dir = copy == -1 ? nullptr : ::fdopendir(copy);
    if (dir == nullptr) {
        const int error = errno;
        if (copy != -1) {
            ::close(copy);
        }
        errno = error;
        return false;
    }
    errno = 0;
    while (const dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

std::optional<std::string> resolved_path(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return std::nullopt;
    }
    std::string resolved = real;
    std::free(real);
    return resolved;
}

std::span<const mac_attribute> finder_info_attributes() { return finder_info_candidates; }

std::span<const mac_attribute> resource_fork_attributes() { return resource_fork_candidates; }

#ifndef __EMSCRIPTEN__
bool attribute_names(int fd, std::vector<std::string> &names) {
    // The list may grow between the two calls: asked again then.
    for (;;) {
        const ssize_t length = ::flistxattr(fd, nullptr, 0);
        if (length == -1) {
            // A file system without extended attributes has none of them.
            return errno == ENOTSUP;
        }
        std::vector<char> list(static_cast<std::size_t>(length));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got == -1 && errno == ERANGE) {
            continue;
        }
        if (got == -1) {
            return false;
        }
        // NUL-terminated names, one after another.
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const std::size_t end = std::string_view(list.data() + at, static_cast<std::size_t>(got) - at).find('\0');
            const std::size_t n = end == std::string_view::npos ? static_cast<std::size_t>(got) - at : end;
            names.emplace_back(list.data() + at, n);
            at += n + 1;
        }
        return true;
    }
}

int read_attribute(int fd, const mac_attribute &a, std::size_t limit, std::vector<std::uint8_t> &out) {
    const std::size_t extra = a.samba_nul ? 1 : 0;
    for (;;) {
        const ssize_t length = ::fgetxattr(fd, a.name, nullptr, 0);
        if (length == -1) {
            return errno == ENODATA || errno == ENOTSUP ? 0 : -1;
        }
        if (static_cast<std::size_t>(length) > limit + extra) {
            errno = E2BIG;
            return -1;
        }
        out.resize(static_cast<std::size_t>(length));
        const ssize_t got = ::fgetxattr(fd, a.name, out.data(), out.size());
        if (got == -1 && errno == ERANGE) {
            continue; // it grew meanwhile
        }
        if (got == -1) {
            return errno == ENODATA ? 0 : -1;
        }
        out.resize(static_cast<std::size_t>(got));
        // Samba's NUL is there only where Samba wrote the value.
        if (a.samba_nul && !out.empty() && out.back() == 0) {
            out.pop_back();
        }
        return 1;
    }
}
#else
bool attribute_names(int, std::vector<std::string> &) { return true; }

int read_attribute(int, const mac_attribute &, std::size_t, std::vector<std::uint8_t> &) { return 0; }
#endif

std::ptrdiff_t read_at(int fd, void *bytes, std::size_t length, std::uint64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, bytes, length, static_cast<off_t>(offset));
        if (n != -1 || errno != EINTR) {
            return n;
        }
    }
}

// SEEK_DATA and SEEK_HOLE are not POSIX's own: where the system lacks them,
// every byte is data.
#ifdef SEEK_DATA
std::uint64_t next_data(int fd, std::uint64_t at, std::uint64_t end) {
    const off_t next = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (next != -1) {
        return static_cast<std::uint64_t>(next);
    }
    return errno == ENXIO ? end : at; // ENXIO: no data past at
}

std::uint64_t next_hole(int fd, std::uint64_t at) {
    const off_t hole = ::lseek(fd, static_cast<off_t>(at), SEEK_HOLE);
    return hole == -1 ? at : static_cast<std::uint64_t>(hole);
}
#else
std::uint64_t next_data(int, std::uint64_t at, std::uint64_t) { return at; }

std::uint64_t next_hole(int, std::uint64_t at) { return at; }
#endif

void will_read_sequentially(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

void close_file(int fd) { ::close(fd); }
