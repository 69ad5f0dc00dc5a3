// When the images of a run are dated. SOURCE_DATE_EPOCH, the reproducible-builds
// convention, fixes the date: set to whole seconds since 1970-01-01 00:00 UTC, it
// is the creation date of every image, and HFS dates are then taken in UTC
// whatever the time zone, so the same command gives the same bytes on any machine.
// Unset, images are dated with the current time in local time, as the Macintosh
// dates them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct creation_time {
    std::time_t when;   // the creation time of every image of the run
    bool fixed;         // from SOURCE_DATE_EPOCH: dates in UTC, none later than when
};

// The largest SOURCE_DATE_EPOCH: 2040-02-06 06:28:15 UTC, the last HFS date.
// (An int64_t: the C library of some targets, WebAssembly among them, has a
// 32-bit time_t, which ends in 2038.)
inline constexpr std::int64_t max_source_date_epoch = 2212122495;

// From SOURCE_DATE_EPOCH's value (null when it is unset) and the clock reading now.
// Returns true with *out set; false when the value is not decimal digits (no sign,
// no blank, not empty) worth at most max_source_date_epoch, with *error set to a
// one-line message without a line end and *out untouched.
bool read_creation_time(const char *source_date_epoch, std::time_t now, creation_time *out,
                        std::string *error);

// read_creation_time for this process: its environment and the current time.
bool creation_time_of_run(creation_time *out, std::string *error);

// The HFS date (seconds since 1904-01-01 00:00) to store for the time t. Under
// SOURCE_DATE_EPOCH a t later than basis.when is dated basis.when (the convention's
// clamp, for file dates), and the date is taken in UTC; otherwise it is t in local
// time (mkvol_mac_date). A time before 1904 is dated 1904-01-01.
std::uint32_t hfs_date(const creation_time &basis, std::time_t t);
