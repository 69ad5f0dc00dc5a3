#include "fill/scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// HFS keeps fork lengths in signed 32-bit fields.
constexpr off_t max_fork_length = 0x7FFFFFFF;

enum class name_check { ok, not_mac_roman, too_long };

// The name for the volume: UTF-8 converted to Mac OS Roman, ':' becoming '/' (the
// Macintosh's and Linux's separators, each shown as the other by the other side).
name_check convert_name(const std::string &name, char (&out)[MKVOL_MAX_NAME + 1]) {
    std::size_t nreplaced = 0;
    const std::size_t length = mkvol_utf8_to_mac_roman(name.data(), name.size(), out, MKVOL_MAX_NAME, &nreplaced);
    if (nreplaced > 0) {
        return name_check::not_mac_roman;
    }
    if (length > MKVOL_MAX_NAME) {
        return name_check::too_long;
    }
    out[length] = '\0';
    std::replace(out, out + length, ':', '/');
    return name_check::ok;
}

std::string quoted(const std::string &path) { return "\"" + path + "\""; }

void fail(scanned_tree &tree, scan_fault fault, const std::string &message) {
    tree.errors.push_back({fault, message});
}

void cannot_read(scanned_tree &tree, const std::string &path, int error) {
    fail(tree, scan_fault::unreadable, "Could not read " + quoted(path) + ": " + std::strerror(error));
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

// A regular file must open for reading now, so that the write cannot fail on it.
bool readable_file(scanned_tree &tree, const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        cannot_read(tree, path, errno);
        return false;
    }
    ::close(fd);
    return true;
}

// Two names in one folder that the catalog's order takes for equal (HFS ignores
// case) would be one key: each such pair is reported.
void check_equal_names(scanned_tree &tree, std::size_t first, std::size_t end) {
    std::vector<std::size_t> order(end - first);
    std::iota(order.begin(), order.end(), first);
    const auto compare = [&](std::size_t a, std::size_t b) {
        const char *na = tree.entries[a].name;
        const char *nb = tree.entries[b].name;
        return mkvol_compare_names(na, std::strlen(na), nb, std::strlen(nb));
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return compare(a, b) < 0; });
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (compare(order[i - 1], order[i]) == 0) {
            fail(tree, scan_fault::unstorable,
                 quoted(tree.paths[order[i - 1]]) + " and " + quoted(tree.paths[order[i]]) +
                     " have the same name on the Macintosh, which ignores case");
        }
    }
}

// Adds the contents of the folder at path, whose entry is parent.
void scan_contents(scanned_tree &tree, const creation_time &dates, const std::string &path, std::size_t parent) {
    std::vector<std::string> names;
    if (!list_folder(tree, path, names)) {
        return;
    }
    const std::size_t first = tree.entries.size();
    for (const std::string &name : names) {
        const std::string child = path == "/" ? "/" + name : path + "/" + name;
        struct stat file {};
        if (::lstat(child.c_str(), &file) == -1) {
            cannot_read(tree, child, errno);
            continue;
        }
        mkvol_entry entry{};
        entry.parent = parent;
        entry.create_date = host_date(dates, file);
        entry.modify_date = entry.create_date;
        if (S_ISDIR(file.st_mode)) {
            entry.kind = MKVOL_FOLDER;
        } else if (S_ISREG(file.st_mode)) {
            entry.kind = MKVOL_FILE;
            if (!readable_file(tree, child)) {
                continue;
            }
            if (file.st_size > max_fork_length) {
                fail(tree, scan_fault::unstorable,
                     quoted(child) + " is larger than an HFS file can be (2147483647 bytes)");
                continue;
            }
            entry.data_length = static_cast<std::uint32_t>(file.st_size);
            tree.nbytes += entry.data_length;
        } else {
            tree.warnings.push_back("Skipping " + quoted(child) + ", " + skipped_kind(file.st_mode));
            continue;
        }
        switch (convert_name(name, entry.name)) {
        case name_check::ok:
            break;
        case name_check::not_mac_roman:
            fail(tree, scan_fault::unstorable, quoted(child) + ": the name has characters Mac OS Roman lacks");
            continue;
        case name_check::too_long:
            fail(tree, scan_fault::unstorable,
                 quoted(child) + ": the name is longer than 31 bytes in Mac OS Roman");
            continue;
        }
        tree.entries.push_back(entry);
        tree.paths.push_back(child);
    }
    check_equal_names(tree, first, tree.entries.size());
}

} // namespace

std::uint32_t host_date(const creation_time &dates, const struct stat &file) { return hfs_date(dates, file.st_mtime); }

scanned_tree scan_folder(const std::string &path, const creation_time &dates) {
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
    scan_contents(tree, dates, root, MKVOL_ROOT);
    for (std::size_t i = 0; i < tree.entries.size(); ++i) {
        if (tree.entries[i].kind == MKVOL_FOLDER) {
            const std::string folder_path = tree.paths[i]; // paths grows as the folder is read
            scan_contents(tree, dates, folder_path, i);
        }
    }
    return tree;
}
