// Work carried to the window thread from any other: queued, and run by a message-only window
// that the window thread's message loop dispatches to.
//
// Threads: made and destroyed on the window thread; run() may be called from any thread.
// Tasks still queued when the object goes are dropped unrun.
#pragma once

#include "shell/webview2/webview2_api.h"

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <map>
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
    // On the window thread: runs `task` there once `wait` has passed, through this object's own
    // window, which lives as long as the shell (no window of the pages can take it along).
    // A task of the same `slot` waiting still is replaced.
    void after(UINT_PTR slot, std::chrono::milliseconds wait, std::function<void()> task);

private:
    explicit LoopTasks(DWORD thread) : m_thread(thread) {}
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_queued();
    void run_timed(UINT_PTR slot);

    DWORD m_thread;
    HWND m_window = nullptr;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_queue;
    // Timed tasks by slot (the timer's id), window thread only.
    std::map<UINT_PTR, std::function<void()>> m_timed;
};

} // namespace nimbrel::webview2
