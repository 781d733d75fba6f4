// The web engine's floor: a bare GTK 4 window holding one WebKitGTK 6.0 web view, nothing
// else. The floor programs add only the script-message handlers their figure needs.
#pragma once

#include <functional>
#include <webkit/webkit.h>

namespace nimbrel::bench {

struct BareWindow {
    WebKitWebView* view;           // borrowed
    GMainLoop* loop;               // borrowed: quit it to end the program
    WebKitUserContentManager* ucm; // borrowed from the web view
};

// Opens the window at the client's size, lets `install` register its handlers, loads `url`
// and runs the loop until something quits it (a handler, SIGTERM, SIGINT or closing the
// window). Returns the process exit status.
int run_bare_window(const char* url, const std::function<void(BareWindow&)>& install);

// Quits the loop from a script-message handler.
void quit_loop(BareWindow& w);

} // namespace nimbrel::bench
