/*
 * Keeps a version text on disk across a restart: it is written ahead of an installation, and a
 * later run compares it with its own version.
 */
#include "update/marker.h"

#include "base/utf8_text.h"
#include "platform/data_folder.h"
#include "platform/file_io.h"

#include <filesystem>
#include <system_error>

namespace nimbrel {

void write_just_updated_marker(std::string_view version) {
    (void)replace_file(data_folder() / kMarkerFileName, version);
}

void delete_just_updated_marker() {
    std::error_code ignored;
    std::filesystem::remove(data_folder() / kMarkerFileName, ignored);
}

std::string consume_just_updated_marker(std::string_view running_version) {
    auto file = data_folder() / kMarkerFileName;
    auto bytes = read_whole_file(file);
    if (!bytes || !utf8::is_valid(*bytes)) {
        return "";
    }
    std::string_view text = utf8::trim_white_space(*bytes);
    if (text.empty()) {
        return "";
    }
    // Removed before the comparison, so a marker naming another version is used up too.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return text == running_version ? std::string(text) : "";
}

} // namespace nimbrel
