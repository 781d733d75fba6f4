/*
 * Carries closures to the thread that called make(), through a message-only window that finds its
 * object in its user data. From another thread, run() pushes under the mutex and posts a message,
 * and the window procedure then drains the queue. Timed tasks use the same window's timers but no
 * lock, as their map stays on the window thread.
 */
#include "platform/win/system_error.h"
#include "shell/webview2/loop_tasks.h"

#include <algorithm>

namespace nimbrel::webview2 {
namespace {

constexpr UINT kRunQueued = WM_APP + 1;
constexpr wchar_t kClass[] = L"NimbrelTasks";

} // namespace

std::expected<std::unique_ptr<LoopTasks>, std::string> LoopTasks::make() {
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = &LoopTasks::procedure;
    kind.hInstance = ::GetModuleHandleW(nullptr);
    kind.lpszClassName = kClass;
    // A second object in the same process finds the class registered already, which is fine.
    if (::RegisterClassExW(&kind) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected("cannot register the message window's class: " + last_error_text());
    }
    std::unique_ptr<LoopTasks> tasks(new LoopTasks(::GetCurrentThreadId()));
    tasks->m_window = ::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
    if (tasks->m_window == nullptr) {
        return std::unexpected("cannot create the shell's message window: " + last_error_text());
    }
    ::SetWindowLongPtrW(tasks->m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tasks.get()));
    return tasks;
}

LoopTasks::~LoopTasks() {
    ::SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    ::DestroyWindow(m_window);
}

bool LoopTasks::on_window_thread() const {
    return ::GetCurrentThreadId() == m_thread;
}

void LoopTasks::run(std::function<void()> task) {
    if (on_window_thread()) {
        // Runs at once, ahead of tasks other threads have queued but the loop has not reached.
        task();
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back(std::move(task));
    }
    ::PostMessageW(m_window, kRunQueued, 0, 0);
}

void LoopTasks::after(UINT_PTR slot, std::chrono::milliseconds wait, std::function<void()> task) {
    // Setting a timer under an id still in use restarts it, so a replaced task's wait goes with
    // it.
    m_timed[slot] = std::move(task);
    ::SetTimer(m_window, slot, static_cast<UINT>(std::max<long long>(wait.count(), 0)), nullptr);
}

void LoopTasks::run_timed(UINT_PTR slot) {
    ::KillTimer(m_window, slot);
    const auto found = m_timed.find(slot);
    // A WM_TIMER already posted outlives KillTimer, so the slot may be empty here.
    if (found == m_timed.end()) {
        return;
    }
    // Taken out of the map before it runs, so the task can call after() for its own slot.
    auto task = std::move(found->second);
    m_timed.erase(found);
    task();
}

void LoopTasks::run_queued() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_lock);
            // One drain may take several tasks; the messages posted for the others then find
            // nothing.
            if (m_queue.empty()) {
                return;
            }
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Run outside the lock, so other threads can go on queueing meanwhile.
        task();
    }
}

LRESULT CALLBACK LoopTasks::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunQueued) {
        if (auto* tasks =
                reinterpret_cast<LoopTasks*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
            tasks->run_queued();
        }
        return 0;
    }
    if (message == WM_TIMER) {
        if (auto* tasks =
                reinterpret_cast<LoopTasks*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
            tasks->run_timed(wparam);
        }
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

} // namespace nimbrel::webview2
