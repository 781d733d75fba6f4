// Showing the pages' menus in windows, and what their items do.
#include "base/command_call.h"
#include "shell/menu_events.h"
#include "shell/webview2/callback.h"
#include "shell/webview2/webview2_shell.h"

#include <cmath>

namespace nimbrel::webview2 {
namespace {

using nlohmann::json;

// The default menu's native items, as the window's own controls would do them.
void native_action(HWND window, ICoreWebView2* view, NativeAction action) {
    const auto edit = [view](const wchar_t* command) {
        if (view != nullptr) {
            view->ExecuteScript(command, nullptr);
        }
    };
    switch (action) {
    case NativeAction::None:
        break;
    case NativeAction::CloseWindow:
        // As the close box does: the window's usual close, after this message.
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        break;
    case NativeAction::Minimize:
        ::ShowWindow(window, SW_MINIMIZE);
        break;
    case NativeAction::Maximize:
        ::ShowWindow(window, ::IsZoomed(window) ? SW_RESTORE : SW_MAXIMIZE);
        break;
    case NativeAction::Fullscreen:
        // No full-screen state of this shell's windows: maximized stands for it.
        ::ShowWindow(window, ::IsZoomed(window) ? SW_RESTORE : SW_MAXIMIZE);
        break;
    case NativeAction::Cut:
        edit(L"document.execCommand('cut')");
        break;
    case NativeAction::Copy:
        edit(L"document.execCommand('copy')");
        break;
    case NativeAction::Paste:
        edit(L"document.execCommand('paste')");
        break;
    case NativeAction::SelectAll:
        edit(L"document.execCommand('selectAll')");
        break;
    }
}

} // namespace

void WebViewShell::watch_menu_keys(const std::shared_ptr<WebWindow>& window) {
    HWND handle = window->window();
    EventRegistrationToken token{};
    // The web view has the keyboard: the keys of the menu bar's items reach the shell through
    // it, before the page.
    with_handler<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                 ICoreWebView2AcceleratorKeyPressedEventArgs*>(
        IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
        [this, handle](ICoreWebView2Controller*,
                       ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            COREWEBVIEW2_KEY_EVENT_KIND kind{};
            UINT key = 0;
            INT lparam = 0;
            if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key)) ||
                FAILED(args->get_KeyEventLParam(&lparam)) ||
                (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
                 kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)) {
                return S_OK;
            }
            // A key held down picks once: its repeats (bit 30, the key was down) do not.
            if ((static_cast<unsigned>(lparam) & (1U << 30)) != 0) {
                return S_OK;
            }
            const auto down = [](int key) { return (::GetKeyState(key) & 0x8000) != 0; };
            const HeldKeys held{.control = down(VK_CONTROL),
                                .shift = down(VK_SHIFT),
                                .alt = down(VK_MENU),
                                .win = down(VK_LWIN) || down(VK_RWIN)};
            if (auto entry = m_menus.accelerator_item(handle, key, held)) {
                args->put_Handled(TRUE);
                menu_picked(handle, entry);
            }
            return S_OK;
        },
        [&](auto* handler) {
            return window->controller()->add_AcceleratorKeyPressed(handler, &token);
        });
}

void WebViewShell::menu_picked(HWND handle, const std::shared_ptr<MenuEntry>& entry) {
    const auto window = find(handle);
    if (!window) {
        return;
    }
    if (entry->entry_kind() == MenuEntryKind::Check) {
        entry->checked = !entry->checked;
        m_menus.refresh();
    }
    const std::string label = window->label();
    // The page hears of it first: an item that closes the window does so after.
    deliver(
        std::string(kMenuEvent),
        menu_event(*entry, &label, nullptr).dump(-1, ' ', false, json::error_handler_t::replace),
        nullptr);
    native_action(handle, window->view(), entry->action);
}

std::expected<json, std::string>
WebViewShell::menu_facility(const Caller& caller, Operation operation, const json& args) {
    auto request = menu_request(m_bridge.resources(), operation, caller.window, args);
    if (!request) {
        return std::unexpected(request.error());
    }
    if (request->every_window) {
        for (auto& [name, window] : m_windows) {
            if (auto shown = m_menus.set_bar(window->window(), request->bar); !shown) {
                return std::unexpected(shown.error());
            }
        }
        return json(nullptr);
    }
    const std::string& label = request->place.window;
    auto window = find(label);
    if (!window) {
        return std::unexpected("no window is labelled `" + label + "`");
    }
    if (request->bar) {
        if (auto shown = m_menus.set_bar(window->window(), request->bar); !shown) {
            return std::unexpected(shown.error());
        }
        return json(nullptr);
    }
    std::optional<POINT> at;
    if (const auto& point = request->place.at) {
        // The page's pixels to the window's: the web view fills its client area.
        const double scale = ::GetDpiForWindow(window->window()) / 96.0;
        at = POINT{static_cast<LONG>(std::lround(point->first * scale)),
                   static_cast<LONG>(std::lround(point->second * scale))};
    }
    if (auto shown = m_menus.popup(window->window(), request->container, at); !shown) {
        return std::unexpected(shown.error());
    }
    return json(nullptr);
}

} // namespace nimbrel::webview2
