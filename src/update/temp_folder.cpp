#include "update/temp_folder.h"

#include <array>
#include <cstdio>
#include <sodium.h>
#include <system_error>

namespace nimbrel {

std::expected<TempFolder, std::string> TempFolder::create() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return std::unexpected("no temporary folder: " + ec.message());
    }
    if (sodium_init() < 0) {
        return std::unexpected("no random source");
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::array<unsigned char, 8> random{};
        randombytes_buf(random.data(), random.size());
        std::string name = "nimbrel-update-";
        for (unsigned char b : random) {
            std::array<char, 3> hex{};
            std::snprintf(hex.data(), hex.size(), "%02x", b);
            name += hex.data();
        }
        auto path = base / name;
        // create_directory fails on anything already there, a planted link included.
        if (std::filesystem::create_directory(path, ec)) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            if (ec) {
                std::filesystem::remove(path, ec);
                return std::unexpected("the temporary folder could not be made private");
            }
            return TempFolder(path);
        }
        if (ec) {
            return std::unexpected("no temporary folder could be created: " + ec.message());
        }
    }
    return std::unexpected("no temporary folder could be created");
}

TempFolder::TempFolder(TempFolder&& other) noexcept : m_path(std::move(other.m_path)) {
    other.m_path.clear();
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this != &other) {
        remove();
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

TempFolder::~TempFolder() {
    remove();
}

std::filesystem::path TempFolder::release() {
    auto path = std::move(m_path);
    m_path.clear();
    return path;
}

void TempFolder::remove() {
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        m_path.clear();
    }
}

} // namespace nimbrel
