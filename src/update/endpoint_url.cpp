/*
 * Turns an endpoint template into a request URL by normalising, substituting and normalising
 * again. Both spellings of each variable are replaced, because braces may be percent-encoded or
 * literal after the first pass.
 */
#include "update/endpoint_url.h"

#include "update/url_text.h"

#include <array>
#include <utility>

namespace nimbrel {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that contains `from` cannot loop
    // forever. `from` must not be empty.
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

} // namespace

std::expected<std::string, std::string> endpoint_url(std::string_view endpoint,
                                                     const EndpointValues& values) {
    auto normalised = normalise_url(endpoint);
    if (!normalised) {
        return std::unexpected("the update endpoint is not a valid URL: " + std::string(endpoint));
    }
    std::string url = std::move(*normalised);
    const std::array<std::pair<std::string_view, std::string_view>, 8> replacements = {{
        {"%7B%7Bcurrent_version%7D%7D", values.current_version},
        {"%7B%7Btarget%7D%7D", values.target},
        {"%7B%7Barch%7D%7D", values.arch},
        {"%7B%7Bbundle_type%7D%7D", values.bundle_type},
        {"{{current_version}}", values.current_version},
        {"{{target}}", values.target},
        {"{{arch}}", values.arch},
        {"{{bundle_type}}", values.bundle_type},
    }};
    for (const auto& [from, to] : replacements) {
        replace_all(url, from, to);
    }
    // Inserted values can change the URL's structure or make it invalid, so only the parsed result
    // is returned.
    auto parsed = normalise_url(url);
    if (!parsed) {
        return std::unexpected("the update URL is not a valid URL: " + url);
    }
    return std::move(*parsed);
}

} // namespace nimbrel
