// volmint-fill: writes an .nqd disk image holding an HFS volume filled with the
// files and folders of a host folder, in one pass.
//   volmint-fill [OPTION]... nqdname volumename folder      (volmint-fill --help lists them)
// Scan (fill/scan.cc: every problem of the input found and reported before
// anything is created), plan (the library's layout), write (the library pulls
// each file's bytes through read_fork, in image order, into the file sink).
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fill/add.h"
#include "fill/mac_names.h"
#include "fill/scan.h"
#include "common/creation_time.h"
#include "common/driver.h"
#include "common/exit_status.h"
#include "common/file_sink.h"
#include "os/host_tree.h"
#include "os/os.h"
#include "mkvol/mkvol.h"
#include "parsenum/parsenum.h"

// The suffixed file name is a heap string that lives until the process ends
// (external linkage, so that a leak checker sees it reachable).
char *fill_file_name = nullptr;

namespace {

// A running percentage is shown for contents larger than this.
constexpr std::uint64_t percentage_threshold = std::uint64_t{4} << 20;
// Runs of zeros shorter than this are written as zeros, longer ones are holes.
constexpr std::uint64_t min_hole = std::uint64_t{64} << 10;

const char *program = "volmint-fill";

void print_fill_usage(std::FILE *to) {
    std::fprintf(to,
                 "Usage: %s [OPTION]... nqdname volumename folder\n"
                 "Writes an NQD holding an HFS volume named volumename that holds the files\n"
                 "and folders in folder, with the resource forks, types and creators of\n"
                 "AppleDouble sidecars (._NAME, .AppleDouble/NAME, NAME.rsrc) and of\n"
                 "MacBinary, BinHex and AppleSingle files.  \".nqd\" is appended to nqdname\n"
                 "unless it ends in .nqd, .dsk, .img, .hfv, .hda or .image.\n"
                 "\n"
                 "  -f, --force      replace an existing file\n"
                 "      --size SIZE  the volume's size in bytes, ending in K or M for kilobytes\n"
                 "                   or megabytes; without it the volume is the smallest that\n"
                 "                   holds everything with a tenth to spare, and at least 800K\n"
                 "      --zeros      fill unused blocks with zero bytes instead of holes\n"
                 "      --plain      copy every file as it is, decoding nothing\n"
                 "      --strict     refuse names that would change\n"
                 "  -L, --follow     follow symbolic links to files and folders\n"
                 "  -n, --dry-run    print the plan and the renames and write nothing\n"
                 "  -q, --quiet      print nothing but errors and warnings\n"
                 "      --add BASE   write BASE's whole volume with folder's contents added\n"
                 "      --replace    with --add, let them replace names that BASE holds\n"
                 "  -h, --help       print this text\n"
                 "  -V, --version    print the version\n"
                 "The words -force, -zeros, -plain, -strict, -size, -dry-run, -add and -replace\n"
                 "work too.\n"
                 "Example: %s disk.nqd \"My Files\" ~/macfiles\n",
                 program, program);
}

[[noreturn]] void usage_error() {
    print_fill_usage(stderr);
    std::exit(exit_usage);
}

[[noreturn]] void no_memory() {
    std::fprintf(stderr, "%s: out of memory\n", program);
    std::exit(exit_usage);
}

struct command_line {
    bool force = false;
    bool zeros = false;
    bool dry_run = false;
    bool quiet = false;
    scan_options scan;
    const char *size_text = nullptr;
    const char *add_base = nullptr; // -add BASE: BASE's contents, then the folder's
    bool replace = false;
    std::vector<char *> operands; // nqdname, volumename, folder
};

// Each option's spellings: the GNU forms and the single-dash words of volmint.
bool is_option(std::string_view arg, std::initializer_list<std::string_view> spellings) {
    return std::find(spellings.begin(), spellings.end(), arg) != spellings.end();
}

// Options may stand anywhere among the operands; "--" ends them. A lone "-" is
// an operand.
command_line parse_command_line(int argc, char **argv) {
    if (argc > 0 && argv[0] != nullptr && *argv[0] != '\0') {
        const char *slash = std::strrchr(argv[0], '/');
        program = slash != nullptr ? slash + 1 : argv[0];
    }
    command_line c;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            c.operands.push_back(argv[i]);
        } else if (arg == "--") {
            options_end = true;
        } else if (is_option(arg, {"-h", "--help", "-help"})) {
            print_fill_usage(stdout);
            std::exit(0);
        } else if (is_option(arg, {"-V", "--version"})) {
            std::printf("%s (volmint) %s\n", program, VOLMINT_VERSION);
            std::exit(0);
        } else if (is_option(arg, {"-f", "--force", "-force"})) {
            c.force = true;
        } else if (is_option(arg, {"--zeros", "-zeros"})) {
            c.zeros = true;
        } else if (is_option(arg, {"-n", "--dry-run", "-dry-run"})) {
            c.dry_run = true;
        } else if (is_option(arg, {"--plain", "-plain"})) {
            c.scan.plain = true;
        } else if (is_option(arg, {"--strict", "-strict"})) {
            c.scan.strict = true;
        } else if (is_option(arg, {"-L", "--follow"})) {
            c.scan.follow = true;
        } else if (is_option(arg, {"-q", "--quiet"})) {
            c.quiet = true;
        } else if (arg.starts_with("--size=")) {
            c.size_text = argv[i] + std::string_view("--size=").size();
        } else if (is_option(arg, {"--add", "-add"})) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "%s: %s needs an image\n", program, argv[i]);
                usage_error();
            }
            c.add_base = argv[++i];
        } else if (is_option(arg, {"--replace", "-replace"})) {
            c.replace = true;
        } else if (is_option(arg, {"--size", "-size"})) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "%s: %s needs a size\n", program, argv[i]);
                usage_error();
            }
            c.size_text = argv[++i];
        } else {
            std::fprintf(stderr, "%s: unknown option \"%s\"\n", program, argv[i]);
            usage_error();
        }
    }
    if (c.operands.size() != 3) {
        usage_error();
    }
    return c;
}

// The suffixes emulators give disk images; a name ending in one is taken as it is.
constexpr std::array<std::string_view, 6> image_suffixes = {".nqd", ".dsk", ".img", ".hfv", ".hda", ".image"};

bool has_image_suffix(std::string_view name) {
    const auto ends_in = [name](std::string_view suffix) {
        return name.size() > suffix.size() &&
               std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                          [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    };
    return std::any_of(image_suffixes.begin(), image_suffixes.end(), ends_in);
}

// The image's file name: the name given when it ends in an image suffix (any
// case) or names something that is neither a regular file nor a folder (a
// device, a FIFO, /dev/stdout: written in place with force); otherwise that name
// with ".nqd" appended, which is reported unless quiet. An empty name is refused, and
// without force so is anything, even a dangling symbolic link, under the name.
char *image_file_name(char *given, bool force, bool quiet) {
    if (valid_file_name(given) == 0) {
        std::exit(exit_empty_file_name);
    }
    char *name = given;
    const bool special = names_device(given);
    if (!has_image_suffix(given) && !special) {
        const std::size_t length = std::strlen(given);
        // Never freed: the name lives until the process ends.
        name = static_cast<char *>(std::malloc(length + 5));
        if (name == nullptr) {
            no_memory();
        }
        std::memcpy(name, given, length);
        std::memcpy(name + length, ".nqd", 5);
        if (!quiet) {
            std::fprintf(stderr, "Adding \".nqd\" to rename \"%s\" to \"%s\"\n", given, name);
        }
    }
    if (!force && name_exists(name)) {
        refuse_existing(name);
    }
    return name;
}

// The volume name as the Macintosh stores it: typed in UTF-8, kept in Mac OS
// Roman, at most 27 bytes, a colon becoming '/', as file names are. A change is
// reported into renames, or with strict ends the run.
std::string volume_name_of(const char *typed, bool strict, std::vector<std::string> &renames) {
    if (*typed == '\0') {
        valid_volume_name(typed); // says that it is empty
        std::exit(exit_volume_name);
    }
    const fill::mac_name name = fill::mac_volume_name(typed);
    if (name.changes != 0) {
        std::string line = rename_line(std::string("the volume \"") + typed + "\"", name.mac, name.changes,
                                       fill::max_volume_name, strict);
        if (strict) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::exit(exit_volume_name);
        }
        renames.push_back(std::move(line));
    }
    return name.mac;
}

// The volume's and the root folder's creation date: now.
// ---- Reading the files while the image is written ----

// One host file is open at a time: the one whose bytes the builder asks for (a
// file's own, or the sidecar holding its resource fork), with a BinHex decoder
// on it when its forks are encoded. It is opened again relative to its folders,
// which stay open while the files in them are read, and must be the very file
// the scan saw.
struct fork_reader {
    const scanned_tree *tree = nullptr;
    bool follow = false;
    folder_chain folders;
    int fd = -1;
    std::size_t open_entry = 0;
    bool open_sidecar = false;
    std::optional<fill::binhex_reader> binhex;
    std::vector<std::uint8_t> attribute; // a resource fork kept in an attribute, whole
    std::string failed_path; // the host file of a failed open or read (shown),
    std::string error;       // and why
    bool changed = false;    // a file is not the one the scan found
    std::uint64_t nread = 0;
    bool show_percentage = false;
    int shown = -1; // the percentage on the terminal, or -1
};

fork_reader reader;

void close_open_file(fork_reader &r) {
    r.binhex.reset();
    r.attribute = {};
    if (r.fd != -1) {
        close_opened(r.fd);
        r.fd = -1;
    }
}

void show_percentage(fork_reader &r) {
    const int percent = static_cast<int>(r.nread * 100 / r.tree->nbytes);
    if (percent != r.shown) {
        std::fprintf(stderr, r.shown < 0 ? " %3d%%" : "\b\b\b\b%3d%%", percent);
        std::fflush(stderr);
        r.shown = percent;
    }
}

long read_failed(fork_reader &r, const std::string &path, std::string why) {
    r.failed_path = path;
    r.error = std::move(why);
    return -1;
}

// Reads length bytes at offset of the open file, whose size was file_size when
// scanned, retrying short reads; fewer at its end, -1 on an error. The holes of a
// file large enough to hold one that counts (next_data, next_hole) are given as
// zeros without reading them; a small file is spared the two calls.
long read_bytes(fork_reader &r, const std::string &path, std::uint64_t offset, char *to, std::size_t length,
                std::uint64_t file_size) {
    const bool may_have_holes = file_size >= min_hole;
    std::size_t got = 0;
    while (got < length) {
        const std::uint64_t at = offset + got;
        if (at >= file_size) {
            break;
        }
        const std::uint64_t data = may_have_holes ? next_data(r.fd, at, file_size) : at;
        if (data > at) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - got, std::min(data, file_size) - at));
            std::memset(to + got, 0, n);
            got += n;
            continue;
        }
        std::size_t want = length - got;
        if (const std::uint64_t hole = may_have_holes ? next_hole(r.fd, at) : at; hole > at) {
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, hole - at));
        }
        const std::ptrdiff_t n = read_at(r.fd, to + got, want, at);
        if (n == -1) {
            return read_failed(r, path, std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

long read_fork(void *context, std::size_t entry, int fork, std::uint32_t offset, void *buffer, std::size_t length) {
    fork_reader &r = *static_cast<fork_reader *>(context);
    const fork_source &source = r.tree->sources[entry];
    const bool rsrc = fork == MKVOL_RESOURCE_FORK;
    const bool sidecar = rsrc && source.rsrc.folder != no_folder;
    const host_file &file = sidecar ? source.rsrc : source.file;
    const std::string &path = sidecar ? source.rsrc_path : r.tree->paths[entry];
    if (r.fd == -1 || entry != r.open_entry || sidecar != r.open_sidecar) {
        close_open_file(r);
        r.fd = open_scanned_file(*r.tree, r.folders, file, r.follow, r.changed);
        if (r.fd == -1) {
            return read_failed(r, path, std::strerror(errno));
        }
        r.open_entry = entry;
        r.open_sidecar = sidecar;
        will_read_sequentially(r.fd);
        if (source.binhex) {
            r.binhex.emplace(r.fd, *source.binhex);
        }
        // A resource fork kept in an extended attribute or a stream is read whole
        // (an extended attribute can be read no other way, and Linux keeps at most
        // 64 KiB in one); one of another length now has changed.
        if (sidecar && source.rsrc_attribute != nullptr) {
            const std::uint32_t length = r.tree->entries[entry].rsrc_length;
            const int found = read_attribute(r.fd, *source.rsrc_attribute, length, r.attribute);
            if (found == -1 && errno != E2BIG) {
                return read_failed(r, path, std::strerror(errno));
            }
            if (found != 1 || r.attribute.size() != length) {
                r.changed = true;
                return read_failed(r, path, {});
            }
        }
    }
    auto *to = static_cast<char *>(buffer);
    long got = 0;
    if (r.binhex) {
        got = r.binhex->read(fork, offset, std::span(reinterpret_cast<std::uint8_t *>(to), length));
    } else if (sidecar && source.rsrc_attribute != nullptr) {
        const std::size_t n = offset < r.attribute.size() ? std::min(length, r.attribute.size() - offset) : 0;
        std::copy_n(r.attribute.begin() + offset, n, to);
        got = static_cast<long>(n);
    } else {
        got = read_bytes(r, path, (rsrc ? source.rsrc_offset : source.data_offset) + offset, to, length,
                         static_cast<std::uint64_t>(file.identity.size));
    }
    // The file must still be the one the scan saw (a rewrite of the same size
    // shows in its times): checked after a fork's last piece, and when the bytes
    // ran out or no longer decode.
    const mkvol_entry &e = r.tree->entries[entry];
    if (got != static_cast<long>(length) || offset + length == (rsrc ? e.rsrc_length : e.data_length)) {
        host_info now;
        if (!info_of(r.fd, now) || !same_file(file.identity, now)) {
            r.changed = true;
            return read_failed(r, path, {});
        }
        if (got != static_cast<long>(length)) {
            return r.binhex ? read_failed(r, path, r.binhex->error()) : got;
        }
    }
    r.nread += length;
    if (r.show_percentage) {
        show_percentage(r);
    }
    return got;
}

// Quiet: no progress words, nothing after the reports but errors and warnings.
bool quiet = false;

// Where the sink stands in the image, and the zeros due before it and not yet
// written (free sectors, a fork's last block, zeros in files): a run of at least
// min_hole becomes a hole where the image may have holes, a shorter one is
// written as zeros, so that the gathered bytes go on without a seek each time.
std::uint64_t image_offset = 0;
std::uint64_t pending_zeros = 0;

int put_zeros(void *context) {
    static constexpr std::array<std::uint8_t, min_hole> zeros{};
    const std::uint64_t n = std::exchange(pending_zeros, 0);
    if (n >= min_hole) {
        return file_sink_skip(context, n);
    }
    return file_sink_append(context, zeros.data(), static_cast<std::size_t>(n));
}

// The words of the builder; a percentage shown is wiped before the next word.
int fill_progress(void *context, const char *word) {
    if (put_zeros(context) != 0) {
        return -1;
    }
    if (quiet) {
        return file_sink_flush(*static_cast<file_sink *>(context)) ? 0 : -1;
    }
    if (reader.shown >= 0) {
        std::fprintf(stderr, "\b\b\b\b\b     \b\b\b\b\b");
        reader.shown = -1;
    }
    return file_sink_progress(context, word);
}

int fill_skip(void *, std::uint64_t length) {
    image_offset += length;
    pending_zeros += length;
    return 0;
}

// Bytes into the image. Where it may have holes, the zeros in them (a sparse
// file's holes, the free space of a disk image inside) count as due zeros, in
// pieces up to each min_hole boundary of the image, so the image keeps the holes
// its files had; memcmp leaves a piece at its first byte that is not zero.
int fill_append(void *context, const void *bytes, std::size_t length) {
    static constexpr std::array<std::uint8_t, min_hole> zeros{};
    const bool holes = !static_cast<const file_sink *>(context)->zeros;
    const auto *from = static_cast<const std::uint8_t *>(bytes);
    while (length > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, min_hole - image_offset % min_hole));
        if (holes && std::memcmp(from, zeros.data(), n) == 0) {
            pending_zeros += n;
        } else if (put_zeros(context) != 0 || file_sink_append(context, from, n) != 0) {
            return -1;
        }
        image_offset += n;
        from += n;
        length -= n;
    }
    return 0;
}

// ---- Statuses into messages ----

// With -add, the entries are the merged table's (fill/add.h).
added_volume *adding = nullptr;
const char *adding_to = nullptr;

std::string path_of(const scanned_tree &scanned, const char *folder, std::size_t entry) {
    if (adding != nullptr && entry != MKVOL_ROOT) {
        return added_path(*adding, scanned, adding_to, entry);
    }
    return entry == MKVOL_ROOT ? std::string(folder) : scanned.paths[entry];
}

std::size_t parent_of(const scanned_tree &scanned, std::size_t entry) {
    return adding != nullptr ? adding->entries[entry].parent : scanned.entries[entry].parent;
}

// A status of the plan (also returned by the build before it writes) ends the run.
[[noreturn]] void refuse_plan(int status, const scanned_tree &scanned, const char *folder, std::size_t offender,
                              const mkvol_tree_layout &wanted) {
    switch (status) {
    case MKVOL_NO_MEMORY:
        no_memory();
    case MKVOL_TOO_SMALL:
        std::fprintf(stderr, "The specified volume is too small.\n");
        std::exit(exit_volume_size);
    case MKVOL_DISK_FULL:
        std::fprintf(stderr, "The files do not fit in %" PRIu64 " bytes (%" PRIu64 " bytes of contents); leave out"
                             " -size to have the size computed.\n",
                     std::uint64_t{wanted.nsectors} * MKVOL_SECTOR_SIZE, scanned.nbytes);
        std::exit(exit_does_not_fit);
    case MKVOL_TOO_LARGE:
        std::fprintf(stderr, "The files need a volume over 2 GiB (%" PRIu64 " bytes of contents), the largest HFS"
                             " volume written here.\n",
                     scanned.nbytes);
        std::exit(exit_does_not_fit);
    case MKVOL_TOO_MANY_BLOCKS:
        std::fprintf(stderr, "The files do not fit any HFS volume: %zu files and folders (%" PRIu64 " bytes of"
                             " contents) need more than the 65535 allocation blocks HFS counts, every non-empty"
                             " fork taking at least one.\n",
                     scanned.entries.size(), scanned.nbytes);
        std::exit(exit_does_not_fit);
    case MKVOL_DIRECTORY_FULL: {
        const std::size_t parent = parent_of(scanned, offender);
        std::fprintf(stderr, "\"%s\": more entries than an HFS folder can hold (32767%s)\n",
                     path_of(scanned, folder, parent).c_str(),
                     parent == MKVOL_ROOT ? ", the Desktop file taking one place in the top folder" : "");
        std::exit(exit_unstorable);
    }
    case MKVOL_BAD_NAME:
        std::fprintf(stderr, "%s\n", mkvol_strerror(status));
        std::exit(exit_volume_name);
    default: // a name or an entry the scan let through
        std::fprintf(stderr, "\"%s\": %s\n", path_of(scanned, folder, offender).c_str(), mkvol_strerror(status));
        std::exit(exit_unstorable);
    }
}

// A computed size that leaves less than a tenth free says so, and why.
void print_short_of_spare(std::FILE *to, const mkvol_tree_layout &l) {
    std::fprintf(to, "spare: less than a tenth of what the files take (%" PRIu64 " bytes), %s\n", l.spare_bytes,
                 l.short_of_spare == MKVOL_SPARE_SIZE
                     ? "as a larger volume would be over 2 GiB"
                     : "as HFS counts at most 65535 blocks: a larger volume would only have larger blocks");
}

void print_plan(const mkvol_tree_layout &l) {
    const std::uint64_t nbytes = std::uint64_t{l.nsectors} * MKVOL_SECTOR_SIZE;
    std::printf("size: %" PRIu64 " bytes (%" PRIu32 " sectors)\n", nbytes, l.nsectors);
    std::printf("block size: %" PRIu32 " bytes\n", l.alblock_size);
    std::printf("files: %" PRIu32 " (the Desktop file included)\n", l.nfiles);
    std::printf("folders: %" PRIu32 " (the root not counted)\n", l.nfolders);
    std::printf("catalog nodes: %" PRIu32 " (depth %" PRIu32 ", %" PRIu32 " map nodes, %" PRIu32 " free)\n",
                l.nnodes_in_catalog, l.catalog_depth, l.ncatalog_map_nodes, l.ncatalog_free_nodes);
    std::printf("bytes free: %" PRIu64 "\n", l.free_bytes);
    if (l.short_of_spare != 0) {
        print_short_of_spare(stdout, l);
    }
}

// Every call on the image file is in this function: the image is written under a
// temporary identity through the file sink (every byte of it when the target is
// not a regular file) and published once complete. Returns the build's status;
// MKVOL_IO_ERROR also when the last write failed. On failure the unfinished image
// goes at exit.
int write_image(const char *file_name, bool force, bool zeros, const mkvol_tree &tree, std::uint32_t nsectors,
                std::size_t *offender) {
    const image_target image = open_image(file_name, force, std::uint64_t{nsectors} * MKVOL_SECTOR_SIZE);
    file_sink file{image.fd, zeros || !image.regular};
    mkvol_sink sink = file_sink_for(file);
    sink.append = fill_append;
    sink.skip = fill_skip;
    sink.progress = fill_progress;
    if (adding != nullptr) {
        sink = added_sink(*adding, sink, nsectors);
    }
    int status = mkvol_build_tree(&tree, nsectors, 0, &sink, offender);
    close_open_file(reader);
    close_chain(reader.folders);
    // BASE is read no more: closed before the image takes its name, which may be
    // BASE's own (-force), as Windows replaces no file that is open.
    if (adding != nullptr && adding->fd != -1) {
        close_file(adding->fd);
        adding->fd = -1;
    }
    if (status == MKVOL_OK && (put_zeros(&file) != 0 || !file_sink_flush(file))) {
        status = MKVOL_IO_ERROR;
    }
    if (status == MKVOL_OK) {
        publish_image();
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    // As for volmint: progress is not needed for the image, and a file-size limit
    // makes a write fail like a full disk.
    start_console(&argc, &argv);
    ignore_write_signals();

    const command_line c = parse_command_line(argc, argv);
    quiet = c.quiet;
    fill_file_name = image_file_name(c.operands[0], c.force, c.quiet);
    const char *typed_volume_name = c.operands[1];
    const char *folder = c.operands[2];

    std::vector<std::string> renames;
    const std::string volume_name = volume_name_of(typed_volume_name, c.scan.strict, renames);
    std::uint32_t nsectors = 0; // computed
    if (c.size_text != nullptr) {
        std::int32_t nbytes = 0;
        if (valid_volume_size(c.size_text) == 0 || parse_number(c.size_text, &nbytes, MKVOL_SECTOR_SIZE) == 0) {
            std::exit(exit_volume_size);
        }
        nsectors = static_cast<std::uint32_t>(nbytes / MKVOL_SECTOR_SIZE);
    }

    creation_time created{};
    if (std::string error; !creation_time_of_run(&created, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(exit_bad_source_date_epoch);
    }
    // The image file (the one -force replaces, when it is in the folder) is never
    // read into the volume.
    const scanned_tree scanned = scan_folder(folder, created, c.scan, fill_file_name);
    // The reports in one block, before the outcome: the names that change, the
    // volume's first, then what was skipped. A dry run lists the renames after
    // its plan instead.
    renames.insert(renames.end(), scanned.renames.begin(), scanned.renames.end());
    if (!c.quiet && !c.dry_run) {
        for (const std::string &line : renames) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    for (const std::string &warning : scanned.warnings) {
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    for (const scan_error &e : scanned.errors) {
        std::fprintf(stderr, "%s\n", e.message.c_str());
    }
    if (!scanned.errors.empty()) {
        switch (scanned.errors.front().fault) {
        case scan_fault::unreadable:
            std::exit(exit_unreadable);
        case scan_fault::damaged:
            std::exit(exit_damaged);
        case scan_fault::unstorable:
            std::exit(exit_unstorable);
        }
    }

    reader.tree = &scanned;
    reader.follow = c.scan.follow;
    mkvol_tree tree{volume_name.c_str(), hfs_date(created, created.when), scanned.entries.data(), scanned.entries.size(),
                    &reader, read_fork, {}, {}};
    std::copy(scanned.root_finder_info.begin(), scanned.root_finder_info.end(), tree.root_finder_info);
    std::copy(scanned.root_ext_finder_info.begin(), scanned.root_ext_finder_info.end(), tree.root_ext_finder_info);
    added_volume added;
    if (c.add_base != nullptr) {
        int add_status = 0;
        if (const std::string errors = add_to_base(c.add_base, scanned, c.replace, added, &add_status);
            !errors.empty()) {
            std::fprintf(stderr, "%s\n", errors.c_str());
            std::exit(add_status);
        }
        adding = &added;
        adding_to = c.add_base;
        added.scanned_context = &reader;
        added.scanned_read = read_fork;
        tree.create_date = added.create_date;
        const auto zero = [](std::uint8_t b) { return b == 0; };
        if (std::all_of(std::begin(tree.root_finder_info), std::end(tree.root_finder_info), zero) &&
            std::all_of(std::begin(tree.root_ext_finder_info), std::end(tree.root_ext_finder_info), zero)) {
            std::copy(added.root_finder_info.begin(), added.root_finder_info.end(), tree.root_finder_info);
            std::copy(added.root_ext_finder_info.begin(), added.root_ext_finder_info.end(), tree.root_ext_finder_info);
        }
        tree.entries = added.entries.data();
        tree.nentries = added.entries.size();
        tree.context = &added;
        tree.read = read_added;
    }
    mkvol_tree_layout layout{};
    std::size_t offender = MKVOL_ROOT;
    int status = mkvol_plan_tree(&tree, nsectors, &layout, &offender);
    // Added to, a volume keeps at least BASE's size unless -size says otherwise.
    if (status == MKVOL_OK && nsectors == 0 && adding != nullptr &&
        layout.nsectors < std::min<std::uint64_t>(added.base_size / MKVOL_SECTOR_SIZE, MKVOL_MAX_TREE_SECTORS)) {
        status = mkvol_plan_tree(&tree, static_cast<std::uint32_t>(added.base_size / MKVOL_SECTOR_SIZE), &layout,
                                 &offender);
    }
    if (status != MKVOL_OK) {
        layout.nsectors = nsectors;
        refuse_plan(status, scanned, folder, offender, layout);
    }
    if (c.dry_run) {
        if (!c.quiet) {
            print_plan(layout);
            for (const std::string &line : renames) {
                std::printf("%s\n", line.c_str());
            }
        }
        return 0;
    }
    if (!c.quiet && layout.short_of_spare != 0) {
        print_short_of_spare(stderr, layout);
    }

    reader.show_percentage = !c.quiet && scanned.nbytes > percentage_threshold && standard_error_is_terminal();
    status = write_image(fill_file_name, c.force, c.zeros, tree, layout.nsectors, &offender);
    switch (status) {
    case MKVOL_OK:
        if (!c.quiet) {
            print_progress("\nDone.\n");
        }
        return 0;
    case MKVOL_IO_ERROR:
        end_progress_line();
        image_write_failed();
    case MKVOL_SOURCE_CHANGED:
    case MKVOL_READ_ERROR:
        if (reader.changed || status == MKVOL_SOURCE_CHANGED) {
            end_progress_line();
            std::fprintf(stderr, "\"%s\" changed while the image was written.\n",
                         (reader.changed ? reader.failed_path : path_of(scanned, folder, offender)).c_str());
            std::exit(exit_changed);
        }
        end_progress_line();
        if (adding != nullptr && !adding->failure.empty()) {
            std::fprintf(stderr, "Could not read %s\n", adding->failure.c_str());
            std::exit(exit_unreadable);
        }
        std::fprintf(stderr, "Could not read \"%s\": %s\n", reader.failed_path.c_str(), reader.error.c_str());
        std::exit(exit_unreadable);
    default:
        refuse_plan(status, scanned, folder, offender, layout);
    }
}
