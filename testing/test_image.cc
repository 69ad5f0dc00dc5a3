/*
 * Captures what the volume builder emits, so that tests can inspect the image in memory or refuse
 * a chosen call. mkvol_build reaches the recording functions through the table from
 * recording_sink::sink; each first asks refused, which numbers the call, and only an accepted call
 * adds to the image or the progress text. calls_to_fail picks the numbers worth refusing.
 */
#include "testing/test_image.h"

#include <algorithm>

#include "mkvol/bigendian.h"

std::string progress_text(std::size_t nregions) {
    std::string text;
    for (std::size_t i = 0; i < nregions && i < progress_words.size(); ++i) {
        text += progress_words[i];
    }
    return text;
}

unsigned be16(std::span<const std::uint8_t> bytes, std::size_t offset) { return mkvol::load_be16(bytes, offset); }

std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t offset) { return mkvol::load_be32(bytes, offset); }

bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// n must lie inside the image, as subspan does not report an error; the view lasts only until the
// vector is resized or destroyed.
std::span<const std::uint8_t> sector_at(const std::vector<std::uint8_t> &image, long n) {
    return std::span(image).subspan(static_cast<std::size_t>(n) * MKVOL_SECTOR_SIZE, MKVOL_SECTOR_SIZE);
}

namespace {

// Counts the call and says whether it is the one to refuse.
bool refused(void *context) {
    auto &r = *static_cast<recording_sink *>(context);
    r.context_seen = context;
    // The number is compared before it is raised, so fail_at 0 refuses the first call and -1 none;
    // refused calls count too.
    return r.ncalls++ == r.fail_at;
}

int record_append(void *context, const void *bytes, std::size_t length) {
    if (refused(context)) {
        return 1;
    }
    auto &r = *static_cast<recording_sink *>(context);
    const auto *b = static_cast<const std::uint8_t *>(bytes);
    r.image.insert(r.image.end(), b, b + length);
    r.append_lengths.push_back(length);
    return 0;
}

int record_skip(void *context, std::uint64_t length) {
    if (refused(context)) {
        return -1;
    }
    auto &r = *static_cast<recording_sink *>(context);
    r.skips.emplace_back(r.image.size(), length);
    r.image.resize(r.image.size() + length);
    return 0;
}

int record_progress(void *context, const char *word) {
    if (refused(context)) {
        return 7;
    }
    auto &r = *static_cast<recording_sink *>(context);
    r.progress += word;
    // refused has already counted this call, hence the - 1.
    r.progress_calls.push_back(r.ncalls - 1);
    return 0;
}

} // namespace

// The table points at this object, which must stay in place while the build runs.
mkvol_sink recording_sink::sink() {
    return {this, record_append, can_skip ? record_skip : nullptr, record_progress};
}

int build_recorded(recording_sink &sink, std::uint32_t nsectors, const char *name, int zero_fill,
                   std::uint32_t date) {
    const mkvol_sink s = sink.sink();
    return mkvol_build(name, nsectors, date, zero_fill, &s);
}

std::vector<long> calls_to_fail(long ncalls, long last_structural) {
    std::vector<long> calls;
    for (long k = 0; k <= last_structural && k < ncalls; ++k) {
        calls.push_back(k);
    }
    // For 100 calls and last_structural 10 this adds 11, 50, 97, 98 and 99. In short builds these
    // can coincide or fall among the structures, so repeats and numbers out of range are dropped.
    for (const long k : {last_structural + 1, ncalls / 2, ncalls - 3, ncalls - 2, ncalls - 1}) {
        if (k > last_structural && k < ncalls && std::find(calls.begin(), calls.end(), k) == calls.end()) {
            calls.push_back(k);
        }
    }
    return calls;
}
