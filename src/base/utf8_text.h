// UTF-8 text as the program reads it back from files and from the system: the validity check,
// lossy decoding, and Unicode white space for trimming and splitting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::utf8 {

// Well-formed UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid(std::string_view bytes);

// Decodes bytes as UTF-8; each maximal ill-formed subsequence becomes one U+FFFD, so the result
// is always valid UTF-8.
std::string decode_lossy(std::string_view bytes);

// Unicode White_Space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

// The text without white space at either end. Expects valid UTF-8.
std::string_view trim_white_space(std::string_view valid_utf8);

// The text with its ASCII letters in lower case; every other byte as it is.
std::string ascii_lower(std::string_view text);

// The pieces between runs of white space, empty pieces dropped. Expects valid UTF-8.
std::vector<std::string_view> split_white_space(std::string_view text);

} // namespace nimbrel::utf8
