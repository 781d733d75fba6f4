/*
 * Fills the update client's settings from constants in config, plus two values looked up at each
 * call: the recorded installer kind and the running version.
 */
#include "update/update_settings.h"

#include "update/installer_kind_mark.h"

namespace nimbrel {

UpdateSettings default_update_settings() {
    // Origin and path are joined as they stand, with no separator added.
    return UpdateSettings{
        .endpoints = {std::string(config::kServiceOrigin) +
                      std::string(config::kUpdateEndpointPath)},
        .pubkey = std::string(config::kUpdatePubkey),
        .install_mode = config::kInstallMode,
        .installer_kind = recorded_installer_kind(),
        .current_version = running_version(),
        .ca_file = std::nullopt,
    };
}

std::string update_user_agent() {
    return "nimbrel-updater/" + std::string(config::kVersion);
}

} // namespace nimbrel
