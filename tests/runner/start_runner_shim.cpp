// FIXME: stands in for the runner start of runner/launcher.cpp until it lands; the supervisor's
// tests inject their own start and never call this one.
#include "shell/app.h"

#include <expected>
#include <string>

namespace nimbrel {

std::expected<void, std::string> start_runner(App&) {
    return std::unexpected("not built yet");
}

} // namespace nimbrel
