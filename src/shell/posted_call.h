// The command bridge's messages on engines that carry them as web messages between the page
// and the program (WebView2): the page interface's transport script (webview2/bridge.js) posts
// {"id": <integer>, "origin": <the document's origin>, "request": <the request text>}, and the
// program answers that document alone with {"id", "ok", "value"}; events reach a top document
// as {"event", "origin", "payload", "handlers"}.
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

struct PostedCall {
    std::int64_t id = 0;
    std::string document_origin; // the page's word: only ever narrows what the engine says
    std::string request;         // for CommandBridge::handle
};

struct PostedCallError {
    std::optional<std::int64_t> id; // the call to answer with the error; none when unreadable
    std::string text;
};

// The call in `message` (the message as JSON text), or what is wrong with it.
[[nodiscard]] std::expected<PostedCall, PostedCallError>
parse_posted_call(std::string_view message);

// The answer to call `id`, as JSON text: its value when admitted and answered, else the
// refusal's or the error's text.
std::string posted_answer(std::int64_t id, bool admitted, const nlohmann::json& value);

// An event for the handlers `handlers` that documents of `origin` registered, as JSON text.
std::string posted_event(std::string_view event, std::string_view origin,
                         const nlohmann::json& payload, const std::set<std::int64_t>& handlers);

} // namespace nimbrel
