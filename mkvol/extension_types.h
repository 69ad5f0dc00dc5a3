// The type and creator a file with no Macintosh information of its own gets
// from its host name's extension, so that the Finder shows it as the kind of
// document it is and opens it with a program a classic Macintosh usually has.
#pragma once

#include <string_view>

namespace mkvol {

struct type_creator {
    std::string_view type;    // four characters
    std::string_view creator; // four characters
};

// The type and creator for name's extension (the part from its last '.', any
// case), or null when the table has none. The table is in extension_types.cc.
const type_creator *type_for_name(std::string_view name);

} // namespace mkvol
