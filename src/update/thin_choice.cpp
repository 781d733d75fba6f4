/*
 * Checks the recorded digest and file identity of the installed Node.js build in turn and returns
 * the first mismatch as text, or an empty string when both agree. The digest is compared as
 * recorded, not computed here.
 */
#include "update/thin_choice.h"

#include "platform/setup_record_identity.h"
#include "platform/update_platform.h"

#include <fstream>
#include <sstream>

namespace nimbrel {

std::string thin_refusal(const std::filesystem::path& install_folder,
                         std::string_view node_sha256) {
    const auto& platform = update_platform();
    std::ifstream record(install_folder / platform.node_record, std::ios::binary);
    std::string line;
    if (!record || !std::getline(record, line)) {
        return "no record of the installed Node.js build";
    }
    std::istringstream fields(line);
    std::string digest;
    std::string identity;
    // A field missing from the line leaves its string empty, so a record with a digest alone
    // passes the first comparison but is refused at the identity.
    fields >> digest >> identity;
    if (digest != node_sha256) {
        return "the installed Node.js build is another one (sha256 " + digest + ")";
    }
    const auto now = setup_record_identity(install_folder / platform.node_program);
    if (!now) {
        return "the installed Node.js build is missing";
    }
    if (identity.empty() || *now != identity) {
        return "the installed Node.js file was replaced or changed since it was installed";
    }
    return "";
}

} // namespace nimbrel
