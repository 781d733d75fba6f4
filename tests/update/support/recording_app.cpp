/*
 * Keeps the list of calls, the options of created windows and the set of open labels behind one
 * mutex. Window calls update that state first and then go through record, which adds the line and
 * may also play a user closing a window. Readers get copies, so a test can look at them while
 * other threads record.
 */
#include "update/support/recording_app.h"

#include <fstream>

namespace nimbrel::test {

RecordingApp::RecordingApp(std::vector<std::string> args, std::optional<std::filesystem::path> log)
    : NullApp(std::move(args)), m_log(std::move(log)) {
}

void RecordingApp::create_window(WindowOptions options) {
    {
        // The inner scope releases the lock before record takes it again; the mutex is not
        // recursive.
        std::lock_guard lock(m_lock);
        m_windows.push_back(options);
        m_open.insert(options.label);
    }
    record("create " + options.label);
}

void RecordingApp::close_window(std::string label) {
    {
        std::lock_guard lock(m_lock);
        m_open.erase(label);
    }
    record("close " + label);
}

bool RecordingApp::has_window(std::string_view label) const {
    std::lock_guard lock(m_lock);
    return m_open.contains(label);
}

void RecordingApp::user_closes_on(std::string label, std::string call_prefix) {
    std::lock_guard lock(m_lock);
    m_user_close.emplace(std::move(label), std::move(call_prefix));
}

void RecordingApp::restart() {
    // Recorded first, because the base call does not come back.
    record("restart");
    NullApp::restart();
}

void RecordingApp::record(const std::string& call) {
    std::lock_guard lock(m_lock);
    std::vector<std::string> made{call};
    // The erase succeeds only while the window is open, so later matching calls add no second
    // close. With label "w" and prefix "eval w", the call "eval w x" is followed by "user closes
    // w".
    if (m_user_close && call.starts_with(m_user_close->second) &&
        m_open.erase(m_user_close->first) == 1) {
        made.push_back("user closes " + m_user_close->first);
    }
    for (const auto& line : made) {
        m_calls.push_back(line);
        if (m_log) {
            // Opened and closed for each line, so nothing is left in a buffer if the process ends
            // abruptly.
            std::ofstream out(*m_log, std::ios::app);
            out << line << '\n';
        }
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
