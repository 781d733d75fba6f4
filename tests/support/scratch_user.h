// A throw-away user for tests: HOME and the XDG folders point into a new temporary folder, and
// the session bus address names a socket nobody listens on, so nothing touches the real user's
// files or keyring. Restores the environment and removes the folder when it goes.
#pragma once

#include "support/scratch_dir.h"

#include <filesystem>

namespace nimbrel::test {

class ScratchUser {
public:
    ScratchUser();
    ScratchUser(const ScratchUser&) = delete;
    ScratchUser& operator=(const ScratchUser&) = delete;

    // Holds home/, config/, data/, cache/ and run/ (the runtime folder, the owner's alone);
    // state/ is named but left for whoever writes there to make.
    const std::filesystem::path& root() const { return m_root.path(); }
    ScratchEnv& env() { return m_env; }

private:
    ScratchDir m_root;
    ScratchEnv m_env;
};

} // namespace nimbrel::test
