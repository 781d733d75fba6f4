// FIXME: stands in for update/marker.cpp until it lands; same behaviour, same declarations.
#include "runner/data_folder.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace nimbrel {

void write_just_updated_marker(std::string_view version) {
    std::ofstream out(data_folder() / "vua-cap-nhat.txt", std::ios::binary | std::ios::trunc);
    out << version;
}

void delete_just_updated_marker() {
    std::error_code ignored;
    std::filesystem::remove(data_folder() / "vua-cap-nhat.txt", ignored);
}

} // namespace nimbrel
