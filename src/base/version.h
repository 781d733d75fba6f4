// Semantic versions: parsing, canonical text, precedence, and the text the update endpoint
// carries.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;   // dot-separated pre-release identifiers
    std::vector<std::string> build; // dot-separated build identifiers

    // major.minor.patch, then "-pre" and "+build" when present.
    std::string text() const;

    // Semantic-version precedence, extended to build metadata so that the order is total:
    // no build is lowest, then build identifiers compare like pre-release ones.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) = default;
};

// Strict parse: no leading "v", no surrounding space, no leading zeros in numbers.
std::optional<Version> parse_version(std::string_view text);

// Drops any number of leading "v" characters, then parses strictly.
std::optional<Version> parse_version_lenient(std::string_view text);

std::string_view strip_leading_v(std::string_view text);

// Bytes below 0x20, 0x7F, 0x80 and above, and "+" become "%XX" (upper-case hex).
std::string percent_encode_version(std::string_view text);

// The running program's version.
const Version& running_version();

} // namespace nimbrel
