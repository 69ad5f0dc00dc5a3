// For tests of populated volumes: trees of entries made in memory, fork contents
// as a deterministic pattern (with failures on demand), and images written to
// sparse files and read back sector by sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <tuple>
#include <span>
#include <string>
#include <vector>

#include "mkvol/mkvol.h"

inline constexpr std::uint32_t tree_date = 0xB0000000;

// The byte at offset of a fork of entry: mostly zero, so that images stay sparse,
// with the offset of each mark_interval (plus one, big-endian) in its first eight
// bytes, and the entry, fork and offset mixed into the last 16 bytes of the fork.
inline constexpr std::uint32_t mark_interval = 1 << 20;
std::uint8_t pattern_byte(std::size_t entry, int fork, std::uint32_t offset, std::uint32_t length);

// Writes the fork's pattern into a sparse host file.
void write_pattern_file(const std::filesystem::path &path, std::size_t entry, int fork, std::uint32_t length);

struct test_tree {
    std::string volume = "Tree";
    std::vector<mkvol_entry> entries;
    // Fault injection for the read function: the read call numbered fail_read_at
    // (from 0) fails, the one numbered short_read_at gives one byte too few.
    long nreads = 0;
    long fail_read_at = -1;
    long short_read_at = -1;
    long oversize_read_at = -1;
    std::size_t largest_read = 0;
    struct read_call {
        std::size_t entry;
        int fork;
        std::uint32_t offset;
        std::size_t length;
        bool operator==(const read_call &) const = default;
    };
    std::vector<read_call> reads;

    std::size_t folder(std::size_t parent, const std::string &name);
    std::size_t file(std::size_t parent, const std::string &name, std::uint32_t data_length,
                     std::uint32_t rsrc_length, const char *type_creator = "TEXTttxt");
    mkvol_tree view();
};

// The expected bytes of one fork.
std::vector<std::uint8_t> pattern_fork(std::size_t entry, int fork, std::uint32_t length);

// A sink into a file: append writes, skip seeks (leaving a hole), and appended
// sectors of zeros are seeked over as well, so that large images stay sparse.
struct file_sink {
    int fd = -1;
    std::uint64_t size = 0;
    mkvol_sink sink();
};

// Builds tree into path (nsectors 0: the planned size); returns the status and
// fills layout.
int build_to_file(test_tree &tree, std::uint32_t nsectors, const std::filesystem::path &path,
                  mkvol_tree_layout *layout, std::size_t *offender = nullptr);

// Sectors of an image file, read on demand and kept.
class image_reader {
public:
    explicit image_reader(const std::filesystem::path &path);
    ~image_reader();
    image_reader(const image_reader &) = delete;
    image_reader &operator=(const image_reader &) = delete;
    std::span<const std::uint8_t> sector(long n);
    std::vector<std::uint8_t> bytes(std::uint64_t offset, std::size_t length);

private:
    int fd_;
    std::map<long, std::vector<std::uint8_t>> sectors_;
};
