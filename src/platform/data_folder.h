// The data folder: the roaming per-user folder joined with the application identifier.
#pragma once

#include <filesystem>

namespace nimbrel {

// Looked up anew on every call and created (with its parents) every time; "." when it cannot
// be resolved. A failure to create it is ignored: the file operation that follows fails instead.
std::filesystem::path data_folder();

// The same folder, looked up anew but not created: for reads, which find nothing in a folder
// that is not there and so need no folder made for them.
std::filesystem::path data_folder_path();

} // namespace nimbrel
