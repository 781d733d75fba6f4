// What the desktop knows the program's windows by: the application identifier as the program's
// name (X11's WM_CLASS, Wayland's app id, the name of the desktop entry the setup program
// writes) and the icon of that name from the icon folder beside the executable.
#pragma once

#include <filesystem>

namespace nimbrel::gtk {

// The folder beside the executable that holds the program's icon theme ("icons/hicolor/...").
inline constexpr char kIconsFolder[] = "icons";

// Before GTK opens the display: GDK names the windows after what it finds then.
void name_program();

// Adds `<program_folder>/icons` to the display's icon theme and makes the icon named by the
// identifier the default icon of every window. A folder without the icon leaves the windows
// without one. On the event-loop thread, once the display is open.
void use_program_icon(const std::filesystem::path& program_folder);

} // namespace nimbrel::gtk
