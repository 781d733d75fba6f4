// What a window's pages may have the engine do besides showing pages. No page gets a second
// window; no window shows a local file, or what a drop led it to, in place of its page; and only
// the main window's own page on the service origin gets downloads. Frames embedded in a page
// (of any origin), other pages and other windows never do: the engine's decisions name the main
// frame, and the download requests name who started them.
//
// One per window; lives on the event-loop thread.
#pragma once

#include "shell/origin.h"

#include <optional>
#include <string>
#include <vector>
#include <webkit/webkit.h>

namespace nimbrel::gtk {

struct PageOrigins {
    std::optional<Origin> service;
    std::optional<Origin> builtin;
};

// The origin of `uri` as the engine sees it (a blob URL has the origin it was made in); nullopt
// for URIs without one, such as file:, data: and about:.
std::optional<Origin> uri_origin(const char* uri);

class PagePolicy {
public:
    PagePolicy(std::string label, PageOrigins origins);

    // The web view's "decide-policy": true when decided here, false to leave it to the engine.
    bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    // The main frame committed the page at `uri`.
    void page_committed(std::string uri);
    // A drop reached the window: the engine may follow it by loading what was dropped.
    void drop_delivered();
    // Whether the engine may go on with `download`, which the window's view started.
    bool takes(WebKitDownload* download);

private:
    bool decide_response(WebKitPolicyDecision* decision);
    void note_navigation(WebKitNavigationAction* action);
    // Whether the window's current page may download what `initiator` (nullopt: nothing)
    // started (shell/download_policy.h).
    bool takes_from_page(std::optional<Origin> initiator) const;

    std::string m_label;
    PageOrigins m_origins;
    std::string m_page_uri;
    // Main-frame responses handed to the engine as downloads that have not started yet.
    std::vector<std::string> m_expected_downloads;
    // A drop reached the window and no navigation has been asked for since.
    bool m_drop_delivered = false;
    // The main frame's next response answers a navigation that a drop started.
    bool m_drop_navigation = false;
};

} // namespace nimbrel::gtk
