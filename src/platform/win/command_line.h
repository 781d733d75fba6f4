// Windows command lines. A child splits its command line itself (CommandLineToArgvW, the C
// runtime), so the arguments are quoted such that those rules give back exactly what was meant.
// Pure text functions: no system call.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel {

// Appends one argument: unchanged when it needs no quoting, otherwise in double quotes with
// every double quote escaped and the backslashes before a double quote (or before the closing
// one) doubled.
void append_quoted_argument(std::wstring& line, std::wstring_view argument);

// The program in double quotes, then each argument after one space. The program part knows no
// escapes, so a program containing a double quote, or any part containing a NUL character, has
// no command line: nullopt.
std::optional<std::wstring> build_command_line(std::wstring_view program,
                                               std::span<const std::wstring> arguments);

} // namespace nimbrel
