/*
 * Sets a text on a fresh libcurl URL handle and reads the whole URL back.
 */
#include "update/url_text.h"

#include "update/curl_handles.h"

namespace nimbrel {

std::optional<std::string> normalise_url(std::string_view text) {
    CurlUrl url(curl_url());
    if (!url) {
        return std::nullopt;
    }
    std::string copy(text); // the parser takes a NUL-terminated text
    // An embedded NUL would end the C string early, and only the part before it would be parsed.
    if (copy.find('\0') != std::string::npos ||
        curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* out = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    CurlText owned(out);
    return std::string(owned.get());
}

} // namespace nimbrel
