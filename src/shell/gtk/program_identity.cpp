#include "shell/gtk/program_identity.h"

#include "base/config.h"

#include <gtk/gtk.h>
#include <string>

namespace nimbrel::gtk {

void name_program() {
    // GLib warns when the application name is set twice: once for the process.
    static const bool named = [] {
        g_set_prgname(std::string(config::kAppIdentifier).c_str());
        g_set_application_name(std::string(config::kProductName).c_str());
        return true;
    }();
    (void)named;
}

void use_program_icon(const std::filesystem::path& program_folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    const std::string folder = (program_folder / kIconsFolder).string();
    // Every shell of the process asks again; the search path takes each folder once.
    gchar** search_path = gtk_icon_theme_get_search_path(theme);
    const bool known =
        search_path != nullptr &&
        g_strv_contains(const_cast<const gchar* const*>(search_path), folder.c_str());
    g_strfreev(search_path);
    if (!known) {
        gtk_icon_theme_add_search_path(theme, folder.c_str());
    }
    gtk_window_set_default_icon_name(std::string(config::kAppIdentifier).c_str());
}

} // namespace nimbrel::gtk
