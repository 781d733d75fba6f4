// Web origins (scheme, host, port) as the permission table compares them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

struct Origin {
    std::string scheme; // lower case
    std::string host;   // lower case; IPv6 literals keep their brackets
    int port = -1;      // the scheme's default port filled in; -1 for schemes without one

    bool operator==(const Origin&) const = default;
};

// Parses an origin written alone, "scheme://host[:port]", as engines serialise it and as the
// configuration writes it; a single trailing "/" is tolerated. Anything else (a path, a query,
// user information, "null", an empty host) is not an origin: nullopt.
std::optional<Origin> parse_origin(std::string_view text);

} // namespace nimbrel
