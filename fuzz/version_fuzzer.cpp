// Version texts: the strict and lenient parse, the canonical text, the order, and the
// percent-encoding for the update endpoint.
#include "base/version.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void check_parse(std::string_view text) {
    if (auto v = nimbrel::parse_version(text)) {
        // Strict texts are already canonical, and the canonical text reads back equal.
        check(v->text() == text);
        auto again = nimbrel::parse_version(v->text());
        check(again && *again == *v && (*again <=> *v) == 0);
    }
    if (auto v = nimbrel::parse_version_lenient(text)) {
        check(nimbrel::parse_version(v->text()).has_value());
    }
    for (unsigned char c : nimbrel::percent_encode_version(text)) {
        check(c >= 0x20 && c < 0x7F && c != '+');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_parse(bytes);

    // Two versions separated by a space: the order is antisymmetric and agrees with equality.
    auto space = bytes.find(' ');
    if (space != std::string_view::npos) {
        auto a = nimbrel::parse_version(bytes.substr(0, space));
        auto b = nimbrel::parse_version(bytes.substr(space + 1));
        if (a && b) {
            auto ab = *a <=> *b;
            auto ba = *b <=> *a;
            check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
            check((ab == 0) == (*a == *b));
            check((ab == 0) == (a->text() == b->text()));
        }
    }
    return 0;
}
