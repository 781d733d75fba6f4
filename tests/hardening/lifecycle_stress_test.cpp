// The runner's lifecycle under stress: a thousand saves that alternate the token while other
// threads ask whether the runner lives (directly and through may_chay_song) and stop it.
// "node" beside this test is a fake runner that starts at once and waits to be ended.
#include "commands/dispatch.h"
#include "hardening/support/hardening_limits.h"
#include "platform/data_folder.h"
#include "runner/cau_hinh.h"
#include "runner/launcher.h"
#include "runner/launcher_test_support.h"
#include "support/scratch_user.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace nimbrel;
using namespace nimbrel::test;

namespace {

constexpr int kSaves = 1000;

// Asks may_chay_song as the page does; the call is settled at once, with a bool.
bool may_chay_song(App& app) {
    int answers = 0;
    bool alive = false;
    CommandCall call{.name = "may_chay_song",
                     .args = nlohmann::json::object(),
                     .resolve =
                         [&](nlohmann::json value) {
                             ++answers;
                             alive = value.get<bool>();
                         },
                     .reject = [&](std::string) { ++answers; }};
    EXPECT_TRUE(handle_command(app, call));
    EXPECT_EQ(answers, 1);
    return alive;
}

std::vector<std::string> stray_temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        auto name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

} // namespace

TEST(LifecycleStress,
     a_thousand_saves_against_liveness_and_stops_leave_no_runner_zombie_or_descriptor) {
    // In memory where the system offers it: each of the thousand saves flushes its file to the
    // disk, and the disk's speed is not what this test is about.
    ScratchEnv in_memory;
    if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) {
        in_memory.set("TMPDIR", "/dev/shm");
    }
    ScratchUser user; // HOME, XDG folders and session bus of its own
    TestApp app;
    app.set_resource_dir(user.root() / "res");

    // One save and stop first: the token key is made and the libraries have set themselves up,
    // so what follows may not hold a descriptor more than this.
    ASSERT_TRUE(save_machine_config(app, "nut", "warm-up", std::nullopt));
    ASSERT_TRUE(app.runner_pid());
    stop_runner(app);
    const std::size_t descriptors_before = open_descriptor_count();

    std::atomic<bool> done{false};
    std::atomic<int> failed_saves{0};
    std::atomic<long> liveness_answers{0};
    std::atomic<long> alive_seen{0};
    std::atomic<long> stops{0};

    std::thread saver([&] {
        for (int i = 0; i < kSaves; ++i) {
            auto saved = save_machine_config(app, "nut", i % 2 == 0 ? "token-even" : "token-odd",
                                             i % 3 == 0 ? std::optional<std::string>()
                                                        : std::optional<std::string>("https://c"));
            if (!saved) {
                ++failed_saves;
                ADD_FAILURE() << "save " << i << ": " << saved.error();
            }
        }
        done = true;
    });
    std::vector<std::thread> askers;
    for (int t = 0; t < 2; ++t) {
        askers.emplace_back([&, t] {
            while (!done) {
                bool alive = t == 0 ? runner_alive(app) : may_chay_song(app);
                ++liveness_answers;
                alive_seen += alive;
            }
        });
    }
    std::thread stopper([&] {
        while (!done) {
            stop_runner(app);
            ++stops;
            std::this_thread::yield();
        }
    });
    saver.join();
    stopper.join();
    for (auto& t : askers) {
        t.join();
    }

    EXPECT_EQ(failed_saves, 0);
    EXPECT_GT(liveness_answers, 0);
    EXPECT_GT(alive_seen, 0);
    EXPECT_GT(stops, 0);
    // The last save is in the file; its runner may still be in the slot.
    EXPECT_EQ(load_machine_config().token, "token-odd");
    auto held = app.runner_pid();
    auto children = child_processes();
    ASSERT_LE(children.size(), 1U);
    if (held) {
        ASSERT_EQ(children.size(), 1U);
        EXPECT_EQ(children[0].first, *held);
    }

    stop_runner(app);
    for (auto [pid, state] : child_processes()) {
        ADD_FAILURE() << "child process " << pid << " (" << state << ") was left behind";
    }
    EXPECT_EQ(open_descriptor_count(), descriptors_before);
    EXPECT_EQ(stray_temporaries(data_folder()), std::vector<std::string>{});
}
