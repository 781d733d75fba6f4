#include "main/about.h"

#include "base/config.h"
#include "base/log.h"
#include "update/installer_kind_mark.h"
#include "update/signature.h"

namespace nimbrel {
namespace {

std::string installer_kind() {
    return recorded_installer_kind().value_or("unknown");
}

std::string update_key_id() {
    return public_key_id(config::kUpdatePubkey).value_or("none");
}

} // namespace

std::string version_report() {
    return "version: " + std::string(config::kVersion) + "\ninstaller kind: " + installer_kind() +
           "\nservice origin: " + std::string(config::kServiceOrigin) +
           "\nidentifier: " + std::string(config::kAppIdentifier) +
           "\nupdate key id: " + update_key_id() + "\n";
}

void log_start(const Log& log) {
    log.write("start", "Nimbrel ", config::kVersion, ", installer kind ", installer_kind(),
              ", origin ", config::kServiceOrigin, ", update key id ", update_key_id());
}

} // namespace nimbrel
