// Whether this installation can take a thin release: the setup program that installed it
// recorded the Node.js build it laid out (its digest and the file's identity), and that very
// file is still there, untouched, and is the build the thin release needs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbrel {

// Why a thin release is taken or not, for the diagnostic log: "" when the install folder holds
// the needed build unchanged, else the reason it does not.
std::string thin_refusal(const std::filesystem::path& install_folder, std::string_view node_sha256);

} // namespace nimbrel
