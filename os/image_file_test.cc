// The image file as a user meets it: interrupted, raced by a second run, or written
// to something other than a regular file. volmint runs as a shell runs it.
#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "testing/test_image.h"

namespace fs = std::filesystem;

namespace {

const std::string disk_full = "Error writing NQD.  Perhaps your disk is full.\n";

using files = std::map<std::string, std::string>;

// What a directory holds, without the core dump a signal may leave in it.
files snapshot_without_core(const fs::path &dir) {
    files found = snapshot(dir);
    std::erase_if(found, [](const auto &entry) { return entry.first.starts_with("core"); });
    return found;
}

// The names under dir (recursively) that begin with a dot: hidden temporaries.
std::vector<std::string> hidden_names(const fs::path &dir) {
    std::vector<std::string> found;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir)) {
        if (e.path().filename().string().starts_with(".")) {
            found.push_back(e.path().lexically_relative(dir).string());
        }
    }
    return found;
}

bool is_complete_volume(const fs::path &path, std::uintmax_t nbytes) {
    std::error_code error;
    return fs::is_regular_file(path, error) && fs::file_size(path, error) == nbytes &&
           half_written_volumes(path.parent_path()).empty();
}

// A reference image made the usual way, into a regular file.
std::vector<std::uint8_t> reference_image(const fs::path &dir, const std::string &size) {
    run_options options;
    options.cwd = dir;
    EXPECT_EQ(run_volmint({"-force", "reference.nqd", "V", size}, options).status, 0);
    std::vector<std::uint8_t> image = read_file(dir / "reference.nqd");
    fs::remove(dir / "reference.nqd");
    return image;
}

// The signals that end a process by default and that volmint can catch, and
// SIGKILL, which it cannot.
const std::vector<int> catchable_ending_signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                                                   SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
                                                   SIGTRAP, SIGSYS,  SIGSTKFLT, SIGABRT};

// What interrupts a run: Ctrl-C's SIGINT, or SIGTERM where this test itself runs
// with SIGINT ignored (a background job), which volmint then rightly ignores too.
int interrupting_signal() { return signal_ignored_here(SIGINT) ? SIGTERM : SIGINT; }

struct interrupted_run {
    run_result result;
    bool caught_mid_write;
};

// Starts volmint, and sends sig once it has written nbytes of its image on dir's
// file system.
interrupted_run interrupt_mid_write(const std::vector<std::string> &args, const fs::path &cwd, const fs::path &dir,
                                    std::uintmax_t nbytes, int sig) {
    run_options options;
    options.cwd = cwd;
    running_program p = start_volmint(args, options);
    const bool writing = wait_until_writing(p.pid, dir, nbytes);
    ::kill(p.pid, sig);
    return {wait_program(p), writing};
}

} // namespace

// On a file system with unnamed files (the scratch folder's) a signal mid-write,
// even SIGKILL, leaves nothing: the image had no name yet, and a file it was to
// replace is untouched.
TEST(ImageFile, SignalMidWriteLeavesNothingWhereFilesCanBeUnnamed) {
    for (const int sig : {SIGKILL, SIGQUIT, SIGINT}) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (force ? ", -force over a file" : ", a new file"));
            const scratch_dir dir;
            files before;
            std::vector<std::string> args = {"-zeros", "s.nqd", "V", "128M"};
            if (force) {
                write_file(dir / "s.nqd", {'d', 'a', 't', 'a'});
                before = {{"s.nqd", "data"}};
                args.insert(args.begin(), "-force");
            }
            const interrupted_run r = interrupt_mid_write(args, dir.path(), dir.path(), 1024 * 1024, sig);
            EXPECT_TRUE(r.caught_mid_write);
            if (signal_ignored_here(sig)) { // inherited ignored, kept ignored: the run completes
                EXPECT_EQ(r.result.status, 0);
                EXPECT_TRUE(is_complete_volume(dir / "s.nqd", 128 * 1024 * 1024));
                EXPECT_EQ(hidden_names(dir.path()), std::vector<std::string>{});
                continue;
            }
            EXPECT_EQ(r.result.status, 128 + sig);
            EXPECT_EQ(snapshot_without_core(dir.path()), before);
            EXPECT_EQ(hidden_names(dir.path()), std::vector<std::string>{});
        }
    }
}

// On a file system without unnamed files (the test file system, writing slowly)
// the image is written under a hidden name: every catchable signal removes it and
// volmint ends by that signal (130 for Ctrl-C, 131 for Ctrl-\, ...); after SIGKILL,
// which no process can see, the hidden name stays, and nothing else. Under -force
// the old file is untouched either way.
TEST(ImageFile, SignalMidWriteOnAFileSystemWithoutUnnamedFiles) {
    const scratch_dir dir;
    const fuse_mount slow(dir / "fuse", {"--slow-write-ms=20"});
    if (!slow.mounted()) {
        GTEST_SKIP() << "needs FUSE (/dev/fuse and the test file system)";
    }
    std::vector<int> signals = catchable_ending_signals;
    signals.push_back(SIGKILL);
    if (volmint_wrapped()) { // valgrind keeps SIGTRAP for itself, dies of SIGSYS, and
                             // fails the write that SIGSTKFLT interrupts
        std::erase_if(signals, [](int s) { return s == SIGTRAP || s == SIGSYS || s == SIGSTKFLT; });
    }
    for (const int sig : signals) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (force ? ", -force over a file" : ", a new file"));
            files before;
            std::vector<std::string> args = {"-zeros", "fuse/s.nqd", "V", "20M"};
            if (force) {
                write_file(dir / "fuse" / "s.nqd", {'d', 'a', 't', 'a'});
                before = {{"fuse/s.nqd", "data"}};
                args.insert(args.begin(), "-force");
            }
            // Into the free area: the structures are written, the image is not.
            const interrupted_run r = interrupt_mid_write(args, dir.path(), dir / "fuse", 256 * 1024, sig);
            EXPECT_TRUE(r.caught_mid_write);
            if (signal_ignored_here(sig)) { // inherited ignored, kept ignored: the run completes
                EXPECT_EQ(r.result.status, 0);
                EXPECT_TRUE(is_complete_volume(dir / "fuse" / "s.nqd", 20 * 1024 * 1024));
                EXPECT_EQ(hidden_names(dir.path()), std::vector<std::string>{});
                fs::remove(dir / "fuse" / "s.nqd");
                continue;
            }
            EXPECT_EQ(r.result.status, 128 + sig);
            files after = snapshot_without_core(dir.path());
            const std::vector<std::string> hidden = hidden_names(dir.path());
            if (sig == SIGKILL) {
                ASSERT_EQ(hidden.size(), 1u);
                EXPECT_TRUE(hidden[0].starts_with("fuse/.s.nqd.")) << hidden[0];
                after.erase(hidden[0]);
                fs::remove(dir / hidden[0]);
            } else {
                EXPECT_EQ(hidden, std::vector<std::string>{});
            }
            EXPECT_EQ(after, before);
            fs::remove(dir / "fuse" / "s.nqd");
        }
    }
}

// Two runs on one name, one of them with -force or neither, either of them
// interrupted (Ctrl-C) or neither: each status matches what is on disk. A run
// that ends with 0 leaves a complete image under the name (the other may have
// replaced it by its own), one that ends with 250 found another's complete image
// there, and an interrupted one leaves nothing of its own.
TEST(ImageFile, TwoRunsOnOneNameEachGetWhatTheirStatusSays) {
    const scratch_dir dir;
    const fuse_mount slow(dir / "fuse", {"--slow-write-ms=20"});
    if (!slow.mounted()) {
        GTEST_SKIP() << "needs FUSE (/dev/fuse and the test file system)";
    }
    const fs::path image = dir / "fuse" / "r.nqd";
    struct race_case {
        bool second_forces;
        int interrupted; // 0, 1 (the first run) or 2 (the second)
    };
    for (const race_case c : {race_case{true, 0}, race_case{true, 1}, race_case{true, 2}, race_case{false, 0},
                              race_case{false, 1}, race_case{false, 2}}) {
        SCOPED_TRACE(std::string(c.second_forces ? "-force" : "no -force") + ", run " +
                     std::to_string(c.interrupted) + " interrupted");
        run_options options;
        options.cwd = dir.path();
        std::vector<std::string> second = {"-zeros", "fuse/r.nqd", "V", "1M"};
        if (c.second_forces) {
            second.insert(second.begin(), "-force");
        }
        std::array<running_program, 2> runs = {start_volmint({"-zeros", "fuse/r.nqd", "V", "1M"}, options),
                                               start_volmint(second, options)};
        // A run without -force that starts after the other has named its image
        // refuses at once (250) and is never seen writing: then nothing is
        // interrupted, and both statuses follow the other rules.
        bool interrupted = false;
        if (c.interrupted != 0) {
            running_program &victim = runs[static_cast<std::size_t>(c.interrupted - 1)];
            interrupted = wait_until_writing(victim.pid, dir / "fuse", 256 * 1024);
            if (interrupted) {
                ::kill(victim.pid, interrupting_signal());
            } else {
                std::cout << "[ NOTE     ] run " << c.interrupted << " ended before it was seen writing\n";
            }
        }
        std::array<run_result, 2> r = {wait_program(runs[0]), wait_program(runs[1])};
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE("run " + std::to_string(i + 1));
            if (interrupted && c.interrupted == static_cast<int>(i) + 1) {
                EXPECT_EQ(r[i].status, 128 + interrupting_signal());
            } else if (r[i].status == 250) {
                EXPECT_TRUE(r[i].err.ends_with("File \"fuse/r.nqd\" already exists and will not be modified\n"));
            } else {
                EXPECT_EQ(r[i].status, 0) << r[i].err;
                EXPECT_TRUE(r[i].err.ends_with(progress_done));
            }
        }
        // A -force run that was not interrupted always ends with 0; two runs
        // without it cannot both.
        if (c.second_forces && !(interrupted && c.interrupted == 2)) {
            EXPECT_EQ(r[1].status, 0);
        }
        if (!c.second_forces && !interrupted) {
            EXPECT_EQ(r[0].status + r[1].status, 250);
        }
        EXPECT_TRUE(is_complete_volume(image, 1024 * 1024));
        EXPECT_EQ(snapshot(dir.path()), (files{{"fuse/r.nqd", "1048576 bytes"}}));
        fs::remove(image);
    }
}

// A pipe, a FIFO, a character device: written in place, every byte, as -zeros
// would, and never removed; the reader gets the image a file would hold.
TEST(ImageFile, PipesAndFifosGetEveryByteOfTheImage) {
    const scratch_dir dir;
    const std::vector<std::uint8_t> reference = reference_image(dir.path(), "20M");

    // volmint -force /dev/stdout V 20M | cat > piped.nqd, the status volmint's.
    std::vector<std::string> argv = {"bash", "-c", "set -o pipefail; \"$@\" | cat > piped.nqd", "bash"};
    const std::vector<std::string> command = volmint_command({"-force", "/dev/stdout", "V", "20M"});
    argv.insert(argv.end(), command.begin(), command.end());
    run_options options;
    options.cwd = dir.path();
    run_result r = run_program(argv, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, progress_done);
    EXPECT_TRUE(equal_but_dates(read_file(dir / "piped.nqd"), reference));
    fs::remove(dir / "piped.nqd");

    // A FIFO with a reader.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    running_program reader = start_program({"sh", "-c", "cat fifo > read.nqd"}, options);
    r = run_volmint({"-force", "fifo", "V", "20M"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, progress_done);
    EXPECT_EQ(wait_program(reader).status, 0);
    EXPECT_TRUE(equal_but_dates(read_file(dir / "read.nqd"), reference));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    fs::remove(dir / "read.nqd");

    // A FIFO without a reader: volmint waits in the open, and Ctrl-C (or SIGTERM) ends it.
    running_program waiting = start_volmint({"-force", "fifo", "V", "1M"}, options);
    const std::string wchan = "/proc/" + std::to_string(waiting.pid) + "/wchan";
    bool in_open = false;
    for (int tries = 0; tries < 2000 && !in_open; ++tries) {
        std::ifstream in(wchan);
        std::string where;
        in >> where;
        in_open = where == "wait_for_partner" || where == "fifo_open"; // the kernel's FIFO open

        ::usleep(5000);
    }
    if (!in_open) {
        std::cout << "[ NOTE     ] /proc/PID/wchan does not show the wait in open; interrupting after 10 s\n";
    }
    ::kill(waiting.pid, interrupting_signal());
    r = wait_program(waiting);
    EXPECT_EQ(r.status, 128 + interrupting_signal());
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_EQ(snapshot(dir.path()), files{});

    // A character device that takes everything.
    r = run_volmint({"-force", "/dev/null", "V", "1M"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, progress_done);
}

namespace {

// A loop device over a file, detached when the test ends.
class loop_device {
public:
    explicit loop_device(const fs::path &file) {
        const run_result r = run_program({"losetup", "--find", "--show", file.string()});
        if (r.status == 0 && r.out.starts_with("/dev/")) {
            path_ = r.out.substr(0, r.out.find('\n'));
        }
    }
    ~loop_device() {
        if (!path_.empty()) {
            run_program({"losetup", "--detach", path_});
        }
    }
    loop_device(const loop_device &) = delete;
    loop_device &operator=(const loop_device &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace

// A block device holds every byte of the image from its start (no old data stays
// in the free area or the free B-tree nodes), and the rest of it is left alone; a
// device smaller than the volume is refused before anything is written.
TEST(ImageFile, BlockDevicesGetEveryByteOrNothing) {
    const scratch_dir dir;
    const std::vector<std::uint8_t> reference = reference_image(dir.path(), "1M");
    for (const std::size_t nbytes_device : {std::size_t{2} << 20, std::size_t{512} << 10}) {
        SCOPED_TRACE(std::to_string(nbytes_device) + "-byte device");
        const std::vector<std::uint8_t> old(nbytes_device, 0xAA);
        write_file(dir / "backing", old);
        const loop_device loop(dir / "backing");
        if (loop.path().empty()) {
            GTEST_SKIP() << "needs loop devices (losetup, and the right to attach one)";
        }
        run_options options;
        options.cwd = dir.path();
        const run_result r = run_volmint({"-force", loop.path(), "V", "1M"}, options);
        const std::vector<std::uint8_t> now = read_file(loop.path());
        ASSERT_EQ(now.size(), nbytes_device);
        if (nbytes_device >= reference.size()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, progress_done);
            const auto end_of_image = now.begin() + static_cast<long>(reference.size());
            EXPECT_TRUE(equal_but_dates(std::vector<std::uint8_t>(now.begin(), end_of_image), reference));
            EXPECT_TRUE(std::all_of(end_of_image, now.end(), [](std::uint8_t b) { return b == 0xAA; }));
        } else {
            EXPECT_EQ(r.status, 252);
            EXPECT_EQ(r.err, "Could not open \"" + loop.path() +
                                 "\": No space left on device (it holds 524288 bytes; the image needs 1048576)\n");
            EXPECT_TRUE(now == old);
        }
        struct stat s {};
        EXPECT_EQ(::stat(loop.path().c_str(), &s), 0);
        EXPECT_TRUE(S_ISBLK(s.st_mode));
    }
}
