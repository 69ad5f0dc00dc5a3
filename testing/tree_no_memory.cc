// For tree_test: a fresh process whose address space is limited to just above
// what it uses, so that the tree calls cannot allocate what they need: the plan's
// arrays for a million entries, or the build's 1 MiB read buffer.
//   tree_no_memory plan|build     exit 0: MKVOL_NO_MEMORY and no sink call
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "mkvol/mkvol.h"

namespace {
long nsink_calls = 0;
int count_append(void *, const void *, std::size_t) { return ++nsink_calls, 0; }
long read_nothing(void *, std::size_t, int, std::uint32_t, void *, std::size_t) { return -1; }
} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        return 2;
    }
    const bool plan = std::strcmp(argv[1], "plan") == 0;
    std::vector<mkvol_entry> entries(plan ? 1000000 : 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].parent = MKVOL_ROOT;
        entries[i].kind = MKVOL_FILE;
        std::snprintf(entries[i].name, sizeof entries[i].name, "%zu", i);
    }
    entries[0].data_length = 1u << 20;
    const mkvol_tree tree{"Limited", 0, entries.data(), entries.size(), nullptr, read_nothing, {}, {}};
    const mkvol_sink sink{nullptr, count_append, nullptr, nullptr};
    mkvol_tree_layout layout{};

    FILE *statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1 || std::fclose(statm) != 0) {
        return 3;
    }
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256 << 10);
    const rlimit r{limit, limit};
    if (::setrlimit(RLIMIT_AS, &r) != 0) {
        return 4;
    }
    const int status = plan ? mkvol_plan_tree(&tree, 0, &layout, nullptr)
                            : mkvol_build_tree(&tree, 0, 0, &sink, nullptr);
    std::printf("%d %ld\n", status, nsink_calls);
    return status == MKVOL_NO_MEMORY && nsink_calls == 0 ? 0 : 1;
}
