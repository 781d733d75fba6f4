// UTF-8 <-> UTF-16 for the wide Windows functions. Invalid sequences become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

} // namespace nimbrel
