/*
 * Builds the data folder's path under the roaming configuration home and tries to create it;
 * without a home, the current directory serves.
 */
#include "runner/data_folder.h"

#include "platform/folders.h"
#include "shell/config.h"

#include <system_error>

namespace nimbrel {

std::filesystem::path data_folder() {
    auto home = roaming_config_home();
    if (!home) {
        return ".";
    }
    auto folder = *home / std::string(config::kAppIdentifier);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

} // namespace nimbrel
