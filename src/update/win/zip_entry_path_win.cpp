/*
 * The Windows side of the entry paths: both functions use libarchive's wide-character calls, and
 * the name read is narrowed on return.
 */
#include "platform/win/wide_text.h"
#include "update/zip_entry_path.h"

namespace nimbrel {

std::optional<std::string> entry_path(archive_entry* entry) {
    const wchar_t* name = archive_entry_pathname_w(entry);
    if (!name) {
        return std::nullopt;
    }
    return narrow(name);
}

void set_entry_target(archive_entry* entry, const std::filesystem::path& target) {
    archive_entry_copy_pathname_w(entry, target.c_str());
}

} // namespace nimbrel
