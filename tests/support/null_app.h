// An application handle that does nothing: its own shared state and arguments, no windows, no
// scripts, no events. A test's stand-in overrides only what it records or answers otherwise.
#pragma once

#include "base/app.h"
#include "runner/tinh_hinh.h"

#include <expected>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::test {

// Thrown by a stand-in's restart(): the test's stand-in for the end of the process (the real
// one never returns either).
struct RestartRequested : std::runtime_error {
    RestartRequested() : std::runtime_error("restart") {}
};

class NullApp : public App {
public:
    explicit NullApp(std::vector<std::string> args = {"nimbrel"},
                     std::filesystem::path resources = "/nonexistent")
        : m_args(std::move(args)), m_resources(std::move(resources)) {}

    TinhHinh& shared_state() override { return m_state; }
    const Log& log() const override { return m_log; }
    const std::vector<std::string>& args() const override { return m_args; }
    void create_window(WindowOptions) override {}
    void hide_window(std::string) override {}
    void show_window(std::string) override {}
    void focus_window(std::string) override {}
    void close_window(std::string) override {}
    bool has_window(std::string_view) const override { return false; }
    void eval(std::string, std::string) override {}
    void broadcast(std::string, std::string) override {}
    void request_exit(int) override {}
    [[noreturn]] void restart() override { throw RestartRequested(); }
    std::expected<std::filesystem::path, std::string> resource_dir() const override {
        return m_resources;
    }

    void set_log(Log log) { m_log = std::move(log); }

    void set_resource_dir(std::expected<std::filesystem::path, std::string> dir) {
        m_resources = std::move(dir);
    }

private:
    TinhHinh m_state;
    Log m_log;
    std::vector<std::string> m_args;
    std::expected<std::filesystem::path, std::string> m_resources;
};

} // namespace nimbrel::test
