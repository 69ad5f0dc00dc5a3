#include "common/creation_time.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "mkvol/mkvol.h"

namespace {

// Seconds from 1904-01-01 00:00 to 1970-01-01 00:00: 66 years, 17 of them leap years.
constexpr std::int64_t hfs_epoch_offset = (66 * 365 + 17) * 86400LL;

} // namespace

bool read_creation_time(const char *source_date_epoch, std::time_t now, creation_time *out,
                        std::string *error) {
    if (source_date_epoch == nullptr) {
        *out = {now, false};
        return true;
    }
    // Whole seconds, as date +%s prints them; anything else is refused rather than
    // guessed at, since a wrong date would silently defeat the reproducible build.
    const std::string_view text(source_date_epoch);
    std::int64_t seconds = 0;
    bool valid = !text.empty();
    for (const char c : text) {
        valid = valid && c >= '0' && c <= '9';
        if (valid && seconds <= max_source_date_epoch) { // past it, stays past it without overflow
            seconds = seconds * 10 + (c - '0');
        }
    }
    if (!valid || seconds > max_source_date_epoch || seconds > std::numeric_limits<std::time_t>::max()) {
        *error = "SOURCE_DATE_EPOCH=\"" + std::string(text) +
                 "\" is not a date: it must be whole seconds since 1970-01-01 00:00 UTC, "
                 "from 0 to 2212122495 (2040-02-06 06:28:15, the last HFS date)";
        return false;
    }
    *out = {static_cast<std::time_t>(seconds), true};
    return true;
}

bool creation_time_of_run(creation_time *out, std::string *error) {
    return read_creation_time(std::getenv("SOURCE_DATE_EPOCH"), std::time(nullptr), out, error);
}

std::uint32_t hfs_date(const creation_time &basis, std::time_t t) {
    if (!basis.fixed) {
        return mkvol_mac_date(t);
    }
    const std::int64_t date = std::min<std::int64_t>(t, basis.when) + hfs_epoch_offset;
    return date < 0 ? 0 : static_cast<std::uint32_t>(date);
}
