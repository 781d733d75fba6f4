/*
 * Checks and unpacks the texts the page side posts and builds the texts sent back, keeping no
 * state between calls. An incoming message is tested in a fixed order: size, two layers of JSON,
 * the secret, document and id, then the remaining fields. How far it gets decides the error: until
 * document and id have been read the error carries no call, afterwards it carries the pair needed
 * to answer.
 */
#include "shell/posted_call.h"

namespace nimbrel {

using nlohmann::json;

namespace {

// `message` read as JSON; discarded when it holds a NUL, where the JSON reader would end it.
json read_json(std::string_view message) {
    // With exceptions off, malformed text also gives a discarded value, which is neither a string
    // nor an object, so the type checks below cover it.
    return message.find('\0') == std::string_view::npos ? json::parse(message, nullptr, false)
                                                        : json(json::value_t::discarded);
}

std::string dump(const json& value) {
    // Invalid UTF-8 becomes the replacement character; the default handler would throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

std::string transport_script(std::string_view transport, std::string_view secret) {
    // The function's text may end in a comment: the call's parenthesis goes on a line of its
    // own.
    return "(" + std::string(transport) + "\n)(" + dump(json(secret)) + ");";
}

std::expected<PostedCall, PostedCallError> parse_posted_call(std::string_view message,
                                                             std::string_view secret) {
    if (message.size() > kMaxPostedCallBytes) {
        return std::unexpected(PostedCallError{{}, "the request is larger than the bridge takes"});
    }
    const json posted = read_json(message);
    // The outer JSON is only the posted string, the inner one holds the fields. A page that posts
    // an object directly ends up discarded here.
    const json parsed = posted.is_string() ? read_json(posted.get_ref<const std::string&>())
                                           : json(json::value_t::discarded);
    // For a non-object, end() stands for "not found", so one comparison covers both cases.
    const auto given = parsed.is_object() ? parsed.find("secret") : parsed.end();
    // Nothing is answered to a message without the secret, so a page has nothing to time.
    if (given == parsed.end() || !given->is_string() || secret.empty() ||
        given->get_ref<const std::string&>() != secret) {
        return std::unexpected(PostedCallError{{}, "a message without the transport's secret"});
    }
    const auto document = parsed.find("document");
    const auto id = parsed.find("id");
    // The id must be a JSON integer: 7 passes, 7.0 and "7" do not.
    if (document == parsed.end() || !document->is_string() ||
        document->get_ref<const std::string&>().empty() || id == parsed.end() ||
        !id->is_number_integer()) {
        return std::unexpected(PostedCallError{{}, "a message of an unknown shape"});
    }
    const auto origin = parsed.find("origin");
    const auto request = parsed.find("request");
    if (origin == parsed.end() || !origin->is_string() || request == parsed.end() ||
        !request->is_string()) {
        return std::unexpected(
            PostedCallError{std::pair{document->get<std::string>(), id->get<std::int64_t>()},
                            "invalid command request: a message of an unknown shape"});
    }
    return PostedCall{.document = document->get<std::string>(),
                      .id = id->get<std::int64_t>(),
                      .document_origin = origin->get<std::string>(),
                      .request = request->get<std::string>()};
}

std::string posted_answer(std::string_view document, std::int64_t id, bool admitted,
                          const json& value) {
    return dump(json{{"document", document}, {"id", id}, {"ok", admitted}, {"value", value}});
}

std::string posted_event(std::string_view document, std::string_view event, const json& payload,
                         const std::set<std::int64_t>& handlers) {
    // The set becomes an ascending array: handlers 3 and 1 are sent as [1,3].
    return dump(json{
        {"document", document}, {"event", event}, {"payload", payload}, {"handlers", handlers}});
}

} // namespace nimbrel
