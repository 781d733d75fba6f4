// Work carried to the window thread from any other: queued, and run by a message-only window
// that the window thread's message loop dispatches to.
//
// Threads: made and destroyed on the window thread; run() may be called from any thread.
// Tasks still queued when the object goes are dropped unrun.
#pragma once

#include "shell/webview2/webview2_api.h"

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace nimbrel::webview2 {

class LoopTasks {
public:
    // On the thread whose message loop is to run the tasks.
    [[nodiscard]] static std::expected<std::unique_ptr<LoopTasks>, std::string> make();
    LoopTasks(const LoopTasks&) = delete;
    LoopTasks& operator=(const LoopTasks&) = delete;
    ~LoopTasks();

    // Runs the task now when called on the window thread, else queues it there, in order.
    void run(std::function<void()> task);
    bool on_window_thread() const;

private:
    explicit LoopTasks(DWORD thread) : m_thread(thread) {}
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_queued();

    DWORD m_thread;
    HWND m_window = nullptr;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_queue;
};

} // namespace nimbrel::webview2
