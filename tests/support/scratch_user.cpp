/*
 * Lays out a temporary home and points the user's environment variables into it.
 */
#include "support/scratch_user.h"

namespace nimbrel::test {

ScratchUser::ScratchUser() {
    const auto& root = m_root.path();
    for (const char* sub : {"home", "config", "data", "cache", "run"}) {
        std::filesystem::create_directory(root / sub);
    }
    // create_directory leaves the rights to the umask, while a runtime folder must be closed to
    // everyone else.
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    m_env.set("HOME", (root / "home").string());
    m_env.set("XDG_CONFIG_HOME", (root / "config").string());
    m_env.set("XDG_DATA_HOME", (root / "data").string());
    m_env.set("XDG_CACHE_HOME", (root / "cache").string());
    m_env.set("XDG_STATE_HOME", (root / "state").string());
    m_env.set("XDG_RUNTIME_DIR", (root / "run").string());
    // No socket is made at this path, so connecting to the bus fails.
    m_env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "run" / "no-bus").string());
}

} // namespace nimbrel::test
