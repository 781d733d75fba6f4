// Command lines and environment blocks, checked against the system's own readers.
#include "platform/win/command_line.h"
#include "platform/win/environment_block.h"
#include "win_test_support.h"

#include <gtest/gtest.h>
#include <vector>

namespace nimbrel {
namespace {

// Checks the text handed to a new process: its command line and its environment block. Each
// quoting case goes through append_quoted_argument, is compared with the expected text and is then
// split again, so both the exact form and the round trip are held. The environment tests join
// their input with block_of, pass it to build_environment_block and take the result apart with
// entries, which lets expectations be written as plain lists.
struct QuotingCase {
    std::wstring argument;
    std::wstring quoted;
};

TEST(CommandLine, each_argument_is_quoted_by_the_windows_rules_and_splits_back_unchanged) {
    const std::vector<QuotingCase> cases = {
        {L"plain", L"plain"},
        {L"", L"\"\""},
        {L"with space", L"\"with space\""},
        {L"tab\there", L"\"tab\there\""},
        {L"quote\"inside", L"\"quote\\\"inside\""},
        {L"C:\\dir\\", L"C:\\dir\\"},
        {L"C:\\My Dir\\", L"\"C:\\My Dir\\\\\""},
        {L"back\\\"quote", L"\"back\\\\\\\"quote\""},
        {L"a\\\\b c", L"\"a\\\\b c\""},
        {L"/slash/and/more", L"/slash/and/more"},
        {L"\\\\server\\share", L"\\\\server\\share"},
        {L"\u00fcnic\u00f8de \u540d", L"\"\u00fcnic\u00f8de \u540d\""},
        {L"\"", L"\"\\\"\""},
        {L"\\", L"\\"},
    };
    for (const auto& c : cases) {
        std::wstring line;
        append_quoted_argument(line, c.argument);
        EXPECT_EQ(line, c.quoted) << test::to_utf8(c.argument);
        // A program goes in front because the first item of a command line is read by other rules,
        // without backslash escapes. The argument under test is then split[1].
        auto split = test::split_command_line(L"\"C:\\p.exe\" " + line);
        ASSERT_EQ(split.size(), 2u) << test::to_utf8(c.argument);
        EXPECT_EQ(split[1], c.argument);
    }
}

TEST(CommandLine, the_program_is_quoted_and_the_arguments_follow_after_single_spaces) {
    std::vector<std::wstring> arguments = {L"C:\\Program Files\\app\\may-chay\\src\\index.js",
                                           L"x"};
    auto line = build_command_line(L"C:\\Program Files\\app\\node.exe", arguments);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, L"\"C:\\Program Files\\app\\node.exe\" "
                     L"\"C:\\Program Files\\app\\may-chay\\src\\index.js\" x");
    // The program is quoted even without a space in it, and with no arguments no space trails
    // after it.
    EXPECT_EQ(build_command_line(L"C:\\node.exe", {}), L"\"C:\\node.exe\"");
}

TEST(CommandLine, a_program_with_a_double_quote_or_a_part_with_nul_has_no_command_line) {
    EXPECT_FALSE(build_command_line(L"C:\\a\"b.exe", {}));
    // The length is given because the literal alone would end at the NUL and pass as a plain "a".
    std::vector<std::wstring> with_nul = {std::wstring(L"a\0b", 3)};
    EXPECT_FALSE(build_command_line(L"C:\\p.exe", with_nul));
    EXPECT_FALSE(build_command_line(std::wstring(L"C:\\p\0.exe", 9), {}));
}

// Walks from NUL to NUL and stops where an entry would be empty. For A=1 and B=2 the starts are 0
// and 4, and the NUL at 8 ends the walk. An entry must have its NUL: without one, find gives npos
// and end + 1 wraps to 0.
std::vector<std::wstring> entries(const std::wstring& block) {
    std::vector<std::wstring> out;
    for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
        auto end = block.find(L'\0', at);
        out.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::wstring block_of(const std::vector<std::wstring>& entries) {
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block += L'\0';
    }
    // The block ends with an empty entry, so the last real one is followed by two NULs.
    block += L'\0';
    return block;
}

TEST(EnvironmentBlock, added_variables_replace_inherited_ones_whatever_their_letter_case) {
    // The name of the first entry is "=C:", so its leading equals sign must not be taken for the
    // separator. zr_nut must give way to ZR_NUT, in the new spelling, and a variable added with an
    // empty value stays as "ZR_TOKEN=" and is not dropped.
    auto current = block_of(
        {L"=C:=C:\\work", L"Path=C:\\windows", L"zr_nut=old", L"ZR_TOKEN=old", L"Other=kept"});
    std::vector<std::pair<std::wstring, std::wstring>> added = {
        {L"ZR_NUT", L"new nut"}, {L"ZR_TOKEN", L""}, {L"ZR_HOME", L"C:\\Users\\\u00e9"}};
    auto block = build_environment_block(current.c_str(), added);
    ASSERT_TRUE(block);
    EXPECT_EQ(entries(*block), (std::vector<std::wstring>{
                                   L"=C:=C:\\work", L"Other=kept", L"Path=C:\\windows",
                                   L"ZR_HOME=C:\\Users\\\u00e9", L"ZR_NUT=new nut", L"ZR_TOKEN="}));
    // entries stops at the first empty entry or at the end of the string, so it would not notice a
    // missing final NUL.
    EXPECT_EQ(block->substr(block->size() - 2), std::wstring(L"\0\0", 2));
}

TEST(EnvironmentBlock, entries_are_sorted_by_name_without_regard_to_case) {
    // The underscore (0x5F) lies between the upper-case and the lower-case letters. Folding to
    // lower case would put _x first and a_b ahead of names such as "ab", so these names pin the
    // direction of the folding.
    auto current = block_of({L"b=2", L"A=1", L"_x=4", L"C=3", L"a_b=5"});
    auto block = build_environment_block(current.c_str(), {});
    ASSERT_TRUE(block);
    // Ordinal order of the upper-case names: "A" < "A_B" < "B" < "C" < "_X".
    EXPECT_EQ(entries(*block),
              (std::vector<std::wstring>{L"A=1", L"a_b=5", L"b=2", L"C=3", L"_x=4"}));
}

TEST(EnvironmentBlock, a_name_or_value_that_would_split_the_block_is_refused) {
    auto current = block_of({L"A=1"});
    using Added = std::vector<std::pair<std::wstring, std::wstring>>;
    // Joined as name=value, "A=B" with "x" would read back as A with the value "B=x". In the last
    // case the value would end after "t" and the rest would become a PATH entry of its own.
    const std::vector<Added> refused = {
        {{L"", L"x"}},
        {{L"A=B", L"x"}},
        {{std::wstring(L"A\0B", 3), L"x"}},
        {{L"ZR_TOKEN", std::wstring(L"t\0PATH=C:\\evil", 14)}},
    };
    for (const auto& added : refused) {
        EXPECT_FALSE(build_environment_block(current.c_str(), added));
    }
}

TEST(EnvironmentBlock, an_empty_environment_is_still_a_well_formed_block) {
    auto block = build_environment_block(L"\0", {});
    ASSERT_TRUE(block);
    // With no entry to supply the first NUL, the block must still hold two.
    EXPECT_EQ(*block, std::wstring(L"\0\0", 2));
}

} // namespace
} // namespace nimbrel
