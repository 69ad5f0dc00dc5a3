// Builds a 20 MB HFS volume in memory, through a sink of its own, and writes it
// to the file named on the command line.
//   memory_volume OUTPUT
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

#include <mkvol/mkvol.h>

namespace {

std::vector<std::uint8_t> image;

// Appends every sector the builder hands over; make_volume calls it in image order.
ssize_t append_to_image(int, const void *bytes, std::size_t length) {
    const auto *first = static_cast<const std::uint8_t *>(bytes);
    image.insert(image.end(), first, first + length);
    return static_cast<ssize_t>(length);
}

// Seconds since 1904-01-01 00:00 UTC, as HFS dates count (modulo 2^32).
std::uint32_t mac_date_now() {
    constexpr std::int64_t seconds_1904_to_1970 = 2082844800;
    return static_cast<std::uint32_t>(std::time(nullptr) + seconds_1904_to_1970);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: memory_volume OUTPUT\n");
        return 2;
    }
    constexpr int nsecs = 40960; // 20 MB of 512-byte sectors
    image.reserve(std::size_t{nsecs} * 512);
    if (make_volume(mac_date_now(), "Example", nsecs, append_to_image, 0) != mkvol_ok ||
        image.size() != std::size_t{nsecs} * 512) {
        std::fprintf(stderr, "memory_volume: the volume was not built\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    return out.good() ? 0 : 1;
}
