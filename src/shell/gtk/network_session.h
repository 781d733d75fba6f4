// The engine's network session that every web view of the program uses: its cookies, storage
// and caches go into the program's own folders (shell/web_storage.h). The engine's default
// session would choose by the program's name: folders named "webkitgtk" that every unnamed
// program shares, or the identifier's folders themselves, among the setup program's records.
#pragma once

#include <webkit/webkit.h>

namespace nimbrel::gtk {

// The folders' name under the identifier's folders.
inline constexpr char kEngineFolder[] = "webkit";

// One session for the process, made on the first call (on the event-loop thread) and kept to
// its end, as the engine keeps its default session: shells that follow one another in a process
// never open the same storage twice at once. Cookies are kept on disk in the data folder. When
// the folders cannot be had, the session keeps nothing on disk and the program says so on
// standard error.
WebKitNetworkSession* program_network_session();

} // namespace nimbrel::gtk
