// make_volume through a sink that discards every sector, for counting the
// builder's own instructions (valgrind --tool=callgrind).
//   discard NSECS
#include <cstdlib>

#include "mkvol/mkvol.h"

namespace {
ssize_t discard(int, const void *, std::size_t length) { return static_cast<ssize_t>(length); }
} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        return 2;
    }
    return make_volume(0, "Bench", std::atoi(argv[1]), discard, 0) == mkvol_ok ? 0 : 1;
}
