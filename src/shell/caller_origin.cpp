/*
 * Works out which origin a call speaks for by comparing two sources: the sending document's
 * address, reduced to an origin by origin_of_uri, and the origin the document reported. Only when
 * both parse and agree is the origin written out as text.
 */
#include "shell/caller_origin.h"

namespace nimbrel {

std::optional<Origin> origin_of_uri(std::string_view uri) {
    if (uri.starts_with("blob:")) {
        uri.remove_prefix(5);
    }
    const auto separator = uri.find("://");
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    std::string scheme(uri.substr(0, separator));
    for (auto& c : scheme) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (scheme != "https" && scheme != "http") {
        return std::nullopt;
    }
    std::string_view authority = uri.substr(separator + 3);
    // The authority is cut out before "@" is looked for, so an "@" in the path or query cannot
    // shift where the host begins.
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    return parse_origin(scheme + "://" + std::string(authority));
}

std::string caller_origin(std::string_view source_uri, std::string_view document_origin) {
    const auto engine = origin_of_uri(source_uri);
    const auto document = parse_origin(document_origin);
    if (!engine || !document || *engine != *document) {
        return "null";
    }
    std::string text = engine->scheme + "://" + engine->host;
    const bool default_port = (engine->scheme == "https" && engine->port == 443) ||
                              (engine->scheme == "http" && engine->port == 80);
    if (!default_port) {
        text += ":" + std::to_string(engine->port);
    }
    return text;
}

} // namespace nimbrel
