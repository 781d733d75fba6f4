#include "platform/diagnostic_log.h"

#include "base/config.h"
#include "platform/folders.h"
#include "platform/log_file.h"

#include <cstdlib>

namespace nimbrel {

std::optional<std::filesystem::path> diagnostic_log_path() {
    auto home = state_home();
    if (!home) {
        return std::nullopt;
    }
    return *home / std::string(config::kAppIdentifier) / "nimbrel.log";
}

Log diagnostic_log() {
    const char* variable = std::getenv(kLogVariable);
    if (!log_wanted(config::kLogByDefault,
                    variable ? std::optional<std::string_view>(variable) : std::nullopt)) {
        return {};
    }
    auto path = diagnostic_log_path();
    if (!path) {
        return {};
    }
    return Log(log_file(std::move(*path)));
}

} // namespace nimbrel
