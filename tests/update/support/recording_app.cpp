#include "update/support/recording_app.h"

#include <fstream>

namespace nimbrel::test {

RecordingApp::RecordingApp(std::vector<std::string> args, std::optional<std::filesystem::path> log)
    : m_args(std::move(args)), m_log(std::move(log)) {
}

void RecordingApp::create_window(WindowOptions options) {
    {
        std::lock_guard lock(m_lock);
        m_windows.push_back(options);
    }
    record("create " + options.label);
}

void RecordingApp::restart() {
    record("restart");
    throw RestartRequested();
}

void RecordingApp::record(const std::string& call) {
    std::lock_guard lock(m_lock);
    m_calls.push_back(call);
    if (m_log) {
        std::ofstream out(*m_log, std::ios::app);
        out << call << '\n';
    }
}

std::vector<std::string> RecordingApp::calls() const {
    std::lock_guard lock(m_lock);
    return m_calls;
}

std::vector<WindowOptions> RecordingApp::windows() const {
    std::lock_guard lock(m_lock);
    return m_windows;
}

std::vector<std::string> read_call_log(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace nimbrel::test
