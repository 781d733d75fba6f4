// A setup program for the tests: a shell script that reports through a FIFO what it was
// started with: its arguments, its session and the descriptors it inherited, and what a test's
// own lines said.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace nimbrel::test {

struct SetupReport {
    pid_t pid = -1;
    pid_t session = -1;
    std::vector<std::string> descriptors; // "fd -> target" for each open descriptor
    std::string said;                     // the output of the test's lines
    std::vector<std::string> args;        // without the program itself
};

class RecordingSetup {
public:
    // `then`: shell lines the script runs once it has gathered its facts, before it reports
    // them; what they print is reported as `said`.
    explicit RecordingSetup(const std::filesystem::path& folder, std::string_view then = "");
    ~RecordingSetup();
    RecordingSetup(const RecordingSetup&) = delete;
    RecordingSetup& operator=(const RecordingSetup&) = delete;

    // The script's text: the bytes the update server offers.
    const std::string& script() const { return m_script; }

    // Waits (at most the time limit) for the started script's report.
    SetupReport wait_for_report();

private:
    std::string m_script;
    int m_report = -1; // held open for reading and writing: the script never blocks on it
};

} // namespace nimbrel::test
