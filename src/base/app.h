// The application handle: what the program asks of the window shell. One backend implements
// it (GTK/WebKitGTK on Linux; WebView2 on Windows later).
//
// Threads: every method may be called from any thread. Window operations, script evaluations
// and broadcasts made off the event-loop thread are posted to it and return without waiting.
#pragma once

#include "base/log.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

struct TinhHinh;

struct WindowOptions {
    std::string label;
    std::string url; // an https:// address, or a built-in page path such as "/cap-nhat.html"
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool centred = true;
    std::string init_script; // runs before the page's own scripts
};

class App {
public:
    virtual ~App() = default;

    // The managed shared state; the same instance for every handler and thread.
    virtual TinhHinh& shared_state() = 0;

    // The diagnostic log made at assembly: off unless the deployment or the user turns it on.
    virtual const Log& log() const = 0;

    // The program's own command-line arguments, the executable path first.
    virtual const std::vector<std::string>& args() const = 0;

    virtual void create_window(WindowOptions options) = 0;
    // Operations on a label that names no window are dropped.
    virtual void hide_window(std::string label) = 0;
    virtual void show_window(std::string label) = 0;
    virtual void focus_window(std::string label) = 0;
    virtual void close_window(std::string label) = 0;
    // Whether a window of this label is open or being opened: true from create_window() on
    // until the window is gone, whether closed by the program or by the user.
    virtual bool has_window(std::string_view label) const = 0;
    // Evaluates a script in the window's page; the result is never looked at.
    virtual void eval(std::string label, std::string script) = 0;

    // Broadcasts an event with a JSON payload (serialised text) to every web view.
    virtual void broadcast(std::string event, std::string json_payload) = 0;

    // Asks the event loop to end; the final exit event runs, then the process ends with status.
    virtual void request_exit(int status) = 0;
    // Runs the exit clean-up, starts the same executable with the same arguments and ends
    // this process.
    [[noreturn]] virtual void restart() = 0;

    // The folder the runner's files are resolved against (the executable's folder).
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string>
    resource_dir() const = 0;
};

} // namespace nimbrel
