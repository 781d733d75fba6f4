// The key id of a minisign public-key file as the program and its tools name it.
#pragma once

#include <string>

namespace nimbrel::test {

// The id in the file's comment line, padded to all sixteen hex digits: minisign leaves out
// the id's leading zeros there (one key in sixteen), the program never does. "" when the
// comment names no id.
std::string minisign_key_id(const std::string& public_key_file);

} // namespace nimbrel::test
