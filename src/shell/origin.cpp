/*
 * Splits origin text into scheme, host and port and brings them to one form, so that two origins
 * can be compared field by field. The scheme is checked first, then a port is cut off the end, and
 * whatever is left must be a host.
 */
#include "shell/origin.h"

#include "base/utf8_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace nimbrel {
namespace {

using utf8::ascii_lower;

int default_port(std::string_view scheme) {
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    return -1;
}

bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) {
        return false;
    }
    return std::ranges::all_of(scheme, [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

bool valid_host(std::string_view host) {
    if (host.empty()) {
        return false;
    }
    // Between the brackets only the characters are checked, not the form of the address; "[]" is
    // too short.
    if (host.front() == '[') {
        return host.size() > 2 && host.back() == ']' &&
               std::ranges::all_of(host.substr(1, host.size() - 2), [](unsigned char c) {
                   return std::isxdigit(c) || c == ':' || c == '.';
               });
    }
    return std::ranges::all_of(
        host, [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; });
}

} // namespace

std::optional<Origin> parse_origin(std::string_view text) {
    // One slash is dropped; a second would stay in the authority and fail the host or port check.
    if (text.ends_with('/')) {
        text.remove_suffix(1);
    }
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view scheme = text.substr(0, separator);
    std::string_view authority = text.substr(separator + 3);
    if (!valid_scheme(scheme)) {
        return std::nullopt;
    }

    Origin origin{
        .scheme = ascii_lower(scheme), .host = {}, .port = default_port(ascii_lower(scheme))};
    // The port is what follows the last ":" outside an IPv6 literal's brackets.
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    // In "[::1]" the last colon is before the bracket and belongs to the address; in "[::1]:8080"
    // it is after it and starts the port.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        const std::string_view digits = authority.substr(colon + 1);
        int port = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // std::from_chars stops at the first character that is no digit, so comparing `end` is
        // what refuses "80x" or "80/path".
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
            port < 1 || port > 65535) {
            return std::nullopt;
        }
        origin.port = port;
        authority = authority.substr(0, colon);
    }
    // This also refuses paths, queries and user information, since "/", "?" and "@" are not host
    // characters.
    if (!valid_host(authority)) {
        return std::nullopt;
    }
    origin.host = ascii_lower(authority);
    return origin;
}

} // namespace nimbrel
