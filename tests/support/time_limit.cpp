/*
 * Polls a condition against the steady clock, which clock changes don't move. The condition is
 * asked before the deadline, so it runs at least once.
 */
#include "support/time_limit.h"

#include <thread>

namespace nimbrel::test {

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace nimbrel::test
