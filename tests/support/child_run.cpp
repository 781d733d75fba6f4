/*
 * Forks, runs the given function in the child and hands its return value back to the parent as an
 * exit status.
 */
#include "support/child_run.h"

#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace nimbrel::test {

int run_in_child(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        int status = 100;
        try {
            status = body();
        } catch (...) {
            // Caught here so that the exception cannot unwind into the child's copy of the test.
            status = 101;
        }
        _exit(status); // never the test framework's own exit
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace nimbrel::test
