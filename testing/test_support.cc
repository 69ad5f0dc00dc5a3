/*
 * Runs programs for the tests and examines what they leave on disk. start_program forks a child
 * with a pipe for input and files for output; wait_program must follow it once, to reap the child
 * and collect its status and text, and run_program does both. The volmint launchers add an
 * optional wrapper from the environment, then take the same path. Other helpers describe
 * directories, judge volume images, and set up mounts that their destructors take down.
 */
#include "testing/test_support.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <memory>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <span>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/test_image.h"

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/volmint-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // A test may have taken permissions off the directory, which would stop its removal. Errors go
    // to ignored, since a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

bool volmint_wrapped() {
    const char *wrapper = std::getenv("VOLMINT_TEST_WRAPPER");
    return wrapper != nullptr && *wrapper != '\0';
}

std::vector<std::string> file_names(const fs::path &dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {
std::string read_text(const fs::path &path) {
    const std::vector<std::uint8_t> bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}
} // namespace

bool signal_ignored_here(int sig) {
    struct sigaction now {};
    return ::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

bool unprivileged_can_run(const fs::path &program) {
    // The identity is dropped in a child because the test could not take it back. The group goes
    // first: once the user is no longer root, setgid would fail. A failed fork or a refused change
    // of identity also gives false.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool can = ::setgid(65534) == 0 && ::setuid(65534) == 0 && ::access(program.c_str(), X_OK) == 0;
        ::_exit(can ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

running_program start_program(const std::vector<std::string> &argv, const run_options &options) {
    running_program p;
    // Output goes to files rather than pipes, so a program that prints much does not block waiting
    // for the test to read. wait_program deletes the directory.
    p.io = std::make_unique<scratch_dir>();
    const fs::path out_path = *p.io / "stdout";
    const fs::path err_path = *p.io / "stderr";
    // Standard input is a pipe, as when answers are piped in from another program.
    std::array<int, 2> in_pipe{};
    if (::pipe(in_pipe.data()) != 0) {
        throw std::runtime_error("pipe failed");
    }

    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);

    // The fork comes before SIGPIPE is ignored below, since an ignored signal stays ignored across
    // exec and the program would start with it.
    p.pid = ::fork();
    if (p.pid == -1) {
        throw std::runtime_error("fork failed");
    }
    if (p.pid == 0) {
        ::close(in_pipe[1]);
        const int in = in_pipe[0];
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        // Only the three standard descriptors, as a shell's command starts: none of
        // the test's own (nor of whatever ran the test) reaches the program.
        ::close_range(3, ~0U, 0);
        // The output files are already open, so a relative TMPDIR still refers to the test's own
        // directory. Status 126 means that this preparation failed, 127 that exec did.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
            ::_exit(126);
        }
        for (const std::string &entry : options.env) {
            ::putenv(const_cast<char *>(entry.c_str()));
        }
        if (options.in_child) {
            options.in_child();
        }
        if (options.executable.empty()) {
            ::execvp(args[0], args.data());
        } else {
            ::execv(options.executable.c_str(), args.data());
        }
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    // The program may end before it has read everything; that is not an error here.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    // write may take only part of the input, so the loop goes on from done. Once the pipe is full
    // it waits for the program to read, so start_program returns only when the input is written or
    // the program has closed its end.
    for (std::size_t done = 0; done < options.input.size();) {
        const ssize_t n = ::write(in_pipe[1], options.input.data() + done, options.input.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(in_pipe[1]);
    std::signal(SIGPIPE, previous);
    return p;
}

run_result wait_program(running_program &p) {
    int wait_status = 0;
    // Retries when a signal interrupts the wait. p must be a child not yet waited for: for another
    // pid waitpid fails each time and the loop does not end.
    while (::waitpid(p.pid, &wait_status, 0) == -1) {
    }
    run_result result;
    // A program killed by a signal gets the status a shell would show: 128 + 15 = 143 for SIGTERM.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.out = read_text(*p.io / "stdout");
    result.err = read_text(*p.io / "stderr");
    p.io.reset();
    return result;
}

run_result run_program(const std::vector<std::string> &argv, const run_options &options) {
    running_program p = start_program(argv, options);
    return wait_program(p);
}

namespace {

// The words that run binary with args: the wrapper's first, when there is one.
std::vector<std::string> tool_command(const char *binary, const std::vector<std::string> &args) {
    std::vector<std::string> argv;
    if (volmint_wrapped()) {
        std::istringstream words(std::getenv("VOLMINT_TEST_WRAPPER"));
        for (std::string word; words >> word;) {
            argv.push_back(word);
        }
    }
    argv.push_back(binary);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

std::vector<std::string> volmint_command(const std::vector<std::string> &args) {
    return tool_command(VOLMINT_BINARY, args);
}

running_program start_tool(const char *binary, const char *name, const std::vector<std::string> &args,
                           run_options options) {
    std::vector<std::string> argv = tool_command(binary, args);
    // With a wrapper, argv[0] is the wrapper's own name, to be found on PATH, and name goes
    // unused; otherwise the binary is run by its path with name as its argv[0].
    if (volmint_wrapped()) {
        options.executable.clear();
    } else {
        argv[0] = name;
        options.executable = binary;
    }
    return start_program(argv, options);
}

running_program start_volmint(const std::vector<std::string> &args, run_options options) {
    return start_tool(VOLMINT_BINARY, "volmint", args, std::move(options));
}

run_result run_volmint(const std::vector<std::string> &args, run_options options) {
    running_program p = start_volmint(args, std::move(options));
    return wait_program(p);
}

std::map<std::string, std::string> snapshot(const fs::path &dir) {
    std::map<std::string, std::string> found;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().lexically_relative(dir).string();
        // Links are tested first because is_regular_file follows them. Directories get no entry of
        // their own. A file of 64 bytes is kept as its contents, one of 65 as "65 bytes".
        if (e.is_symlink()) {
            found[name] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            const std::uintmax_t size = e.file_size();
            if (size <= 64) {
                const std::vector<std::uint8_t> bytes = read_file(e.path());
                found[name] = std::string(bytes.begin(), bytes.end());
            } else {
                found[name] = std::to_string(size) + " bytes";
            }
        }
    }
    return found;
}

std::vector<std::string> half_written_volumes(const fs::path &dir) {
    std::vector<std::string> found;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir)) {
        if (e.is_symlink() || !e.is_regular_file()) {
            continue;
        }
        const std::vector<std::uint8_t> image = read_file(e.path());
        if (image.size() < 1026 || image[1024] != 'B' || image[1025] != 'D') {
            continue;
        }
        // A file cut off inside this block gives a shorter span: 1100 bytes leave 76. The size
        // test below therefore has to precede the reads at 18, 20 and 28.
        const auto mdb = std::span(image).subspan(1024, std::min<std::size_t>(512, image.size() - 1024));
        const std::size_t nsecs = image.size() / 512;
        // The allocation blocks must end before the last two sectors, and the last but one must
        // repeat the block at 1024. If 1000 blocks of 1024 bytes start at sector 10, they end at
        // 2010, so at least 2012 sectors are needed. The minimum of 100 also keeps nsecs - 2 from
        // wrapping.
        const bool whole = image.size() % 512 == 0 && mdb.size() == 512 && nsecs >= 100 &&
                           be16(mdb, 28) + be16(mdb, 18) * (be32(mdb, 20) / 512) <= nsecs - 2 &&
                           std::ranges::equal(mdb, sector_at(image, static_cast<long>(nsecs - 2)));
        if (!whole) {
            found.push_back(e.path().lexically_relative(dir).string());
        }
    }
    return found;
}

bool equal_but_dates(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b) {
    constexpr std::size_t drCrDate = 1024 + 2;
    if (a.size() != b.size() || a.size() < drCrDate + 4) {
        return false;
    }
    const auto date_a = std::span(a).subspan(drCrDate, 4);
    const auto date_b = std::span(b).subspan(drCrDate, 4);
    for (std::size_t i = 0; i < a.size();) {
        // The dates are tried before single bytes: 0xB0000000 and 0xB0000001 agree in three bytes,
        // and stepping through those would leave the fourth to fail alone. Four bytes are skipped
        // only where each image holds its own creation date at the same offset.
        if (i + 4 <= a.size() && std::ranges::equal(std::span(a).subspan(i, 4), date_a) &&
            std::ranges::equal(std::span(b).subspan(i, 4), date_b)) {
            i += 4;
        } else if (a[i] == b[i]) {
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

bool wait_until_writing(pid_t pid, const fs::path &dir, std::uintmax_t nbytes) {
    struct stat d {};
    if (::stat(dir.c_str(), &d) != 0) {
        return false;
    }
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    // Tries for at least 20 seconds (40000 times 500 microseconds). An open regular file counts by
    // its filesystem and size, whichever directory holds it.
    for (int tries = 0; tries < 40000; ++tries) {
        if (DIR *open_fds = ::opendir(fds.c_str())) {
            bool writing = false;
            while (const dirent *e = ::readdir(open_fds)) {
                struct stat f {};
                writing |= e->d_name[0] != '.' && ::stat((fds + "/" + e->d_name).c_str(), &f) == 0 &&
                           S_ISREG(f.st_mode) && f.st_dev == d.st_dev && static_cast<std::uintmax_t>(f.st_size) >= nbytes;
            }
            ::closedir(open_fds);
            if (writing) {
                return true;
            }
        }
        ::usleep(500);
    }
    return false;
}

tmpfs_mount::tmpfs_mount(const fs::path &where, const char *options) : where_(where) {
    fs::create_directory(where);
    // A failed mount, as without root, is only recorded in mounted_; the destructor then has
    // nothing to unmount.
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options) == 0;
}

tmpfs_mount::~tmpfs_mount() {
    if (mounted_) {
        ::umount2(where_.c_str(), MNT_DETACH);
    }
}

bool tmpfs_mount::make_read_only() const {
    return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

namespace {
dev_t mount_device(const fs::path &p) {
    struct stat s {};
    return ::stat(p.c_str(), &s) == 0 ? s.st_dev : 0;
}
} // namespace

fuse_mount::fuse_mount(const fs::path &where, const std::vector<std::string> &options) : where_(where) {
    if (std::string(VOLMINT_TESTFS).empty() || !fs::exists("/dev/fuse")) {
        return;
    }
    fs::create_directory(where);
    std::vector<std::string> argv = {VOLMINT_TESTFS, where.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    server_ = start_program(argv);
    // The server mounts in its own time, so up to about 5 seconds (500 times 10 ms) are spent
    // waiting until the directory is on another device than its parent.
    for (int tries = 0; tries < 500 && !mounted_; ++tries) {
        mounted_ = fs::is_empty(where) && fs::status(where).type() == fs::file_type::directory &&
                   mount_device(where) != mount_device(where.parent_path());
        if (!mounted_) {
            ::usleep(10000);
        }
    }
}

fuse_mount::~fuse_mount() {
    // Tests the pid, not mounted_, as a server that did not mount in time must be stopped and
    // reaped too.
    if (server_.pid > 0) {
        ::umount2(where_.c_str(), MNT_DETACH);
        ::kill(server_.pid, SIGTERM);
        wait_program(server_);
    }
}

namespace {

// ../shared/tools/fsck_hfs beside the source tree, else fsck_hfs on PATH, else "".
std::string find_apple_checker() {
    const fs::path beside = fs::path(VOLMINT_SOURCE_DIR).parent_path() / "shared" / "tools" / "fsck_hfs";
    if (::access(beside.c_str(), X_OK) == 0) {
        return beside;
    }
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / "fsck_hfs";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

} // namespace

// An empty result means either a good verdict or no checker to ask, so it does not by itself show
// that the image was checked. The search is done once per process.
std::string apple_checker_report(const fs::path &image) {
    static const std::string checker = find_apple_checker();
    if (checker.empty()) {
        static bool told = false;
        if (!told) {
            std::fprintf(stderr, "Apple's checker (fsck_hfs) not found: its verdicts are skipped\n");
            told = true;
        }
        return {};
    }
    const run_result r = run_program({checker, "-n", "-f", "-d", image.string()});
    const std::string verdict = "** The volume ";
    // The volume's name stands between the two phrases, so they are looked for separately, and the
    // exit status must be 0 as well.
    if (r.status == 0 && r.out.find(verdict) != std::string::npos &&
        r.out.find(" appears to be OK.") != std::string::npos) {
        return {};
    }
    return "fsck_hfs status " + std::to_string(r.status) + ":\n" + r.out + r.err;
}
