// The command bridge's messages on engines that carry them as web messages between the page
// and the program (WebView2). The transport script (webview2/transport.js) posts each call as
// one text, the JSON of {"secret", "document", "origin", "id", "request"}: the program's secret
// for this run, which only the transport holds, the identifier the transport made for its
// document, the origin it read at the document's creation, the call's number in that document
// and the request text. The program answers that document alone with {"document", "id", "ok",
// "value"}, and hands events to a listening document as {"document", "event", "payload",
// "handlers"}; the transport takes only what is addressed to its own document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace nimbrel {

// A page's command request is small; anything larger is refused unread.
inline constexpr std::size_t kMaxPostedCallBytes = 16 * 1024 * 1024;

// The transport script to run in every document: `transport` (the text of a function of one
// argument) called with `secret`.
std::string transport_script(std::string_view transport, std::string_view secret);

struct PostedCall {
    std::string document;        // the transport's name for the calling document
    std::int64_t id = 0;         // the call's number in that document
    std::string document_origin; // the document's word: only ever narrows what the engine says
    std::string request;         // for CommandBridge::handle
};

struct PostedCallError {
    // The call to answer with the error, when the message is the transport's and its document
    // and number are readable; none for a message nobody is told about.
    std::optional<std::pair<std::string, std::int64_t>> call;
    std::string text;
};

// The call in `message` (the web message as the engine hands it over, as JSON: the transport
// posts a string), or what is wrong with it. A message without `secret` is no call of the
// transport's (a page script that reached the engine's channel): it is refused unanswered.
[[nodiscard]] std::expected<PostedCall, PostedCallError> parse_posted_call(std::string_view message,
                                                                           std::string_view secret);

// The answer to call `id` of `document`, as JSON text: its value when admitted and answered,
// else the refusal's or the error's text.
std::string posted_answer(std::string_view document, std::int64_t id, bool admitted,
                          const nlohmann::json& value);

// An event for the handlers `handlers` that `document` registered, as JSON text.
std::string posted_event(std::string_view document, std::string_view event,
                         const nlohmann::json& payload, const std::set<std::int64_t>& handlers);

} // namespace nimbrel
