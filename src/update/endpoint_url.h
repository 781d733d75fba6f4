// The request URL of an update check: an endpoint template with its variables filled in.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace nimbrel {

struct EndpointValues {
    std::string_view current_version; // already percent-encoded
    std::string_view target;
    std::string_view arch;
    std::string_view bundle_type;
};

// Normalises the template as a URL, replaces the variables in their percent-encoded form and
// then literally, and parses the result again. Fails when either is not an absolute URL.
[[nodiscard]] std::expected<std::string, std::string> endpoint_url(std::string_view endpoint,
                                                                   const EndpointValues& values);

} // namespace nimbrel
