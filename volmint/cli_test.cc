// volmint run as a program: statuses, messages and the files it leaves.
#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "testing/test_image.h"

namespace fs = std::filesystem;

namespace {

// A successful run must print exactly this on standard error, after the note about an added suffix
// if there is one.
const std::string &progress = progress_done;

// Compared byte for byte, tabs included. The name appears twice: in the synopsis and in the
// example.
std::string usage(const std::string &name) {
    return "Usage: " + name + " [-help] [-force] [-zeros] [nqdname volumename volumesize]\n"
           "\tThe volume size is specified in bytes, and may contain an \"M\"\n"
           "\tor \"K\" suffix for megabytes or kilobytes.  For example:\n"
           "\t\t" + name + " newvol.nqd NewVolume 4.5M\n"
           "\twill create a 4.5 megabyte NQD named newvol.nqd.\n"
           "\t   The \"-force\" option prevents a \".nqd\" suffix from being appended\n"
           "\tto the file name.  The \"-zeros\" option causes all unused disk blocks\n"
           "\tto be filled in with zero bytes.  Ordinarily you never need these\n"
           "\toptions, although \"-zeros\" can make the NQD take up less space\n"
           "\ton compressed filesystems.\n";
}

// The framework makes a new fixture for each test, so each starts in an empty directory of its
// own. Programs run inside it, which lets tests pass relative names and expect the same names in
// the messages.
class VolmintCli : public testing::Test {
protected:
    scratch_dir dir;

    // The options are a copy, so the directory filled in here does not reach the caller's object.
    // A test that sets cwd itself keeps it.
    run_result volmint(const std::vector<std::string> &args, run_options options = {}) {
        if (options.cwd.empty()) {
            options.cwd = dir.path();
        }
        return run_volmint(args, options);
    }

    std::vector<std::string> files() const { return file_names(dir.path()); }
};

// A parent sees only the low 8 bits of an exit status, so 255 is what exit(-1) gives and 253 what
// exit(-3) gives.
struct failure_case {
    std::vector<std::string> args;
    int status;
    std::string err;
};

TEST_F(VolmintCli, FailuresEndWithTheirStatusAndMessageAndLeaveNothing) {
    const std::string too_small = "The specified volume is too small.  Remember to add a K or M suffix for\n"
                                  "kilobytes or megabytes, respectively.\n";
    // Most names here already end in .nqd, so no line about an added suffix comes before the
    // message. The size 2147483137 is one byte over 4194303 sectors of 512; rounding it up would
    // give 2 GiB exactly. An accented letter and 27 plain ones make 28 stored bytes, one over the
    // limit.
    const failure_case cases[] = {
        {{"-help", "newvol", "NewVolume", "4.5M"}, 255, usage("volmint")},
        {{"newvol"}, 255, usage("volmint")},
        {{"newvol", "NewVolume"}, 255, usage("volmint")},
        {{"newvol", "NewVolume", "4.5M", "extra"}, 255, usage("volmint")},
        {{"--help", "NewVolume", "4.5M", "-help"}, 255, usage("volmint")},
        {{"newvol.nqd", "", "4.5M"}, 253, "You can't have an empty volume name!\n"},
        {{"newvol.nqd", std::string(28, 'v'), "4.5M"}, 253, "Volume names can be no longer than 27 characters.\n"},
        {{"newvol.nqd", "a:b", "4.5M"}, 253, "Volume names may not contain colons.\n"},
        // Typed in UTF-8: stored in Mac OS Roman, so its characters must be there,
        // and the limit counts the bytes stored (28 here, 56 typed).
        {{"newvol.nqd", "B\u0151r", "4.5M"}, 253,
         "Volume names may not contain \"\u0151\" (U+0151), which Mac OS Roman lacks.\n"},
        {{"newvol.nqd", "Disk q\u0303", "4.5M"}, 253,
         "Volume names may not contain \"q\u0303\" (U+0071 U+0303), which Mac OS Roman lacks.\n"},
        {{"newvol.nqd", "\u65E5\u672C", "4.5M"}, 253,
         "Volume names may not contain \"\u65E5\" (U+65E5), which Mac OS Roman lacks.\n"},
        {{"newvol.nqd", "Fun \U0001F600", "4.5M"}, 253,
         "Volume names may not contain \"\U0001F600\" (U+1F600), which Mac OS Roman lacks.\n"},
        {{"newvol.nqd", "\u0301accent first", "4.5M"}, 253,
         "Volume names may not contain \"\u0301\" (U+0301), which Mac OS Roman lacks.\n"},
        {{"newvol.nqd", "\u00E9" + std::string(27, 'v'), "4.5M"}, 253,
         "Volume names can be no longer than 27 characters.\n"},
        {{"newvol.nqd", "\u00E9:", "4.5M"}, 253, "Volume names may not contain colons.\n"},
        {{"newvol.nqd", "NewVolume", "20"}, 251, too_small},
        {{"newvol.nqd", "NewVolume", "4.5 M"}, 251, "Malformed volume size.\n"},
        {{"newvol.nqd", "NewVolume", "2147483137"}, 251, "Malformed volume size.\n"},
        {{"missing/newvol.nqd", "NewVolume", "4.5M"}, 252,
         "Could not open \"missing/newvol.nqd\": No such file or directory\n"},
        {{"-force", "", "NewVolume", "4.5M"}, 246, "You can't have an empty file name!\n"},
        // The empty name first becomes ".nqd", so the volume name is checked next.
        {{"", "", "4.5M"}, 253, "Adding \".nqd\" to rename \"\" to \".nqd\"\nYou can't have an empty volume name!\n"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const run_result r = volmint(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        // The cases share one directory, so a file left by one would fail the later ones too; the
        // trace names the first culprit.
        EXPECT_EQ(files(), std::vector<std::string>{});
    }
}

TEST_F(VolmintCli, UsageNamesTheProgramByItsLastPathPart) {
    // A wrapper starts volmint with an argv of its own making, so the names given below would
    // never arrive.
    if (volmint_wrapped()) {
        GTEST_SKIP() << "a wrapper cannot pass its own argv[0]";
    }
    run_options options;
    // The file that runs and the name it is told are set apart here: the binary stays the same
    // while argv[0] changes.
    options.executable = VOLMINT_BINARY;
    options.cwd = dir.path();
    EXPECT_EQ(run_program({"/opt/bin/mkdisk", "-help"}, options).err, usage("mkdisk"));
    // An empty argv[0] has no last part, and the usage falls back to the name volmint.
    EXPECT_EQ(run_program({"", "-help"}, options).err, usage("volmint"));
}

TEST_F(VolmintCli, MakesTheImageWithOptionsAnywhere) {
    // The options stand before, between and after the three arguments, and -zeros is given twice,
    // which must do no harm.
    const run_result r = volmint({"newvol", "-zeros", "NewVolume", "-force", "4.5M", "-zeros"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, progress);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(files(), std::vector<std::string>{"newvol"}); // -force: no suffix
    // 4.5M is 4.5 * 1048576 = 4718592 bytes, which is 9216 sectors.
    EXPECT_EQ(fs::file_size(dir / "newvol"), 9216u * 512);
}

TEST_F(VolmintCli, SuffixIsCompletedOrNormalised) {
    struct suffix_case {
        std::string given, file, err;
    };
    // Only a dot and the three letters, in any case, count as the suffix: "nqd" without the dot
    // gets one added, while ".NQD" alone is just put into lower case. "-x" is no known option and
    // is taken as a file name.
    const suffix_case cases[] = {
        {"newvol", "newvol.nqd", "Adding \".nqd\" to rename \"newvol\" to \"newvol.nqd\"\n"},
        {"newvol.NQD", "newvol.nqd", ""},
        {"a.nQd", "a.nqd", ""},
        {".NQD", ".nqd", ""},
        {"nqd", "nqd.nqd", "Adding \".nqd\" to rename \"nqd\" to \"nqd.nqd\"\n"},
        {"x.nq", "x.nq.nqd", "Adding \".nqd\" to rename \"x.nq\" to \"x.nq.nqd\"\n"},
        {"-x", "-x.nqd", "Adding \".nqd\" to rename \"-x\" to \"-x.nqd\"\n"},
        {"", ".nqd", "Adding \".nqd\" to rename \"\" to \".nqd\"\n"},
    };
    for (const suffix_case &c : cases) {
        SCOPED_TRACE(c.given);
        const run_result r = volmint({c.given, "V", "50K"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err + progress);
        EXPECT_EQ(files(), std::vector<std::string>{c.file});
        // Removed so that the next case again finds an empty directory; several of them end in
        // newvol.nqd or .nqd, which would otherwise count as existing.
        fs::remove(dir / c.file);
    }
}

TEST_F(VolmintCli, ExistingNamesAreNeverTouchedWithoutForce) {
    write_file(dir / "kept.nqd", {'o', 'l', 'd'});
    // Its target does not exist, so a check that follows links would find the name free and create
    // the target through it.
    fs::create_symlink("target.nqd", dir / "link.nqd"); // dangling
    fs::create_symlink("kept.nqd", dir / "alias.nqd");
    ::chmod((dir / "kept.nqd").c_str(), 0);              // unreadable counts as existing too

    run_result r = volmint({"kept", "V", "1M"});
    EXPECT_EQ(r.status, 250);
    EXPECT_EQ(r.err, "Adding \".nqd\" to rename \"kept\" to \"kept.nqd\"\n"
                     "File \"kept.nqd\" already exists and will not be modified\n");
    // The suffix is put into lower case before the check for an existing file, so link.NQD meets
    // link.nqd.
    r = volmint({"link.NQD", "V", "1M"});
    EXPECT_EQ(r.status, 250);
    EXPECT_EQ(r.err, "File \"link.nqd\" already exists and will not be modified\n");
    r = volmint({"alias.nqd", "V", "1M"});
    EXPECT_EQ(r.status, 250);
    // No target.nqd has appeared: the dangling link was not written through.
    EXPECT_EQ(files(), (std::vector<std::string>{"alias.nqd", "kept.nqd", "link.nqd"}));
    ::chmod((dir / "kept.nqd").c_str(), 0600);
    // Read only after the mode is restored, because an unprivileged test could not open the file
    // with mode 0.
    EXPECT_EQ(read_file(dir / "kept.nqd"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));

    // -force replaces the file, keeping its permission bits, and takes the name as
    // given; through a symbolic link it replaces the link's target.
    r = volmint({"-force", "kept.nqd", "V", "50K"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fs::file_size(dir / "kept.nqd"), 51200u);
    // The mode is the 0600 set above, not what a newly created file would get from the umask.
    EXPECT_EQ(fs::status(dir / "kept.nqd").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    r = volmint({"-force", "alias.nqd", "V", "60K"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "alias.nqd"));
    // 60K is 61440 bytes; the size is asked of kept.nqd, to show that the new image took the place
    // of the link's target.
    EXPECT_EQ(fs::file_size(dir / "kept.nqd"), 61440u);
}

TEST_F(VolmintCli, ImageGetsTheUsualPermissions) {
    run_options options;
    // Set in the child, so the test's own umask stays as it was. Read and write for all, 0666,
    // less 027 gives 0640, the permissions expected below.
    options.in_child = [] { ::umask(027); };
    ASSERT_EQ(volmint({"perm", "V", "50K"}, options).status, 0);
    EXPECT_EQ(fs::status(dir / "perm.nqd").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The unused sectors (the B-trees' free nodes, the free area) are skipped, leaving
// holes, unless -zeros asks for them written; the bytes are the same either way.
TEST_F(VolmintCli, ZerosGivesTheSameBytesWithoutHoles) {
    ASSERT_EQ(volmint({"sparse", "V", "20m"}).status, 0);
    ASSERT_EQ(volmint({"-zeros", "full", "V", "20m"}).status, 0);
    const std::vector<std::uint8_t> sparse = read_file(dir / "sparse.nqd");
    const std::vector<std::uint8_t> full = read_file(dir / "full.nqd");
    // The lower-case suffix counts as M: 20 * 1048576 bytes are 40960 sectors. Asserted first
    // because the lambda below writes at fixed offsets.
    ASSERT_EQ(sparse.size(), 40960u * 512);
    // The creation date may differ by a second between the runs.
    const auto without_dates = [](std::vector<std::uint8_t> image) {
        // Sector 2 holds the master directory block and 40958, the last but one of 40960, its
        // alternate. Clearing 8 bytes from offset 2 covers both 4-byte dates.
        for (const std::size_t sector : {2u, 40958u}) {
            std::fill_n(image.begin() + static_cast<long>(sector * 512 + 2), 8, 0); // drCrDate, drLsMod
        }
        // dirCrDat, dirMdDat, filCrDat and filMdDat in the catalog's leaf node.
        for (const std::size_t offset : {333u * 512 + 32, 333u * 512 + 36, 333u * 512 + 204, 333u * 512 + 208}) {
            std::fill_n(image.begin() + static_cast<long>(offset), 4, 0);
        }
        return image;
    };
    EXPECT_EQ(without_dates(sparse), without_dates(full));

    // Holes show only in the blocks the file system has allocated, which st_blocks counts in units
    // of 512 bytes; the file size is the same for both images.
    struct stat s {};
    struct stat f {};
    ASSERT_EQ(::stat((dir / "sparse.nqd").c_str(), &s), 0);
    ASSERT_EQ(::stat((dir / "full.nqd").c_str(), &f), 0);
    // Written: boot blocks, both master directory blocks, the bitmap, the B-trees'
    // header nodes, the catalog's leaf and the Desktop sector.
    EXPECT_LE(s.st_blocks * 512, 64 * 1024) << "the unused sectors should be holes";
    EXPECT_GE(f.st_blocks * 512, 40960 * 512);
}

TEST_F(VolmintCli, UnfinishedImageIsRemoved) {
    // A file-size limit makes a write fail part way, as in a shell after ulimit -f:
    // in the classic layout and in that of volumes over 128M, whose B-trees reach
    // past the limit (the words name the region that failed).
    struct limited_case {
        const char *option;
        const char *size;
        // How many regions the progress text has announced when the write fails, the failing one
        // included.
        std::size_t nregions_begun;
    };
    // At 129M, written zeros use up the limit one region sooner than skipped ones: 4 regions begun
    // with -zeros, 5 without. At 1M both runs fail in the seventh. The -force rows stand for a run
    // without -zeros.
    for (const limited_case &c : {limited_case{"-zeros", "1M", 7}, limited_case{"-force", "1M", 7},
                                  limited_case{"-zeros", "129M", 4}, limited_case{"-force", "129M", 5}}) {
        SCOPED_TRACE(std::string(c.option) + " " + c.size);
        run_options limited;
        // The limit is set in the child alone, or the test could not write its own files. 100000
        // bytes are 195 sectors and 160 bytes, so the limit falls inside a sector.
        limited.in_child = [] {
            const rlimit limit{100000, 100000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        };
        const run_result r = volmint({c.option, "limited.nqd", "V", c.size}, limited);
        // Exceeding the limit also raises SIGXFSZ, whose default action ends the process. A status
        // of 249 and not 128 plus the signal number shows that volmint lived to see the write fail
        // and clean up.
        EXPECT_EQ(r.status, 249);
        EXPECT_EQ(r.err, progress_text(c.nregions_begun) + "Error writing NQD.  Perhaps your disk is full.\n");
        EXPECT_EQ(files(), std::vector<std::string>{});
    }
}

// A file system that fills up part way through the image.
TEST_F(VolmintCli, FullFileSystemLeavesNoFile) {
    // Written zeros fill 64K in the free area, or in the B-trees of a large image;
    // without -zeros only a few pages are written, more than 8K holds.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"size=64k", {"-zeros", "small/img", "V", "1M"}},
        {"size=64k", {"-zeros", "small/img", "V", "128M"}},
        {"size=8k", {"small/img", "V", "128M"}},
    };
    for (const auto &[size, args] : cases) {
        SCOPED_TRACE(size + " " + testing::PrintToString(args));
        // Declared inside the loop, so each file system is unmounted before the next is mounted on
        // the same directory.
        const tmpfs_mount small(dir / "small", size.c_str());
        if (!small.mounted()) {
            // This ends the whole test, not just the case: the right to mount will be missing for
            // the others too.
            GTEST_SKIP() << "needs the right to mount a tmpfs";
        }
        const run_result r = volmint(args);
        EXPECT_EQ(r.status, 249);
        // Only the end is compared, since the region reached differs from case to case.
        EXPECT_TRUE(r.err.ends_with("Error writing NQD.  Perhaps your disk is full.\n")) << r.err;
        EXPECT_TRUE(fs::is_empty(dir / "small"));
    }
}

// Nothing can be created, and nothing that was there is removed.
TEST_F(VolmintCli, ReadOnlyDirectoryRemovesNothing) {
    const tmpfs_mount ro(dir / "ro", "size=1m");
    if (!ro.mounted()) {
        GTEST_SKIP() << "needs the right to mount a tmpfs";
    }
    // The old file has to be written before the file system turns read-only.
    write_file(dir / "ro" / "old.nqd", {'o', 'l', 'd'});
    ASSERT_TRUE(ro.make_read_only());
    run_result r = volmint({"ro/new", "V", "1M"});
    EXPECT_EQ(r.status, 252);
    EXPECT_EQ(r.err, "Adding \".nqd\" to rename \"ro/new\" to \"ro/new.nqd\"\n"
                     "Could not open \"ro/new.nqd\": Read-only file system\n");
    // Without -force an existing name would be refused with 250 before any attempt to write; with
    // it, the run gets as far as opening the file and reports the system's error.
    r = volmint({"-force", "ro/old.nqd", "V", "1M"});
    EXPECT_EQ(r.status, 252);
    EXPECT_EQ(r.err, "Could not open \"ro/old.nqd\": Read-only file system\n");
    EXPECT_EQ(read_file(dir / "ro" / "old.nqd"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
}

// Only the regular file this run created is removed: never a device it was
// forced onto.
TEST_F(VolmintCli, FailureOnADeviceLeavesTheDevice) {
    // Every write to /dev/full fails with "no space left on device". The option -force is what
    // lets volmint write to a name that exists.
    const run_result r = volmint({"-force", "/dev/full", "V", "1M"});
    EXPECT_EQ(r.status, 249);
    // The first region has been announced and nothing more, so the very first write failed.
    EXPECT_EQ(r.err, "Writing startup"
                     "Error writing NQD.  Perhaps your disk is full.\n");
    struct stat s {};
    ASSERT_EQ(::stat("/dev/full", &s), 0);
    // Still a character device: neither removed nor replaced by a regular file.
    EXPECT_TRUE(S_ISCHR(s.st_mode));
}

TEST_F(VolmintCli, SizesRoundUpToWholeSectors) {
    struct size_case {
        const char *text;
        std::uintmax_t bytes;
    };
    // 50689 is one byte more than 99 sectors and becomes 100, or 51200 bytes. 0x19000 is 102400,
    // exactly 200 sectors. 0.05M is 52428.8 bytes, or 102.4 sectors, and becomes 103, or 52736
    // bytes.
    for (const size_case &c : {size_case{"50K", 51200}, size_case{"50689", 51200}, size_case{"0x19000", 102400},
                               size_case{"0.05M", 52736}}) {
        SCOPED_TRACE(c.text);
        // With -force each round replaces the image of the one before, so nothing needs removing.
        ASSERT_EQ(volmint({"-force", "img", "V", c.text}).status, 0);
        EXPECT_EQ(fs::file_size(dir / "img"), c.bytes);
    }
}

// SOURCE_DATE_EPOCH (reproducible builds) is the creation date: the same command
// gives the same bytes, whatever the clock and the time zone say.
TEST_F(VolmintCli, SourceDateEpochMakesTheSameBytes) {
    run_options utc;
    // TZ differs by nine hours between the runs (JST-9 means nine hours east of UTC), so a date
    // converted to local time would make the images differ.
    utc.env = {"SOURCE_DATE_EPOCH=1700000000", "TZ=UTC0"};
    run_options tokyo;
    tokyo.env = {"SOURCE_DATE_EPOCH=1700000000", "TZ=JST-9"};
    ASSERT_EQ(volmint({"first", "V", "20m"}, utc).status, 0);
    ASSERT_EQ(volmint({"second", "V", "20m"}, tokyo).status, 0);
    const std::vector<std::uint8_t> first = read_file(dir / "first.nqd");
    EXPECT_EQ(first, read_file(dir / "second.nqd"));
    // 2023-11-14 22:13:20 UTC in drCrDate and drLsMod of both master directory blocks.
    constexpr std::uint32_t hfs_date = 1700000000u + 2082844800u;
    // HFS counts seconds from 1904, which is 2082844800 before 1970; the sum, 3782844800, still
    // fits in 32 bits. Sector 40958 is the last but one of the 40960 in 20M.
    for (const std::size_t sector : {2u, 40958u}) {
        EXPECT_EQ(be32(first, sector * 512 + 2), hfs_date);
        EXPECT_EQ(be32(first, sector * 512 + 6), hfs_date);
    }
}

TEST_F(VolmintCli, MalformedSourceDateEpochIsRefusedBeforeAnyFile) {
    // The empty string is a value that is set but holds no number, and must not pass for an unset
    // one. 2212122496 is the first second past the range: with 2082844800 added it is 4294967296,
    // which no longer fits in 32 bits.
    for (const char *value : {"", "yesterday", "-1", "1700000000.5", "2212122496"}) {
        SCOPED_TRACE(value);
        run_options options;
        options.env = {std::string("SOURCE_DATE_EPOCH=") + value};
        const run_result r = volmint({"img", "V", "20m"}, options);
        EXPECT_EQ(r.status, 245);
        // The note about the suffix comes first, so the date is looked at after the file name has
        // been settled and before any file is made.
        EXPECT_EQ(r.err, "Adding \".nqd\" to rename \"img\" to \"img.nqd\"\nSOURCE_DATE_EPOCH=\"" +
                             std::string(value) +
                             "\" is not a date: it must be whole seconds since 1970-01-01 00:00 UTC, from 0 to "
                             "2212122495 (2040-02-06 06:28:15, the last HFS date)\n");
        EXPECT_EQ(files(), std::vector<std::string>{});
    }
}

} // namespace

// ---- The conditions a user's shell creates: no half-written image, no lost file ----

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Defined by GCC under -fsanitize=address.
constexpr bool built_with_sanitizers = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang's way of asking. It is nested because a preprocessor without __has_feature could not parse
// the call, even behind a defined() in the same condition.
constexpr bool built_with_sanitizers = true;
#else
constexpr bool built_with_sanitizers = false;
#endif
#else
constexpr bool built_with_sanitizers = false;
#endif

// For names given without the suffix; one that already has it gets no such line.
const std::string adding(const std::string &name) {
    return "Adding \".nqd\" to rename \"" + name + "\" to \"" + name + ".nqd\"\n";
}
const std::string disk_full = "Error writing NQD.  Perhaps your disk is full.\n";

} // namespace

// Each case prepares a scratch directory, runs volmint there once and checks four things: the
// status, the exact messages, everything the directory then holds, and that no file in it is a
// volume cut short. A case whose conditions cannot be made on this machine is reported and passed
// over, and the others still run.
TEST_F(VolmintCli, UsersConditionsLeaveNoHalfWrittenVolumeAndLoseNoFile) {
    struct condition_case {
        std::string what;
        // May be null when the case needs nothing in the directory beforehand.
        std::function<bool(const fs::path &)> set_up; // false: cannot be set up here
        std::vector<std::string> args;
        std::function<void()> in_child;
        int status;
        std::string err;
        // In the form snapshot gives: a small file's content, a large file's size as "N bytes",
        // and "-> target" for a symbolic link. Names are relative to the case's directory.
        std::map<std::string, std::string> files_after;
    };
    const auto file_size_limit = [] {
        // 102400 bytes are 200 sectors, about a tenth of the 1M images made under this limit.
        const rlimit limit{102400, 102400}; // ulimit -f 100
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    const auto old_file = [](const fs::path &d) {
        write_file(d / "old.nqd", {'d', 'a', 't', 'a'});
        return true;
    };
    const auto old_file_behind_link = [](const fs::path &d) {
        write_file(d / "target", {'d', 'a', 't', 'a'});
        fs::create_symlink("target", d / "link.nqd");
        return true;
    };
    // With -force the image is to be made under the link's target name, and the link itself must
    // survive.
    const auto dangling_link = [](const fs::path &d) {
        fs::create_symlink("made.nqd", d / "link.nqd");
        return true;
    };
    const std::string megabyte = "1048576 bytes";
    // A tmpfs of 64K (16 pages) holding "data" in small/orig, and a name for it.
    enum class name_for_orig { hard_link, symbolic_link, dangling_link, itself, itself_full };
    // Held outside the set-up functions because a tmpfs_mount unmounts when destroyed: as a local
    // of the set-up, the file system would be gone before volmint ran.
    std::vector<std::unique_ptr<tmpfs_mount>> mounts;
    const auto full_tmpfs_with = [&mounts](const fs::path &d, name_for_orig name) {
        mounts.push_back(std::make_unique<tmpfs_mount>(d / "small", "size=64k"));
        if (!mounts.back()->mounted()) {
            return false;
        }
        write_file(d / "small" / "orig", {'d', 'a', 't', 'a'});
        switch (name) {
        case name_for_orig::hard_link:
            // Made inside the tmpfs, since a hard link cannot cross file systems. The symbolic
            // links stand outside it, so that the name given and the file reached are on different
            // file systems.
            fs::create_hard_link(d / "small" / "orig", d / "small" / "hl");
            break;
        case name_for_orig::symbolic_link:
            fs::create_symlink("small/orig", d / "sl");
            break;
        case name_for_orig::dangling_link:
            fs::create_symlink("small/made", d / "sl");
            break;
        case name_for_orig::itself:
            break;
        case name_for_orig::itself_full: // the other 15 pages taken: the first write fails
            // One page for orig and 15 for the filler make 16 pages of 4096 bytes, the whole 64K.
            write_file(d / "small" / "filler", std::vector<std::uint8_t>(15 * 4096, 'f'));
            break;
        }
        return true;
    };
    // Kept alive here for the same reason as the tmpfs mounts.
    std::vector<std::unique_ptr<fuse_mount>> fuses;
    const auto test_fs = [&fuses](const fs::path &d, std::vector<std::string> options, bool old) {
        fuses.push_back(std::make_unique<fuse_mount>(d / "fuse", options));
        // Without the mount the old file would land in the plain directory below, so it is written
        // only once the test file system is there to take it.
        if (old && fuses.back()->mounted()) {
            write_file(d / "fuse" / "old.nqd", {'d', 'a', 't', 'a'});
        }
        return fuses.back()->mounted();
    };
    const auto unwritable_directory = [](const fs::path &d) {
        // Run as nobody, since root writes anywhere.
        if (::geteuid() != 0 || !unprivileged_can_run(VOLMINT_BINARY)) {
            return false;
        }
        // Mode 0755: nobody has to pass through this directory to reach ro, but must not be able
        // to write in it.
        fs::permissions(d, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
        fs::create_directory(d / "ro");
        write_file(d / "ro" / "old.nqd", {'d', 'a', 't', 'a'});
        // Mode 0666: the file itself can be written by nobody, although the directory around it
        // will take no new name.
        fs::permissions(d / "ro" / "old.nqd", fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                                  ~fs::perms::others_exec);
        // Mode 0555, set last, once the file is in place. A new name cannot be created beside
        // old.nqd, so replacing it by a rename is ruled out.
        fs::permissions(d / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        return true;
    };
    const auto as_nobody = [] {
        // The group goes first: once the user is no longer root, setgid would be refused. On
        // failure the child leaves by _exit, without running the test program's own exit handlers,
        // and 126 matches no status expected below.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(126);
        }
    };
    // A final component one byte over what the file system takes (255 bytes here).
    const std::string long_name(252, 'n');
    // The long name reaches 256 bytes in both of the first cases: 252 and ".nqd", or with -force,
    // which adds no suffix, 252 and "xxxx". The largest size, 2097151.5K, is 2147483136 bytes, one
    // sector short of 2 GiB. Where a case fails under -force, files_after still holds "data": the
    // old content must outlive the failed run.
    const std::vector<condition_case> cases = {
        {"a name too long for the file system", nullptr, {long_name, "V", "1M"}, nullptr, 252,
         adding(long_name) + "Could not open \"" + long_name + ".nqd\": File name too long\n", {}},
        {"-force with a name too long for the file system", nullptr, {"-force", long_name + "xxxx", "V", "1M"},
         nullptr, 252, "Could not open \"" + long_name + "xxxx\": File name too long\n", {}},
        {"file-size limit", nullptr, {"lim", "V", "1M"}, file_size_limit, 249,
         adding("lim") + progress_text(7) + disk_full, {}},
        {"file-size limit, -zeros", nullptr, {"-zeros", "lim", "V", "1M"}, file_size_limit, 249,
         adding("lim") + progress_text(7) + disk_full, {}},
        {"file-size limit, -force over a file", old_file, {"-force", "old.nqd", "V", "1M"}, file_size_limit, 249,
         progress_text(7) + disk_full, {{"old.nqd", "data"}}},
        {"-force 262417 sectors is written", old_file, {"-force", "old.nqd", "V", std::to_string(262417 * 512)},
         nullptr, 0, progress_done, {{"old.nqd", std::to_string(262417 * 512) + " bytes"}}},
        {"-force 262418 sectors is written", old_file, {"-force", "old.nqd", "V", std::to_string(262418 * 512)},
         nullptr, 0, progress_done, {{"old.nqd", std::to_string(262418 * 512) + " bytes"}}},
        {"-force 200M through a symbolic link replaces its target", old_file_behind_link,
         {"-force", "link.nqd", "V", "200M"}, nullptr, 0, progress_done,
         {{"link.nqd", "-> target"}, {"target", "209715200 bytes"}}},
        {"a new file of the largest size", nullptr, {"new", "V", "2097151.5K"}, nullptr, 0,
         adding("new") + progress_done, {{"new.nqd", "2147483136 bytes"}}},
        {"-force through a symbolic link replaces its target", old_file_behind_link,
         {"-force", "link.nqd", "V", "1M"}, nullptr, 0, progress_done,
         {{"link.nqd", "-> target"}, {"target", megabyte}}},
        {"-force through a dangling symbolic link", dangling_link, {"-force", "link.nqd", "V", "1M"}, nullptr, 0,
         progress_done, {{"link.nqd", "-> made.nqd"}, {"made.nqd", megabyte}}},
        {"no free descriptor", nullptr, {"n1", "V", "1M"},
         [] {
             // ulimit -n 4: the three standard descriptors and the one the loader
             // needs, none for the image.
             const rlimit four{4, 4};
             ::setrlimit(RLIMIT_NOFILE, &four);
         },
         252, adding("n1") + "Could not open \"n1.nqd\": Too many open files\n", {}},
        {"-force over a file on a full file system", [&](const fs::path &d) {
             // With orig in one page, 15 are left, or 61440 bytes, far too few for a megabyte of
             // written zeros.
             return full_tmpfs_with(d, name_for_orig::itself);
         },
         {"-force", "-zeros", "small/orig", "V", "1M"}, nullptr, 249, progress_text(7) + disk_full,
         {{"small/orig", "data"}}},
        {"-force over a file on a file system with no room at all", [&](const fs::path &d) {
             // No page is left, so only the first region is announced before the write fails.
             return full_tmpfs_with(d, name_for_orig::itself_full);
         },
         {"-force", "small/orig", "V", "1M"}, nullptr, 249, progress_text(1) + disk_full,
         {{"small/orig", "data"}, {"small/filler", std::to_string(15 * 4096) + " bytes"}}},
        {"-force through a hard link on a full file system", [&](const fs::path &d) {
             // Both names share one file, so writing into it in place would show under orig as
             // well; both must still read "data".
             return full_tmpfs_with(d, name_for_orig::hard_link);
         },
         {"-force", "-zeros", "small/hl", "V", "1M"}, nullptr, 249, progress_text(7) + disk_full,
         {{"small/hl", "data"}, {"small/orig", "data"}}},
        {"-force through a symbolic link onto a full file system", [&](const fs::path &d) {
             // The link lies in the roomy directory, yet the run must fail for want of space: the
             // image is written on the target's file system.
             return full_tmpfs_with(d, name_for_orig::symbolic_link);
         },
         {"-force", "-zeros", "sl", "V", "1M"}, nullptr, 249, progress_text(7) + disk_full,
         {{"sl", "-> small/orig"}, {"small/orig", "data"}}},
        {"-force through a dangling symbolic link onto a full file system", [&](const fs::path &d) {
             // The target's name must not be left behind: small/made is missing from the files
             // expected.
             return full_tmpfs_with(d, name_for_orig::dangling_link);
         },
         {"-force", "-zeros", "sl", "V", "1M"}, nullptr, 249, progress_text(7) + disk_full,
         {{"sl", "-> small/made"}, {"small/orig", "data"}}},
        {"a new image on a file system without unnamed files",
         [&](const fs::path &d) { return test_fs(d, {}, false); }, {"fuse/n", "V", "1M"}, nullptr, 0,
         adding("fuse/n") + progress_done, {{"fuse/n.nqd", megabyte}}},
        {"-force over a file on a file system without unnamed files",
         [&](const fs::path &d) { return test_fs(d, {}, true); }, {"-force", "fuse/old.nqd", "V", "1M"}, nullptr, 0,
         progress_done, {{"fuse/old.nqd", megabyte}}},
        {"a file created by another program before the image gets its name",
         [&](const fs::path &d) { return test_fs(d, {"--race=r.nqd"}, false); }, {"fuse/r", "V", "1M"}, nullptr, 250,
         adding("fuse/r") + progress_text(7) + "\nFile \"fuse/r.nqd\" already exists and will not be modified\n",
         {{"fuse/r.nqd", "other"}}},
        {"a failure reported when the file is flushed",
         [&](const fs::path &d) { return test_fs(d, {"--fail-fsync"}, true); }, {"-force", "fuse/old.nqd", "V", "1M"},
         nullptr, 249, progress_text(7) + disk_full, {{"fuse/old.nqd", "data"}}},
        {"a failure reported when the file is closed",
         [&](const fs::path &d) { return test_fs(d, {"--fail-flush"}, false); }, {"fuse/c", "V", "1M"}, nullptr, 249,
         adding("fuse/c") + progress_text(7) + disk_full, {}},
        {"-force over a writable file in a directory that takes no new file", unwritable_directory,
         {"-force", "ro/old.nqd", "V", "1M"}, as_nobody, 0, progress_done, {{"ro/old.nqd", megabyte}}},
        {"a new file in a directory that takes none", unwritable_directory, {"ro/new", "V", "1M"}, as_nobody, 252,
         adding("ro/new") + "Could not open \"ro/new.nqd\": Permission denied\n", {{"ro/old.nqd", "data"}}},
    };
    for (const condition_case &c : cases) {
        SCOPED_TRACE(c.what);
        // A directory for each case, apart from the fixture's, so nothing carries over from the
        // case before.
        const scratch_dir d;
        // An empty std::function tests false, so cases without a set-up go straight on.
        if (c.set_up && !c.set_up(d.path())) {
            std::cout << "[ SKIPPED  ] " << c.what << ": cannot be set up here\n";
            continue;
        }
        if ((volmint_wrapped() || built_with_sanitizers) && c.what == "no free descriptor") {
            continue; // valgrind and the sanitizers' runtimes need descriptors of their own
        }
        run_options options;
        options.cwd = d.path();
        options.in_child = c.in_child;
        const run_result r = run_volmint(c.args, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Compares the whole tree, so a leftover temporary file, a lost file and a changed one all
        // show.
        EXPECT_EQ(snapshot(d.path()), c.files_after);
        // Large files appear in the snapshot by size alone; this looks inside them for an image of
        // the right length that was not completed.
        EXPECT_EQ(half_written_volumes(d.path()), std::vector<std::string>{});
    }
}

// Nothing volmint prints is needed for the image: with nobody reading standard
// error, the image is still completed.
TEST_F(VolmintCli, ReaderOfStandardErrorGoneStillCompletesTheImage) {
    // The option -force stands for a plain run here: it changes nothing for a new file whose name
    // already has the suffix, and both rounds keep the same arguments.
    for (const char *zeros : {"-force", "-zeros"}) {
        SCOPED_TRACE(zeros);
        run_options options;
        options.cwd = dir.path();
        // Standard error becomes a pipe whose only reading end is closed before exec, so every
        // write to it fails with EPIPE and raises SIGPIPE.
        options.in_child = [] {
            std::array<int, 2> p{};
            if (::pipe(p.data()) == 0) {
                ::close(p[0]);
                ::dup2(p[1], 2);
            }
        };
        const run_result r = run_volmint({zeros, "x.nqd", "V", "20M"}, options);
        // Death by SIGPIPE would show as 141, that is 128 + 13. The messages are not checked,
        // since nothing can arrive in r.err.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{{"x.nqd", "20971520 bytes"}}));
        EXPECT_EQ(half_written_volumes(dir.path()), std::vector<std::string>{});
        // Removed so that the second round makes a new file too and cannot pass on the first one's
        // image.
        fs::remove(dir / "x.nqd");
    }
}
