// The update client's settings, read when a client is made for one check or download.
#pragma once

#include "base/config.h"
#include "base/version.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

struct UpdateSettings {
    // Endpoint templates, tried in order.
    std::vector<std::string> endpoints;
    // base64 of the minisign public-key file that releases are signed with.
    std::string pubkey;
    config::InstallMode install_mode = config::InstallMode::Quiet;
    // The recorded installer kind of this copy; nothing when not recorded.
    std::optional<std::string> installer_kind;
    Version current_version;
    // An extra certificate-authority file to trust besides the system's. Only tests set it:
    // the checks of certificates and host names stay on either way.
    std::optional<std::filesystem::path> ca_file;
};

// The settings this program is built with.
UpdateSettings default_update_settings();

// Our User-Agent: names the update client and its version.
std::string update_user_agent();

} // namespace nimbrel
