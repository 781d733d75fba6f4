/*
 * Table tests of the text steps behind the machine identity, from UTF-8 repair and white-space
 * handling to line splitting and the two parsers of command output. Each case pairs a fixed input
 * with its expected result, so no process is started and nothing is read from the machine. The
 * parsers are expected to show the repair step's behaviour too: a bad byte in their input comes
 * out as the replacement character.
 */
#include "base/utf8_text.h"
#include "platform/identity_parse.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace nimbrel;
using namespace std::string_literals;

namespace {
// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kReplacement = "\xEF\xBF\xBD";
}

// A sequence that begins well and breaks off gives one replacement: E1 BB before x. C0 starts no
// sequence, and A0 after ED or 90 after F4 is out of range, so there each byte is replaced by
// itself, giving 2, 3 and 4.
TEST(Utf8Text, invalid_sequences_become_one_replacement_each) {
    // The literal "a\xFF" is split before b because b is a hex digit and would be read as part of
    // the escape.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"Vi\xE1\xBB\x87t", "Vi\xE1\xBB\x87t"}, // valid three-byte sequence
        {"a\xFF"
         "b",
         "a" + kReplacement + "b"},    // byte that never starts one
        {"a\xC3", "a" + kReplacement}, // cut off at the end
        {"\xE1\xBB"
         "x",
         kReplacement + "x"},                                         // truncated: one replacement
        {"\xC0\xAF", kReplacement + kReplacement},                    // overlong form
        {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement}, // surrogate
        {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four-byte sequence
        {"\x80\x80", kReplacement + kReplacement}, // lone continuation bytes
        {"a\0b"s, "a\0b"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::decode_lossy(c.in), c.out) << c.in;
        // Decoding changes a text only when it is invalid, so comparing the two columns gives the
        // expected validity.
        EXPECT_EQ(utf8::is_valid(c.in), c.in == c.out) << c.in;
    }
}

TEST(Utf8Text, trims_and_splits_at_any_unicode_white_space) {
    std::string nbsp = "\xC2\xA0";
    std::string ideographic = "\xE3\x80\x80";
    std::string line_separator = "\xE2\x80\xA8";
    EXPECT_EQ(utf8::trim_white_space(" \t\r\n abc \v\f"), "abc");
    EXPECT_EQ(utf8::trim_white_space(nbsp + "a b" + ideographic), "a b");
    // U+0085, the next-line control, counts as white space too, so nothing is left.
    EXPECT_EQ(utf8::trim_white_space(" \u0085 "), "");
    EXPECT_EQ(utf8::trim_white_space(""), "");
    // U+200B ZERO WIDTH SPACE is not white space.
    EXPECT_EQ(utf8::trim_white_space("\xE2\x80\x8B"
                                     "a"),
              "\xE2\x80\x8B"
              "a");
    std::string text = "  one" + nbsp + nbsp + "two" + line_separator + "three  ";
    auto pieces = utf8::split_white_space(text);
    // Adjoining spaces make one break and the ends give no empty piece. The pieces are string
    // views, so the text stays in a variable that outlives them.
    EXPECT_EQ(pieces, (std::vector<std::string_view>{"one", "two", "three"}));
    EXPECT_TRUE(utf8::split_white_space(" \t ").empty());
}

// A line feed ends a line, so "one\n" is one line and empty input has none. A carriage return goes
// only when a line feed follows it directly: "a\rb\n" and "last\r" keep theirs.
TEST(OutputLines, splits_at_line_feeds_with_carriage_returns_belonging_to_the_break) {
    struct Case {
        std::string in;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\ntwo", {"one", "two"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"\n\nthree", {"", "", "three"}},
        {"a\rb\n", {"a\rb"}},
        {"last\r", {"last\r"}},
        {"\r\n", {""}},
        {"bad\xFF\r\nok", {"bad" + kReplacement, "ok"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(output_lines(c.in), c.lines) << c.in;
    }
}

// The name is matched with its case, anywhere in a line, and the value is that line's last piece.
// A line holding only xMachineGuidx therefore yields itself.
TEST(MachineGuidFromReg, takes_the_last_piece_of_the_first_machineguid_line) {
    const std::string reg_output =
        "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
        "    MachineGuid    REG_SZ    4c4c4544-0033-3910-8052-b4c04f4e4d32\r\n\r\n";
    struct Case {
        std::string in;
        std::optional<std::string> guid;
    } cases[] = {
        {reg_output, "4c4c4544-0033-3910-8052-b4c04f4e4d32"},
        {"MachineGuid REG_SZ first\nMachineGuid REG_SZ second\n", "first"},
        {"ERROR: The system was unable to find the specified registry key or value.\r\n",
         std::nullopt},
        {"machineguid REG_SZ lower-case-name\n", std::nullopt},
        {"", std::nullopt},
        {"xMachineGuidx\n", "xMachineGuidx"},
        {"  MachineGuid\xC2\xA0REG_SZ\xE3\x80\x80tail-after-unicode-space\r\n",
         "tail-after-unicode-space"},
        {"MachineGuid REG_SZ g\xFFid\n", "g" + kReplacement + "id"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(machine_guid_from_reg(c.in), c.guid) << c.in;
    }
}

// The result has three places whatever the input: missing lines become empty texts, lines after
// the third are dropped, and an empty line in the middle keeps its place. Padding stays.
TEST(ComponentLines, pairs_values_with_keys_by_line_position_only) {
    using Lines = std::array<std::string, 3>;
    struct Case {
        std::string in;
        Lines lines;
    } cases[] = {
        {"SN123\r\nUUID-1\r\n00:11:22:33:44:55\r\n", {"SN123", "UUID-1", "00:11:22:33:44:55"}},
        // No disk serial printed: the later values move up a line.
        {"UUID-1\r\n00:11:22:33:44:55\r\n", {"UUID-1", "00:11:22:33:44:55", ""}},
        {"", {"", "", ""}},
        {"a\nb\nc\nd\ne\n", {"a", "b", "c"}},
        {"  padded  \r\n\r\nmac", {"  padded  ", "", "mac"}},
        {"\xFE\xFF\n", {kReplacement + kReplacement, "", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(component_lines(c.in), c.lines) << c.in;
    }
}
