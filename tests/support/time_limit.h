// The one place that says how long a test waits: reaching a limit fails the test instead of
// hanging it. Nothing here is a timed assertion: a limit is far above what a passing run takes.
#pragma once

#include <chrono>
#include <functional>

namespace nimbrel::test {

// Anything a test waits for: a process, a file, a line, a lock.
inline constexpr std::chrono::milliseconds kTimeLimit{20000};
// What waits on the web engine or on a whole program: a window, a page, an update.
inline constexpr std::chrono::milliseconds kPatience{60000};

// Waits, up to `limit`, until `ready` holds. The state it watches lies outside this process
// (files, the process table, a window), so it is looked at again every 50 ms.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = kPatience);

} // namespace nimbrel::test
