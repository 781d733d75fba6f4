// The update window and the script texts that drive its page.
#pragma once

#include "base/app.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel {

inline constexpr std::string_view kUpdateWindowLabel = "cap-nhat";

// Keeps only ASCII letters, digits, "-" and ".": no version text can leave the quotes of the
// initialisation script.
std::string version_for_page(std::string_view version);

// The window: "/cap-nhat.html", 460 × 250, fixed size, centred, with window.__CN set before
// the page's own script.
WindowOptions update_window_options(std::string_view running_version, std::string_view new_version);

// The page calls; each tests that the page defined the function first.
std::string progress_script(std::int64_t percentage, std::uint64_t received);
std::string step_script(std::string_view step); // step: a fixed key such as "cai"
std::string failure_script();

} // namespace nimbrel
