// UTF-8 checks for the files the program reads back: the configuration file and the marker.
#pragma once

#include <string_view>

namespace nimbrel {

// Well-formed UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// The text without Unicode White_Space characters at either end. The input must be valid
// UTF-8.
std::string_view trim_whitespace(std::string_view valid_utf8);

} // namespace nimbrel
