// For tests that run programs: volmint itself and the hfsutils readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sys/types.h>
#include <string>
#include <vector>

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct run_result {
    int status = -1; // exit status as the parent sees it, or 128 + signal number
    std::string out;
    std::string err;
};

struct run_options {
    std::string input;                  // written to standard input, a pipe
    std::filesystem::path cwd;          // working directory; empty means unchanged
    std::vector<std::string> env;       // NAME=value entries added to the environment
    std::function<void()> in_child;     // runs in the child just before exec
    std::filesystem::path executable;   // the program to run; empty means argv[0]
};

// A program started and not yet waited for; its output goes to files in io.
struct running_program {
    pid_t pid = -1;
    std::unique_ptr<scratch_dir> io;
};

// Starts the program as run_program does, without waiting. The child inherits the
// test's signal dispositions and limits, as a shell's command inherits the shell's,
// and only the three standard descriptors.
running_program start_program(const std::vector<std::string> &argv, const run_options &options = {});
running_program start_volmint(const std::vector<std::string> &args, run_options options = {});
// Starts one of the project's programs, binary, as the shell would run it by name
// (argv[0] is name), under $VOLMINT_TEST_WRAPPER when it is set.
running_program start_tool(const char *binary, const char *name, const std::vector<std::string> &args,
                           run_options options = {});

// Waits for the program to end.
run_result wait_program(running_program &p);

// Runs the program with argv (argv[0] is looked up on PATH when no executable is
// given) and waits for it.
run_result run_program(const std::vector<std::string> &argv, const run_options &options = {});

// Runs the volmint binary under test with args (argv[0] is "volmint" as the shell
// would give it). When $VOLMINT_TEST_WRAPPER is set, e.g. to a valgrind command
// line, volmint runs under it.
run_result run_volmint(const std::vector<std::string> &args, run_options options = {});

// The words that run the volmint binary under test with args, for a shell: the
// wrapper's first, as run_volmint does.
std::vector<std::string> volmint_command(const std::vector<std::string> &args);

// True when the test itself runs with sig ignored (a shell starts a background job
// with SIGINT and SIGQUIT ignored): the programs it starts inherit that, and
// volmint keeps a signal its parent ignored ignored.
bool signal_ignored_here(int sig);

// True when the unprivileged user some cases run as (nobody, 65534) can run
// program: a checkout inside a private folder (mktemp -d) cannot be reached.
bool unprivileged_can_run(const std::filesystem::path &program);

// True when volmint runs under $VOLMINT_TEST_WRAPPER.
bool volmint_wrapped();

// The names in a directory, sorted.
std::vector<std::string> file_names(const std::filesystem::path &dir);

std::vector<std::uint8_t> read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes);

// ---- What a run leaves, and the file systems it runs on ----

// What a directory holds, recursively: small regular files by content, large ones
// by size, symbolic links by target.
std::map<std::string, std::string> snapshot(const std::filesystem::path &dir);

// Regular files under dir that begin an HFS volume ("BD" at byte 1024) but do not
// end one: shorter than their master directory block says, or without the
// identical alternate copy at their second-to-last sector.
std::vector<std::string> half_written_volumes(const std::filesystem::path &dir);

// Whether two images are equal but for their creation dates (runs a second apart
// date their images differently): every 4 bytes where each holds its own image's
// date (the master directory block's drCrDate) count as equal.
bool equal_but_dates(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b);

// Waits, up to 20 seconds, until the process has a regular file open on dir's
// file system (named or not) of at least nbytes bytes: an image being written.
bool wait_until_writing(pid_t pid, const std::filesystem::path &dir, std::uintmax_t nbytes);

// A small tmpfs of the test's own, unmounted when the test ends.
class tmpfs_mount {
public:
    tmpfs_mount(const std::filesystem::path &where, const char *options);
    ~tmpfs_mount();
    tmpfs_mount(const tmpfs_mount &) = delete;
    tmpfs_mount &operator=(const tmpfs_mount &) = delete;
    bool mounted() const { return mounted_; }
    bool make_read_only() const;

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

// The test file system (testfs.c: no unnamed files, optionally slow or failing)
// mounted on a directory of the test's own with the given options, and unmounted
// when the test ends. Not mounted without FUSE.
class fuse_mount {
public:
    fuse_mount(const std::filesystem::path &where, const std::vector<std::string> &options);
    ~fuse_mount();
    fuse_mount(const fuse_mount &) = delete;
    fuse_mount &operator=(const fuse_mount &) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path where_;
    running_program server_;
    bool mounted_ = false;
};

// ---- Apple's HFS checker as a judge ----

// What Apple's checker (fsck_hfs, Disk First Aid's engine, run read-only as
// "fsck_hfs -n -f -d") says of the image at path: an empty string when it finds the
// volume OK, otherwise its whole report. Where the checker is missing (neither
// ../shared/tools/fsck_hfs beside the source tree nor fsck_hfs on PATH), an empty
// string too, and a note on standard error once per process that it was skipped.
std::string apple_checker_report(const std::filesystem::path &image);
