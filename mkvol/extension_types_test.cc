/*
 * Runs a table of file names through the C++ lookup and the C one and expects the same codes from
 * both. The last extension decides, letter case is ignored, and a name with just a leading dot, a
 * trailing dot or an unlisted extension finds nothing.
 */
#include "mkvol/extension_types.h"

#include "mkvol/mkvol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ExtensionTypes, TypeAndCreatorByExtensionInAnyCase) {
    struct {
        const char *name;
        const char *type; // null: none
        const char *creator;
    } cases[] = {
        {"notes.txt", "TEXT", "ttxt"},  {"README.TXT", "TEXT", "ttxt"}, {"archive.sit", "SIT!", "SITx"},
        {"photo.JPeG", "JPEG", "ogle"}, {"Game.sea", "APPL", "aust"},   {"doc.pdf", "PDF ", "CARO"},
        {"a.b.gif", "GIFf", "ogle"},    {"noext", nullptr, nullptr},    {".txt", nullptr, nullptr},
        {"trailing.", nullptr, nullptr}, {"disk.img", nullptr, nullptr}, {"x.txt.unknown", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const mkvol::type_creator *found = mkvol::type_for_name(c.name);
        if (c.type == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            // ASSERT leaves the test on null, so the reads through found below are not reached.
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->type, c.type);
            EXPECT_EQ(found->creator, c.creator);
        }
        // The same through the C interface.
        std::uint8_t codes[8] = {};
        const int has = mkvol_type_for_name(c.name, std::strlen(c.name), codes);
        EXPECT_EQ(has, c.type != nullptr ? 1 : 0);
        if (has != 0) {
            // Type then creator with no terminator, such as TEXTttxt, hence the explicit length 8.
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(codes), 8), std::string(c.type) + c.creator);
        }
    }
}

} // namespace
