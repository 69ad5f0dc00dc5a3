#include "common/driver.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// remove_option over a vector of words; returns what remains after the program name.
std::vector<std::string> remaining(std::vector<std::string> words, const char *option, int *found) {
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    *found = remove_option(option, &argc, argv.data());
    EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr) << "the vector must stay null-terminated";
    return {argv.begin() + 1, argv.begin() + argc};
}

TEST(RemoveOption, EveryOccurrenceAnywhereAndNothingElse) {
    int found = 0;
    EXPECT_EQ(remaining({"volmint", "newvol", "-zeros", "NewVolume", "-force", "4.5M", "-zeros"}, "-zeros", &found),
              (std::vector<std::string>{"newvol", "NewVolume", "-force", "4.5M"}));
    EXPECT_EQ(found, 1);
    for (const char *lookalike : {"--zeros", "-Zeros", "-zero", "-zeros ", "zeros"}) {
        EXPECT_EQ(remaining({"volmint", lookalike}, "-zeros", &found), std::vector<std::string>{lookalike});
        EXPECT_EQ(found, 0);
    }
    // The program name is never compared.
    EXPECT_EQ(remaining({"-zeros", "-zeros"}, "-zeros", &found), std::vector<std::string>{});
    EXPECT_EQ(found, 1);
    EXPECT_EQ(remaining({"volmint"}, "-zeros", &found), std::vector<std::string>{});
    EXPECT_EQ(found, 0);
}

TEST(RemoveOption, EmptyVectorIsLeftAlone) {
    char *argv[] = {nullptr};
    int argc = 0;
    EXPECT_EQ(remove_option("-zeros", &argc, argv), 0);
    EXPECT_EQ(argc, 0);
}

TEST(SameIgnoringCase, OnlyAsciiLettersFold) {
    EXPECT_EQ(same_ignoring_case(".NQD", ".nqd"), 1);
    EXPECT_EQ(same_ignoring_case(".nQd", ".NqD"), 1);
    EXPECT_EQ(same_ignoring_case("", ""), 1);
    EXPECT_EQ(same_ignoring_case("", "a"), 0);
    EXPECT_EQ(same_ignoring_case("ab", "a"), 0);
    EXPECT_EQ(same_ignoring_case("\xC4", "\xE4"), 0); // Latin-1 letters are not folded
    EXPECT_EQ(same_ignoring_case("@", "`"), 0);
}

struct validator_case {
    int (*valid)(const char *);
    std::string input;
    int accepted;
    std::string message;
};

TEST(Validators, AcceptOrExplain) {
    const std::string small = "The specified volume is too small.";
    const std::string reminder = "  Remember to add a K or M suffix for\nkilobytes or megabytes, respectively.";
    const validator_case cases[] = {
        {valid_file_name, "", 0, "You can't have an empty file name!\n"},
        {valid_file_name, " ", 1, ""},
        {valid_volume_name, "", 0, "You can't have an empty volume name!\n"},
        {valid_volume_name, std::string(27, 'v'), 1, ""},
        {valid_volume_name, std::string(28, 'v'), 0, "Volume names can be no longer than 27 characters.\n"},
        {valid_volume_name, std::string(27, ':'), 0, "Volume names may not contain colons.\n"},
        {valid_volume_name, std::string(28, ':'), 0, "Volume names can be no longer than 27 characters.\n"},
        {valid_volume_name, "a:b", 0, "Volume names may not contain colons.\n"},
        {valid_volume_size, "50K", 1, ""},
        {valid_volume_size, "50k", 1, ""},
        {valid_volume_size, "50689", 1, ""},
        {valid_volume_size, "50688", 0, small + reminder + "\n"},
        {valid_volume_size, "0", 0, small + reminder + "\n"},
        {valid_volume_size, "49K", 0, small + "\n"},
        {valid_volume_size, "-1M", 0, small + "\n"},
        {valid_volume_size, "-20", 0, small + reminder + "\n"},
        {valid_volume_size, "", 0, "Malformed volume size.\n"},
        {valid_volume_size, " 20m", 0, "Malformed volume size.\n"},
        {valid_volume_size, "1e6", 0, "Malformed volume size.\n"},
        {valid_volume_size, "2147483137", 0, "Malformed volume size.\n"},
        {valid_volume_size, "129M", 1, ""},
        {valid_volume_size, "2097151.5K", 1, ""},
        {valid_volume_size, "2047M", 1, ""},
        {valid_volume_size, "2048M", 0, "Malformed volume size.\n"},
    };
    for (const validator_case &c : cases) {
        SCOPED_TRACE("\"" + c.input + "\"");
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.valid(c.input.c_str()), c.accepted);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

// What a typed volume name becomes: well-formed UTF-8 beyond ASCII in Mac OS
// Roman, composed or decomposed alike; anything else byte for byte.
TEST(StoreVolumeName, Utf8BeyondAsciiBecomesMacRoman) {
    const std::pair<std::string, std::string> cases[] = {
        {"Plain ASCII", "Plain ASCII"},
        {"Caf\u00E9", "Caf\x8E"},
        {"Cafe\u0301", "Caf\x8E"},                           // decomposed
        {"\u00C5ngstr\u00F6m \u20AC\uF8FF", "\x81ngstr\x9Am \xDB\xF0"}, // the euro and the Apple logo
        {"Caf\x8E", "Caf\x8E"},                              // Mac OS Roman already: not UTF-8
        {"Caf\xC3", "Caf\xC3"},                              // a sequence cut short
        {"\xC0\xAFx\u00E9", "\xC0\xAFx\xC3\xA9"},             // an overlong form makes it all not UTF-8
        {"\xED\xA0\x80\u00E9", "\xED\xA0\x80\xC3\xA9"},       // so does a surrogate
        {"\xF4\x90\x80\x80\u00E9", "\xF4\x90\x80\x80\xC3\xA9"}, // and a code point past U+10FFFF
    };
    for (const auto &[typed, stored] : cases) {
        SCOPED_TRACE(testing::PrintToString(typed));
        std::string name = typed;
        testing::internal::CaptureStderr();
        EXPECT_EQ(valid_volume_name(name.c_str()), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        store_volume_name(name.data());
        EXPECT_EQ(std::string(name.c_str()), stored);
    }
}

} // namespace
