#include "platform/data_folder.h"

#include "base/config.h"
#include "platform/folders.h"

#include <system_error>

namespace nimbrel {

std::filesystem::path data_folder() {
    auto home = roaming_config_home();
    if (!home) {
        return ".";
    }
    auto folder = *home / std::string(config::kAppIdentifier);
    // The runner's log and the configuration live here: the user's alone, like the key folder.
    std::error_code ignored;
    if (std::filesystem::create_directories(folder, ignored)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ignored);
    }
    return folder;
}

} // namespace nimbrel
