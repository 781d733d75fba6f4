/*
 * Turns the bridge's JSON text into checked values and the program's results back into JSON text.
 * An incoming message passes a size check, then a shape check, before its fields are copied out;
 * answers and events are built directly from their arguments. No state is kept between calls.
 */
#include "shell/posted_call.h"

namespace nimbrel {

using nlohmann::json;

std::expected<PostedCall, PostedCallError> parse_posted_call(std::string_view message) {
    if (message.size() > kMaxPostedCallBytes) {
        return std::unexpected(PostedCallError{{}, "the request is larger than the bridge takes"});
    }
    // The JSON reader ends its input at a NUL: a message holding one is not read at all.
    const json parsed = message.find('\0') == std::string_view::npos
                            ? json::parse(message, nullptr, false)
                            : json(json::value_t::discarded);
    // A failed parse and a message with a NUL both give a discarded value, which is no object, so
    // they end in the same refusal as an array or a fractional id such as 1.5.
    const auto id = parsed.is_object() ? parsed.find("id") : parsed.end();
    if (!parsed.is_object() || id == parsed.end() || !id->is_number_integer()) {
        return std::unexpected(PostedCallError{{}, "a message of an unknown shape"});
    }
    const auto origin = parsed.find("origin");
    const auto request = parsed.find("request");
    if (origin == parsed.end() || !origin->is_string() || request == parsed.end() ||
        !request->is_string()) {
        // From here the id is known, so the error carries it and the waiting call can be answered.
        return std::unexpected(PostedCallError{
            id->get<std::int64_t>(), "invalid command request: a message of an unknown shape"});
    }
    return PostedCall{.id = id->get<std::int64_t>(),
                      .document_origin = origin->get<std::string>(),
                      .request = request->get<std::string>()};
}

std::string posted_answer(std::int64_t id, bool admitted, const json& value) {
    // The replace handler puts U+FFFD for invalid UTF-8 in a string; the default handler would
    // throw.
    return json{{"id", id}, {"ok", admitted}, {"value", value}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

std::string posted_event(std::string_view event, std::string_view origin, const json& payload,
                         const std::set<std::int64_t>& handlers) {
    return json{{"event", event}, {"origin", origin}, {"payload", payload}, {"handlers", handlers}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace nimbrel
