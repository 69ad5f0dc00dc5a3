// The command-line driver's pieces: option words, the ".nqd" suffix, the three
// validators, the image file and its removal when unfinished, the creation date.
// Failures end the process here, each with its own status; main is the only caller.
#pragma once

#include <cstdint>
#include <ctime>

// Exit statuses (the parent sees the low eight bits: 255, 253, ...).
inline constexpr int exit_usage = -1;
inline constexpr int exit_volume_name = -3;
inline constexpr int exit_cannot_open = -4;
inline constexpr int exit_volume_size = -5;
inline constexpr int exit_file_exists = -6;
inline constexpr int exit_write_failed = -7;
inline constexpr int exit_end_of_input = -9;
inline constexpr int exit_empty_file_name = -10;

// Removes every argument equal to word (case-sensitive, whole word) from argv,
// which stays null-terminated, and lowers *argc to match; argv[0] is never
// compared. Returns 1 when word occurred at least once, else 0.
int remove_option(const char *word, int *argc, char **argv);

// 1 when a and b are equal after mapping A-Z to a-z, else 0.
int same_ignoring_case(const char *a, const char *b);

// Prints the usage text to standard error, naming the program after the last "/"
// of program (or "volmint" when it is null or empty).
void print_usage(const char *program);

// Completes the ".nqd" suffix of *name: an ending ".nqd" in any case is lower-cased
// in place; otherwise *name is replaced by a new string with ".nqd" appended and
// the renaming is reported. Then refuses (status -6) when anything, even a dangling
// symbolic link, exists under the final name.
void ensure_suffix(char **name);

// Validators: 1 to accept; 0 to refuse after printing the reason to standard error.
int valid_file_name(const char *name);
int valid_volume_name(const char *name);
int valid_volume_size(const char *size_text);

// Makes the image file descriptor 1: created exclusively, or, when overwrite is
// set, created or truncated; mode 0666 less the umask. Arranges for the file to be
// removed if the process exits before image_complete(). Ends with status -4 when
// the file cannot be opened.
void open_image(const char *path, bool overwrite);

// The image is whole: it is no longer removed at exit.
void image_complete();

// Seconds since 1904-01-01 00:00 for the local time tm, modulo 2^32.
std::uint32_t mac_date(const std::tm &local);

// Prints a one-line message and ends with status -1; for a failed string copy.
[[noreturn]] void out_of_memory();
