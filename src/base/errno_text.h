// The C library's error numbers as the program reports them, in the form
// "<message> (os error N)" that its error texts use on every system.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

// "Permission denied (os error 13)".
std::string errno_text(int err);

// The failed operation's name before the system's words: "pipe2: Too many open files (os error
// 24)".
std::string errno_text(std::string_view operation, int err);

} // namespace nimbrel
