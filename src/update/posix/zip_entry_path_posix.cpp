/*
 * Passes entry names between libarchive and the program, as UTF-8 wherever libarchive can supply
 * it.
 */
#include "update/zip_entry_path.h"

namespace nimbrel {

std::optional<std::string> entry_path(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    // Null when the name has no UTF-8 form; the raw name then serves.
    if (!name) {
        name = archive_entry_pathname(entry);
    }
    if (!name) {
        return std::nullopt;
    }
    return std::string(name);
}

void set_entry_target(archive_entry* entry, const std::filesystem::path& target) {
    auto text = target.u8string();
    archive_entry_set_pathname_utf8(entry, reinterpret_cast<const char*>(text.c_str()));
}

} // namespace nimbrel
