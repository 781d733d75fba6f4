// Runs a shell command line for the packaging tools' tests and collects its standard output.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace nimbrel::test {

struct Ran {
    int status = -1;
    std::string output;
};

// `command` is a shell command line with its arguments already quoted; standard error is
// dropped.
inline Ran run_command(const std::string& command) {
    Ran ran;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return ran;
    }
    std::array<char, 4096> chunk{};
    std::size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        ran.output.append(chunk.data(), got);
    }
    const int status = pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// A path in single quotes for the shell (paths made by the tests hold no single quote).
inline std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

} // namespace nimbrel::test
