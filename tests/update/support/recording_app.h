// An application handle for the tests: records every call in order instead of showing windows.
// With a log file it also appends each record as a line, so that a forked child's calls can
// be read by the parent.
#pragma once

#include "support/null_app.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::test {

class RecordingApp : public NullApp {
public:
    explicit RecordingApp(std::vector<std::string> args = {"/opt/nimbrel/nimbrel"},
                          std::optional<std::filesystem::path> log = std::nullopt);

    void create_window(WindowOptions options) override;
    void hide_window(std::string label) override { record("hide " + label); }
    void show_window(std::string label) override { record("show " + label); }
    void focus_window(std::string label) override { record("focus " + label); }
    void close_window(std::string label) override;
    bool has_window(std::string_view label) const override;
    void eval(std::string label, std::string script) override {
        record("eval " + label + " " + script);
    }
    void broadcast(std::string event, std::string json_payload) override {
        record("broadcast " + event + " " + json_payload);
    }
    void request_exit(int status) override { record("exit " + std::to_string(status)); }
    [[noreturn]] void restart() override;

    std::vector<std::string> calls() const;
    std::vector<WindowOptions> windows() const;
    // A record made by someone else in the same order (for example the installer's start).
    void record(const std::string& call);
    // The user closes window `label` as soon as a call starting with `call_prefix` is recorded
    // (recorded as "user closes <label>").
    void user_closes_on(std::string label, std::string call_prefix);

private:
    std::optional<std::filesystem::path> m_log;
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::vector<WindowOptions> m_windows;
    std::set<std::string, std::less<>> m_open;
    std::optional<std::pair<std::string, std::string>> m_user_close; // label, call prefix
};

// The lines a RecordingApp appended to its log.
std::vector<std::string> read_call_log(const std::filesystem::path& log);

} // namespace nimbrel::test
