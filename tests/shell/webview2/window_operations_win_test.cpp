// The window operations pages may use, on a real window under Wine (with Xvfb's display).
#include "base/config.h"
#include "shell/builder.h"
#include "shell/webview2/window_frame.h"
#include "shell/webview2/window_operations.h"

#include <gtest/gtest.h>

namespace nimbrel::webview2 {
namespace {

using nlohmann::json;

constexpr wchar_t kClass[] = L"NimbrelOperationsTest";

// Gives each test a visible window made from m_options. The styles are chosen when the window is
// made, so a test that changes the options must also make the window again.
class WindowOperations : public ::testing::Test {
protected:
    void SetUp() override {
        // The default procedure is enough here, and no creation parameter is passed, because
        // window_operation receives the options as an argument.
        ASSERT_TRUE(register_window_class(kClass, ::DefWindowProcW));
        m_window = make_frame(kClass, m_options, nullptr);
        ASSERT_NE(m_window, nullptr) << "no window: Wine needs an X display (make test-windows "
                                        "runs the suite under Xvfb)";
        ::ShowWindow(m_window, SW_SHOWNORMAL);
    }
    void TearDown() override {
        if (m_window != nullptr) {
            ::DestroyWindow(m_window);
        }
    }
    // A refused operation is recorded as a failure and answered with a null value, so the test can
    // go on without reading an empty result. Null is also the proper answer of toggle_maximize;
    // the check above the return tells the two apart.
    json ask(std::string_view operation) {
        auto answer = window_operation(m_window, m_options, operation);
        EXPECT_TRUE(answer) << operation << ": " << answer.error();
        return answer ? *answer : json();
    }

    WindowOptions m_options = main_window_options();
    HWND m_window = nullptr;
};

TEST_F(WindowOperations, queries_answer_what_the_window_is) {
    EXPECT_EQ(ask("title"), config::kProductName);
    RECT client{};
    ::GetClientRect(m_window, &client);
    // A client rectangle starts at 0,0, so its right and bottom are already the width and height.
    // The window rectangle below is in screen coordinates and needs the subtraction.
    EXPECT_EQ(ask("inner_size"), (json{{"width", client.right}, {"height", client.bottom}}));
    RECT outer{};
    ::GetWindowRect(m_window, &outer);
    EXPECT_EQ(ask("outer_size"),
              (json{{"width", outer.right - outer.left}, {"height", outer.bottom - outer.top}}));
    EXPECT_EQ(ask("outer_position"), (json{{"x", outer.left}, {"y", outer.top}}));
    // The client area's own origin, converted to screen coordinates, is the inner position.
    POINT inner{0, 0};
    ::ClientToScreen(m_window, &inner);
    EXPECT_EQ(ask("inner_position"), (json{{"x", inner.x}, {"y", inner.y}}));
    EXPECT_GT(ask("scale_factor").get<double>(), 0.0);
    // The theme depends on the system's setting, so either answer passes.
    EXPECT_TRUE(ask("theme") == "light" || ask("theme") == "dark");
    for (const char* yes : {"is_decorated", "is_resizable", "is_maximizable", "is_minimizable",
                            "is_closable", "is_visible"}) {
        EXPECT_EQ(ask(yes), true) << yes;
    }
    for (const char* no : {"is_maximized", "is_minimized", "is_fullscreen"}) {
        EXPECT_EQ(ask(no), false) << no;
    }
    const json monitors = ask("available_monitors");
    ASSERT_TRUE(monitors.is_array());
    // Stops the test here when the list is empty, since front() needs an element.
    ASSERT_FALSE(monitors.empty());
    EXPECT_EQ(ask("primary_monitor"), monitors.front());
    EXPECT_TRUE(ask("current_monitor").contains("size"));
    EXPECT_TRUE(ask("cursor_position").contains("x"));
}

TEST_F(WindowOperations, toggle_maximize_maximizes_and_restores_a_resizable_window) {
    EXPECT_EQ(ask("toggle_maximize"), nullptr);
    EXPECT_EQ(ask("is_maximized"), true);
    EXPECT_EQ(ask("toggle_maximize"), nullptr);
    EXPECT_EQ(ask("is_maximized"), false);
    ::ShowWindow(m_window, SW_HIDE);
    // The window was hidden behind the operations' back, so this answer has to come from the
    // window itself and not from a remembered state.
    EXPECT_EQ(ask("is_visible"), false);
}

TEST_F(WindowOperations, a_window_that_cannot_be_resized_is_never_maximized) {
    m_options.resizable = false;
    ::DestroyWindow(m_window);
    // Replacing m_window lets TearDown destroy the new window; the old one is already gone.
    m_window = make_frame(kClass, m_options, nullptr);
    ASSERT_NE(m_window, nullptr);
    ::ShowWindow(m_window, SW_SHOWNORMAL);
    EXPECT_EQ(ask("is_resizable"), false);
    EXPECT_EQ(ask("is_maximizable"), false);
    // Toggling a fixed window is not an error: it answers null as usual and leaves the window as
    // it was.
    EXPECT_EQ(ask("toggle_maximize"), nullptr);
    EXPECT_EQ(ask("is_maximized"), false);
}

TEST_F(WindowOperations, an_unknown_operation_is_refused_by_its_name) {
    // Called directly, because ask() would count the expected refusal as a failure.
    const auto answer = window_operation(m_window, m_options, "set_title");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "command `plugin:window|set_title` not found");
}

} // namespace
} // namespace nimbrel::webview2
