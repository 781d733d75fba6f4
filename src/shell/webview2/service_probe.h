// The quiet request that tells whether the service answers again, while the main window shows
// the offline page (shell/service_watch.h): a GET of the service root with WinHTTP, on a thread
// of its own, its outcome carried to the window thread.
//
// Threads: made, used and destroyed on the window thread. A request still on its way when the
// object goes runs to its end (within its time limit) and its outcome is dropped.
#pragma once

#include "shell/webview2/loop_tasks.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace nimbrel::webview2 {

// The HTTP status that `url` (https only) answers a GET with, or nullopt when none came within
// a few seconds. Blocks; the system's proxy settings and certificate checks apply.
std::optional<int> ask_quietly(const std::string& url);

class ServiceProbe {
public:
    explicit ServiceProbe(LoopTasks& tasks);
    ServiceProbe(const ServiceProbe&) = delete;
    ServiceProbe& operator=(const ServiceProbe&) = delete;
    ~ServiceProbe();

    // Asks `url` quietly; `answered` runs on the window thread with the status, or nullopt.
    void ask(std::string url, std::function<void(std::optional<int>)> answered);
    // From now on `changed` runs on the window thread whenever the system reports a change of
    // its network interfaces (a cable, a Wi-Fi network, an address), until this object goes.
    // Once only; where the system reports nothing, nothing runs.
    void on_network_change(std::function<void()> changed);

    // Shared with the requests on their way and the system's notifications: the window
    // thread's tasks while this object lives.
    struct Outlet {
        std::mutex lock;
        LoopTasks* tasks = nullptr;
        std::function<void()> network_changed;
    };

private:
    std::shared_ptr<Outlet> m_outlet;
    HANDLE m_notification = nullptr;
};

} // namespace nimbrel::webview2
