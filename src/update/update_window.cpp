/*
 * Builds the update window's options and the script texts sent to its page. Versions go into the
 * initialisation script as single-quoted literals, so both pass the filter first.
 */
#include "update/update_window.h"

#include "base/config.h"

namespace nimbrel {

std::string version_for_page(std::string_view version) {
    std::string out;
    for (char c : version) {
        // Explicit ranges keep the test independent of the locale and drop the bytes of multi-byte
        // characters: "1.2.0+a'b" becomes "1.2.0ab".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.') {
            out += c;
        }
    }
    return out;
}

WindowOptions update_window_options(std::string_view running_version,
                                    std::string_view new_version) {
    return WindowOptions{
        .label = std::string(kUpdateWindowLabel),
        .url = "/cap-nhat.html",
        .title = std::string(config::kProductName),
        .width = 460,
        .height = 250,
        .min_width = 0,
        .min_height = 0,
        .resizable = false,
        .minimizable = false,
        .maximizable = false,
        .centred = true,
        .init_script = "window.__CN = { hien: '" + version_for_page(running_version) + "', moi: '" +
                       version_for_page(new_version) + "' };",
    };
}

std::string progress_script(std::int64_t percentage, std::uint64_t received) {
    return "window.cnTienDo && window.cnTienDo(" + std::to_string(percentage) + ", " +
           std::to_string(received) + ")";
}

// The step goes between the quotes unfiltered, so it must hold no quote, backslash or line break.
std::string step_script(std::string_view step) {
    return "window.cnBuoc && window.cnBuoc('" + std::string(step) + "')";
}

std::string failure_script() {
    return "window.cnLoi && window.cnLoi()";
}

} // namespace nimbrel
