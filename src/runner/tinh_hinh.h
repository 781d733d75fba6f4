// The application-wide shared state. Three members, each behind its own lock; no two of the
// locks are ever held together. std::mutex cannot be left broken by a failing holder, so the
// "poisoned lock" outcomes never arise here.
#pragma once

#include "platform/child_process.h"
#include "runner/cau_hinh.h"

#include <mutex>
#include <optional>
#include <string>

namespace nimbrel {

struct TinhHinh {
    // The newest release a periodic check announced; "" until one is found.
    std::mutex announced_lock;
    std::string announced;

    // The runner slot: empty, or the runner process (running or ended).
    std::mutex runner_lock;
    std::optional<ChildProcess> runner;
    // Set by the exit handlers under runner_lock: a start that comes later starts nothing.
    bool exiting = false;

    // Every load and write of the machine configuration goes through here, so that loads reuse
    // the record while the file is unchanged. Locks itself.
    CauHinhFile cau_hinh;
};

} // namespace nimbrel
