/*
 * Walks byte strings one UTF-8 sequence at a time to check, repair, trim and split them. The walks
 * share one decoding step, which takes at least one byte even from ill-formed input, so a loop
 * that advances by the reported length ends. Trimming and splitting return views into the caller's
 * bytes, which must outlive the result; lossy decoding and lower-casing build new strings.
 */
#include "base/utf8_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace nimbrel::utf8 {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length; // bytes taken; for an ill-formed sequence, its maximal subpart
    bool valid;
};

// One step of decoding at the start of `bytes` (not empty), following the well-formed byte
// sequences of the Unicode standard (table 3-7): overlong forms, surrogates and values above
// U+10FFFF are ill-formed.
Decoded decode_one(std::string_view bytes) {
    // Plain char may be signed, so bytes are compared as unsigned values.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    // Some lead bytes narrow the range of the second byte; later bytes take the full 0x80..0xBF.
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // E0 followed by 80..9F would be overlong (below U+0800); ED followed by A0..BF would be a
        // surrogate.
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        // F0 followed by 80..8F would be overlong (below U+10000); F4 followed by 90 or more would
        // pass U+10FFFF.
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {0xFFFD, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        std::uint8_t low = i == 1 ? second_low : 0x80;
        std::uint8_t high = i == 1 ? second_high : 0xBF;
        if (i >= bytes.size() || byte(i) < low || byte(i) > high) {
            // The byte that broke the sequence is not taken: E2 82 41 gives length 2, and 41 is
            // then decoded as "A".
            return {0xFFFD, i, false};
        }
        // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {value, length, true};
}

// Start of the last code point of a non-empty text.
std::size_t last_start(std::string_view s) {
    // An empty text would wrap this index. Stepping back over continuation bytes stops at 0 at the
    // latest.
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) {
        --i;
    }
    return i;
}

} // namespace

bool is_valid(std::string_view bytes) {
    while (!bytes.empty()) {
        auto d = decode_one(bytes);
        if (!d.valid) {
            return false;
        }
        bytes.remove_prefix(d.length);
    }
    return true;
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto d = decode_one(bytes);
        if (d.valid) {
            out.append(bytes.substr(0, d.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        bytes.remove_prefix(d.length);
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    while (!s.empty()) {
        auto d = decode_one(s);
        if (!d.valid || !is_white_space(d.code_point)) {
            break;
        }
        s.remove_prefix(d.length);
    }
    while (!s.empty()) {
        std::size_t start = last_start(s);
        auto d = decode_one(s.substr(start));
        // The sequence must reach the end of the text. In 20 80 the space is found but a stray
        // byte follows it, so trimming stops.
        if (!d.valid || d.length != s.size() - start || !is_white_space(d.code_point)) {
            break;
        }
        s.remove_suffix(d.length);
    }
    return s;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::optional<std::size_t> piece_start;
    std::size_t at = 0;
    while (at < text.size()) {
        auto d = decode_one(text.substr(at));
        // An ill-formed sequence decodes as U+FFFD, which is not white space, so its bytes stay in
        // the piece.
        if (is_white_space(d.code_point)) {
            if (piece_start) {
                pieces.push_back(text.substr(*piece_start, at - *piece_start));
                piece_start.reset();
            }
        } else if (!piece_start) {
            piece_start = at;
        }
        at += d.length;
    }
    // Text that does not end in white space leaves its last piece open.
    if (piece_start) {
        pieces.push_back(text.substr(*piece_start));
    }
    return pieces;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace nimbrel::utf8
