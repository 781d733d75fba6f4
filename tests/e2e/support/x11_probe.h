// Looks at a program's windows from outside, as the X server sees them.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace nimbrel::test {

struct TopLevel {
    unsigned long id = 0;
    std::string title;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::optional<std::pair<int, int>> min_size;  // from the size hints the window manager gets
    std::pair<std::string, std::string> wm_class; // WM_CLASS: the instance and the class name
    std::optional<std::pair<int, int>> icon_size; // the first image of _NET_WM_ICON
    int screen_width = 0;
    int screen_height = 0;
};

// The shown top-level window of process `pid` titled `title`, if there is one.
std::optional<TopLevel> find_top_level(int pid, const std::string& title);

// Asks the window to close as a window manager does when the user closes it.
void request_close(unsigned long window);

// Moves the pointer to (x, y) of the window, as the user's mouse would.
void warp_pointer(unsigned long window, int x, int y);

} // namespace nimbrel::test
