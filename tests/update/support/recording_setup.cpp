#include "update/support/recording_setup.h"

#include "support/time_limit.h"

#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel::test {
namespace {

constexpr std::string_view kEnd = "--end-of-report--";

} // namespace

RecordingSetup::RecordingSetup(const std::filesystem::path& folder, std::string_view then) {
    auto report = folder / "setup-report.fifo";
    if (mkfifo(report.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
    m_report = open(report.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_report < 0) {
        throw std::runtime_error("cannot open the FIFO");
    }
    // The facts are gathered in command substitutions: /proc/$$ is then still the script
    // itself with the descriptors it was started with (plus the substitution's own pipe).
    // Fields, each ended by a NUL: pid, session, descriptors, what the test's lines said, the
    // arguments, the end mark.
    m_script = "#!/bin/sh\n"
               "session=$(cut -d' ' -f6 /proc/$$/stat)\n"
               "fds=$(for f in /proc/$$/fd/*; do echo \"${f##*/} -> $(readlink $f)\"; done)\n"
               "said=$(\n" +
               std::string(then) +
               "\n)\n"
               "{ printf '%s\\0' \"$$\" \"$session\" \"$fds\" \"$said\" \"$@\" '" +
               std::string(kEnd) + "'; } > '" + report.string() + "'\n";
}

RecordingSetup::~RecordingSetup() {
    close(m_report);
}

SetupReport RecordingSetup::wait_for_report() {
    std::string data;
    while (data.find(std::string(kEnd) + '\0') == std::string::npos) {
        pollfd p{.fd = m_report, .events = POLLIN, .revents = 0};
        if (poll(&p, 1, static_cast<int>(kTimeLimit.count())) <= 0) {
            throw std::runtime_error("the setup program never reported");
        }
        char buf[4096];
        ssize_t n = read(m_report, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t nul; (nul = data.find('\0', start)) != std::string::npos; start = nul + 1) {
        fields.push_back(data.substr(start, nul - start));
    }
    fields.pop_back(); // the end mark
    SetupReport report;
    report.pid = std::stoi(fields.at(0));
    report.session = std::stoi(fields.at(1));
    std::istringstream lines(fields.at(2));
    for (std::string line; std::getline(lines, line);) {
        report.descriptors.push_back(line);
    }
    report.said = fields.at(3);
    report.args.assign(fields.begin() + 4, fields.end());
    return report;
}

} // namespace nimbrel::test
