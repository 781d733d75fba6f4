// The scripts every document of every window gets before its own scripts run: the page
// interface (scripts/interface.js), then each registered facility's page script.
#pragma once

#include "shell/shell.h"

#include <string>
#include <vector>

namespace nimbrel {

// `transport` comes first: the backend's script that gives the interface its send function
// (empty where the engine gives it otherwise, as WebKitGTK's web-process extension does).
std::string page_scripts(std::string_view transport, const std::vector<Facility>& facilities);

} // namespace nimbrel
