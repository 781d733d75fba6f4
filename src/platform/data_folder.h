// The data folder: the roaming per-user folder joined with the application identifier.
#pragma once

#include <filesystem>

namespace nimbrel {

// Looked up anew on every call and created (with its parents) every time; "." when it cannot
// be resolved. A failure to create it is ignored: the file operation that follows fails instead.
std::filesystem::path data_folder();

} // namespace nimbrel
