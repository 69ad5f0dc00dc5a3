/*
 * Makes volume trees with computed fork contents, has them built into sparse image files and reads
 * those back. A test adds entries through folder and file, then build_to_file takes a view of the
 * tree, plans it and builds it. During the build, fork bytes are pulled through read_pattern and
 * the image is pushed out through append_to_file and skip_in_file. All fork contents come from
 * pattern_byte, so the builder's input, the host files and the expected bytes agree without being
 * stored.
 */
#include "testing/test_tree.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <utility>
#include <unistd.h>

// The offset must lie below length. Marks win over the tail where both apply: in a fork of 10
// bytes, offsets 0 to 7 are the mark and only 8 and 9 are tail. The mark at 1 MiB holds 0x100001,
// so its bytes 5 and 7 are 0x10 and 0x01.
std::uint8_t pattern_byte(std::size_t entry, int fork, std::uint32_t offset, std::uint32_t length) {
    const std::uint32_t in_page = offset % mark_interval;
    if (in_page < 8) {
        const std::uint64_t page = offset - in_page;
        return static_cast<std::uint8_t>((page + 1) >> (8 * (7 - in_page)));
    }
    if (length - offset <= 16) {
        return static_cast<std::uint8_t>(entry * 31 + static_cast<std::size_t>(fork) * 17 + offset * 7 + 1);
    }
    return 0;
}

namespace {

long read_pattern(void *context, std::size_t entry, int fork, std::uint32_t offset, void *buffer,
                  std::size_t length) {
    auto &t = *static_cast<test_tree *>(context);
    const long call = t.nreads++;
    // Logged before any injected failure, so the failing call is in reads too.
    t.reads.push_back({entry, fork, offset, length});
    t.largest_read = std::max(t.largest_read, length);
    if (call == t.fail_read_at) {
        return -1;
    }
    const mkvol_entry &e = t.entries[entry];
    const std::uint32_t fork_length = fork == MKVOL_DATA_FORK ? e.data_length : e.rsrc_length;
    auto *b = static_cast<std::uint8_t *>(buffer);
    for (std::size_t i = 0; i < length; ++i) {
        b[i] = pattern_byte(entry, fork, offset + static_cast<std::uint32_t>(i), fork_length);
    }
    // The buffer is filled in full either way; only the returned count lies, by one byte less here
    // or one more below.
    if (call == t.short_read_at) {
        return static_cast<long>(length) - 1;
    }
    return call == t.oversize_read_at ? static_cast<long>(length) + 1 : static_cast<long>(length);
}

mkvol_entry make_entry(std::size_t parent, const std::string &name, int kind) {
    mkvol_entry e{};
    e.parent = parent;
    std::memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name));
    e.kind = kind;
    e.create_date = tree_date;
    e.modify_date = tree_date + 1;
    e.backup_date = tree_date + 2;
    return e;
}

int append_to_file(void *context, const void *bytes, std::size_t length) {
    auto &s = *static_cast<file_sink *>(context);
    const auto *b = static_cast<const std::uint8_t *>(bytes);
    // With sectors zero, zero, data, zero, this seeks 1024 bytes, writes 512 and seeks 512 after
    // the loop.
    off_t zeros = 0; // a run of zero sectors, seeked over at once
    for (std::size_t at = 0; at < length;) {
        const std::size_t n = std::min<std::size_t>(512, length - at);
        if (std::all_of(b + at, b + at + n, [](std::uint8_t x) { return x == 0; })) {
            zeros += static_cast<off_t>(n);
        } else if ((zeros > 0 && ::lseek(s.fd, std::exchange(zeros, 0), SEEK_CUR) < 0) ||
                   ::write(s.fd, b + at, n) != static_cast<ssize_t>(n)) {
            return -1;
        }
        at += n;
    }
    // Seeking past the end does not lengthen a file, so trailing zeros count only in size until
    // build_to_file truncates to it.
    if (zeros > 0 && ::lseek(s.fd, zeros, SEEK_CUR) < 0) {
        return -1;
    }
    s.size += length;
    return 0;
}

int skip_in_file(void *context, std::uint64_t length) {
    auto &s = *static_cast<file_sink *>(context);
    s.size += length;
    return ::lseek(s.fd, static_cast<off_t>(length), SEEK_CUR) < 0 ? -1 : 0;
}

} // namespace

std::size_t test_tree::folder(std::size_t parent, const std::string &name) {
    entries.push_back(make_entry(parent, name, MKVOL_FOLDER));
    return entries.size() - 1;
}

std::size_t test_tree::file(std::size_t parent, const std::string &name, std::uint32_t data_length,
                            std::uint32_t rsrc_length, const char *type_creator) {
    mkvol_entry e = make_entry(parent, name, MKVOL_FILE);
    std::memcpy(e.finder_info, type_creator, 8);
    e.finder_info[8] = 0x01; // "has been inited", which the builder clears
    e.finder_info[9] = 0x20;
    e.ext_finder_info[15] = 0x5A;
    e.data_length = data_length;
    e.rsrc_length = rsrc_length;
    entries.push_back(e);
    return entries.size() - 1;
}

// The view borrows the volume name, the entries and this object: adding an entry afterwards may
// move the array and leave the view dangling.
mkvol_tree test_tree::view() {
    return {volume.c_str(), tree_date, entries.data(), entries.size(), this, read_pattern, {}, {}};
}

void write_pattern_file(const std::filesystem::path &path, std::size_t entry, int fork, std::uint32_t length) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto put = [&](std::uint32_t offset, std::uint32_t n) {
        std::vector<std::uint8_t> b(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            b[i] = pattern_byte(entry, fork, offset + i, length);
        }
        return ::pwrite(fd, b.data(), n, offset) == static_cast<ssize_t>(n);
    };
    bool ok = fd >= 0;
    // The counter has 64 bits because a 32-bit one would wrap to 0 after the last mark of a fork
    // near 4 GiB and never end the loop.
    for (std::uint64_t at = 0; ok && at < length; at += mark_interval) {
        ok = put(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(std::min<std::uint64_t>(8, length - at)));
    }
    // An empty fork writes nothing here and becomes an empty file. A tail that overlaps a mark
    // rewrites the same bytes.
    const std::uint32_t tail = std::min<std::uint32_t>(length, 16);
    ok = ok && put(length - tail, tail) && ::ftruncate(fd, length) == 0;
    if (fd >= 0 && ::close(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<std::uint8_t> pattern_fork(std::size_t entry, int fork, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        bytes[i] = pattern_byte(entry, fork, i, length);
    }
    return bytes;
}

mkvol_sink file_sink::sink() { return {this, append_to_file, skip_in_file, nullptr}; }

int build_to_file(test_tree &tree, std::uint32_t nsectors, const std::filesystem::path &path,
                  mkvol_tree_layout *layout, std::size_t *offender) {
    const mkvol_tree t = tree.view();
    // Planning comes first, so a tree that cannot be planned leaves path untouched. The layout
    // must not be null: the build takes its sector count from it.
    if (const int status = mkvol_plan_tree(&t, nsectors, layout, offender); status != MKVOL_OK) {
        return status;
    }
    file_sink s;
    s.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (s.fd < 0) {
        return MKVOL_IO_ERROR;
    }
    const mkvol_sink sink = s.sink();
    int status = mkvol_build_tree(&t, layout->nsectors, 0, &sink, offender);
    if (::ftruncate(s.fd, static_cast<off_t>(s.size)) != 0 || ::close(s.fd) != 0) {
        status = MKVOL_IO_ERROR;
    }
    return status;
}

image_reader::image_reader(const std::filesystem::path &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

image_reader::~image_reader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::vector<std::uint8_t> image_reader::bytes(std::uint64_t offset, std::size_t length) {
    std::vector<std::uint8_t> b(length);
    // A short read, or a file that never opened, gives an empty vector and not a partial one.
    if (::pread(fd_, b.data(), length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length)) {
        b.clear();
    }
    return b;
}

// The span stays valid as long as the reader, since map nodes do not move. A sector is read once,
// so later changes to the file go unseen.
std::span<const std::uint8_t> image_reader::sector(long n) {
    auto it = sectors_.find(n);
    if (it == sectors_.end()) {
        it = sectors_.emplace(n, bytes(static_cast<std::uint64_t>(n) * 512, 512)).first;
    }
    return it->second;
}
