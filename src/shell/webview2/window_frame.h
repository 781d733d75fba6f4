// The top-level Win32 window around a web view, as WindowOptions describe it: its styles, its
// size in the monitor's pixels, its minimum size, and its place (centred on the work area).
#pragma once

#include "base/app.h"
#include "shell/webview2/webview2_api.h"

#include <expected>
#include <string>

namespace nimbrel::webview2 {

// The resource number of the program's icon (icons/icon.ico, linked into the executable).
inline constexpr int kIconResource = 1;

// Registers the windows' class (with the program's icon where the executable has one), and
// makes the process aware of each monitor's scale.
[[nodiscard]] std::expected<void, std::string> register_window_class(const wchar_t* window_class,
                                                                     WNDPROC window_procedure);

// Where the window of `options` with `style` goes on a monitor whose work area is `work` and
// whose scale is `dpi`: its client area at the configured size in that monitor's pixels, made
// smaller (never below its minimum) where the work area is smaller, and centred (when asked)
// but always with its title bar inside the work area.
RECT frame_rect(const WindowOptions& options, DWORD style, const RECT& work, UINT dpi);

// Creates the window of `options` (titled, sized, placed), not yet shown. `param` reaches
// WM_NCCREATE. nullptr on failure, with the system's error.
HWND make_frame(const wchar_t* window_class, const WindowOptions& options, void* param);

// The object a window procedure serves: the `param` its window was created with, kept with the
// window at WM_NCCREATE and read back for every later message (nullptr for those before it).
template <class Owner>
Owner* window_owner(HWND window, UINT message, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return reinterpret_cast<Owner*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Answers WM_GETMINMAXINFO: the web view's minimum size (the fixed size of a window that
// cannot be resized) in the window's pixels.
void limit_size(HWND window, const WindowOptions& options, MINMAXINFO* limits);

// The window's style bits for `options`.
DWORD frame_style(const WindowOptions& options);

} // namespace nimbrel::webview2
