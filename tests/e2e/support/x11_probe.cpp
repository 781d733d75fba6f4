/*
 * Finds another program's window and acts on it through the X server. find_top_level walks the
 * root window's children and describes the first viewable one whose process id and title both
 * match; request_close and warp_pointer take a window id such as the one it found. Each call opens
 * its own connection and closes it on return, and nothing is remembered in between, so a caller
 * waiting for a window has to ask again.
 */
#include "x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <memory>
#include <vector>

namespace nimbrel::test {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The first `count` values of a window's CARDINAL property, when it has that many.
std::optional<std::vector<long>> cardinals(Display* display, Window window, const char* name,
                                           long count) {
    // True means look up without creating: when the atom does not exist, no window can have the
    // property.
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None) {
        return std::nullopt;
    }
    Atom type = None;
    int format = 0;
    unsigned long got = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Offset and length count 32-bit units, so for a large property just the first `count` values
    // are fetched.
    if (XGetWindowProperty(display, window, atom, 0, count, False, XA_CARDINAL, &type, &format,
                           &got, &remaining, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<std::vector<long>> values;
    // A missing property, one of another type or one that is too short yields fewer values and so
    // no result.
    if (got == static_cast<unsigned long>(count) && format == 32) {
        // Xlib hands out format 32 values as longs, also where a long has 64 bits. They are copied
        // before the buffer is freed.
        const auto* first = reinterpret_cast<long*>(data);
        values.emplace(first, first + count);
    }
    XFree(data);
    return values;
}

std::optional<long> window_pid(Display* display, Window window) {
    const auto pid = cardinals(display, window, "_NET_WM_PID", 1);
    return pid ? std::optional<long>(pid->front()) : std::nullopt;
}

// A window without a WM_NAME gives an empty title.
std::string window_title(Display* display, Window window) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// The instance name comes first and the class second; both are empty when the window has no class
// hint.
std::pair<std::string, std::string> window_class(Display* display, Window window) {
    XClassHint hint{};
    std::pair<std::string, std::string> names;
    if (XGetClassHint(display, window, &hint)) {
        names = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return names;
}

// The size of the first image in _NET_WM_ICON (width, height, then the pixels, per image).
std::optional<std::pair<int, int>> icon_size(Display* display, Window window) {
    // A 48 by 48 icon starts with 48, 48; the pixels after them are not read.
    const auto size = cardinals(display, window, "_NET_WM_ICON", 2);
    return size ? std::optional(
                      std::pair{static_cast<int>((*size)[0]), static_cast<int>((*size)[1])})
                : std::nullopt;
}

} // namespace

// Looks at direct children of the root, so it suits a display where no window manager wraps
// windows in frames of its own. An unopened display and a window not found both give an empty
// result.
std::optional<TopLevel> find_top_level(int pid, const std::string& title) {
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        return std::nullopt;
    }
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, root, &root_return, &parent, &children, &count)) {
        return std::nullopt;
    }
    // Copied so that Xlib's list can be freed at once, ahead of the loop's return.
    const std::vector<Window> windows(children, children + count);
    XFree(children);
    for (const Window window : windows) {
        // A window without a process id gives an empty optional, which equals no number, so it is
        // passed over.
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable ||
            window_pid(d, window) != pid || window_title(d, window) != title) {
            continue;
        }
        TopLevel found;
        found.id = window;
        found.title = title;
        found.width = attributes.width;
        found.height = attributes.height;
        Window child = 0;
        // Attributes give a position relative to the parent; translating the window's own 0, 0
        // gives its place on the root.
        XTranslateCoordinates(d, window, root, 0, 0, &found.x, &found.y, &child);
        XSizeHints hints{};
        long supplied = 0;
        // The minimum fields mean something only when the flag says they were set.
        if (XGetWMNormalHints(d, window, &hints, &supplied) && (hints.flags & PMinSize) != 0) {
            found.min_size = std::pair{hints.min_width, hints.min_height};
        }
        found.wm_class = window_class(d, window);
        found.icon_size = icon_size(d, window);
        found.screen_width = DisplayWidth(d, DefaultScreen(d));
        found.screen_height = DisplayHeight(d, DefaultScreen(d));
        return found;
    }
    return std::nullopt;
}

// Sends what a window manager sends when the user closes a window: a request the program handles
// itself, so its normal shutdown runs.
void request_close(unsigned long window) {
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        return;
    }
    Display* d = display.get();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &event);
    XFlush(d);
}

void warp_pointer(unsigned long window, int x, int y) {
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        return;
    }
    // With None as the source window the pointer moves from wherever it is, the four zeros are
    // ignored, and x and y count from the target window's origin.
    XWarpPointer(display.get(), None, window, 0, 0, 0, 0, x, y);
    // Waits until the server has handled the move, so the pointer is in place when this returns.
    XSync(display.get(), False);
}

} // namespace nimbrel::test
