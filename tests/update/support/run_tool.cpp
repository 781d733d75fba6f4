/*
 * Starts programs as child processes whose standard output goes into a pipe, with input and errors
 * tied to /dev/null. run_tool reads everything until the child closes its output and then collects
 * the exit status. Background leaves the child running, hands out its output line by line, and
 * kills it on destruction.
 */
#include "update/support/run_tool.h"

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace nimbrel::test {
namespace {

pid_t spawn(const std::vector<std::string>& argv, int out_fd) {
    std::vector<char*> args;
    // execvp wants writable strings, so the pointers refer to this copy, which must not change
    // after the loop.
    std::vector<std::string> copy = argv;
    for (auto& a : copy) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        int null_out = open("/dev/null", O_WRONLY);
        dup2(null_fd, 0);
        // The pipe's own descriptors close on exec, but a duplicate made by dup2 does not, so only
        // descriptor 1 carries it into the program.
        dup2(out_fd, 1);
        dup2(null_out, 2); // the tools' chatter
        execvp(args[0], args.data());
        // Reached only if execvp fails; 127 is the shell's status for a command not found. _exit
        // skips the exit handlers and stdio buffers inherited from the parent.
        _exit(127);
    }
    return pid;
}

} // namespace

ToolResult run_tool(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = spawn(argv, fds[1]);
    // While the parent holds a write end, the read loop below never sees the end of the output.
    close(fds[1]);
    ToolResult result;
    char buf[4096];
    ssize_t n = 0;
    // Drained before waitpid: a child that fills the pipe would block and never exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no exit status can equal.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

Background::Background(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    m_pid = spawn(argv, fds[1]);
    close(fds[1]);
    m_out = fds[0];
}

Background::~Background() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        // Reaps the killed child so that it does not stay behind as a zombie.
        waitpid(m_pid, &status, 0);
    }
    if (m_out >= 0) {
        close(m_out);
    }
}

std::string Background::read_line() {
    while (true) {
        auto nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            // Bytes after the line break stay for the next call: from "a\nb" this returns "a" and
            // keeps "b".
            m_buffer.erase(0, nl + 1);
            return line;
        }
        char buf[512];
        ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0) {
            throw std::runtime_error("the background process ended");
        }
        m_buffer.append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace nimbrel::test
