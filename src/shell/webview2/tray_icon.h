// A tray icon in the notification area (Shell_NotifyIconW), with its menu as a Win32 pop-up.
// Each icon has a hidden window of its own that gets the icon's clicks; it is a top-level
// window (never shown) rather than a message-only one, since only top-level windows hear the
// "TaskbarCreated" broadcast, after which the icon is added again (explorer restarted).
// Lives on the window thread.
#pragma once

#include "shell/tray.h"
#include "shell/webview2/gdi_image.h"

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace nimbrel::webview2 {

// Hands an event and its payload to the pages.
using TrayEventSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// The message the notification area sends the icon's window.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 0x32;

class NotifyIcon final : public TrayPresence {
public:
    // Adds `tray` (which outlives this object) to the notification area, or says why not.
    [[nodiscard]] static std::expected<std::unique_ptr<NotifyIcon>, std::string>
    show(TrayIcon& tray, TrayEventSink sink);
    NotifyIcon(const NotifyIcon&) = delete;
    NotifyIcon& operator=(const NotifyIcon&) = delete;
    ~NotifyIcon() override;

    void update() override;
    // The window that gets the icon's messages.
    HWND window() const { return m_window.get(); }

private:
    NotifyIcon(TrayIcon& tray, TrayEventSink sink) : m_tray(tray), m_sink(std::move(sink)) {}
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    NOTIFYICONDATAW data();
    [[nodiscard]] std::expected<void, std::string> add();
    void clicked(UINT event, POINT at);
    void show_menu();

    TrayIcon& m_tray;
    TrayEventSink m_sink;
    OwnedWindow m_window;
    OwnedIcon m_icon; // the one made of the page's image; the program's own is shared
    UINT m_taskbar_created = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace nimbrel::webview2
