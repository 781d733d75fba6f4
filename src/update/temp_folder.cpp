/*
 * Ties a folder on disk to one owner through its path. An empty path means nothing to remove, the
 * state that moving and release leave behind.
 */
#include "update/temp_folder.h"

#include "platform/data_folder.h"
#include "platform/file_io.h"

#include <system_error>

namespace nimbrel {

std::expected<TempFolder, std::string> TempFolder::create() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return std::unexpected("no temporary folder: " + ec.message());
    }
    if (!programs_may_run_from(base)) {
        base = data_folder();
    }
    auto made = make_private_folder(base, "nimbrel-update-");
    if (!made) {
        return std::unexpected(made.error());
    }
    return TempFolder(std::move(*made));
}

TempFolder::TempFolder(TempFolder&& other) noexcept : m_path(std::move(other.m_path)) {
    // The standard leaves a moved-from path unspecified; without clearing, the other object's
    // destructor could delete the folder now owned here.
    other.m_path.clear();
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this != &other) {
        // The folder held so far goes first; the self-check above keeps an object from deleting
        // its own.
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
