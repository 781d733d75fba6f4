// The user's Download folder as GTK names it; the names a download gets there are
// shell/download_names.h's.
#pragma once

#include <filesystem>

namespace nimbrel::gtk {

// The user's Download folder; the home folder when none is set, as the engine itself would save.
std::filesystem::path user_download_folder();

} // namespace nimbrel::gtk
