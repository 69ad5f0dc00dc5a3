/*
 * Helpers for a command line that creates a volume image: they strip option words from argv, print
 * usage, and vet the file name, volume name and size. The validators return 1 to accept, or print
 * the reason to stderr and return 0, leaving the next step to the caller. The file name helper
 * instead rewrites the caller's pointer and hands an existing path to refuse_existing. Argument
 * positions are dependable only after the options have been removed, because removal shifts later
 * words down.
 */
#include "frontend/driver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

#include "frontend/exit_status.h"
#include "frontend/image_file.h"
#include "mkvol/mkvol.h"

namespace {

// Kept in lower case and backed by a literal, so data() is null-terminated and can be passed as a
// C string.
constexpr std::string_view suffix = ".nqd";
constexpr std::size_t max_volume_name = 27; // the master directory block's drVN holds 27

char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

// Compacts argv in place and returns 1 if the word occurred at all. Every occurrence goes: {p,
// -force, a, -force} with argc 4 becomes {p, a} with argc 2. argv[0] is never examined.
int remove_option(const char *word, int *argc, char **argv) {
    if (*argc < 1) {
        return 0;
    }
    int found = 0;
    // The original count is saved because *argc shrinks inside the loop.
    const int nentries = *argc;
    int write = 1;
    for (int read = 1; read < nentries; ++read) {
        argv[write] = argv[read];
        if (std::strcmp(argv[read], word) == 0) {
            --*argc;
            found = 1;
        } else {
            ++write;
        }
    }
    // Restores the null terminator that argv must have after its last entry.
    argv[write] = nullptr;
    return found;
}

int same_ignoring_case(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (to_lower(*a) != to_lower(*b)) {
            return 0;
        }
    }
    // Equal only if both strings ended together, so a mere prefix does not match.
    return *a == *b ? 1 : 0;
}

void print_usage(const char *program) {
    const char *name = "volmint";
    if (program != nullptr && *program != '\0') {
        const char *slash = std::strrchr(program, '/');
        name = slash != nullptr ? slash + 1 : program;
    }
    std::fprintf(stderr,
                 "Usage: %s [-help] [-force] [-zeros] [nqdname volumename volumesize]\n"
                 "\tThe volume size is specified in bytes, and may contain an \"M\"\n"
                 "\tor \"K\" suffix for megabytes or kilobytes.  For example:\n"
                 "\t\t%s newvol.nqd NewVolume 4.5M\n"
                 "\twill create a 4.5 megabyte NQD named newvol.nqd.\n"
                 "\t   The \"-force\" option prevents a \".nqd\" suffix from being appended\n"
                 "\tto the file name.  The \"-zeros\" option causes all unused disk blocks\n"
                 "\tto be filled in with zero bytes.  Ordinarily you never need these\n"
                 "\toptions, although \"-zeros\" can make the NQD take up less space\n"
                 "\ton compressed filesystems.\n",
                 name, name);
}

// The string must be writable, since a suffix in another case is normalised in place: "Disk.NQD"
// becomes "Disk.nqd".
void ensure_suffix(char **name) {
    const std::size_t length = std::strlen(*name);
    // The length test keeps the subtraction from wrapping below zero for names shorter than the
    // suffix.
    if (length > 3 && same_ignoring_case(*name + length - suffix.size(), suffix.data()) == 1) {
        std::memcpy(*name + length - suffix.size(), suffix.data(), suffix.size());
    } else {
        // Never freed: the name lives until the process ends.
        auto *suffixed = static_cast<char *>(std::malloc(length + suffix.size() + 1));
        if (suffixed == nullptr) {
            // Does not return, so the copies below never see a null pointer.
            out_of_memory();
        }
        std::memcpy(suffixed, *name, length);
        // The extra byte copies the literal's terminator.
        std::memcpy(suffixed + length, suffix.data(), suffix.size() + 1);
        std::fprintf(stderr, "Adding \".nqd\" to rename \"%s\" to \"%s\"\n", *name, suffixed);
        *name = suffixed;
    }
    // lstat, so that a symbolic link, even a dangling one, counts as existing.
    struct stat existing {};
    // Tested last, so that the final, suffixed name is the one looked up.
    if (::lstat(*name, &existing) == 0) {
        refuse_existing(*name);
    }
}

int valid_file_name(const char *name) {
    if (*name == '\0') {
        std::fprintf(stderr, "You can't have an empty file name!\n");
        return 0;
    }
    return 1;
}

int valid_volume_name(const char *name) {
    const std::size_t length = std::strlen(name);
    if (length == 0) {
        std::fprintf(stderr, "You can't have an empty volume name!\n");
        return 0;
    }
    if (length > max_volume_name) {
        // The 27 is spelled out here and must change along with max_volume_name.
        std::fprintf(stderr, "Volume names can be no longer than 27 characters.\n");
        return 0;
    }
    if (std::strchr(name, ':') != nullptr) { // the HFS path separator
        std::fprintf(stderr, "Volume names may not contain colons.\n");
        return 0;
    }
    return 1;
}

// The library reads the size, so that programs embedding it accept and refuse the
// same texts. A size too large is accepted here: main refuses it with its own
// status.
int valid_volume_size(const char *size_text) {
    std::uint32_t nsecs = 0;
    const int status = mkvol_parse_size(size_text, &nsecs);
    if (status == MKVOL_OK || status == MKVOL_TOO_LARGE) {
        return 1;
    }
    if (status != MKVOL_TOO_SMALL) {
        std::fprintf(stderr, "Malformed volume size.\n");
        return 0;
    }
    std::fprintf(stderr, "The specified volume is too small.");
    const std::string_view text(size_text);
    // The hint appears only when no unit was given, as in "800". The empty check must come first,
    // because back() needs a character.
    if (!text.empty() && std::string_view("kKmM").find(text.back()) == std::string_view::npos) {
        std::fprintf(stderr, "  Remember to add a K or M suffix for\nkilobytes or megabytes, respectively.");
    }
    std::fprintf(stderr, "\n");
    return 0;
}

void out_of_memory() {
    std::fprintf(stderr, "volmint: out of memory\n");
    std::exit(exit_usage);
}
