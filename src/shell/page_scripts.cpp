/*
 * Joins the transport script, the interface script and the facilities' scripts, in the given
 * order, with newlines between them, skipping an empty transport or facility script.
 */
#include "shell/page_scripts.h"

#include "shell/embedded_scripts.h"

namespace nimbrel {

std::string page_scripts(std::string_view transport, const std::vector<Facility>& facilities) {
    std::string scripts(transport);
    if (!scripts.empty()) {
        scripts += "\n";
    }
    scripts += kInterfaceScript;
    for (const auto& facility : facilities) {
        if (!facility.page_script.empty()) {
            scripts += "\n" + facility.page_script;
        }
    }
    return scripts;
}

} // namespace nimbrel
