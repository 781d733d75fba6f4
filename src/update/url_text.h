// URL texts, parsed by libcurl's URL parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The URL in the normalised form the parser writes it, or nothing when the text is not an
// absolute URL with a scheme the parser knows.
std::optional<std::string> normalise_url(std::string_view text);

} // namespace nimbrel
