// A fresh folder for one test, removed at its end; environment variables set for a while; whole
// files read and written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::test {

class ScratchDir {
public:
    // A new folder under the system's temporary folder, named after `prefix`.
    explicit ScratchDir(std::string_view prefix = "nimbrel-test-");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Environment variables set or removed for the owner's lifetime; the old values come back, in
// the reverse order, when it goes.
class ScratchEnv {
public:
    ScratchEnv() = default;
    ~ScratchEnv();
    ScratchEnv(const ScratchEnv&) = delete;
    ScratchEnv& operator=(const ScratchEnv&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void save(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// One variable set for the owner's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value) { m_env.set(name, value); }

private:
    ScratchEnv m_env;
};

// Writes `bytes` as the whole file, making its folder when there is none; throws when the file
// cannot be written.
void write_file(const std::filesystem::path& file, std::string_view bytes);
// The file's bytes; "" when it cannot be read, also when it is a file of a process that ends
// while it is read (/proc/<pid>/...): never throws.
std::string read_file(const std::filesystem::path& file);
// The text's lines, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

} // namespace nimbrel::test
