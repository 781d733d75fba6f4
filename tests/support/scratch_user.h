// A throw-away user for tests: HOME and the XDG folders point into a new temporary folder, and
// the session bus address names a socket nobody listens on, so nothing touches the real user's
// files or keyring. Restores the environment and removes the folder when it goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel::test {

class ScratchEnv {
public:
    ScratchEnv() = default;
    ScratchEnv(const ScratchEnv&) = delete;
    ScratchEnv& operator=(const ScratchEnv&) = delete;
    ~ScratchEnv() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

    void set(const std::string& name, const std::string& value) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
    }

private:
    void save(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class ScratchUser {
public:
    ScratchUser() {
        std::string templ = (std::filesystem::temp_directory_path() / "nimbrel-test-XXXXXX");
        if (!::mkdtemp(templ.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_root = templ;
        for (const char* sub : {"home", "config", "data", "cache", "run"}) {
            std::filesystem::create_directory(m_root / sub);
        }
        std::filesystem::permissions(m_root / "run", std::filesystem::perms::owner_all);
        m_env.set("HOME", (m_root / "home").string());
        m_env.set("XDG_CONFIG_HOME", (m_root / "config").string());
        m_env.set("XDG_DATA_HOME", (m_root / "data").string());
        m_env.set("XDG_CACHE_HOME", (m_root / "cache").string());
        m_env.set("XDG_RUNTIME_DIR", (m_root / "run").string());
        m_env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_root / "run" / "no-bus").string());
    }
    ScratchUser(const ScratchUser&) = delete;
    ScratchUser& operator=(const ScratchUser&) = delete;
    ~ScratchUser() {
        std::error_code ignored;
        std::filesystem::permissions(m_root, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_root, ignored);
    }

    const std::filesystem::path& root() const { return m_root; }
    ScratchEnv& env() { return m_env; }

private:
    std::filesystem::path m_root;
    ScratchEnv m_env;
};

inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace nimbrel::test
