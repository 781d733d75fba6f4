/*
 * Builds a command line by walking each argument once and holding back runs of backslashes until
 * the character after them decides how many to write.
 */
#include "platform/win/command_line.h"

namespace nimbrel {

void append_quoted_argument(std::wstring& line, std::wstring_view argument) {
    // An empty argument is quoted too, since without its pair of quotes it would vanish from the
    // child's list.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            // The closing quote follows: every backslash before it is doubled.
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            // One backslash before a quote becomes three, 1 * 2 + 1: two that read as the
            // backslash and one that escapes the quote.
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

std::optional<std::wstring> build_command_line(std::wstring_view program,
                                               std::span<const std::wstring> arguments) {
    if (program.find_first_of(std::wstring_view(L"\"\0", 2)) != std::wstring_view::npos) {
        return std::nullopt;
    }
    std::wstring line = L"\"";
    line += program;
    line += L'"';
    for (const auto& argument : arguments) {
        if (argument.find(L'\0') != std::wstring::npos) {
            return std::nullopt;
        }
        line += L' ';
        append_quoted_argument(line, argument);
    }
    return line;
}

} // namespace nimbrel
