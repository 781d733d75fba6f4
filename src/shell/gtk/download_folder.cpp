/*
 * A thin wrapper over GLib's user folder lookup that copies the borrowed string into a path.
 */
#include "shell/gtk/download_folder.h"

#include <glib.h>

namespace nimbrel::gtk {

std::filesystem::path user_download_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder != nullptr ? folder : g_get_home_dir();
}

} // namespace nimbrel::gtk
