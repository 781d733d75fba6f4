/*
 * Races start_runner_with against stop_runner on one TestApp from two threads, then compares the
 * runner slot with the child processes found in /proc. However the calls interleave, both must
 * agree: no child with an empty slot, or one child whose pid the slot holds.
 */
#include "runner/launcher.h"
#include "runner/launcher_detail.h"
#include "runner/launcher_test_support.h"
#include "support/scratch_user.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace nimbrel;
using namespace nimbrel::test;

TEST(LauncherRace, starts_and_stops_from_two_threads_leave_at_most_one_runner_and_no_zombie) {
    ScratchUser user; // HOME, XDG folders and session bus of its own
    fs::create_directories(user.root() / "bin");
    fs::create_symlink(LAUNCHER_PROBE, user.root() / "bin/node");
    write_file(user.root() / "res/may-chay/src/index.js", "stay");
    TestApp app;
    app.set_resource_dir(user.root() / "res");
    ExecutableLookup executable = [exe = user.root() /
                                         "bin/nimbrel"]() -> std::expected<fs::path, std::string> {
        return exe;
    };

    constexpr int kRounds = 25;
    std::atomic<int> failed_starts{0};
    std::atomic<bool> go{false};
    std::thread starter([&] {
        // Both threads spin on the flag so that their loops begin close together and the calls
        // overlap.
        while (!go) {
        }
        for (int i = 0; i < kRounds; ++i) {
            // Finding the slot already taken counts as success, so the counter sees real launch
            // errors.
            if (!start_runner_with(app, {"nut", "token", ""}, executable)) {
                ++failed_starts;
            }
        }
    });
    std::thread stopper([&] {
        while (!go) {
        }
        for (int i = 0; i < kRounds; ++i) {
            stop_runner(app);
            (void)runner_alive(app);
        }
    });
    go = true;
    starter.join();
    stopper.join();

    EXPECT_EQ(failed_starts, 0);
    auto children = child_processes();
    auto held = app.runner_pid();
    // Every runner made was either stopped (and reaped) or is the one in the slot.
    ASSERT_LE(children.size(), 1U);
    if (held) {
        ASSERT_EQ(children.size(), 1U);
        EXPECT_EQ(children[0].first, *held);
    } else {
        EXPECT_TRUE(children.empty());
    }
    // The slot begins empty, so whichever start comes first has to launch a runner and broadcast
    // it.
    EXPECT_GE(app.broadcasts().size(), 1U);
    stop_runner(app);
    EXPECT_TRUE(child_processes().empty());
}
