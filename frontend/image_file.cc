#include "frontend/image_file.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/exit_status.h"

namespace {

// The unfinished image: the path given, a descriptor of the file opened, and that
// file's identity. Set while the signals below are blocked, so a handler sees all
// of it or nothing.
volatile std::sig_atomic_t unfinished = 0;
const char *partial_path = nullptr;
int partial_fd = -1;
dev_t partial_dev = 0;
ino_t partial_ino = 0;

// What ends a run from the terminal or a process manager.
constexpr std::array<int, 3> ending_signals = {SIGHUP, SIGINT, SIGTERM};

// Runs at exit and in signal handlers: async-signal-safe calls only. The file is
// emptied through the descriptor, so no other name of it (a hard link, or the
// target of a symbolic link) keeps a half-written volume; the path is removed only
// while it still names that same file directly, never a file that replaced it.
void discard_unfinished_image() {
    if (unfinished == 0) {
        return;
    }
    unfinished = 0;
    // When emptying fails there is nothing more to do than removing the name below.
    const int emptied = ::ftruncate(partial_fd, 0);
    static_cast<void>(emptied);
    struct stat now {};
    if (::lstat(partial_path, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == partial_dev &&
        now.st_ino == partial_ino) {
        ::unlink(partial_path);
    }
}

// Cleans up, then dies by the same signal, so the parent sees the usual status.
void on_ending_signal(int signal) {
    discard_unfinished_image();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal, &default_action, nullptr);
    ::raise(signal); // delivered once this handler returns and unblocks it
}

sigset_t ending_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : ending_signals) {
        sigaddset(&set, s);
    }
    return set;
}

// A signal that the parent had ignored (a background job of a
// non-interactive shell ignores SIGINT) stays ignored.
void catch_ending_signals() {
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    action.sa_mask = ending_signal_set();
    for (const int s : ending_signals) {
        struct sigaction previous {};
        if (::sigaction(s, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(s, &action, nullptr);
        }
    }
}

// Arms the removal for the regular file open on fd.
void arm(const char *path, int fd, const struct stat &file) {
    if (S_ISREG(file.st_mode)) {
        partial_path = path;
        partial_fd = fd;
        partial_dev = file.st_dev;
        partial_ino = file.st_ino;
        unfinished = 1;
    }
}

// Printed without building a string, so no allocation can fail here.
[[noreturn]] void cannot_open(const char *path, int error) {
    std::fprintf(stderr, "Could not open \"%s\": %s\n", path, std::strerror(error));
    std::exit(exit_cannot_open);
}

} // namespace

void refuse_existing(const char *path) {
    std::fprintf(stderr, "File \"%s\" already exists and will not be modified\n", path);
    std::exit(exit_file_exists);
}

void open_image(const char *path, bool overwrite) {
    if (std::atexit(discard_unfinished_image) != 0) {
        cannot_open(path, ENOMEM);
    }
    catch_ending_signals();
    const sigset_t ending = ending_signal_set();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &ending, &previous);

    // Exclusive creation: a file that appeared since the existence check is never
    // touched without -force.
    bool created = true;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd == -1 && errno == EEXIST) {
        if (!overwrite) {
            refuse_existing(path);
        }
        created = false;
        fd = ::open(path, O_WRONLY | O_CREAT, 0666);
    }
    struct stat file {};
    if (fd == -1 || ::fstat(fd, &file) == -1) {
        cannot_open(path, errno);
    }
    if (created) {
        arm(path, fd, file);
    }
    if (fd != STDOUT_FILENO) {
        if (::dup2(fd, STDOUT_FILENO) == -1) {
            cannot_open(path, errno);
        }
        ::close(fd);
        partial_fd = STDOUT_FILENO;
    }
    // An existing file is emptied only now that nothing can fail before the image
    // is written over it.
    if (!created && S_ISREG(file.st_mode)) {
        if (::ftruncate(STDOUT_FILENO, 0) == -1) {
            cannot_open(path, errno);
        }
        arm(path, STDOUT_FILENO, file);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

bool close_image() {
    // A second descriptor keeps the file reachable for emptying should the
    // close report a failure.
    const int keep = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (keep != -1) {
        const sigset_t ending = ending_signal_set();
        sigset_t previous;
        ::sigprocmask(SIG_BLOCK, &ending, &previous);
        partial_fd = keep;
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
    return ::close(STDOUT_FILENO) == 0;
}

void image_complete() { unfinished = 0; }
