// The window operations pages may use (`plugin:window|<operation>`), answered with Win32: the
// read-only queries, start_dragging and toggle_maximize.
#pragma once

#include "base/app.h"
#include "shell/webview2/webview2_api.h"

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace nimbrel::webview2 {

// The operation's answer for `window`, made with `options`; an unknown operation's error names
// the command.
[[nodiscard]] std::expected<nlohmann::json, std::string>
window_operation(HWND window, const WindowOptions& options, std::string_view operation);

// The web view's position in its window.
nlohmann::json webview_position();

} // namespace nimbrel::webview2
