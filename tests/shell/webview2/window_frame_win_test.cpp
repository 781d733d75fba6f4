// The main window's frame as configured, with the real window manager under Wine: its client
// area, its place on the primary monitor's work area, its minimum size, its styles and title.
#include "base/config.h"
#include "platform/win/wide_text.h"
#include "shell/builder.h"
#include "shell/webview2/window_frame.h"
#include "win_test_support.h"

#include <gtest/gtest.h>

namespace nimbrel::webview2 {
namespace {

constexpr wchar_t kClass[] = L"NimbrelFrameTest";

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Creation goes on through DefWindowProcW below, which also has to see WM_NCCREATE for the
    // title to be set; the options' address is only put aside for the size messages.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (message == WM_GETMINMAXINFO) {
        // Windows can send WM_GETMINMAXINFO before WM_NCCREATE has stored the pointer. The slot is
        // still null then, and the message gets the default limits.
        if (auto* options = reinterpret_cast<const WindowOptions*>(
                ::GetWindowLongPtrW(window, GWLP_USERDATA))) {
            limit_size(window, *options, reinterpret_cast<MINMAXINFO*>(lparam));
            return 0;
        }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

class WindowFrame : public ::testing::Test {
protected:
    // Runs before each test with the same class name, and TearDown does not unregister it, so when
    // these tests share a process the call has to succeed for a name already registered.
    void SetUp() override { ASSERT_TRUE(register_window_class(kClass, procedure)); }
    void TearDown() override {
        if (m_window != nullptr) {
            ::DestroyWindow(m_window);
        }
    }
    // The cast drops const only for the trip through the creation parameter: procedure() reads the
    // options back as const. The window is kept in m_window so that TearDown destroys it even when
    // an assertion ends the test early.
    HWND make(const WindowOptions& options) {
        m_window = make_frame(kClass, options, const_cast<WindowOptions*>(&options));
        // An ASSERT would not compile in a function that returns a value, so each test repeats the
        // null check as an ASSERT before it uses the window.
        EXPECT_NE(m_window, nullptr) << "no window: Wine needs an X display (make test-windows "
                                        "runs the suite under Xvfb)";
        return m_window;
    }
    HWND m_window = nullptr;
};

// Configured sizes are in units of 1/96 inch, and MulDiv rounds to the nearest pixel: at 120 DPI
// 1280 becomes 1600, at 96 DPI it stays 1280.
int scaled(int value) {
    return ::MulDiv(value, static_cast<int>(::GetDpiForSystem()), USER_DEFAULT_SCREEN_DPI);
}

TEST_F(WindowFrame, the_main_window_is_centred_at_its_size_titled_and_framed_as_configured) {
    const WindowOptions options = main_window_options();
    HWND window = make(options);
    ASSERT_NE(window, nullptr);
    ::ShowWindow(window, SW_SHOWNORMAL);

    RECT client{};
    ::GetClientRect(window, &client);
    // The configured size is that of the client area; title bar and borders come on top of it.
    EXPECT_EQ(client.right - client.left, scaled(1280));
    EXPECT_EQ(client.bottom - client.top, scaled(820));

    MONITORINFO monitor{};
    // GetMonitorInfoW fails unless the structure's size is filled in first.
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT outer{};
    ::GetWindowRect(window, &outer);
    const RECT& area = monitor.rcWork;
    // Centred within a pixel (halves round down).
    EXPECT_LE(std::abs((outer.left - area.left) - (area.right - outer.right)), 1);
    EXPECT_LE(std::abs((outer.top - area.top) - (area.bottom - outer.bottom)), 1);

    wchar_t title[64] = L"";
    ::GetWindowTextW(window, title, 64);
    EXPECT_EQ(test::to_utf8(title), config::kProductName);
    // Read from the live window, so this covers what the system made of the style and not just
    // what was asked for.
    const auto style = ::GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_NE(style & WS_CAPTION, 0) << "decorated";
    EXPECT_NE(style & WS_THICKFRAME, 0) << "resizable";
    EXPECT_NE(style & WS_MAXIMIZEBOX, 0);
    EXPECT_NE(style & WS_MINIMIZEBOX, 0);
}

// The request goes through the window manager, which sends WM_GETMINMAXINFO before it applies a
// new size; procedure() answers with limit_size. Without that answer the window would shrink below
// its minimum.
TEST_F(WindowFrame, the_main_window_cannot_be_made_smaller_than_its_minimum) {
    const WindowOptions options = main_window_options();
    HWND window = make(options);
    ASSERT_NE(window, nullptr);
    ::ShowWindow(window, SW_SHOWNORMAL);
    // Asked to be tiny, the window keeps a client area of at least the minimum.
    ::SetWindowPos(window, nullptr, 0, 0, 200, 100, SWP_NOZORDER | SWP_NOMOVE);
    RECT client{};
    ::GetClientRect(window, &client);
    // Equality and not "at least": 200 x 100 is below the minimum in both directions, so the limit
    // itself is the resulting size.
    EXPECT_EQ(client.right - client.left, scaled(900));
    EXPECT_EQ(client.bottom - client.top, scaled(600));
}

// Lacking a sizing frame stops the user's mouse but not a SetWindowPos call, so the refusal of
// 2000 x 1500 has to come from the size limits.
TEST_F(WindowFrame, a_window_that_cannot_be_resized_keeps_its_size_and_has_no_sizing_frame) {
    WindowOptions options = main_window_options();
    options.resizable = false;
    options.minimizable = false;
    // Smaller than the 900 x 600 minimum that the main window's options carry: for a fixed window
    // its own size counts, not that minimum.
    options.width = 640;
    options.height = 480;
    HWND window = make(options);
    ASSERT_NE(window, nullptr);
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::SetWindowPos(window, nullptr, 0, 0, 2000, 1500, SWP_NOZORDER | SWP_NOMOVE);
    RECT client{};
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right - client.left, scaled(640));
    EXPECT_EQ(client.bottom - client.top, scaled(480));
    const auto style = ::GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_EQ(style & WS_THICKFRAME, 0);
    // Only resizable, minimizable and the size were changed above, so the maximize box goes
    // without a setting of its own here.
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
    EXPECT_EQ(style & WS_MINIMIZEBOX, 0);
    EXPECT_NE(style & WS_CAPTION, 0);
}

// Pure arithmetic without a window: frame_rect takes the work area and the DPI as arguments, so
// scales and monitor layouts the test machine lacks can be checked too.
TEST(FrameRect, the_window_fits_the_work_area_of_small_and_scaled_monitors_title_bar_inside) {
    // Work areas (a task bar of 40 pixels at the bottom) and scales of common monitors; the
    // window's outer size at each scale as the system frames it.
    struct Monitor {
        const char* name;
        RECT work;
        UINT dpi;
    };
    // At 100 % the first monitor has room for the width of 1280 but not the height of 820. At 125
    // % the client height is 1025, which fits in 1030 only until the title bar is added. At 150 %
    // it is 1230 and must be cut to 1020, while 200 % leaves room for 2560 x 1640. The monitor on
    // the left has negative coordinates, so code that assumes an origin of zero fails there.
    const Monitor monitors[] = {
        {"1366 x 768 at 100 %", {0, 0, 1366, 728}, 96},
        {"1920 x 1080 at 100 %", {0, 0, 1920, 1040}, 96},
        {"1920 x 1080 at 125 %", {0, 0, 1920, 1030}, 120},
        {"1920 x 1080 at 150 %", {0, 0, 1920, 1020}, 144},
        {"a second monitor left of the first at 100 %", {-1280, 0, 0, 984}, 96},
        {"3840 x 2160 at 200 %", {0, 0, 3840, 2080}, 192},
    };
    const WindowOptions options = main_window_options();
    const DWORD style = frame_style(options);
    for (const auto& monitor : monitors) {
        SCOPED_TRACE(monitor.name);
        const RECT place = frame_rect(options, style, monitor.work, monitor.dpi);
        // Starts as the client area at the origin and is grown outwards by the frame, so left and
        // top turn negative and only the differences of the edges are sizes.
        RECT wanted{0, 0, ::MulDiv(1280, monitor.dpi, 96), ::MulDiv(820, monitor.dpi, 96)};
        ::AdjustWindowRectExForDpi(&wanted, style, FALSE, 0, monitor.dpi);
        RECT least{0, 0, ::MulDiv(900, monitor.dpi, 96), ::MulDiv(600, monitor.dpi, 96)};
        ::AdjustWindowRectExForDpi(&least, style, FALSE, 0, monitor.dpi);
        const LONG width = place.right - place.left;
        const LONG height = place.bottom - place.top;
        const LONG area_width = monitor.work.right - monitor.work.left;
        const LONG area_height = monitor.work.bottom - monitor.work.top;
        // The configured size at the monitor's scale where it fits, else the work area's, and
        // never below the minimum.
        EXPECT_EQ(width, std::max(std::min(wanted.right - wanted.left, area_width),
                                  least.right - least.left));
        EXPECT_EQ(height, std::max(std::min(wanted.bottom - wanted.top, area_height),
                                   least.bottom - least.top));
        // The title bar (the top left corner) is on the work area, and the window centred in
        // it where it fits.
        EXPECT_GE(place.left, monitor.work.left);
        EXPECT_GE(place.top, monitor.work.top);
        // A minimum larger than the work area would run past the right edge, so that edge and the
        // centring count only when the width fits; the left and top checks hold either way.
        if (width <= area_width) {
            EXPECT_LE(place.right, monitor.work.right);
            EXPECT_LE(
                std::abs((place.left - monitor.work.left) - (monitor.work.right - place.right)), 1);
        }
        if (height <= area_height) {
            EXPECT_LE(place.bottom, monitor.work.bottom);
            EXPECT_LE(
                std::abs((place.top - monitor.work.top) - (monitor.work.bottom - place.bottom)), 1);
        }
    }
}

TEST(FrameRect, a_fixed_size_window_keeps_its_size_at_the_monitors_scale) {
    WindowOptions options = main_window_options();
    options.resizable = false;
    options.width = 460;
    options.height = 250;
    const DWORD style = frame_style(options);
    // At 144 DPI the client area is 690 x 375, still well inside 1366 x 728, so the work area
    // never cuts the size here. At 120 DPI the height of 312.5 rounds to 313.
    for (const UINT dpi : {96U, 120U, 144U}) {
        const RECT place = frame_rect(options, style, {0, 0, 1366, 728}, dpi);
        RECT wanted{0, 0, ::MulDiv(460, dpi, 96), ::MulDiv(250, dpi, 96)};
        ::AdjustWindowRectExForDpi(&wanted, style, FALSE, 0, dpi);
        EXPECT_EQ(place.right - place.left, wanted.right - wanted.left) << dpi;
        EXPECT_EQ(place.bottom - place.top, wanted.bottom - wanted.top) << dpi;
    }
}

} // namespace
} // namespace nimbrel::webview2
