#include "fill/scan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "mkvol/extension_types.h"
#include "fill/mac_names.h"

namespace {

// HFS keeps fork lengths in signed 32-bit fields.
constexpr std::uint64_t max_fork_length = 0x7FFFFFFF;

// The host names with a meaning of their own.
constexpr std::string_view finder_sidecar_prefix = "._";   // macOS: "._NAME"
constexpr std::string_view unar_sidecar_suffix = ".rsrc";  // unar: "NAME.rsrc"
constexpr std::string_view netatalk_folder = ".AppleDouble"; // netatalk: ".AppleDouble/NAME"
constexpr std::string_view netatalk_parent = ".Parent";    // netatalk: the folder's own
constexpr std::string_view zip_sidecars = "__MACOSX";      // a Mac's zip: "__MACOSX/PATH/._NAME"
constexpr std::string_view finder_store = ".DS_Store";     // macOS's Finder window state
// The root folder holds the builder's Desktop file.
constexpr std::string_view desktop_file = "Desktop";
// A temporary image the image file code left: ".NAME." and this many letters.
constexpr std::size_t temporary_suffix_length = 8;

// The FInfo's type and creator (its flags follow, at fill::fdFlags_offset).
constexpr std::size_t fdType_offset = 0;
constexpr std::size_t fdCreator_offset = 4;

// Paths in messages are shown already (see shown()); quoted only adds the quotes.
std::string quoted(const std::string &path) { return "\"" + path + "\""; }

void fail(scanned_tree &tree, scan_fault fault, const std::string &message) {
    tree.errors.push_back({fault, message});
}

void cannot_read(scanned_tree &tree, const std::string &path, int error) {
    fail(tree, scan_fault::unreadable, "Could not read " + quoted(path) + ": " + std::strerror(error));
}

// Where the last name of path begins, less one: its last separator, or npos.
std::size_t last_separator(const std::string &path) {
    const auto at = std::find_if(path.rbegin(), path.rend(), is_path_separator);
    return at == path.rend() ? std::string::npos : static_cast<std::size_t>(path.rend() - at - 1);
}

// The folder that holds the last name of path, whose last separator is at: the
// separator stays where it is all that names the top folder ("/", "C:\\").
std::string folder_of(const std::string &path, std::size_t at) {
    std::string folder = path.substr(0, at);
    if (folder.empty() || folder.back() == ':') {
        folder += path[at];
    }
    return folder;
}

// The shown path of name (a host name) in the folder shown as folder.
std::string join(const std::string &folder, const std::string &name) {
    return (folder == "/" ? "/" : folder + "/") + shown(name);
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

// A descriptor the scan opened, closed when it goes.
class open_fd {
public:
    explicit open_fd(int fd = -1) : fd_(fd) {}
    ~open_fd() {
        if (fd_ != -1) {
            close_opened(fd_);
        }
    }
    open_fd(open_fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    open_fd &operator=(open_fd &&other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    open_fd(const open_fd &) = delete;
    open_fd &operator=(const open_fd &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The names in the folder open as fd (shown as path), in byte order; false (and
// an error) when it cannot be read.
bool list_folder(scanned_tree &tree, int fd, const std::string &path, std::vector<std::string> &names) {
    if (!list_names(fd, names)) {
        cannot_read(tree, path, errno);
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

const char *skipped_kind(host_kind kind) {
    switch (kind) {
    case host_kind::link:
        return "a symbolic link";
    case host_kind::device:
        return "a device";
    case host_kind::fifo:
        return "a FIFO";
    case host_kind::socket:
        return "a socket";
    default:
        return "not a file or folder";
    }
}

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
    std::string path; // shown
    host_file file;
    fill::mac_file info;
    const mac_attribute *rsrc_attribute = nullptr; // the resource fork is file's attribute
};

// One entry of a folder before its name is settled.
struct candidate {
    std::string key;  // the host name it sorts by
    std::string name; // the name to convert (UTF-8): the host name, or the one a format holds
    std::string path; // shown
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

// What a sidecar carries: Finder information that is not all zero, a resource
// fork. (macOS leaves "._NAME" files holding only extended attributes, such as
// the quarantine flag, beside what it copies to FAT, SMB, zip or tar.)
bool gives_finder_info(const fill::mac_file &info) {
    const auto nonzero = [](std::uint8_t b) { return b != 0; };
    return std::any_of(info.finder_info.begin(), info.finder_info.end(), nonzero) ||
           std::any_of(info.ext_finder_info.begin(), info.ext_finder_info.end(), nonzero);
}
bool carries_something(const fill::mac_file &info) { return gives_finder_info(info) || info.rsrc.length > 0; }

// The sidecar's Finder information (where not all zero), dates and locked flag
// onto the entry.
void apply_sidecar(mkvol_entry &entry, const fill::mac_file &info) {
    if (gives_finder_info(info)) {
        std::copy(info.finder_info.begin(), info.finder_info.end(), entry.finder_info);
        std::copy(info.ext_finder_info.begin(), info.ext_finder_info.end(), entry.ext_finder_info);
    }
    entry.create_date = info.create_date.value_or(entry.create_date);
    entry.modify_date = info.modify_date.value_or(entry.modify_date);
    entry.backup_date = info.backup_date.value_or(entry.backup_date);
    entry.locked = info.locked ? 1 : entry.locked;
}

// One host folder entry, as info_in saw it (through a link where links are followed).
struct listed {
    std::string name;
    host_info st;
    bool ok = false;
};

// The entry called name in a folder's entries (in byte order), or null.
const listed *find_listed(const std::vector<listed> &names, std::string_view name) {
    const auto at = std::lower_bound(names.begin(), names.end(), name,
                                     [](const listed &e, std::string_view n) { return e.name < n; });
    return at != names.end() && at->name == name ? &*at : nullptr;
}

// The entry name of the folder open as at; follow: through a symbolic link.
listed look(int at, const std::string &name, bool follow) {
    listed e{name, {}, false};
    e.ok = info_in(at, name, follow, e.st);
    return e;
}

// A folder whose "._NAME" files describe the names of the folder being read: its
// own "__MACOSX", or the folder on the same path in a "__MACOSX" above.
struct mirror {
    open_fd fd;
    std::size_t folder = no_folder;
    std::string path; // shown
};

// A host folder being read, open, and the folders whose "._NAME" files describe
// its names.
struct level {
    open_fd fd;
    std::size_t folder = no_folder; // in tree.folders
    std::size_t entry = MKVOL_ROOT; // the volume folder it becomes
    std::string path;               // shown
    std::vector<mirror> mirrors;
};

// A volume folder still to read: its host folder, and its mirrors (in
// tree.folders, each found when the folder above was read).
struct pending {
    std::size_t entry = MKVOL_ROOT;
    std::size_t folder = no_folder;
    std::vector<std::size_t> mirrors;
};

struct walk {
    scanned_tree &tree;
    const creation_time &dates;
    const scan_options &options;
    std::optional<host_info> image;          // the existing image file
    std::optional<host_info> image_folder;   // and its folder, where temporaries go
    std::string image_name;
    std::vector<std::string> folder_paths;   // each of tree.folders, shown
    std::vector<pending> queue;              // the volume folders in the order of their entries
    folder_chain chain;                      // the way to the folder being read
    folder_chain mirror_chain;               // and to its mirrors
};

bool same_node(const host_info &a, const host_info &b) { return a.device == b.device && a.node == b.node; }

// The image being written, or a temporary that a run writing it left (".NAME."
// and letters): never read into the volume.
bool is_image(const walk &w, const level &in, const std::string &name, const host_info &file) {
    if (w.image && same_node(*w.image, file)) {
        return true;
    }
    if (!w.image_folder || name.size() != w.image_name.size() + 2 + temporary_suffix_length ||
        !name.starts_with("." + w.image_name + ".")) {
        return false;
    }
    host_info folder;
    return info_of(in.fd.fd(), folder) && same_node(*w.image_folder, folder) &&
           std::all_of(name.end() - temporary_suffix_length, name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::size_t add_folder(walk &w, std::size_t parent, const std::string &name, const host_info &st) {
    w.tree.folders.push_back({parent, name, st.device, st.node});
    w.folder_paths.push_back(parent == no_folder ? shown(name) : join(w.folder_paths[parent], name));
    return w.tree.folders.size() - 1;
}

// Registers the AppleDouble sidecar name in the folder open as at (folder in
// tree.folders, shown as path) for the entry named target; a name already
// described keeps its first sidecar. False when the file is not AppleDouble (nor
// damaged), so that it is an ordinary file.
bool take_sidecar(walk &w, std::map<std::string, sidecar> &sidecars, int at, std::size_t folder,
                  const std::string &name, const std::string &path, const std::string &target) {
    const open_fd f(open_file_in(at, name, w.options.follow));
    host_info st;
    if (f.fd() == -1 || !info_of(f.fd(), st)) {
        cannot_read(w.tree, path, errno);
        return true;
    }
    if (st.kind != host_kind::regular) {
        return false;
    }
    sidecar s{path, {folder, name, identity_of(st)}, {}};
    const fill::decode_result r = fill::decode_apple_double(f.fd(), s.info);
    if (r.status == fill::decode_status::not_this_format) {
        return false;
    }
    if (decoded(w.tree, path, r)) {
        const auto [found, inserted] = sidecars.emplace(target, std::move(s));
        if (!inserted) {
            w.tree.warnings.push_back("Ignoring " + quoted(path) + ": " + quoted(found->second.path) +
                                      " already describes " + quoted(shown(target)));
        }
    }
    return true;
}

bool is_finder_sidecar(const listed &e) {
    return e.ok && e.st.kind == host_kind::regular && e.name.size() > finder_sidecar_prefix.size() &&
           e.name.starts_with(finder_sidecar_prefix);
}

// The "._NAME" sidecars in a mirror folder.
void take_mirror_sidecars(walk &w, std::map<std::string, sidecar> &sidecars, const mirror &m) {
    std::vector<std::string> names;
    if (!list_folder(w.tree, m.fd.fd(), m.path, names)) {
        return;
    }
    for (const std::string &name : names) {
        if (is_finder_sidecar(look(m.fd.fd(), name, w.options.follow))) {
            take_sidecar(w, sidecars, m.fd.fd(), m.folder, name, join(m.path, name),
                         name.substr(finder_sidecar_prefix.size()));
        }
    }
}

// The sidecars of the folder being read, by the name they describe ("" for the
// folder itself): "._NAME" first, then those of its mirrors (its own "__MACOSX"
// last among them), then ".AppleDouble/NAME", then "NAME.rsrc". Their host names
// go into consumed.
std::map<std::string, sidecar> find_sidecars(walk &w, level &in, const std::vector<listed> &names,
                                             std::set<std::string> &consumed) {
    std::map<std::string, sidecar> sidecars;
    for (const listed &e : names) {
        if (is_finder_sidecar(e) && take_sidecar(w, sidecars, in.fd.fd(), in.folder, e.name, join(in.path, e.name),
                                                 e.name.substr(finder_sidecar_prefix.size()))) {
            consumed.insert(e.name);
        }
    }
    const auto folder_named = [&](std::string_view name) {
        const listed *found = find_listed(names, name);
        return found != nullptr && found->ok && found->st.kind == host_kind::folder ? found : nullptr;
    };
    if (const listed *zip = folder_named(zip_sidecars)) {
        consumed.insert(zip->name);
        mirror own{open_fd(open_folder_in(in.fd.fd(), zip->name, w.options.follow)), no_folder,
                   join(in.path, zip->name)};
        if (own.fd.fd() == -1) {
            cannot_read(w.tree, own.path, errno);
        } else {
            own.folder = add_folder(w, in.folder, zip->name, zip->st);
            in.mirrors.push_back(std::move(own));
        }
    }
    for (const mirror &m : in.mirrors) {
        take_mirror_sidecars(w, sidecars, m);
    }
    if (const listed *netatalk = folder_named(netatalk_folder)) {
        consumed.insert(netatalk->name);
        const std::string path = join(in.path, netatalk->name);
        const open_fd folder(open_folder_in(in.fd.fd(), netatalk->name, w.options.follow));
        std::vector<std::string> described;
        if (folder.fd() == -1) {
            cannot_read(w.tree, path, errno);
        } else if (list_folder(w.tree, folder.fd(), path, described)) {
            const std::size_t index = add_folder(w, in.folder, netatalk->name, netatalk->st);
            for (const std::string &name : described) {
                // ".Parent" describes the folder itself: the empty name stands for it.
                const std::string target = name == netatalk_parent ? std::string() : name;
                if (!take_sidecar(w, sidecars, folder.fd(), index, name, join(path, name), target)) {
                    w.tree.warnings.push_back("Skipping " + quoted(join(path, name)) + ", not AppleDouble");
                }
            }
        }
    }
    for (const listed &e : names) {
        if (e.ok && e.st.kind == host_kind::regular && e.name.size() > unar_sidecar_suffix.size() &&
            e.name.ends_with(unar_sidecar_suffix) && consumed.count(e.name) == 0 &&
            take_sidecar(w, sidecars, in.fd.fd(), in.folder, e.name, join(in.path, e.name),
                         e.name.substr(0, e.name.size() - unar_sidecar_suffix.size()))) {
            consumed.insert(e.name);
        }
    }
    return sidecars;
}

// The Macintosh information the file or folder open as fd (file, shown as path)
// keeps in streams or extended attributes (os/host_tree.h), where side (its
// sidecar file, or an empty one) lacks it: the first Finder information that is
// not all zero, from AFP_AfpInfo or com.apple.FinderInfo (with AFP_AfpInfo's
// backup date where side has none), and for a file (file.folder set) the first
// resource fork that is not empty. A record that does not decode is reported and
// passed over. True when it gave something; false too when an attribute cannot
// be read (an error).
bool take_attributes(scanned_tree &tree, int fd, const std::string &path, const host_file &file, sidecar &side) {
    std::vector<std::string> names;
    if (!attribute_names(fd, names)) {
        cannot_read(tree, path, errno);
        return false;
    }
    const auto has = [&names](const mac_attribute &a) {
        return std::find(names.begin(), names.end(), a.name) != names.end();
    };
    const auto unreadable = [&](const mac_attribute &a) {
        fail(tree, scan_fault::unreadable,
             "Could not read " + quoted(path) + " (" + a.name + "): " + std::strerror(errno));
    };
    bool gave = false;
    std::vector<std::uint8_t> bytes;
    for (const mac_attribute &a : finder_info_attributes()) {
        if (gives_finder_info(side.info)) {
            break;
        }
        if (!has(a)) {
            continue;
        }
        const std::size_t limit = a.afp_info ? fill::afp_info_length : fill::finder_info_attribute_length;
        // One byte more than the record: a longer value is damaged, not an error.
        const int found = read_attribute(fd, a, limit + 1, bytes);
        if (found == -1 && errno != E2BIG) {
            unreadable(a);
            return false;
        }
        if (found == 0) {
            continue;
        }
        fill::mac_file info;
        const fill::decode_result r = found == -1 ? fill::decode_result{fill::decode_status::damaged, "too long", {}}
                                      : a.afp_info ? fill::decode_afp_info(bytes, info)
                                                   : fill::decode_finder_info(bytes, info);
        if (r.status != fill::decode_status::decoded) {
            tree.warnings.push_back("Ignoring the Finder information of " + quoted(path) + " in " + a.name + ": " +
                                    r.message);
            continue;
        }
        if (gives_finder_info(info)) {
            side.info.finder_info = info.finder_info;
            side.info.ext_finder_info = info.ext_finder_info;
            side.info.backup_date = side.info.backup_date ? side.info.backup_date : info.backup_date;
            gave = true;
        }
    }
    for (const mac_attribute &a : resource_fork_attributes()) {
        if (file.folder == no_folder || side.info.rsrc.length > 0) {
            break;
        }
        if (!has(a)) {
            continue;
        }
        const int found = read_attribute(fd, a, max_fork_length, bytes);
        if (found == -1) {
            unreadable(a);
            return false;
        }
        if (found == 1 && !bytes.empty()) {
            side.path = path;
            side.file = file;
            side.info.rsrc = {0, static_cast<std::uint32_t>(bytes.size())};
            side.rsrc_attribute = &a;
            gave = true;
        }
    }
    return gave;
}

// A regular file into c; false when it is left out (an error reported or, when
// it is no longer a regular file, a warning).
bool scan_file(walk &w, const level &in, const sidecar *side, candidate &c) {
    scanned_tree &tree = w.tree;
    const open_fd f(open_file_in(in.fd.fd(), c.key, w.options.follow));
    host_info file;
    if (f.fd() == -1 || !info_of(f.fd(), file)) {
        cannot_read(tree, c.path, errno);
        return false;
    }
    if (file.kind != host_kind::regular) { // replaced since it was listed
        tree.warnings.push_back("Skipping " + quoted(c.path) + ", " + skipped_kind(file.kind));
        return false;
    }
    if (file.size > max_fork_length) {
        fail(tree, scan_fault::unstorable, quoted(c.path) + " is larger than an HFS file can be (2147483647 bytes)");
        return false;
    }
    c.entry.kind = MKVOL_FILE;
    c.source.file = {in.folder, c.key, identity_of(file)};
    c.source.file_size = file.size;
    const std::size_t nerrors = tree.errors.size();
    // Streams and extended attributes fill in what a sidecar file lacks.
    sidecar with_attributes;
    if (!w.options.plain) {
        with_attributes = side != nullptr ? *side : sidecar{c.path, {}, {}, nullptr};
        if (take_attributes(tree, f.fd(), c.path, c.source.file, with_attributes)) {
            side = &with_attributes;
        } else if (tree.errors.size() != nerrors) {
            return false;
        }
    }
    if (side != nullptr && side->info.rsrc.length > 0) {
        c.entry.data_length = static_cast<std::uint32_t>(file.size);
        apply_sidecar(c.entry, side->info);
        c.entry.rsrc_length = side->info.rsrc.length;
        c.source.rsrc = side->file;
        c.source.rsrc_path = side->path;
        c.source.rsrc_offset = side->info.rsrc.offset;
        c.source.rsrc_attribute = side->rsrc_attribute;
    } else {
        // A file in a Macintosh format becomes the file it holds, with its Finder
        // information (a sidecar's described the encoded file); the sidecar's
        // dates stand where the format has none.
        if (side != nullptr) {
            c.entry.create_date = side->info.create_date.value_or(c.entry.create_date);
            c.entry.modify_date = side->info.modify_date.value_or(c.entry.modify_date);
            c.entry.backup_date = side->info.backup_date.value_or(c.entry.backup_date);
        }
        if (w.options.plain || !decode_container(tree, f.fd(), c.key, c)) {
            if (tree.errors.size() != nerrors) {
                return false;
            }
            c.entry.data_length = static_cast<std::uint32_t>(file.size);
            if (side != nullptr) {
                apply_sidecar(c.entry, side->info);
            }
        }
    }
    type_from_extension(c.entry, c.key);
    return true;
}

// A folder's Finder information from its own streams or extended attributes,
// where its sidecar gave none. A folder that cannot be opened here is reported
// when the walk reads it.
void folder_attributes(walk &w, const level &in, candidate &c) {
    const open_fd f(open_folder_in(in.fd.fd(), c.key, w.options.follow));
    sidecar side{c.path, {}, {}, nullptr};
    if (f.fd() != -1 && take_attributes(w.tree, f.fd(), c.path, {}, side)) {
        apply_sidecar(c.entry, side.info);
    }
}

// Settles the names of one folder's candidates and adds them to the tree; the
// folders among them go into subfolders (entry, host name).
void add_named(scanned_tree &tree, const scan_options &options, std::vector<candidate> &found, const level &in,
               std::vector<std::pair<std::size_t, std::string>> &subfolders) {
    const bool in_root = in.entry == MKVOL_ROOT;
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
        if (c.entry.kind == MKVOL_FOLDER) {
            subfolders.emplace_back(tree.entries.size(), c.key);
        }
        tree.nbytes += std::uint64_t{c.entry.data_length} + c.entry.rsrc_length;
        tree.entries.push_back(c.entry);
        tree.paths.push_back(std::move(c.path));
        tree.sources.push_back(std::move(c.source));
    }
}

// The folder's own Finder information from its sidecar, unless it has some.
void describe_folder(scanned_tree &tree, std::size_t entry, const fill::mac_file &info) {
    if (entry == MKVOL_ROOT) {
        if (std::all_of(tree.root_finder_info.begin(), tree.root_finder_info.end(), [](auto b) { return b == 0; })) {
            std::copy(info.finder_info.begin(), info.finder_info.end(), tree.root_finder_info.begin());
            std::copy(info.ext_finder_info.begin(), info.ext_finder_info.end(), tree.root_ext_finder_info.begin());
        }
    } else if (!has_finder_info(tree.entries[entry], sizeof tree.entries[entry].finder_info)) {
        apply_sidecar(tree.entries[entry], info);
    }
}

// Reads the contents of the folder open at in: its entries into the tree, its
// subfolders into the walk's queue.
void read_contents(walk &w, level &in) {
    scanned_tree &tree = w.tree;
    std::vector<std::string> host_names;
    if (!list_folder(tree, in.fd.fd(), in.path, host_names)) {
        return;
    }
    std::vector<listed> names;
    for (const std::string &name : host_names) {
        listed e = look(in.fd.fd(), name, false);
        if (e.ok && w.options.follow && e.st.kind == host_kind::link) {
            e = look(in.fd.fd(), name, true); // a loop of links: ELOOP
        }
        if (!e.ok) {
            cannot_read(tree, join(in.path, name), errno);
        }
        names.push_back(std::move(e));
    }
    std::set<std::string> consumed;
    std::map<std::string, sidecar> sidecars;
    if (!w.options.plain) {
        sidecars = find_sidecars(w, in, names, consumed);
    }
    std::vector<candidate> found;
    for (const listed &e : names) {
        const host_info &file = e.st;
        if (!e.ok || consumed.count(e.name) != 0 || (file.kind == host_kind::regular && e.name == finder_store)) {
            continue;
        }
        candidate c{e.name, e.name, join(in.path, e.name), {}, {}};
        c.entry.parent = in.entry;
        c.entry.create_date = host_date(w.dates, file);
        c.entry.modify_date = c.entry.create_date;
        const auto side = sidecars.find(e.name);
        const sidecar *info = side != sidecars.end() ? &side->second : nullptr;
        if (file.kind == host_kind::folder) {
            c.entry.kind = MKVOL_FOLDER;
            if (info != nullptr) {
                apply_sidecar(c.entry, info->info);
            }
            if (!w.options.plain && !has_finder_info(c.entry, sizeof c.entry.finder_info)) {
                folder_attributes(w, in, c);
            }
        } else if (file.kind != host_kind::regular) {
            tree.warnings.push_back("Skipping " + quoted(c.path) + ", " + skipped_kind(file.kind));
            continue;
        } else if (is_image(w, in, e.name, file)) {
            tree.warnings.push_back("Skipping " + quoted(c.path) + ", the image being written");
            continue;
        } else if (!scan_file(w, in, info, c)) {
            continue;
        }
        found.push_back(std::move(c));
    }
    // A sidecar whose file is not there: a file with an empty data fork, when it
    // carries something (and is not a Finder's ".DS_Store").
    for (const auto &[name, side] : sidecars) {
        if (name.empty()) {
            describe_folder(tree, in.entry, side.info);
            continue;
        }
        if (find_listed(names, name) != nullptr || name == finder_store || !carries_something(side.info)) {
            continue;
        }
        candidate c{name, name, side.path, {}, {}};
        c.entry.parent = in.entry;
        c.entry.kind = MKVOL_FILE;
        c.entry.create_date = hfs_date(w.dates, static_cast<std::time_t>(side.file.identity.modified.seconds));
        c.entry.modify_date = c.entry.create_date;
        apply_sidecar(c.entry, side.info);
        c.entry.rsrc_length = side.info.rsrc.length;
        c.source.rsrc_offset = side.info.rsrc.offset;
        c.source.file = side.file;
        c.source.file_size = side.file.identity.size;
        type_from_extension(c.entry, name);
        found.push_back(std::move(c));
    }
    std::vector<std::pair<std::size_t, std::string>> subfolders;
    add_named(tree, w.options, found, in, subfolders);
    // Each subfolder is read in its turn, as the host folder it was listed as,
    // with the folders of the same name in this one's mirrors as its own.
    for (const auto &[entry, name] : subfolders) {
        pending next{entry, add_folder(w, in.folder, name, find_listed(names, name)->st), {}};
        for (const mirror &m : in.mirrors) {
            if (const listed down = look(m.fd.fd(), name, false); down.ok && down.st.kind == host_kind::folder) {
                next.mirrors.push_back(add_folder(w, m.folder, name, down.st));
            }
        }
        w.queue.push_back(std::move(next));
    }
}

// Reads the volume folder p: opened again along the way the walk found it (a
// folder replaced since it was listed is an error), its contents added.
void read_pending(walk &w, const pending &p) {
    scanned_tree &tree = w.tree;
    level in;
    in.entry = p.entry;
    in.folder = p.folder;
    in.path = tree.paths[p.entry];
    bool changed = false;
    const int at = open_scanned_folder(tree, w.chain, p.folder, w.options.follow, changed);
    if (at == -1) {
        cannot_read(tree, in.path, errno);
        return;
    }
    // Only a link (or a mount) can lead back into a folder above; HFS holds trees.
    const host_folder &here = tree.folders[p.folder];
    for (std::size_t f = here.parent; f != no_folder; f = tree.folders[f].parent) {
        if (tree.folders[f].device == here.device && tree.folders[f].node == here.node) {
            fail(tree, scan_fault::unreadable,
                 quoted(in.path) + " leads back into " + quoted(w.folder_paths[f]) + ", a folder that holds it");
            return;
        }
    }
    // The chains move on to other folders: this one's descriptors are its own.
    in.fd = open_fd(duplicate_folder(at));
    if (in.fd.fd() == -1) {
        cannot_read(tree, in.path, errno);
        return;
    }
    for (const std::size_t m : p.mirrors) {
        const int mirror_at = open_scanned_folder(tree, w.mirror_chain, m, false, changed);
        if (mirror_at != -1) {
            in.mirrors.push_back({open_fd(duplicate_folder(mirror_at)), m, w.folder_paths[m]});
        }
    }
    read_contents(w, in);
}

// The sidecars of the folder given to scan_folder that stand beside it: "._NAME"
// and "__MACOSX/._NAME" give its Finder information, and "__MACOSX/NAME" is the
// mirror of its contents. Its folder is read only for these: when it cannot be,
// the folder has none.
void find_outer_sidecars(walk &w, const std::string &root, level &top) {
    std::string outer = root;
    std::string name;
    const std::size_t slash = last_separator(root);
    if (slash != std::string::npos) {
        outer = folder_of(root, slash);
        name = root.substr(slash + 1);
    } else {
        outer = ".";
        name = root;
    }
    if (name.empty() || name == "." || name == "..") {
        const std::optional<std::string> real = resolved_path(root);
        if (!real) {
            return;
        }
        const std::string &resolved = *real;
        const std::size_t at = last_separator(resolved);
        if (at == std::string::npos) {
            return;
        }
        outer = folder_of(resolved, at);
        name = resolved.substr(at + 1);
        if (name.empty()) {
            return;
        }
    }
    level around;
    around.fd = open_fd(open_folder_path(outer));
    host_info st;
    if (around.fd.fd() == -1 || !info_of(around.fd.fd(), st)) {
        return;
    }
    around.folder = add_folder(w, no_folder, outer, st);
    around.path = shown(outer);
    std::map<std::string, sidecar> sidecars;
    const std::string beside = std::string(finder_sidecar_prefix) + name;
    if (is_finder_sidecar(look(around.fd.fd(), beside, false))) {
        take_sidecar(w, sidecars, around.fd.fd(), around.folder, beside, join(around.path, beside), name);
    }
    mirror zip{open_fd(open_folder_in(around.fd.fd(), std::string(zip_sidecars), false)), no_folder,
               join(around.path, std::string(zip_sidecars))};
    if (zip.fd.fd() != -1 && info_of(zip.fd.fd(), st)) {
        zip.folder = add_folder(w, around.folder, std::string(zip_sidecars), st);
        if (is_finder_sidecar(look(zip.fd.fd(), beside, false))) {
            take_sidecar(w, sidecars, zip.fd.fd(), zip.folder, beside, join(zip.path, beside), name);
        }
        mirror down{open_fd(open_folder_in(zip.fd.fd(), name, false)), no_folder, join(zip.path, name)};
        if (down.fd.fd() != -1 && info_of(down.fd.fd(), st)) {
            down.folder = add_folder(w, zip.folder, name, st);
            top.mirrors.push_back(std::move(down));
        }
    }
    if (const auto side = sidecars.find(name); side != sidecars.end()) {
        describe_folder(w.tree, MKVOL_ROOT, side->second.info);
    }
}

bool escaped(char c, std::string &out) {
    static constexpr std::string_view letters = "abtnvfr"; // \a (7) to \r (13)
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 7 && byte <= 13) {
        out += '\\';
        out += letters[byte - 7];
        return true;
    }
    return false;
}

void hex_escape(unsigned char byte, std::string &out) {
    static constexpr std::string_view digits = "0123456789ABCDEF";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

// The length of the well-formed UTF-8 sequence at the start of s (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8_sequence(std::string_view s) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = at(0);
    std::size_t n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (s.size() < n || at(1) < low || at(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < n; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) {
            return 0;
        }
    }
    return n;
}

} // namespace

file_identity identity_of(const host_info &file) {
    return {file.device, file.node, file.size, file.modified, file.changed};
}

bool same_file(const file_identity &scanned, const host_info &file) {
    return file.kind == host_kind::regular && scanned.device == file.device && scanned.node == file.node &&
           scanned.size == file.size && scanned.modified == file.modified && scanned.changed == file.changed;
}

std::string shown(std::string_view host) {
    std::string out;
    out.reserve(host.size());
    for (std::size_t i = 0; i < host.size();) {
        const auto byte = static_cast<unsigned char>(host[i]);
        if (byte < 0x20 || byte == 0x7F) {
            if (!escaped(host[i], out)) {
                hex_escape(byte, out);
            }
            ++i;
        } else if (byte < 0x80) {
            out += host[i++];
        } else if (const std::size_t n = utf8_sequence(host.substr(i)); n == 0) {
            hex_escape(byte, out);
            ++i;
        } else if (byte == 0xC2 && static_cast<unsigned char>(host[i + 1]) < 0xA0) {
            // U+0080 to U+009F, the C1 controls: terminals act on them too.
            hex_escape(byte, out);
            hex_escape(static_cast<unsigned char>(host[i + 1]), out);
            i += 2;
        } else {
            out.append(host.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::uint32_t host_date(const creation_time &dates, const host_info &file) {
    return hfs_date(dates, static_cast<std::time_t>(file.modified.seconds));
}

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
    const std::string renamed = quoted(shown(mac_roman_to_utf8(mac)));
    if (!strict) {
        return "Renaming " + what + " to " + renamed + ": " + why;
    }
    std::string line = what + " would be renamed to " + renamed + ": " + why;
    if (line[0] >= 'a' && line[0] <= 'z') {
        line[0] = static_cast<char>(line[0] - 'a' + 'A');
    }
    return line;
}

scanned_tree scan_folder(const std::string &path, const creation_time &dates, const scan_options &options,
                         const std::string &image) {
    scanned_tree tree;
    walk w{tree, dates, options, std::nullopt, std::nullopt, {}, {}, {}, {}, {}};
    // "dir/" and "dir" name the same folder; paths in messages read "dir/name".
    // On Windows "C:\" is the drive's root but "C:" its current folder: the
    // separator after a drive's colon stays.
    std::string root = path;
    const auto drive_root = [&root] {
        return is_path_separator('\\') && root.size() >= 2 && root[root.size() - 2] == ':';
    };
    while (root.size() > 1 && is_path_separator(root.back()) && !drive_root()) {
        root.pop_back();
    }
    level top;
    top.path = shown(root);
    top.fd = open_fd(open_folder_path(root));
    host_info folder;
    if (top.fd.fd() == -1 || !info_of(top.fd.fd(), folder)) {
        const int error = errno;
        if (error == ENOTDIR) {
            fail(tree, scan_fault::unreadable, quoted(shown(path)) + " is not a folder");
        } else {
            cannot_read(tree, shown(path), error);
        }
        return tree;
    }
    top.folder = add_folder(w, no_folder, root, folder);
    // The image being written, when it exists already (a link followed, as the
    // image file code replaces what it names), and the folder of its temporaries.
    if (host_info st; !image.empty() && info_of_path(image, st)) {
        w.image = st;
    }
    const std::size_t slash = last_separator(image);
    w.image_name = image.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string image_folder = slash == std::string::npos ? "." : folder_of(image, slash);
    if (host_info st; !image.empty() && info_of_path(image_folder, st)) {
        w.image_folder = st;
    }
    if (!options.plain) {
        find_outer_sidecars(w, root, top);
        const auto zero = [](std::uint8_t b) { return b == 0; };
        if (sidecar side{top.path, {}, {}, nullptr};
            std::all_of(tree.root_finder_info.begin(), tree.root_finder_info.end(), zero) &&
            take_attributes(tree, top.fd.fd(), top.path, {}, side)) {
            std::copy(side.info.finder_info.begin(), side.info.finder_info.end(), tree.root_finder_info.begin());
            std::copy(side.info.ext_finder_info.begin(), side.info.ext_finder_info.end(),
                      tree.root_ext_finder_info.begin());
        }
    }
    // Breadth first: each folder's contents follow every folder found before it,
    // so a parent always precedes its children, and the volume's folders are
    // numbered level by level. Each folder is opened again relative to the
    // folders on its way, which stay open while the walk stays below them.
    read_contents(w, top);
    top = level();
    for (std::size_t i = 0; i < w.queue.size(); ++i) {
        const pending p = w.queue[i]; // the queue grows as the folder is read
        read_pending(w, p);
    }
    close_chain(w.chain);
    close_chain(w.mirror_chain);
    return tree;
}

void close_chain(folder_chain &chain) {
    for (const int fd : chain.fds) {
        close_opened(fd);
    }
    chain.fds.clear();
    chain.folders.clear();
}

int open_scanned_folder(const scanned_tree &tree, folder_chain &chain, std::size_t folder, bool follow,
                        bool &changed) {
    changed = false;
    std::vector<std::size_t> way;
    for (std::size_t f = folder; f != no_folder; f = tree.folders[f].parent) {
        way.push_back(f);
    }
    std::reverse(way.begin(), way.end());
    std::size_t kept = 0;
    while (kept < way.size() && kept < chain.folders.size() && chain.folders[kept] == way[kept]) {
        ++kept;
    }
    while (chain.folders.size() > kept) {
        close_opened(chain.fds.back());
        chain.fds.pop_back();
        chain.folders.pop_back();
    }
    for (std::size_t i = kept; i < way.size(); ++i) {
        const host_folder &f = tree.folders[way[i]];
        const int fd =
            f.parent == no_folder ? open_folder_path(f.name) : open_folder_in(chain.fds.back(), f.name, follow);
        host_info st;
        if (fd == -1 || !info_of(fd, st) || st.device != f.device || st.node != f.node) {
            // Gone, or something else in its place: it changed since the scan.
            const int error = fd == -1 ? errno : ENOENT;
            if (fd != -1) {
                close_opened(fd);
            }
            changed = error == ENOENT || error == ENOTDIR || error == ELOOP;
            errno = error;
            return -1;
        }
        chain.folders.push_back(way[i]);
        chain.fds.push_back(fd);
    }
    return chain.fds.back();
}

int open_scanned_file(const scanned_tree &tree, folder_chain &chain, const host_file &file, bool follow,
                      bool &changed) {
    const int at = open_scanned_folder(tree, chain, file.folder, follow, changed);
    if (at == -1) {
        return -1;
    }
    const int fd = open_file_in(at, file.name, follow);
    host_info st;
    if (fd == -1 || !info_of(fd, st) || !same_file(file.identity, st)) {
        // Gone, or something else in its place, or rewritten: it changed since the scan.
        const bool other = fd != -1;
        const int error = other ? ENOENT : errno;
        if (other) {
            close_opened(fd);
        }
        changed = other || error == ENOENT || error == ENOTDIR || error == ELOOP;
        errno = error;
        return -1;
    }
    return fd;
}
