/*
 * Runs a program as a child process and gathers its exit status and both output streams for a
 * test, with helpers for scratch directories and whole files. Starting forks the child with
 * standard input on a pipe and its output going to files in a scratch directory of its own, then
 * feeds it the input. Waiting reaps the child, reads those files back and deletes the directory,
 * so a started program is waited for once. The tool starters only choose argv and the executable,
 * then go through the same path.
 */
#include "frontend/test_support.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <memory>
#include <utility>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
    const char *tmp = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the X's in place, so
    // pattern holds the real name afterwards.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/volmint-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // A test may have taken write permission off the directory, which would keep its entries from
    // being deleted. Errors land in ignored because a destructor must not throw.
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
    // Directory iteration has no specified order; sorting lets a test compare against a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as empty rather than raising an error.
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

// The child starts as a user's interactive shell starts a command: every signal at
// its default disposition and none blocked, whatever the test runner inherited.
void default_signal_state() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    // Ignored signals and the blocked mask survive exec, so both are reset here. SIGKILL and
    // SIGSTOP refuse the change, which does no harm.
    for (int s = 1; s < NSIG; ++s) {
        ::sigaction(s, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

running_program start_program(const std::vector<std::string> &argv, const run_options &options) {
    running_program p;
    p.io = std::make_unique<scratch_dir>();
    const fs::path out_path = *p.io / "stdout";
    const fs::path err_path = *p.io / "stderr";
    // Standard input is a pipe, as when answers are piped in from another program.
    std::array<int, 2> in_pipe{};
    if (::pipe(in_pipe.data()) != 0) {
        throw std::runtime_error("pipe failed");
    }

    // The pointers borrow argv's strings; exec needs the null at the end.
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);

    p.pid = ::fork();
    if (p.pid == -1) {
        throw std::runtime_error("fork failed");
    }
    if (p.pid == 0) {
        ::close(in_pipe[1]);
        default_signal_state();
        const int in = in_pipe[0];
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A failed setup step ends the child with 126 and a failed exec with 127. _exit skips the
        // exit handlers and stdio buffers inherited from the test runner.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
            ::_exit(126);
        }
        for (const std::string &entry : options.env) {
            ::putenv(const_cast<char *>(entry.c_str()));
        }
        // Runs after the redirections, directory, environment and signal reset, so what it changes
        // is what the program starts with.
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
    // A pipe may take only part of the input, so done advances by what was accepted. With SIGPIPE
    // ignored, an early exit of the reader shows up as -1 here.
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
    while (::waitpid(p.pid, &wait_status, 0) == -1) {
    }
    run_result result;
    // An exit(-6) arrives as 250; death by SIGTERM (15) becomes 143.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.out = read_text(*p.io / "stdout");
    result.err = read_text(*p.io / "stderr");
    // Deletes the output files, so both must have been read by now.
    p.io.reset();
    return result;
}

run_result run_program(const std::vector<std::string> &argv, const run_options &options) {
    running_program p = start_program(argv, options);
    return wait_program(p);
}

running_program start_tool(const char *binary, const char *name, const std::vector<std::string> &args,
                           run_options options) {
    std::vector<std::string> argv;
    if (volmint_wrapped()) {
        std::istringstream words(std::getenv("VOLMINT_TEST_WRAPPER"));
        // Splits on whitespace only, without shell quoting: "valgrind -q" gives valgrind, -q,
        // binary, then args.
        for (std::string word; words >> word;) {
            argv.push_back(word);
        }
        argv.push_back(binary);
        // With no executable set, start_program looks the wrapper up on PATH.
        options.executable.clear();
    } else {
        argv.push_back(name);
        options.executable = binary;
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return start_program(argv, options);
}

running_program start_volmint(const std::vector<std::string> &args, run_options options) {
    return start_tool(VOLMINT_BINARY, "volmint", args, std::move(options));
}

run_result run_volmint(const std::vector<std::string> &args, run_options options) {
    running_program p = start_volmint(args, std::move(options));
    return wait_program(p);
}
