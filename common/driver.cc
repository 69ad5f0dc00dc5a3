#include "common/driver.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/exit_status.h"
#include "os/os.h"
#include "mkvol/mkvol.h"

namespace {

constexpr std::string_view suffix = ".nqd";
constexpr std::size_t max_volume_name = 27; // the master directory block's drVN holds 27

char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ---- Volume names typed in UTF-8 ----

// The length of the well-formed UTF-8 sequence at the front of text (1 to 4
// bytes), its code point in *cp; 0 when it is not one (a stray or missing
// continuation byte, an overlong form, a surrogate, past U+10FFFF). Written out
// here because the tool sets no locale, so the C library's multibyte functions
// do not read UTF-8.
std::size_t decode_utf8(std::string_view text, char32_t *cp) {
    const auto lead = static_cast<unsigned char>(text.front());
    const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0                   ? 4
                                                                         : 0;
    if (length == 0 || length > text.size()) {
        return 0;
    }
    char32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    constexpr std::array<char32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *cp = value;
    return length;
}

// Unicode's combining diacritical marks: Mac OS Roman folds some of them into the
// letter before them (e and U+0301 are its é).
bool is_combining_mark(char32_t cp) { return cp >= 0x300 && cp < 0x370; }

// What a typed volume name becomes on the volume.
struct stored_name {
    std::string bytes;        // what the master directory block and the catalog hold
    std::string_view lacking; // a character Mac OS Roman lacks, as typed; empty when none
};

// A name that is well-formed UTF-8 with characters beyond ASCII is stored in Mac
// OS Roman, the Macintosh's character set, one character (a code point and the
// combining marks after it) at a time, so that the first one Mac OS Roman lacks
// can be named. Any other name (ASCII, or bytes meant as Mac OS Roman already) is
// stored byte for byte.
stored_name store_name(std::string_view typed) {
    stored_name stored{std::string(typed), {}};
    std::vector<std::string_view> characters;
    bool ascii = true;
    for (std::size_t at = 0; at < typed.size();) {
        char32_t cp = 0;
        const std::size_t length = decode_utf8(typed.substr(at), &cp);
        if (length == 0) {
            return stored;
        }
        ascii = ascii && cp < 0x80;
        if (is_combining_mark(cp) && !characters.empty()) {
            characters.back() = {characters.back().data(), characters.back().size() + length};
        } else {
            characters.push_back(typed.substr(at, length));
        }
        at += length;
    }
    if (ascii) {
        return stored;
    }
    stored.bytes.clear();
    for (const std::string_view character : characters) {
        std::array<char, 8> mac{};
        std::size_t nreplaced = 0;
        const std::size_t length =
            mkvol_utf8_to_mac_roman(character.data(), character.size(), mac.data(), mac.size(), &nreplaced);
        if (nreplaced > 0) {
            stored.lacking = character;
            return stored;
        }
        stored.bytes.append(mac.data(), length);
    }
    return stored;
}

// "U+0071 U+0303": the code points of well-formed UTF-8 text.
std::string code_points(std::string_view utf8) {
    std::string text;
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t cp = 0;
        at += decode_utf8(utf8.substr(at), &cp);
        std::array<char, 16> one{};
        std::snprintf(one.data(), one.size(), "%sU+%04X", text.empty() ? "" : " ", static_cast<unsigned>(cp));
        text += one.data();
    }
    return text;
}

} // namespace

int remove_option(const char *word, int *argc, char **argv) {
    if (*argc < 1) {
        return 0;
    }
    int found = 0;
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
    argv[write] = nullptr;
    return found;
}

int same_ignoring_case(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (to_lower(*a) != to_lower(*b)) {
            return 0;
        }
    }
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

void ensure_suffix(char **name) {
    const std::size_t length = std::strlen(*name);
    if (length > 3 && same_ignoring_case(*name + length - suffix.size(), suffix.data()) == 1) {
        std::memcpy(*name + length - suffix.size(), suffix.data(), suffix.size());
    } else {
        // Never freed: the name lives until the process ends.
        auto *suffixed = static_cast<char *>(std::malloc(length + suffix.size() + 1));
        if (suffixed == nullptr) {
            out_of_memory();
        }
        std::memcpy(suffixed, *name, length);
        std::memcpy(suffixed + length, suffix.data(), suffix.size() + 1);
        std::fprintf(stderr, "Adding \".nqd\" to rename \"%s\" to \"%s\"\n", *name, suffixed);
        *name = suffixed;
    }
    if (name_exists(*name)) {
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

// The limit and the colon apply to the bytes stored.
int valid_volume_name(const char *name) {
    if (*name == '\0') {
        std::fprintf(stderr, "You can't have an empty volume name!\n");
        return 0;
    }
    const stored_name stored = store_name(name);
    if (!stored.lacking.empty()) {
        std::fprintf(stderr, "Volume names may not contain \"%.*s\" (%s), which Mac OS Roman lacks.\n",
                     static_cast<int>(stored.lacking.size()), stored.lacking.data(),
                     code_points(stored.lacking).c_str());
        return 0;
    }
    if (stored.bytes.size() > max_volume_name) {
        std::fprintf(stderr, "Volume names can be no longer than 27 characters.\n");
        return 0;
    }
    if (stored.bytes.find(':') != std::string::npos) { // the HFS path separator
        std::fprintf(stderr, "Volume names may not contain colons.\n");
        return 0;
    }
    return 1;
}

void store_volume_name(char *name) {
    const stored_name stored = store_name(name);
    std::memcpy(name, stored.bytes.c_str(), stored.bytes.size() + 1);
}

// The library reads the size, so that programs embedding it accept and refuse the
// same texts. Every size the syntax can express (up to 4194303 sectors, just under
// 2 GiB) can be built.
int valid_volume_size(const char *size_text) {
    std::uint32_t nsecs = 0;
    const int status = mkvol_parse_size_up_to(size_text, MKVOL_MAX_TREE_SECTORS, &nsecs);
    if (status == MKVOL_OK) {
        return 1;
    }
    if (status != MKVOL_TOO_SMALL) {
        std::fprintf(stderr, "Malformed volume size.\n");
        return 0;
    }
    std::fprintf(stderr, "The specified volume is too small.");
    const std::string_view text(size_text);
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
