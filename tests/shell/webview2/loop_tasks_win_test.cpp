// Work carried to the window thread, with the real message loop under Wine.
#include "shell/webview2/loop_tasks.h"
#include "win_test_support.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace nimbrel::webview2 {
namespace {

// Dispatches this thread's messages until `done` holds (or the loop is told to quit).
template <typename Done>
void pump_until(Done done) {
    MSG message;
    while (!done() && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::DispatchMessageW(&message);
    }
}

TEST(LoopTasks, tasks_from_other_threads_run_on_the_window_thread_in_their_order) {
    auto tasks = LoopTasks::make();
    ASSERT_TRUE(tasks) << tasks.error();
    const DWORD window_thread = ::GetCurrentThreadId();
    std::vector<int> ran; // touched on the window thread only
    std::vector<DWORD> threads;
    constexpr int kCount = 200;
    std::thread other([&] {
        EXPECT_FALSE((*tasks)->on_window_thread());
        for (int i = 0; i < kCount; ++i) {
            (*tasks)->run([&, i] {
                ran.push_back(i);
                threads.push_back(::GetCurrentThreadId());
            });
        }
    });
    pump_until([&] { return ran.size() == kCount; });
    other.join();
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(threads[static_cast<std::size_t>(i)], window_thread);
    }
}

TEST(LoopTasks, a_task_asked_for_on_the_window_thread_runs_at_once) {
    auto tasks = LoopTasks::make();
    ASSERT_TRUE(tasks) << tasks.error();
    EXPECT_TRUE((*tasks)->on_window_thread());
    bool ran = false;
    (*tasks)->run([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(LoopTasks, tasks_still_queued_when_it_goes_are_dropped_unrun) {
    auto tasks = LoopTasks::make();
    ASSERT_TRUE(tasks) << tasks.error();
    bool ran = false;
    std::thread([&] { (*tasks)->run([&] { ran = true; }); }).join();
    tasks->reset();
    // The posted message finds no queue any more.
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::DispatchMessageW(&message);
    }
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace nimbrel::webview2
