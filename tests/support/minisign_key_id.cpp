/*
 * Finds the hex key id in the first line of a minisign public-key file.
 */
#include "support/minisign_key_id.h"

#include <fstream>
#include <regex>

namespace nimbrel::test {

std::string minisign_key_id(const std::string& public_key_file) {
    std::ifstream in(public_key_file);
    std::string comment;
    std::getline(in, comment);
    std::smatch found;
    if (!std::regex_search(comment, found, std::regex("public key ([0-9A-F]+)"))) {
        return "";
    }
    const std::string id = found[1].str();
    // Ids of sixteen digits or more get no padding, so the unsigned subtraction cannot wrap.
    return std::string(id.size() < 16 ? 16 - id.size() : 0, '0') + id;
}

} // namespace nimbrel::test
