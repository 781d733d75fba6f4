/*
 * Drives the commands through handle_command with a scratch user's folders and a real child
 * process. call() records whether the name was taken, how often the call was settled and with
 * what. answer() builds on it, expects exactly one successful settlement and returns the value as
 * compact JSON, so tests can compare whole texts. Within a test, state passes from call to call
 * through the app and the data folder, so the order of calls matters.
 */
#include "base/version.h"
#include "commands/dispatch.h"
#include "commands/identity.h"
#include "platform/data_folder.h"
#include "runner/launcher.h"
#include "runner/launcher_test_support.h"
#include "support/scratch_user.h"

#include <gtest/gtest.h>

using namespace nimbrel;
using namespace nimbrel::test;

namespace {

// What a call was settled with, if it was.
struct Outcome {
    bool handled = false;
    // Counts resolve and reject together, so a command that settles twice shows as 2 instead of
    // quietly replacing its first answer.
    int settled = 0;
    std::optional<nlohmann::json> value;
    std::optional<std::string> error;
};

// The test executable's folder holds a "node" that is the probe (see CMakeLists.txt), so the
// real start operation runs; the runner script is the test's own.
class Dispatch : public ::testing::Test {
protected:
    // An inherited COMPUTERNAME would win over the other sources in machine_name(), so it is
    // removed first.
    void SetUp() override {
        ::unsetenv("COMPUTERNAME");
        write_file(m_user.root() / "res/may-chay/src/index.js", "stay");
        app.set_resource_dir(m_user.root() / "res");
    }
    // The runner is stopped before the check, so a child found here is one that stop_runner did
    // not end.
    void TearDown() override {
        stop_runner(app);
        EXPECT_TRUE(child_processes().empty()) << "a child process was left behind";
    }

    Outcome call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        Outcome outcome;
        // Both callbacks refer to the local outcome, so the command must settle before
        // handle_command returns; a later call would write to an object that is gone.
        CommandCall c{
            .name = name,
            .args = std::move(args),
            .resolve = [&](nlohmann::json v) { ++outcome.settled, outcome.value = std::move(v); },
            .reject = [&](std::string e) { ++outcome.settled, outcome.error = std::move(e); },
        };
        outcome.handled = handle_command(app, c);
        return outcome;
    }
    // The answer as the bridge sends it: compact JSON.
    std::string answer(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto outcome = call(name, std::move(args));
        EXPECT_TRUE(outcome.handled) << name;
        EXPECT_EQ(outcome.settled, 1) << name;
        // The message is evaluated only when the expectation fails, so the optional is read only
        // when it holds an error.
        EXPECT_FALSE(outcome.error) << *outcome.error;
        return outcome.value ? outcome.value->dump() : "<none>";
    }
    fs::path data() const { return data_folder(); }

    TestApp app;

private:
    ScratchUser m_user; // HOME, XDG folders and session bus of its own
};

} // namespace

// Names match exactly: case, a trailing space, a hyphen or an embedded NUL makes another name. The
// length 15 covers the 13 characters of khoi_dong_lai, the NUL and the x; a comparison that
// stopped at the NUL would restart the app.
TEST_F(Dispatch, names_outside_the_table_are_left_untouched) {
    for (const std::string& name :
         {std::string(), std::string("Xem_May"), std::string("XEM_MAY"), std::string("xem_may "),
          std::string("xem-may"), std::string("plugin:app|version"),
          std::string("khoi_dong_lai\0x", 15)}) {
        auto outcome = call(name);
        EXPECT_FALSE(outcome.handled) << name;
        EXPECT_EQ(outcome.settled, 0) << name;
    }
    EXPECT_EQ(app.restarts(), 0);
}

TEST_F(Dispatch, xem_may_before_any_save_answers_three_empty_texts) {
    EXPECT_EQ(answer("xem_may"), R"({"nut":"","token":"","trung_tam":""})");
}

// Arguments are checked in the order nut, token, trungTam, and the first unusable one is reported:
// when all three are numbers, the error names nut.
TEST_F(Dispatch, luu_may_names_the_first_argument_that_cannot_be_taken_and_changes_nothing) {
    struct Case {
        nlohmann::json args;
        std::string key;
    } cases[] = {
        {nlohmann::json::object(), "nut"},
        {{{"token", "t"}}, "nut"},
        {{{"nut", 7}, {"token", "t"}}, "nut"},
        {{{"nut", nullptr}, {"token", "t"}}, "nut"},
        {{{"nut", 1}, {"token", 2}, {"trungTam", 3}}, "nut"},
        {{{"nut", "n"}}, "token"},
        {{{"nut", "n"}, {"token", {"t"}}}, "token"},
        {{{"nut", "n"}, {"token", nullptr}}, "token"},
        {{{"nut", "n"}, {"token", "t"}, {"trungTam", 5}}, "trungTam"},
        {{{"nut", "n"}, {"token", "t"}, {"trungTam", false}}, "trungTam"},
        {{{"nut", "n"}, {"token", "t"}, {"trungTam", nlohmann::json::object()}}, "trungTam"},
        // The snake-case key is not the argument's name.
        {{{"nut", "n"}, {"token", "t"}, {"trung_tam", "x"}, {"trungTam", 1}}, "trungTam"},
    };
    for (const auto& c : cases) {
        auto outcome = call("luu_may", c.args);
        EXPECT_TRUE(outcome.handled);
        EXPECT_EQ(outcome.settled, 1);
        ASSERT_TRUE(outcome.error) << c.args;
        // With an empty last part, argument_error gives just the beginning of the message, so the
        // test fixes the command and the key but not the reason's wording.
        EXPECT_TRUE(outcome.error->starts_with(argument_error("luu_may", c.key, "")))
            << *outcome.error;
    }
    // After all the refused calls there is no file, no broadcast and no runner, so the arguments
    // are checked before anything is saved or started.
    EXPECT_FALSE(fs::exists(data() / "cau-hinh.json"));
    EXPECT_TRUE(app.broadcasts().empty());
    EXPECT_EQ(app.runner_pid(), std::nullopt);
}

// Values are saved as given: " n3 " keeps its spaces, and the unknown key extra is ignored. Each
// round overwrites the last one's file, so xem_may must show the new values.
TEST_F(Dispatch, luu_may_saves_an_absent_or_null_trung_tam_as_empty) {
    struct Case {
        nlohmann::json args;
        std::string saved;
    } cases[] = {
        {{{"nut", "n1"}, {"token", ""}}, R"({"nut":"n1","token":"","trung_tam":""})"},
        {{{"nut", "n2"}, {"token", ""}, {"trungTam", nullptr}},
         R"({"nut":"n2","token":"","trung_tam":""})"},
        {{{"nut", " n3 "}, {"token", ""}, {"trungTam", "https://tt.example/"}, {"extra", 1}},
         R"({"nut":" n3 ","token":"","trung_tam":"https://tt.example/"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer("luu_may", c.args), "null");
        EXPECT_EQ(answer("xem_may"), c.saved);
    }
    // An empty token starts nothing.
    EXPECT_TRUE(app.broadcasts().empty());
}

TEST_F(Dispatch, luu_may_starts_the_runner_and_may_chay_song_follows_it) {
    EXPECT_EQ(answer("may_chay_song"), "false");
    EXPECT_EQ(answer("luu_may", {{"nut", "n"}, {"token", "t"}, {"trungTam", nullptr}}), "null");
    // The whole list is compared, so a second broadcast for the same start would fail as well.
    EXPECT_EQ(app.broadcasts(),
              (std::vector<std::pair<std::string, std::string>>{{"may-chay-doi", "true"}}));
    EXPECT_EQ(answer("may_chay_song"), "true");
    EXPECT_EQ(answer("xem_may"), R"({"nut":"n","token":"t","trung_tam":""})");
    // The runner is killed without the app's help, so may_chay_song has to look at the process
    // itself; a stored pid alone would still say true.
    auto pid = *app.runner_pid();
    ::kill(pid, SIGKILL);
    // The process may still exist when kill returns, so the next question has to wait for its end.
    ASSERT_TRUE(wait_until_ended(pid));
    EXPECT_EQ(answer("may_chay_song"), "false");
    EXPECT_EQ(app.runner_pid(), pid); // the slot is left as it is
}

// Saving comes before starting. The missing resource folder makes only the start fail, so the
// caller gets that error while the new values stay in the file.
TEST_F(Dispatch, luu_may_passes_the_start_error_on_unchanged_and_keeps_the_file) {
    app.set_resource_dir(std::unexpected(std::string("resource folder unavailable")));
    auto outcome = call("luu_may", {{"nut", "n"}, {"token", "t"}});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, "resource folder unavailable");
    EXPECT_EQ(answer("xem_may"), R"({"nut":"n","token":"t","trung_tam":""})");
}

TEST_F(Dispatch, khoi_dong_lai_ends_the_runner_then_restarts_without_settling) {
    EXPECT_EQ(answer("luu_may", {{"nut", "n"}, {"token", "t"}}), "null");
    auto pid = *app.runner_pid();
    Outcome outcome;
    // The restart leaves handle_command as an exception, which passes through call() to this line.
    EXPECT_THROW(outcome = call("khoi_dong_lai"), RestartRequested);
    EXPECT_EQ(outcome.settled, 0);
    EXPECT_EQ(app.restarts(), 1);
    // The empty slot and the missing process state show that the runner was ended before the
    // exception got here.
    EXPECT_EQ(app.runner_pid(), std::nullopt);
    EXPECT_EQ(process_state(pid), std::nullopt);
}

// A marker file is reported at most once. One that names the running version fills vua_len and is
// deleted, so the next call finds nothing; one that names another version, 0.0.1 here, is deleted
// without being reported.
TEST_F(Dispatch, cap_nhat_xem_reports_versions_and_consumes_the_marker) {
    std::string hien = running_version().text();
    // The version is spliced between raw strings: the first ends with the value's opening quote
    // and the second begins with its closing one.
    EXPECT_EQ(answer("cap_nhat_xem"), R"({"hien":")" + hien + R"(","moi":"","vua_len":""})");
    {
        // The inner scope releases the lock before the next command runs; a handler taking the
        // same lock on this thread would otherwise block.
        std::lock_guard lock(app.shared_state().announced_lock);
        app.shared_state().announced = "9.9.9-rc.1";
    }
    // The line feed after the version must not spoil the comparison with the running version.
    write_file(data() / "vua-cap-nhat.txt", hien + "\n");
    EXPECT_EQ(answer("cap_nhat_xem"),
              R"({"hien":")" + hien + R"(","moi":"9.9.9-rc.1","vua_len":")" + hien + R"("})");
    EXPECT_FALSE(fs::exists(data() / "vua-cap-nhat.txt"));
    EXPECT_EQ(answer("cap_nhat_xem"),
              R"({"hien":")" + hien + R"(","moi":"9.9.9-rc.1","vua_len":""})");
    write_file(data() / "vua-cap-nhat.txt", "0.0.1");
    EXPECT_EQ(answer("cap_nhat_xem"),
              R"({"hien":")" + hien + R"(","moi":"9.9.9-rc.1","vua_len":""})");
    EXPECT_FALSE(fs::exists(data() / "vua-cap-nhat.txt"));
}

// The values differ between machines, so the expected ones come from calling the lookups directly.
TEST_F(Dispatch, identity_commands_answer_the_lookups_and_ignore_arguments) {
    nlohmann::json any = {{"nut", 1}, {"x", {1, 2}}};
    EXPECT_EQ(answer("ten_may", any), nlohmann::json(machine_name()).dump());
    EXPECT_EQ(answer("dau_may", any), nlohmann::json(machine_guid()).dump());
    EXPECT_EQ(answer("dau_may_thanh_phan", any), machine_components().dump());
    ::setenv("COMPUTERNAME", "PC-\xE1\xBB\x91", 1);
    // The bytes E1 BB 91 are one UTF-8 letter, which the JSON text carries as it is, not as an
    // escape.
    EXPECT_EQ(answer("ten_may"), "\"PC-\xE1\xBB\x91\"");
    ::unsetenv("COMPUTERNAME");
}

TEST_F(Dispatch, commands_without_arguments_accept_any_argument_object) {
    EXPECT_EQ(answer("may_chay_song", {{"anything", nullptr}}), "false");
    // A number for nut would make luu_may fail, but this command does not look at it.
    EXPECT_EQ(answer("xem_may", {{"nut", 5}}), R"({"nut":"","token":"","trung_tam":""})");
}

// 1 << 20 is 1,048,576 bytes, more than Linux usually takes in a single argument or environment
// string, so the start fails with E2BIG, error 7. The save has already happened and keeps the full
// value.
TEST_F(Dispatch, luu_may_with_a_huge_nut_saves_it_and_answers_the_start_error) {
    std::string huge(1 << 20, 'n');
    auto outcome = call("luu_may", {{"nut", huge}, {"token", "t"}});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, "khong bat duoc may chay: Argument list too long (os error 7)");
    auto saved = nlohmann::json::parse(answer("xem_may"));
    EXPECT_EQ(saved["nut"], huge);
    EXPECT_EQ(app.runner_pid(), std::nullopt);
}

// Arguments and environment strings end at a NUL, so such a value cannot reach a child process
// whole. The start fails with EINVAL, error 22, instead of passing "n1" on. The length 4 keeps the
// NUL and the X in the text.
TEST_F(Dispatch, luu_may_with_a_nul_byte_in_a_value_answers_the_start_error_and_starts_nothing) {
    const std::string with_nul("n1\0X", 4);
    for (const auto& args :
         {nlohmann::json{{"nut", with_nul}, {"token", "t"}},
          nlohmann::json{{"nut", "n"}, {"token", with_nul}},
          nlohmann::json{{"nut", "n"}, {"token", "t"}, {"trungTam", with_nul}}}) {
        auto outcome = call("luu_may", args);
        ASSERT_TRUE(outcome.error) << args.dump();
        EXPECT_EQ(*outcome.error, "khong bat duoc may chay: Invalid argument (os error 22)");
        EXPECT_EQ(app.runner_pid(), std::nullopt) << args.dump();
    }
}
