// For tests that run programs: volmint itself and the hfsutils readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// Starts the program as run_program does, without waiting. The child begins with
// every signal at its default disposition and none blocked, as an interactive
// shell's command does.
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

// True when volmint runs under $VOLMINT_TEST_WRAPPER.
bool volmint_wrapped();

// The names in a directory, sorted.
std::vector<std::string> file_names(const std::filesystem::path &dir);

std::vector<std::uint8_t> read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes);
