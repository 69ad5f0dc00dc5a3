#include "fill/scan.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "mkvol/extension_types.h"
#include "fill/mac_names.h"

namespace {

// HFS keeps fork lengths in signed 32-bit fields.
constexpr off_t max_fork_length = 0x7FFFFFFF;

// The host names with a meaning of their own.
constexpr std::string_view finder_sidecar_prefix = "._";   // macOS: "._NAME"
constexpr std::string_view unar_sidecar_suffix = ".rsrc";  // unar: "NAME.rsrc"
constexpr std::string_view netatalk_folder = ".AppleDouble"; // netatalk: ".AppleDouble/NAME"
constexpr std::string_view netatalk_parent = ".Parent";    // netatalk: the folder's own
constexpr std::string_view finder_store = ".DS_Store";     // macOS's Finder window state
// The root folder holds the builder's Desktop file.
constexpr std::string_view desktop_file = "Desktop";

// The FInfo's type and creator (its flags follow, at fill::fdFlags_offset).
constexpr std::size_t fdType_offset = 0;
constexpr std::size_t fdCreator_offset = 4;

std::string quoted(const std::string &path) { return "\"" + path + "\""; }

void fail(scanned_tree &tree, scan_fault fault, const std::string &message) {
    tree.errors.push_back({fault, message});
}

void cannot_read(scanned_tree &tree, const std::string &path, int error) {
    fail(tree, scan_fault::unreadable, "Could not read " + quoted(path) + ": " + std::strerror(error));
}

std::string join(const std::string &folder, const std::string &name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool ends_with_ignoring_case(std::string_view name, std::string_view lower_suffix) {
    if (name.size() <= lower_suffix.size()) {
        return false;
    }
    const std::string_view end = name.substr(name.size() - lower_suffix.size());
    return std::equal(end.begin(), end.end(), lower_suffix.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

std::string mac_roman_to_utf8(const std::string &mac) {
    std::string utf8(mkvol_mac_roman_to_utf8(mac.data(), mac.size(), nullptr, 0), '\0');
    mkvol_mac_roman_to_utf8(mac.data(), mac.size(), utf8.data(), utf8.size());
    return utf8;
}

// The names in the folder at path, in byte order; false (and an error) when the
// folder cannot be read.
bool list_folder(scanned_tree &tree, const std::string &path, std::vector<std::string> &names) {
    DIR *dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        cannot_read(tree, path, errno);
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
    if (error != 0) {
        cannot_read(tree, path, error);
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

const char *skipped_kind(mode_t mode) {
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    return S_ISSOCK(mode) ? "a socket" : "not a file or folder";
}

// A regular file, open for reading: it must open now, so that the write cannot
// fail on it. Closed when it goes.
class host_file {
public:
    host_file(scanned_tree &tree, const std::string &path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
        if (fd_ == -1) {
            cannot_read(tree, path, errno);
        }
    }
    ~host_file() {
        if (fd_ != -1) {
            ::close(fd_);
        }
    }
    host_file(const host_file &) = delete;
    host_file &operator=(const host_file &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// A decoder's verdict on path: true when decoded; a damaged file is an error.
bool decoded(scanned_tree &tree, const std::string &path, const fill::decode_result &r) {
    if (r.status == fill::decode_status::damaged) {
        fail(tree, scan_fault::damaged, quoted(path) + ": " + r.message);
    }
    return r.status == fill::decode_status::decoded;
}

// An AppleDouble sidecar: the Macintosh information of the file (or folder) it
// stands beside.
struct sidecar {
    std::string path;
    std::uint64_t size = 0;
    fill::mac_file info;
};

// One entry of a folder before its name is settled.
struct candidate {
    std::string key;  // the host name it sorts by
    std::string name; // the name to convert (UTF-8): the host name, or the one a format holds
    std::string path;
    mkvol_entry entry{};
    fork_source source;
};

// The source's Finder information, dates and locked flag onto the entry.
void apply_info(mkvol_entry &entry, const fill::mac_file &info) {
    std::copy(info.finder_info.begin(), info.finder_info.end(), entry.finder_info);
    std::copy(info.ext_finder_info.begin(), info.ext_finder_info.end(), entry.ext_finder_info);
    entry.create_date = info.create_date.value_or(entry.create_date);
    entry.modify_date = info.modify_date.value_or(entry.modify_date);
    entry.backup_date = info.backup_date.value_or(entry.backup_date);
    entry.locked = info.locked ? 1 : 0;
}

bool has_finder_info(const mkvol_entry &entry, std::size_t length) {
    return std::any_of(entry.finder_info, entry.finder_info + length, [](std::uint8_t b) { return b != 0; });
}

// Where the source gave no type and creator, those of the host name's extension.
void type_from_extension(mkvol_entry &entry, const std::string &host_name) {
    if (has_finder_info(entry, fill::fdFlags_offset)) {
        return;
    }
    if (const mkvol::type_creator *codes = mkvol::type_for_name(host_name)) {
        std::copy(codes->type.begin(), codes->type.end(), entry.finder_info + fdType_offset);
        std::copy(codes->creator.begin(), codes->creator.end(), entry.finder_info + fdCreator_offset);
    }
}

// Decodes a regular file that is MacBinary, BinHex or AppleSingle into c (its
// forks, its information and its name); false when it is none of them, or damaged.
// A file that looks like one but is copied as it is (a mail holding two BinHex
// files) is named in a warning that says why.
// The file's first bytes spare most files the decoders: MacBinary's header and
// AppleSingle's magic start with a zero byte, and BinHex's start line stands in
// the first binhex_search_limit bytes (or anywhere in a ".hqx" file).
bool decode_container(scanned_tree &tree, int fd, const std::string &host_name, candidate &c) {
    static std::array<std::uint8_t, fill::binhex_search_limit> first;
    const std::size_t n = std::min<std::uint64_t>(c.source.file_size, first.size());
    if (!fill::read_at(fd, 0, std::span(first).first(n))) {
        cannot_read(tree, c.path, errno != 0 ? errno : EIO);
        return false;
    }
    const bool named_hqx = ends_with_ignoring_case(host_name, ".hqx");
    const bool zero_first = n > 0 && first[0] == 0;
    const bool start_line =
        named_hqx || std::string_view(reinterpret_cast<const char *>(first.data()), n).find(fill::binhex_start_line) !=
                         std::string_view::npos;
    if (!zero_first && !start_line) {
        return false;
    }
    fill::mac_file info;
    fill::binhex_layout layout;
    using fill::decode_status;
    fill::decode_result r;
    if (zero_first) {
        r = fill::decode_macbinary(fd, ends_with_ignoring_case(host_name, ".bin"), info);
    }
    if (r.status == decode_status::not_this_format && start_line) {
        r = fill::scan_binhex(fd, named_hqx, info, layout);
        if (r.status == decode_status::decoded) {
            c.source.binhex = layout;
        }
    }
    if (r.status == decode_status::not_this_format && zero_first) {
        r = fill::decode_apple_single(fd, info);
    }
    if (!r.warning.empty()) {
        tree.warnings.push_back("Copying " + quoted(c.path) + " as it is: " + r.warning);
    }
    if (!decoded(tree, c.path, r)) {
        return false;
    }
    apply_info(c.entry, info);
    c.entry.data_length = info.data.length;
    c.entry.rsrc_length = info.rsrc.length;
    c.source.data_offset = info.data.offset;
    c.source.rsrc_offset = info.rsrc.offset;
    if (!info.name.empty()) {
        c.name = mac_roman_to_utf8(info.name);
    }
    return true;
}

// Registers the AppleDouble sidecar at path for the entry named target; a name
// already described keeps its first sidecar. False when the file is not
// AppleDouble (nor damaged), so that it is an ordinary file.
bool take_sidecar(scanned_tree &tree, std::map<std::string, sidecar> &sidecars, const std::string &path,
                  const struct stat &file, const std::string &target) {
    host_file f(tree, path);
    if (f.fd() == -1) {
        return true;
    }
    sidecar s{path, static_cast<std::uint64_t>(file.st_size), {}};
    const fill::decode_result r = fill::decode_apple_double(f.fd(), s.info);
    if (r.status == fill::decode_status::not_this_format) {
        return false;
    }
    if (decoded(tree, path, r)) {
        const auto [at, inserted] = sidecars.emplace(target, std::move(s));
        if (!inserted) {
            tree.warnings.push_back("Ignoring " + quoted(path) + ": " + quoted(at->second.path) +
                                    " already describes " + quoted(target));
        }
    }
    return true;
}

// The sidecars of the folder at path, by the name they describe ("" for the
// folder itself): "._NAME" first, then ".AppleDouble/NAME", then "NAME.rsrc".
// Their host names go into consumed.
std::map<std::string, sidecar> find_sidecars(scanned_tree &tree, const std::string &path,
                                             const std::vector<std::string> &names,
                                             const std::vector<struct stat> &stats, std::set<std::string> &consumed) {
    std::map<std::string, sidecar> sidecars;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        if (S_ISREG(stats[i].st_mode) && name.size() > finder_sidecar_prefix.size() &&
            name.starts_with(finder_sidecar_prefix) &&
            take_sidecar(tree, sidecars, join(path, name), stats[i], name.substr(finder_sidecar_prefix.size()))) {
            consumed.insert(name);
        }
    }
    const auto netatalk = std::find(names.begin(), names.end(), netatalk_folder);
    if (netatalk != names.end() && S_ISDIR(stats[static_cast<std::size_t>(netatalk - names.begin())].st_mode)) {
        consumed.insert(*netatalk);
        const std::string folder = join(path, *netatalk);
        std::vector<std::string> described;
        if (list_folder(tree, folder, described)) {
            for (const std::string &name : described) {
                const std::string sidecar_path = join(folder, name);
                struct stat file {};
                // ".Parent" describes the folder itself: the empty name stands for it.
                const std::string target = name == netatalk_parent ? std::string() : name;
                if (::lstat(sidecar_path.c_str(), &file) == -1) {
                    cannot_read(tree, sidecar_path, errno);
                } else if (!S_ISREG(file.st_mode) || !take_sidecar(tree, sidecars, sidecar_path, file, target)) {
                    tree.warnings.push_back("Skipping " + quoted(sidecar_path) + ", not AppleDouble");
                }
            }
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        if (S_ISREG(stats[i].st_mode) && name.size() > unar_sidecar_suffix.size() &&
            name.ends_with(unar_sidecar_suffix) && consumed.count(name) == 0 &&
            take_sidecar(tree, sidecars, join(path, name), stats[i],
                         name.substr(0, name.size() - unar_sidecar_suffix.size()))) {
            consumed.insert(name);
        }
    }
    return sidecars;
}

// A regular file into c; false when it is left out (an error reported).
bool scan_file(scanned_tree &tree, const scan_options &options, const struct stat &file, const sidecar *side,
               candidate &c) {
    host_file f(tree, c.path);
    if (f.fd() == -1) {
        return false;
    }
    if (file.st_size > max_fork_length) {
        fail(tree, scan_fault::unstorable, quoted(c.path) + " is larger than an HFS file can be (2147483647 bytes)");
        return false;
    }
    c.entry.kind = MKVOL_FILE;
    c.source.file_size = static_cast<std::uint64_t>(file.st_size);
    const std::size_t nerrors = tree.errors.size();
    if (side != nullptr) {
        c.entry.data_length = static_cast<std::uint32_t>(file.st_size);
        apply_info(c.entry, side->info);
        c.entry.rsrc_length = side->info.rsrc.length;
        c.source.rsrc_path = side->path;
        c.source.rsrc_offset = side->info.rsrc.offset;
        c.source.rsrc_file_size = side->size;
    } else if (options.plain || !decode_container(tree, f.fd(), c.key, c)) {
        if (tree.errors.size() != nerrors) {
            return false;
        }
        c.entry.data_length = static_cast<std::uint32_t>(file.st_size);
    }
    type_from_extension(c.entry, c.key);
    return true;
}

// Settles the names of one folder's candidates and adds them to the tree.
void add_named(scanned_tree &tree, const scan_options &options, std::vector<candidate> &found, bool in_root) {
    std::sort(found.begin(), found.end(), [](const candidate &a, const candidate &b) { return a.key < b.key; });
    std::vector<std::string> names;
    // The Desktop file comes first and unchanged, so it keeps its name.
    if (in_root) {
        names.emplace_back(desktop_file);
    }
    for (const candidate &c : found) {
        names.push_back(c.name);
    }
    const std::vector<fill::mac_name> mac = fill::mac_folder_names(names);
    for (std::size_t i = 0; i < found.size(); ++i) {
        candidate &c = found[i];
        const fill::mac_name &m = mac[i + (in_root ? 1 : 0)];
        std::copy(m.mac.begin(), m.mac.end(), c.entry.name);
        c.entry.name[m.mac.size()] = '\0';
        if (m.changes != 0) {
            std::string line = rename_line(quoted(c.path), m.mac, m.changes, fill::max_file_name, options.strict);
            if (options.strict) {
                fail(tree, scan_fault::unstorable, line);
            } else {
                tree.renames.push_back(std::move(line));
            }
        }
        tree.nbytes += std::uint64_t{c.entry.data_length} + c.entry.rsrc_length;
        tree.entries.push_back(c.entry);
        tree.paths.push_back(std::move(c.path));
        tree.sources.push_back(std::move(c.source));
    }
}

// Adds the contents of the folder at path, whose entry is parent.
void scan_contents(scanned_tree &tree, const creation_time &dates, const scan_options &options,
                   const std::string &path, std::size_t parent) {
    std::vector<std::string> names;
    if (!list_folder(tree, path, names)) {
        return;
    }
    std::vector<struct stat> stats(names.size());
    std::vector<bool> listed(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string child = join(path, names[i]);
        listed[i] = ::lstat(child.c_str(), &stats[i]) == 0;
        if (!listed[i]) {
            cannot_read(tree, child, errno);
        }
    }
    std::set<std::string> consumed;
    std::map<std::string, sidecar> sidecars;
    if (!options.plain) {
        sidecars = find_sidecars(tree, path, names, stats, consumed);
    }
    std::vector<candidate> found;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        const struct stat &file = stats[i];
        if (!listed[i] || consumed.count(name) != 0 || (S_ISREG(file.st_mode) && name == finder_store)) {
            continue;
        }
        candidate c{name, name, join(path, name), {}, {}};
        c.entry.parent = parent;
        c.entry.create_date = host_date(dates, file);
        c.entry.modify_date = c.entry.create_date;
        const auto side = sidecars.find(name);
        const sidecar *info = side != sidecars.end() ? &side->second : nullptr;
        if (S_ISDIR(file.st_mode)) {
            c.entry.kind = MKVOL_FOLDER;
            if (info != nullptr) {
                apply_info(c.entry, info->info);
            }
        } else if (!S_ISREG(file.st_mode)) {
            tree.warnings.push_back("Skipping " + quoted(c.path) + ", " + skipped_kind(file.st_mode));
            continue;
        } else if (!scan_file(tree, options, file, info, c)) {
            continue;
        }
        found.push_back(std::move(c));
    }
    // A sidecar whose file is not there: a file with an empty data fork.
    for (const auto &[name, side] : sidecars) {
        if (name.empty()) {
            // The root's Finder information is the builder's; a folder described
            // by a "._NAME" beside it keeps that.
            if (parent != MKVOL_ROOT && !has_finder_info(tree.entries[parent], sizeof tree.entries[parent].finder_info)) {
                apply_info(tree.entries[parent], side.info);
            }
            continue;
        }
        if (std::binary_search(names.begin(), names.end(), name)) {
            continue;
        }
        candidate c{name, name, side.path, {}, {}};
        struct stat file {};
        c.entry.parent = parent;
        c.entry.kind = MKVOL_FILE;
        c.entry.create_date = ::stat(side.path.c_str(), &file) == 0 ? host_date(dates, file) : 0;
        c.entry.modify_date = c.entry.create_date;
        apply_info(c.entry, side.info);
        c.entry.rsrc_length = side.info.rsrc.length;
        c.source.rsrc_offset = side.info.rsrc.offset;
        c.source.file_size = side.size;
        type_from_extension(c.entry, name);
        found.push_back(std::move(c));
    }
    add_named(tree, options, found, parent == MKVOL_ROOT);
}

} // namespace

std::uint32_t host_date(const creation_time &dates, const struct stat &file) { return hfs_date(dates, file.st_mtime); }

std::string rename_line(const std::string &what, const std::string &mac, unsigned changes, std::size_t limit,
                        bool strict) {
    std::string why;
    const auto add = [&why](const std::string &reason) { why += (why.empty() ? "" : ", ") + reason; };
    if ((changes & fill::name_replaced) != 0) {
        add("characters Mac OS Roman lacks");
    }
    if ((changes & fill::name_colon) != 0) {
        add("a colon, the Macintosh's separator");
    }
    if ((changes & fill::name_shortened) != 0) {
        add("longer than " + std::to_string(limit) + " bytes");
    }
    if ((changes & fill::name_numbered) != 0) {
        add("the same as another name in its folder");
    }
    const std::string renamed = quoted(mac_roman_to_utf8(mac));
    if (!strict) {
        return "Renaming " + what + " to " + renamed + ": " + why;
    }
    std::string line = what + " would be renamed to " + renamed + ": " + why;
    if (line[0] >= 'a' && line[0] <= 'z') {
        line[0] = static_cast<char>(line[0] - 'a' + 'A');
    }
    return line;
}

scanned_tree scan_folder(const std::string &path, const creation_time &dates, const scan_options &options) {
    scanned_tree tree;
    // "dir/" and "dir" name the same folder; paths in messages read "dir/name".
    std::string root = path;
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    struct stat folder {};
    if (::stat(root.c_str(), &folder) == -1) {
        cannot_read(tree, path, errno);
        return tree;
    }
    if (!S_ISDIR(folder.st_mode)) {
        fail(tree, scan_fault::unreadable, quoted(path) + " is not a folder");
        return tree;
    }
    // Breadth first: each folder's contents follow every folder found before it,
    // so a parent always precedes its children.
    scan_contents(tree, dates, options, root, MKVOL_ROOT);
    for (std::size_t i = 0; i < tree.entries.size(); ++i) {
        if (tree.entries[i].kind == MKVOL_FOLDER) {
            const std::string folder_path = tree.paths[i]; // paths grows as the folder is read
            scan_contents(tree, dates, options, folder_path, i);
        }
    }
    return tree;
}
