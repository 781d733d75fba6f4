#include "platform/win/system_error.h"
#include "platform/win/wide_text.h"
#include "shell/webview2/window_frame.h"

#include <algorithm>
#include <shellscalingapi.h>

namespace nimbrel::webview2 {
namespace {

// MulDiv multiplies in 64 bits and rounds to nearest: 800 at 144 DPI gives 800 * 144 / 96 = 1200.
int scaled(int value, UINT dpi) {
    return ::MulDiv(value, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// The outer size of a window whose client area is `width` x `height` logical pixels.
SIZE outer_size(DWORD style, int width, int height, UINT dpi) {
    // The adjusted rectangle grows outwards from the client area, so left and top turn negative;
    // the size is therefore the difference of the edges, not right and bottom.
    RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
    ::AdjustWindowRectExForDpi(&rect, style, FALSE, 0, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

} // namespace

std::expected<void, std::string> register_window_class(const wchar_t* window_class,
                                                       WNDPROC window_procedure) {
    // Wine and older systems may refuse; the windows are then scaled by the system.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windows{};
    windows.cbSize = sizeof windows;
    windows.lpfnWndProc = window_procedure;
    windows.hInstance = instance;
    windows.lpszClassName = window_class;
    windows.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windows.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    // LR_SHARED leaves the icons to the system, so nothing here destroys them. Without the
    // resource the load returns null and the class gets the default icon.
    windows.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource),
                                                    IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    windows.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource),
                                                      IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                      ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    // A class that already exists counts as success, so a second call with the same name keeps the
    // first window procedure.
    if (::RegisterClassExW(&windows) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected("cannot register the window class: " + last_error_text());
    }
    return {};
}

DWORD frame_style(const WindowOptions& options) {
    DWORD style = WS_OVERLAPPEDWINDOW;
    // A window that cannot be resized loses its maximise box too, even when `maximizable` is true.
    if (!options.resizable) {
        style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    }
    if (!options.maximizable) {
        style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    }
    if (!options.minimizable) {
        style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    }
    return style;
}

RECT frame_rect(const WindowOptions& options, DWORD style, const RECT& work, UINT dpi) {
    const SIZE wanted = outer_size(style, options.width, options.height, dpi);
    const SIZE least =
        options.resizable ? outer_size(style, options.min_width, options.min_height, dpi) : wanted;
    const LONG area_width = work.right - work.left;
    const LONG area_height = work.bottom - work.top;
    const LONG width = std::max(std::min(wanted.cx, area_width), least.cx);
    const LONG height = std::max(std::min(wanted.cy, area_height), least.cy);
    LONG x = work.left;
    LONG y = work.top;
    if (options.centred) {
        // A window larger than the area keeps its top left corner, title bar and all, in it.
        x = std::max(work.left, work.left + (area_width - width) / 2);
        y = std::max(work.top, work.top + (area_height - height) / 2);
    }
    return {x, y, x + width, y + height};
}

HWND make_frame(const wchar_t* window_class, const WindowOptions& options, void* param) {
    const DWORD style = frame_style(options);
    // Sized and placed for the primary monitor, where a new window appears, at its own scale.
    const POINT origin{0, 0};
    HMONITOR monitor = ::MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(monitor, &info);
    UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
    UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
    if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) {
        dpi_y = ::GetDpiForSystem();
    }
    const RECT place = frame_rect(options, style, info.rcWork, dpi_y);
    const int x = options.centred ? place.left : CW_USEDEFAULT;
    const int y = options.centred ? place.top : CW_USEDEFAULT;
    return ::CreateWindowExW(0, window_class, widen(options.title).c_str(), style, x, y,
                             place.right - place.left, place.bottom - place.top, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), param);
}

void limit_size(HWND window, const WindowOptions& options, MINMAXINFO* limits) {
    const UINT dpi = ::GetDpiForWindow(window);
    // The style is read from the window itself, so the frame is measured as it is now.
    const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
    const SIZE least = options.resizable
                           ? outer_size(style, options.min_width, options.min_height, dpi)
                           : outer_size(style, options.width, options.height, dpi);
    limits->ptMinTrackSize = {least.cx, least.cy};
    // Equal minimum and maximum sizes lock the window. A resizable one keeps the maximum the
    // system filled in.
    if (!options.resizable) {
        limits->ptMaxTrackSize = {least.cx, least.cy};
    }
}

} // namespace nimbrel::webview2
