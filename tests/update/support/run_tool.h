// Test-side process helpers: run a tool to its end, or keep a server running for a test.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace nimbrel::test {

struct ToolResult {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out; // standard output
};

// Runs argv[0] (searched in PATH) with stdin from /dev/null, waits for it.
ToolResult run_tool(const std::vector<std::string>& argv);

// A background process whose standard output the test reads line by line. Killed and reaped
// when the owner goes.
class Background {
public:
    explicit Background(const std::vector<std::string>& argv);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // The next line of its output without the line end; throws at its end.
    std::string read_line();

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

} // namespace nimbrel::test
