/*
 * Opens the process's one WebKit network session on the program's own data and cache folders, or
 * an ephemeral one when those cannot be had.
 */
#include "shell/gtk/network_session.h"

#include "shell/web_storage.h"

#include <cstdio>

namespace nimbrel::gtk {
namespace {

WebKitNetworkSession* make_session() {
    const auto folders = web_storage_folders(kEngineFolder);
    if (!folders) {
        std::fprintf(stderr,
                     "the web engine's folders are not available (%s): pages keep nothing "
                     "after the program ends\n",
                     folders.error().c_str());
        return webkit_network_session_new_ephemeral();
    }
    WebKitNetworkSession* session =
        webkit_network_session_new(folders->data.c_str(), folders->cache.c_str());
    // The engine keeps cookies in memory only unless told where to keep them.
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                                 (folders->data / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return session;
}

} // namespace

WebKitNetworkSession* program_network_session() {
    // The initializer runs once, so the first outcome stands: after an ephemeral start, later
    // calls do not try the folders again. The static keeps the reference, so callers must not
    // release it.
    static WebKitNetworkSession* const session = make_session();
    return session;
}

} // namespace nimbrel::gtk
