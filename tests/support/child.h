// Child processes for the tests: started with their standard streams where the test wants
// them, read line by line within the time limit, waited for, and killed and reaped when the
// owner goes. Also a tool run to its end, and a shell command line.
#pragma once

#include "support/time_limit.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::test {

using Env = std::vector<std::pair<std::string, std::string>>;

// Where one of the child's standard streams goes.
enum class Stream {
    Pipe,     // a pipe to the test
    Null,     // /dev/null
    Inherit,  // the test's own
    ToStdout, // standard error only: wherever standard output goes
};

struct ChildOptions {
    Env extra_env{};                        // set (or replaced) in the child's environment
    std::vector<std::string> removed_env{}; // left out of it
    Stream in = Stream::Pipe;
    Stream out = Stream::Pipe;
    Stream err = Stream::Pipe;
};

class Child {
public:
    // Starts argv[0], searched in PATH; throws when it cannot.
    static Child start(const std::vector<std::string>& argv, const ChildOptions& options);
    static Child start(const std::vector<std::string>& argv, const Env& extra_env = {},
                       const std::vector<std::string>& removed_env = {});
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();

    int pid() const { return m_pid; }
    int stdout_fd() const { return m_stdout; }
    void signal(int signal_number) const;
    // Writes to its standard input; the end of it comes with close_stdin().
    void write_stdin(std::string_view bytes);
    void close_stdin();
    // The exit status (128 + signal for a killed child), or nullopt when it has not ended
    // within `limit`. Without a limit: waits for its end.
    std::optional<int> wait(std::chrono::milliseconds limit);
    int wait();
    // Kills it at once and reaps it.
    void kill_now();

    // The next line of its standard output without the line end; nullopt at the output's end
    // or when no whole line came within `limit`. `pump` runs every few milliseconds meanwhile
    // (the GLib loop of an in-process test); it must not block for long.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = kTimeLimit,
                                         const std::function<void()>& pump = {});
    // Standard output (what read_line has not taken) and standard error, each read to its end:
    // they wait for the child to close it.
    std::string read_stdout();
    std::string read_stderr();

private:
    Child() = default;
    int m_pid = -1;
    int m_pidfd = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    std::string m_buffer; // standard output read but not yet taken
    std::optional<int> m_status;
};

struct ToolResult {
    int status = -1; // exit status (128 + signal for a killed tool)
    std::string out; // standard output
};

// Runs argv[0] (searched in PATH) with standard input from /dev/null and its chatter on
// standard error dropped, to its end.
ToolResult run_tool(const std::vector<std::string>& argv);
// A shell command line, its arguments already quoted, run the same way.
ToolResult run_command(const std::string& command);
// Runs a tool that must succeed; throws with what it said on standard error otherwise.
void run_or_throw(const std::vector<std::string>& argv);

// A path in single quotes for the shell (paths made by the tests hold no single quote).
inline std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

} // namespace nimbrel::test
