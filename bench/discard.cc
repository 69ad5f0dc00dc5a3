// mkvol_build through a sink that discards every byte, for counting the builder's
// own instructions (valgrind --tool=callgrind).
//   discard NSECS
#include <cstdint>
#include <cstdlib>

#include "mkvol/mkvol.h"

namespace {
int discard(void *, const void *, std::size_t) { return 0; }
} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        return 2;
    }
    const mkvol_sink sink{nullptr, discard, nullptr, nullptr};
    return mkvol_build("Bench", static_cast<std::uint32_t>(std::atol(argv[1])), 0, 1, &sink) == MKVOL_OK ? 0 : 1;
}
