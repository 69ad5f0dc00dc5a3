// mkvol_build_tree through a sink that discards every byte, for the populated
// builder's time and peak memory:
//   discard_tree files N     N small files (1 to 4 KiB) in 20 folders
//   discard_tree large BYTES one file of BYTES (below 2^31) on a 2 GiB volume
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mkvol/mkvol.h"

namespace {
int discard(void *, const void *, std::size_t) { return 0; }
int skip(void *, std::uint64_t) { return 0; }
long fill(void *, std::size_t entry, int, std::uint32_t offset, void *buffer, std::size_t length) {
    std::memset(buffer, static_cast<int>((entry + offset) & 0xFF), length);
    return static_cast<long>(length);
}
} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        return 2;
    }
    const std::string what = argv[1];
    const auto n = std::strtoull(argv[2], nullptr, 10);
    std::vector<mkvol_entry> entries;
    std::uint32_t nsectors = 0;
    if (what == "files") {
        for (int i = 0; i < 20; ++i) {
            mkvol_entry e{};
            e.parent = MKVOL_ROOT;
            std::snprintf(e.name, sizeof e.name, "Folder %d", i);
            e.kind = MKVOL_FOLDER;
            entries.push_back(e);
        }
        for (unsigned long long i = 0; i < n; ++i) {
            mkvol_entry e{};
            e.parent = i % 20;
            std::snprintf(e.name, sizeof e.name, "File %llu", i);
            e.kind = MKVOL_FILE;
            e.data_length = static_cast<std::uint32_t>(1024 + i * 37 % 3072);
            entries.push_back(e);
        }
    } else {
        mkvol_entry e{};
        e.parent = MKVOL_ROOT;
        std::strcpy(e.name, "Large");
        e.kind = MKVOL_FILE;
        e.data_length = static_cast<std::uint32_t>(n);
        entries.push_back(e);
        nsectors = MKVOL_MAX_TREE_SECTORS;
    }
    const mkvol_tree tree{"Bench", 0, entries.data(), entries.size(), nullptr, fill, {}, {}};
    const mkvol_sink sink{nullptr, discard, skip, nullptr};
    const int status = mkvol_build_tree(&tree, nsectors, 0, &sink, nullptr);
    if (status != MKVOL_OK) {
        std::fprintf(stderr, "%s\n", mkvol_strerror(status));
    }
    return status == MKVOL_OK ? 0 : 1;
}
