// The shell's own facilities that act on windows, web views and the event bus, with Win32.
#include "platform/win/wide_text.h"
#include "shell/webview2/webview2_shell.h"
#include "shell/webview2/window_frame.h"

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

double scale_of(UINT dpi) {
    return static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
}

json monitor_json(HMONITOR monitor) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) {
        return json(nullptr);
    }
    UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
    UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
    using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    // Shcore is not everywhere (Wine has it as a stub): the system's DPI stands in.
    if (HMODULE shcore = ::GetModuleHandleW(L"shcore.dll")) {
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

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    reinterpret_cast<json*>(list)->push_back(monitor_json(monitor));
    return TRUE;
}

json monitors_json() {
    json out = json::array();
    ::EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&out));
    return out;
}

// What a window operation works on.
struct Target {
    HWND window;
    const WindowOptions& options;
};

LONG_PTR style_of(HWND window) {
    return ::GetWindowLongPtrW(window, GWL_STYLE);
}

Answer flag(bool value) {
    return json(value);
}

Answer client_origin(HWND window) {
    POINT origin{0, 0};
    if (!::ClientToScreen(window, &origin)) {
        return std::unexpected(std::string("the window's position is not available"));
    }
    return point_json(origin.x, origin.y);
}

Answer start_dragging(const Target& t) {
    // The system's own move loop, as a click on the title bar starts it.
    ::ReleaseCapture();
    ::PostMessageW(t.window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return json(nullptr);
}

Answer toggle_maximize(const Target& t) {
    if (t.options.resizable && t.options.maximizable) {
        ::ShowWindow(t.window, ::IsZoomed(t.window) ? SW_RESTORE : SW_MAXIMIZE);
    }
    return json(nullptr);
}

bool prefers_dark_theme() {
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
         std::wstring title(static_cast<std::size_t>(::GetWindowTextLengthW(t.window)) + 1, L'\0');
         title.resize(static_cast<std::size_t>(
             ::GetWindowTextW(t.window, title.data(), static_cast<int>(title.size()))));
         return json(narrow(title));
     }},
    {"inner_size",
     [](const Target& t) -> Answer {
         RECT client{};
         ::GetClientRect(t.window, &client);
         return size_json(client.right - client.left, client.bottom - client.top);
     }},
    {"outer_size",
     [](const Target& t) -> Answer {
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
         return monitor_json(::MonitorFromWindow(t.window, MONITOR_DEFAULTTONULL));
     }},
    {"primary_monitor",
     [](const Target&) -> Answer {
         return monitor_json(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
     }},
    {"available_monitors", [](const Target&) -> Answer { return monitors_json(); }},
    {"cursor_position",
     [](const Target&) -> Answer {
         POINT cursor{};
         if (!::GetCursorPos(&cursor)) {
             return std::unexpected(std::string("the cursor's position is not available"));
         }
         return point_json(cursor.x, cursor.y);
     }},
    {"start_dragging", start_dragging},
    {"toggle_maximize", toggle_maximize},
};

Answer window_operation(WebWindow& target, std::string_view operation) {
    const auto found = kWindowOperations.find(operation);
    if (found == kWindowOperations.end()) {
        return std::unexpected("command `plugin:window|" + std::string(operation) + "` not found");
    }
    return found->second({.window = target.window(), .options = target.options()});
}

} // namespace

std::expected<json, std::string> WebViewShell::facility(const Caller& caller,
                                                        std::string_view facility_name,
                                                        std::string_view operation,
                                                        const json& args) {
    if (facility_name == "event") {
        const auto& event = args.at("event").get_ref<const std::string&>();
        if (operation == "listen" || operation == "unlisten") {
            auto window = find(caller.window);
            if (!window) {
                return std::unexpected(std::string("the calling window is gone"));
            }
            // A handler belongs to the document that registered it: it is kept with that
            // frame's origin and only ever called in a document of that origin.
            const auto handler = args.at("handler").get<std::int64_t>();
            if (operation == "listen") {
                window->listeners().listen(caller.origin, event, handler);
            } else {
                window->listeners().unlisten(caller.origin, event, handler);
            }
            return json(nullptr);
        }
        const auto payload = args.contains("payload") ? args.at("payload") : json(nullptr);
        const std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
        if (operation == "emit") {
            deliver(event, text, nullptr);
        } else {
            deliver(event, text, &args.at("target").get_ref<const std::string&>());
        }
        return json(nullptr);
    }

    if (operation == "labels") {
        json labels = json::array();
        for (const auto& [label, window] : m_windows) {
            labels.push_back(label);
        }
        return labels;
    }
    std::string label(caller.window);
    if (const auto named = args.find("label"); named != args.end() && !named->is_null()) {
        if (!named->is_string()) {
            return std::unexpected(argument_error(facility_command(facility_name, operation),
                                                  "label", "expected a string"));
        }
        label = named->get<std::string>();
    }
    auto window = find(label);
    if (!window) {
        return std::unexpected("no window is labelled `" + label + "`");
    }
    if (facility_name == "webview") {
        // The web view fills the window's client area.
        if (operation == "size") {
            return window_operation(*window, "inner_size");
        }
        return point_json(0, 0);
    }
    return window_operation(*window, operation);
}

} // namespace nimbrel::webview2
