#include "fill/mac_names.h"

#include "mkvol/mkvol.h"

#include <algorithm>
#include <set>

namespace fill {
namespace {

// Mac OS Roman's ellipsis marks where a long name was shortened.
constexpr char ellipsis = '\xC9';
// An extension is kept when it is this long or shorter, its dot included.
constexpr std::size_t max_extension = 8;

struct converted {
    std::string full; // the whole Mac OS Roman name, before shortening
    unsigned changes = 0;
};

converted convert(std::string_view utf8) {
    converted c;
    // Every character takes at least as many bytes in UTF-8 as in Mac OS Roman.
    c.full.resize(utf8.size());
    std::size_t replaced = 0;
    const std::size_t length = mkvol_utf8_to_mac_roman(utf8.data(), utf8.size(), c.full.data(), c.full.size(), &replaced);
    c.full.resize(std::min(length, c.full.size()));
    if (replaced > 0) {
        c.changes |= name_replaced;
    }
    for (char &ch : c.full) {
        if (ch == ':') {
            ch = '/';
            c.changes |= name_colon;
        }
    }
    return c;
}

// name with suffix before its extension, shortened in the middle to limit bytes.
std::string fit(const std::string &name, std::string_view suffix, std::size_t limit, unsigned &changes) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > max_extension) {
        dot = name.size();
    }
    const std::string_view stem = std::string_view(name).substr(0, dot);
    const std::string_view extension = std::string_view(name).substr(dot);
    if (name.size() + suffix.size() <= limit) {
        return std::string(stem) + std::string(suffix) + std::string(extension);
    }
    changes |= name_shortened;
    const std::size_t budget = limit - extension.size() - suffix.size() - 1;
    const std::size_t head = (budget + 1) / 2;
    const std::size_t tail = budget - head;
    return std::string(stem.substr(0, head)) + ellipsis + std::string(stem.substr(stem.size() - tail)) +
           std::string(suffix) + std::string(extension);
}

struct hfs_order {
    bool operator()(const std::string &a, const std::string &b) const {
        return mkvol_compare_names(a.data(), a.size(), b.data(), b.size()) < 0;
    }
};

} // namespace

std::vector<mac_name> mac_folder_names(std::span<const std::string> utf8_names) {
    std::vector<std::string> full(utf8_names.size());
    std::vector<mac_name> names(utf8_names.size());
    for (std::size_t i = 0; i < utf8_names.size(); ++i) {
        converted c = convert(utf8_names[i]);
        full[i] = std::move(c.full);
        names[i].changes = c.changes;
        names[i].mac = fit(full[i], {}, max_file_name, names[i].changes);
    }
    // Names that say what the host says are placed first, so that a file really
    // called "o.txt" keeps its name beside one that became "o.txt".
    std::set<std::string, hfs_order> taken;
    std::vector<std::size_t> to_number;
    for (const bool unchanged : {true, false}) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if ((names[i].changes == 0) == unchanged && !taken.insert(names[i].mac).second) {
                to_number.push_back(i);
            }
        }
    }
    for (const std::size_t i : to_number) {
        for (unsigned n = 2;; ++n) {
            unsigned changes = names[i].changes | name_numbered;
            std::string suffix(1, ' '); // appended, not " " + ...: g++ 12 warns wrongly on that at -O2
            suffix += std::to_string(n);
            std::string candidate = fit(full[i], suffix, max_file_name, changes);
            if (taken.insert(candidate).second) {
                names[i] = {std::move(candidate), changes};
                break;
            }
        }
    }
    return names;
}

mac_name mac_volume_name(std::string_view utf8_name) {
    converted c = convert(utf8_name);
    mac_name name{{}, c.changes};
    name.mac = fit(c.full, {}, max_volume_name, name.changes);
    return name;
}

} // namespace fill
