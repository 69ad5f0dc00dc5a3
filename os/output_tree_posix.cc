// The output tree on POSIX systems (output_tree.h): each folder a descriptor,
// each name made and opened relative to it with the *at calls.
#include "os/output_tree.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const output_handle current_folder = AT_FDCWD;

namespace {

int fd_of(output_handle handle) { return static_cast<int>(handle); }

} // namespace

int make_folder(output_handle parent, const char *name) {
    return ::mkdirat(fd_of(parent), name, 0777) == 0 ? 0 : errno;
}

int open_folder(output_handle parent, const char *name, bool follow_link, output_handle *folder) {
    const int fd = ::openat(fd_of(parent), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
    if (fd == -1) {
        // Linux says ENOTDIR for a symbolic link refused by O_NOFOLLOW with
        // O_DIRECTORY: the link is named as such.
        const int error = errno;
        struct stat st {};
        return !follow_link && ::fstatat(fd_of(parent), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
                   ? ELOOP
                   : error;
    }
    *folder = fd;
    return 0;
}

int create_file(output_handle parent, const char *name, bool replace, output_handle *file) {
    // Removing what stands there and creating anew (O_EXCL) is what keeps a
    // symbolic or hard link from being written through: unlinkat removes the
    // link itself, never what it leads to.
    if (replace && ::unlinkat(fd_of(parent), name, 0) == -1 && errno != ENOENT) {
        return errno;
    }
    const int fd = ::openat(fd_of(parent), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd == -1) {
        return errno;
    }
    *file = fd;
    return 0;
}

int write_file(output_handle file, const void *bytes, std::size_t length) {
    const auto *at = static_cast<const char *>(bytes);
    while (length > 0) {
        const ssize_t n = ::write(fd_of(file), at, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        at += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
}

int set_modify_time(output_handle handle, std::time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    return ::futimens(fd_of(handle), times) == 0 ? 0 : errno;
}

int make_read_only(output_handle file) {
    struct stat st {};
    if (::fstat(fd_of(file), &st) == -1 || ::fchmod(fd_of(file), st.st_mode & 07555) == -1) {
        return errno;
    }
    return 0;
}

int close_output(output_handle handle) { return ::close(fd_of(handle)) == 0 ? 0 : errno; }

bool host_has_windows_names() { return false; }

std::string host_name_key(std::string_view name) { return std::string(name); }
