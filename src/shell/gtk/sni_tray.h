// A tray icon as a StatusNotifierItem (the freedesktop/KDE tray protocol over D-Bus), with its
// menu as a com.canonical.dbusmenu: each icon has a session-bus connection of its own, which
// it registers with the desktop's org.kde.StatusNotifierWatcher. Lives on the event-loop
// thread.
#pragma once

#include "shell/tray.h"

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace nimbrel::gtk {

// Hands an event and its payload to the pages.
using TrayEventSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// Shows `tray` (which outlives the presence) or says why it cannot: no session bus, or no
// StatusNotifierItem host on it.
[[nodiscard]] std::expected<std::unique_ptr<TrayPresence>, std::string>
show_sni_tray(TrayIcon& tray, TrayEventSink sink);

} // namespace nimbrel::gtk
