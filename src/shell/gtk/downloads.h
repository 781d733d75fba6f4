// Downloads. The engine goes on with one only when the window whose page started it takes it
// (page_policy.h); every other download is cancelled before it touches the disk. A taken
// download is written into a private staging folder inside the user's Download folder and moved
// in when it has finished, under a name that nothing there had (shell/download_names.h), so no
// download ever replaces or removes a file of the user's.
//
// Lives on the event-loop thread for the shell's life; downloads still running when it goes
// carry what they need with them.
#pragma once

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/web_window.h"

#include <functional>
#include <webkit/webkit.h>

namespace nimbrel::gtk {

class Downloads {
public:
    // The window whose view is `view`, or nullptr.
    using FindWindow = std::function<WebWindow*(WebKitWebView* view)>;

    // Watches every download of `session` until destroyed.
    Downloads(WebKitNetworkSession* session, FindWindow find);
    ~Downloads();
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

private:
    static void started(WebKitNetworkSession* session, WebKitDownload* download, gpointer self);

    GObjectPtr<WebKitNetworkSession> m_session;
    FindWindow m_find;
    gulong m_handler = 0;
};

} // namespace nimbrel::gtk
