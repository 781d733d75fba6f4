// Owner of a file descriptor. Adopts the descriptor it is given.
#pragma once

#include "base/owned.h"

#include <unistd.h>

namespace nimbrel {

struct FileDescriptor {
    using Value = int;
    static constexpr int kNone = -1;
    static bool held(int fd) { return fd >= 0; }
    static void give_back(int fd) { ::close(fd); }
};

using UniqueFd = Owned<FileDescriptor>;

} // namespace nimbrel
