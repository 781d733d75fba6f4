// The window operations pages may use, with Win32.
#include "platform/win/wide_text.h"
#include "shell/webview2/window_operations.h"

#include <map>

namespace nimbrel::webview2 {
namespace {

using nlohmann::json;
using Answer = std::expected<json, std::string>;

json size_json(LONG width, LONG height) {
    return {{"width", width}, {"height", height}};
}

json point_json(LONG x, LONG y) {
    return {{"x", x}, {"y", y}};
}

// The cast keeps the fraction: 144 DPI gives 1.5, where integer division would give 1.
double scale_of(UINT dpi) {
    return static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
}

// Describes a monitor in physical pixels and virtual-screen coordinates, so its position may be
// negative when it lies left of or above the primary one. A null handle, or a monitor whose
// details cannot be read, becomes JSON null.
json monitor_json(HMONITOR monitor) {
    MONITORINFOEXW info{};
    // The size of the extended structure tells GetMonitorInfoW to fill in the device name as well.
    info.cbSize = sizeof info;
    if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) {
        return json(nullptr);
    }
    UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
    UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
    using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    // Shcore is not everywhere (Wine has it as a stub): the system's DPI stands in.
    if (HMODULE shcore = ::GetModuleHandleW(L"shcore.dll")) {
        // Looking the function up at run time avoids a link-time dependency on Shcore. The module
        // handle is borrowed from a library already loaded, so it is not freed. Only the
        // horizontal DPI reaches the answer; the vertical one is there because the call needs
        // somewhere to write it.
        if (auto get = reinterpret_cast<GetDpi>(
                reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")));
            get == nullptr || FAILED(get(monitor, 0, &dpi_x, &dpi_y))) {
            dpi_x = ::GetDpiForSystem();
        }
    } else {
        dpi_x = ::GetDpiForSystem();
    }
    const RECT& area = info.rcMonitor;
    return {{"name", narrow(info.szDevice)},
            {"position", point_json(area.left, area.top)},
            {"size", size_json(area.right - area.left, area.bottom - area.top)},
            {"scaleFactor", scale_of(dpi_x)}};
}

// `list` carries the address of the JSON array that monitors_json owns. The enumeration finishes
// before EnumDisplayMonitors returns, so that local array outlives each callback. Returning TRUE
// asks for the next monitor.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    reinterpret_cast<json*>(list)->push_back(monitor_json(monitor));
    return TRUE;
}

json monitors_json() {
    // Starting from an explicit array makes the answer [] when no monitor is enumerated, rather
    // than null.
    json out = json::array();
    ::EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&out));
    return out;
}

// What a window operation works on.
struct Target {
    HWND window;
    // Borrowed from the caller of window_operation and valid only during that call, so an
    // operation must not keep it.
    const WindowOptions& options;
};

LONG_PTR style_of(HWND window) {
    return ::GetWindowLongPtrW(window, GWL_STYLE);
}

// Wraps a bool as a successful Answer, which lets the short lambdas in the table deduce the return
// type its function pointers need.
Answer flag(bool value) {
    return json(value);
}

// Maps the client area's top-left corner, (0, 0), to screen coordinates. This differs from
// outer_position by the frame and title bar.
Answer client_origin(HWND window) {
    POINT origin{0, 0};
    if (!::ClientToScreen(window, &origin)) {
        return std::unexpected(std::string("the window's position is not available"));
    }
    return point_json(origin.x, origin.y);
}

// The mouse capture has to be given up first, or the move loop would not get the mouse. The
// message is posted, not sent, so the page receives its answer without waiting for the drag to
// end.
Answer start_dragging(const Target& t) {
    // The system's own move loop, as a click on the title bar starts it.
    ::ReleaseCapture();
    ::PostMessageW(t.window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return json(nullptr);
}

// Does nothing when the options forbid resizing or maximising, yet still answers null, so the page
// cannot tell from the answer whether the window changed.
Answer toggle_maximize(const Target& t) {
    if (t.options.resizable && t.options.maximizable) {
        ::ShowWindow(t.window, ::IsZoomed(t.window) ? SW_RESTORE : SW_MAXIMIZE);
    }
    return json(nullptr);
}

bool prefers_dark_theme() {
    // Light is the fallback: if the value is missing or is not a DWORD, the read fails and the
    // result is false. Only a value of 0 that was really read means dark.
    DWORD light = 1;
    DWORD size = sizeof light;
    const LSTATUS read = ::RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return read == ERROR_SUCCESS && light == 0;
}

// Read-only queries and the two actions pages may use on a window.
const std::map<std::string_view, Answer (*)(const Target&)> kWindowOperations = {
    {"title",
     [](const Target& t) -> Answer {
         // The extra character is room for the terminator that GetWindowTextW writes. Its return
         // value leaves the terminator out, so the resize trims the string to the text: "Home"
         // needs a buffer of 5 and ends with length 4. An empty title gives an empty string.
         std::wstring title(static_cast<std::size_t>(::GetWindowTextLengthW(t.window)) + 1, L'\0');
         title.resize(static_cast<std::size_t>(
             ::GetWindowTextW(t.window, title.data(), static_cast<int>(title.size()))));
         return json(narrow(title));
     }},
    {"inner_size",
     [](const Target& t) -> Answer {
         // Starts at zero, so a failed call answers 0 x 0 instead of stray values. The size is in
         // physical pixels; a page divides by scale_factor to get logical ones.
         RECT client{};
         ::GetClientRect(t.window, &client);
         return size_json(client.right - client.left, client.bottom - client.top);
     }},
    {"outer_size",
     [](const Target& t) -> Answer {
         // The whole window, including title bar and borders, unlike inner_size.
         RECT outer{};
         ::GetWindowRect(t.window, &outer);
         return size_json(outer.right - outer.left, outer.bottom - outer.top);
     }},
    {"outer_position",
     [](const Target& t) -> Answer {
         RECT outer{};
         ::GetWindowRect(t.window, &outer);
         return point_json(outer.left, outer.top);
     }},
    {"inner_position", [](const Target& t) { return client_origin(t.window); }},
    {"scale_factor",
     [](const Target& t) -> Answer { return json(scale_of(::GetDpiForWindow(t.window))); }},
    {"theme",
     [](const Target&) -> Answer { return json(prefers_dark_theme() ? "dark" : "light"); }},
    {"is_maximized", [](const Target& t) { return flag(::IsZoomed(t.window) != FALSE); }},
    {"is_minimized", [](const Target& t) { return flag(::IsIconic(t.window) != FALSE); }},
    {"is_fullscreen",
     [](const Target& t) -> Answer {
         // This program never makes a window full screen; one without a frame covering its
         // monitor would be.
         return json((style_of(t.window) & WS_CAPTION) == 0 && ::IsZoomed(t.window) != FALSE);
     }},
    {"is_focused", [](const Target& t) { return flag(::GetForegroundWindow() == t.window); }},
    {"is_decorated", [](const Target& t) { return flag((style_of(t.window) & WS_CAPTION) != 0); }},
    {"is_resizable",
     [](const Target& t) { return flag((style_of(t.window) & WS_THICKFRAME) != 0); }},
    {"is_maximizable",
     [](const Target& t) { return flag((style_of(t.window) & WS_MAXIMIZEBOX) != 0); }},
    {"is_minimizable",
     [](const Target& t) { return flag((style_of(t.window) & WS_MINIMIZEBOX) != 0); }},
    {"is_closable", [](const Target& t) { return flag((style_of(t.window) & WS_SYSMENU) != 0); }},
    {"is_visible", [](const Target& t) { return flag(::IsWindowVisible(t.window) != FALSE); }},
    {"current_monitor",
     [](const Target& t) -> Answer {
         // A window that touches no monitor yields a null handle, which monitor_json turns into
         // JSON null.
         return monitor_json(::MonitorFromWindow(t.window, MONITOR_DEFAULTTONULL));
     }},
    {"primary_monitor",
     [](const Target&) -> Answer {
         // The primary monitor's top-left corner is the origin of the virtual screen, so this
         // point finds it.
         return monitor_json(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
     }},
    {"available_monitors", [](const Target&) -> Answer { return monitors_json(); }},
    {"cursor_position",
     [](const Target&) -> Answer {
         POINT cursor{};
         // A failure is an error here, since (0, 0) would look like a real cursor position.
         if (!::GetCursorPos(&cursor)) {
             return std::unexpected(std::string("the cursor's position is not available"));
         }
         return point_json(cursor.x, cursor.y);
     }},
    {"start_dragging", start_dragging},
    {"toggle_maximize", toggle_maximize},
};

} // namespace

std::expected<json, std::string> window_operation(HWND window, const WindowOptions& options,
                                                  std::string_view operation) {
    // The name must match exactly, including case. The table is also the list of what is allowed:
    // an operation absent from it never reaches Win32.
    const auto found = kWindowOperations.find(operation);
    if (found == kWindowOperations.end()) {
        return std::unexpected("command `plugin:window|" + std::string(operation) + "` not found");
    }
    // The Target is a temporary that lives until the operation returns, which is long enough
    // because operations run to completion on this call.
    return found->second({.window = window, .options = options});
}

json webview_position() {
    // The web view fills the window's client area.
    return point_json(0, 0);
}

} // namespace nimbrel::webview2
