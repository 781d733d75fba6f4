/*
 * Parses version text into numbers and identifier lists, orders versions, and writes them back as
 * text. Parsing cuts the text from the right, build metadata first, then the pre-release, so that
 * exactly three numbers remain. Any bad part makes the whole parse return nullopt. Comparison goes
 * the other way, from major down to build, and the first difference decides.
 */
#include "base/version.h"

#include "base/config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace nimbrel {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// "0" passes and "01" does not. Digits alone do not ensure success: a value above 2^64 - 1 makes
// from_chars report an error, which also gives nullopt.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_strict) {
    std::vector<std::string> out;
    // Each round takes the text up to the next dot. Empty text, "a..b" and a trailing dot all
    // yield an empty part, which is refused, so a returned list holds at least one identifier.
    while (true) {
        auto dot = s.find('.');
        auto part = s.substr(0, dot);
        if (!is_identifier(part)) {
            return std::nullopt;
        }
        // Pre-release numbers may not have leading zeros; build metadata may.
        if (numeric_strict && is_digits(part) && part.size() > 1 && part[0] == '0') {
            return std::nullopt;
        }
        out.emplace_back(part);
        if (dot == std::string_view::npos) {
            return out;
        }
        s.remove_prefix(dot + 1);
    }
}

// Digit-only identifiers compare by value without conversion, so their length cannot overflow
// anything. "12" against "9": two digits against one, so "12" is greater although "1" sorts before
// "9".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool an = is_digits(a);
    bool bn = is_digits(b);
    if (an && bn) {
        // Compare as numbers of any length: strip leading zeros, then length, then digits.
        auto strip = [](const std::string& s) {
            auto p = s.find_first_not_of('0');
            // A text of zeros alone strips to nothing and so ranks below every other number.
            return p == std::string::npos ? std::string_view{} : std::string_view{s}.substr(p);
        };
        auto sa = strip(a);
        auto sb = strip(b);
        if (auto c = sa.size() <=> sb.size(); c != 0) {
            return c;
        }
        if (auto c = sa.compare(sb) <=> 0; c != 0) {
            return c;
        }
        return a.size() <=> b.size(); // "01" after "1" keeps the order total
    }
    if (an != bn) {
        // Numbers rank below identifiers with letters or hyphens: "1" comes before "alpha".
        return an ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) {
            return c;
        }
    }
    // When the shared positions are equal, the longer list is greater: "alpha" comes before
    // "alpha.1".
    return a.size() <=> b.size();
}

} // namespace

std::string Version::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // An empty list adds nothing, not even its lead character, so a plain release stays "1.2.3".
    auto join = [&](char lead, const std::vector<std::string>& ids) {
        if (ids.empty()) {
            return;
        }
        out += lead;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i) {
                out += '.';
            }
            out += ids[i];
        }
    };
    join('-', pre);
    join('+', build);
    return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) {
        return c;
    }
    if (auto c = a.minor <=> b.minor; c != 0) {
        return c;
    }
    if (auto c = a.patch <=> b.patch; c != 0) {
        return c;
    }
    // A pre-release is lower than the release itself.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) {
        return c;
    }
    // No build metadata is lowest.
    if (a.build.empty() != b.build.empty()) {
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return compare_identifiers(a.build, b.build);
}

std::optional<Version> parse_version(std::string_view text) {
    Version v;
    // Build metadata goes first because it may hold hyphens: in "1.0.0+a-b" a search for "-" over
    // the whole text would take "b" for a pre-release.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build) {
            return std::nullopt;
        }
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-a-b" has
    // the pre-release "a-b".
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = parse_identifiers(text.substr(dash + 1), true);
        if (!pre) {
            return std::nullopt;
        }
        v.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        auto n = parse_number(text.substr(0, dot));
        if (!n) {
            return std::nullopt;
        }
        *fields[i] = *n;
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return v;
}

// "vv1.2.3" gives "1.2.3"; text made only of "v" gives an empty view, which the strict parse
// refuses. The result points into the caller's text.
std::string_view strip_leading_v(std::string_view text) {
    auto p = text.find_first_not_of('v');
    return p == std::string_view::npos ? std::string_view{} : text.substr(p);
}

std::optional<Version> parse_version_lenient(std::string_view text) {
    return parse_version(strip_leading_v(text));
}

std::string percent_encode_version(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Reading as unsigned char keeps both hex indexes within 0..15. "1.0.0+5" becomes "1.0.0%2B5";
    // "%" itself passes unchanged, so encoding a second time alters nothing.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '+') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

const Version& running_version() {
    // Parsed on the first call and kept; initialisation of a local static is thread-safe, and
    // later calls return the same object.
    static const Version v = [] {
        auto parsed = parse_version(config::kVersion);
        if (!parsed) {
            std::abort(); // the build setting is checked at configure time; this cannot happen
        }
        return *parsed;
    }();
    return v;
}

} // namespace nimbrel
