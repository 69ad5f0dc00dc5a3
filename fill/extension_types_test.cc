/*
 * Looks up file names with type_for_name and compares the type and creator found with a table,
 * whose null types mark names that must find nothing.
 */
#include "fill/extension_types.h"

#include <gtest/gtest.h>

namespace {

TEST(ExtensionTypes, TypeAndCreatorByExtensionInAnyCase) {
    // The text after the last dot decides, in any case: "a.b.gif" is a GIF, while "x.txt.unknown"
    // finds nothing.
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
        const fill::type_creator *found = fill::type_for_name(c.name);
        if (c.type == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            // Stops here on null, before found is dereferenced.
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->type, c.type);
            EXPECT_EQ(found->creator, c.creator);
        }
    }
}

} // namespace
