#include "platform/win/system_error.h"
#include "platform/win/wide_text.h"
#include "shell/menu_events.h"
#include "shell/webview2/menu_view.h"
#include "shell/webview2/tray_icon.h"
#include "shell/webview2/window_frame.h"

#include <algorithm>
#include <windowsx.h>

namespace nimbrel::webview2 {
namespace {

constexpr wchar_t kClass[] = L"NimbrelTrayIcon";
constexpr UINT kIconId = 1; // one icon per window

// The program's icon at the small icon size, shared (never destroyed), or the system's
// application icon for a program without one.
HICON program_icon() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (auto* icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource),
                                                     IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                     ::GetSystemMetrics(SM_CYSMICON), LR_SHARED))) {
        return icon;
    }
    return ::LoadIconW(nullptr, IDI_APPLICATION);
}

// `text` cut to fit `room` UTF-16 units with its terminating zero, never inside a surrogate
// pair.
template <std::size_t N>
void copy_text(wchar_t (&room)[N], const std::string& text) {
    std::wstring wide = widen(text);
    if (wide.size() > N - 1) {
        std::size_t keep = N - 1;
        if (keep > 0 && IS_HIGH_SURROGATE(wide[keep - 1])) {
            --keep;
        }
        wide.resize(keep);
    }
    std::copy(wide.begin(), wide.end(), room);
    room[wide.size()] = L'\0';
}

} // namespace

std::expected<std::unique_ptr<NotifyIcon>, std::string> NotifyIcon::show(TrayIcon& tray,
                                                                         TrayEventSink sink) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windows{};
    windows.cbSize = sizeof windows;
    windows.lpfnWndProc = &NotifyIcon::procedure;
    windows.hInstance = instance;
    windows.lpszClassName = kClass;
    if (::RegisterClassExW(&windows) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected("no tray icon can be shown: " + last_error_text());
    }
    std::unique_ptr<NotifyIcon> icon(new NotifyIcon(tray, std::move(sink)));
    icon->m_window = OwnedWindow(::CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"", WS_POPUP, 0, 0, 0,
                                                   0, nullptr, nullptr, instance, icon.get()));
    if (!icon->m_window) {
        return std::unexpected("no tray icon can be shown: " + last_error_text());
    }
    icon->m_taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    if (auto added = icon->add(); !added) {
        return std::unexpected(added.error());
    }
    return icon;
}

NotifyIcon::~NotifyIcon() {
    if (m_window) {
        NOTIFYICONDATAW gone{};
        gone.cbSize = sizeof gone;
        gone.hWnd = m_window.get();
        gone.uID = kIconId;
        ::Shell_NotifyIconW(NIM_DELETE, &gone);
        // Its messages reach this object no more.
        ::SetWindowLongPtrW(m_window.get(), GWLP_USERDATA, 0);
    }
}

NOTIFYICONDATAW NotifyIcon::data() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = m_window.get();
    data.uID = kIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_STATE | NIF_SHOWTIP;
    data.uCallbackMessage = kTrayCallbackMessage;
    m_icon.reset();
    if (m_tray.icon) {
        m_icon = icon_of(*m_tray.icon, ::GetSystemMetrics(SM_CXSMICON));
    }
    data.hIcon = m_icon ? m_icon.get() : program_icon();
    // The notification area shows a tooltip and no title: the title is kept for the page
    // (and for the platforms that show one) and shown nowhere here.
    copy_text(data.szTip, m_tray.tooltip);
    data.dwState = m_tray.visible ? 0 : NIS_HIDDEN;
    data.dwStateMask = NIS_HIDDEN;
    return data;
}

std::expected<void, std::string> NotifyIcon::add() {
    NOTIFYICONDATAW added = data();
    if (!::Shell_NotifyIconW(NIM_ADD, &added)) {
        return std::unexpected("no tray icon can be shown: the notification area refused it "
                               "(Shell_NotifyIconW: " +
                               last_error_text() + ")");
    }
    // Clicks come as NIN_SELECT and WM_CONTEXTMENU, with the position.
    added.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &added);
    return {};
}

void NotifyIcon::update() {
    NOTIFYICONDATAW changed = data();
    // An icon the notification area lost (it was restarted, and has not said so yet) is
    // added again.
    if (!::Shell_NotifyIconW(NIM_MODIFY, &changed)) {
        (void)add();
    }
}

LRESULT CALLBACK NotifyIcon::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* icon = window_owner<NotifyIcon>(window, message, lparam);
    if (icon != nullptr) {
        if (message == kTrayCallbackMessage) {
            icon->clicked(LOWORD(lparam), POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
            return 0;
        }
        if (message == icon->m_taskbar_created && message != 0) {
            (void)icon->add();
            return 0;
        }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

void NotifyIcon::clicked(UINT event, POINT at) {
    const char* kind = nullptr;
    switch (event) {
    case NIN_SELECT:
    case NIN_KEYSELECT:
        // As a desktop host does on Linux: the menu, when the icon's left click shows it.
        if (m_tray.menu && m_tray.menu_on_left_click) {
            show_menu();
            return;
        }
        kind = "activate";
        break;
    case WM_CONTEXTMENU:
        if (m_tray.menu) {
            show_menu();
            return;
        }
        kind = "context";
        break;
    case WM_MBUTTONUP:
        kind = "secondary";
        break;
    case WM_LBUTTONDBLCLK:
        kind = "double-click";
        break;
    default:
        return;
    }
    m_sink(kTrayEvent, tray_event(m_tray, kind, at.x, at.y));
}

void NotifyIcon::show_menu() {
    auto built = Win32Menu::build(*m_tray.menu, Win32Menu::Kind::Popup);
    if (!built) {
        return;
    }
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // The menu's loop dispatches the page's calls too, which may close this icon meanwhile.
    const std::weak_ptr<bool> alive = m_alive;
    const auto entry = built->track(m_window.get(), cursor);
    if (alive.expired() || !entry || !pickable(*entry)) {
        return;
    }
    if (entry->entry_kind() == MenuEntryKind::Check) {
        entry->checked = !entry->checked;
    }
    m_sink(kMenuEvent, menu_event(*entry, nullptr, &m_tray.id));
}

} // namespace nimbrel::webview2
