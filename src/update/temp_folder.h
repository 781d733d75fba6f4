// A new folder of our own in the system's temporary folder (in the data folder when programs
// cannot run from the temporary one, as on a /tmp mounted noexec: the folder holds the setup
// program), removed with everything in it when its owner goes, unless released.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace nimbrel {

class TempFolder {
public:
    // A folder with a random name that did not exist before, readable only by this user.
    [[nodiscard]] static std::expected<TempFolder, std::string> create();

    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&& other) noexcept;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const std::filesystem::path& path() const { return m_path; }
    // Keeps the folder on disk: the caller owns it from now on.
    [[nodiscard]] std::filesystem::path release();

private:
    explicit TempFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    void remove();

    std::filesystem::path m_path;
};

} // namespace nimbrel
