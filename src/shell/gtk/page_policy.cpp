#include "shell/gtk/page_policy.h"

#include "shell/download_policy.h"
#include "shell/gtk/gobject_ptr.h"

#include <algorithm>
#include <libsoup/soup.h>
#include <string_view>
#include <utility>

namespace nimbrel::gtk {
namespace {

constexpr std::string_view kBlobPrefix = "blob:";
// Downloads handed to the engine and not started yet that a window remembers at most.
constexpr std::size_t kExpectedDownloadsMax = 16;

const char* header(WebKitURIRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    return headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
}

// The origin that the engine names as the initiator of `request`: its referrer's, or for a
// blob that of the page that made it. nullopt when the request names none.
std::optional<Origin> initiator_origin(WebKitURIRequest* request) {
    if (const char* referrer = header(request, "Referer")) {
        return uri_origin(referrer);
    }
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri != nullptr && std::string_view(uri).starts_with(kBlobPrefix)) {
        return uri_origin(uri);
    }
    return std::nullopt;
}

// A response that the engine would save rather than show: one that says it is an attachment,
// or one of a type the view cannot show.
bool is_download(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) {
        return true;
    }
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(
        webkit_response_policy_decision_get_response(decision));
    OwnedText disposition;
    return headers != nullptr &&
           soup_message_headers_get_content_disposition(headers, disposition.out(), nullptr) &&
           g_ascii_strcasecmp(disposition.get(), "attachment") == 0;
}

} // namespace

std::optional<Origin> uri_origin(const char* uri) {
    if (uri == nullptr) {
        return std::nullopt;
    }
    // A blob URL names the origin that made it right after its own scheme.
    std::string_view text(uri);
    if (text.starts_with(kBlobPrefix)) {
        text.remove_prefix(kBlobPrefix.size());
    }
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(std::string(text).c_str());
    OwnedText serialised(webkit_security_origin_to_string(origin));
    webkit_security_origin_unref(origin);
    return serialised ? parse_origin(serialised.get()) : std::nullopt;
}

PagePolicy::PagePolicy(std::string label, PageOrigins origins)
    : m_label(std::move(label)), m_origins(std::move(origins)) {
}

bool PagePolicy::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // Pages never get a second window or the system browser: window.open and
        // target="_blank" create nothing.
        webkit_policy_decision_ignore(decision);
        return true;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        note_navigation(webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        return false;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return decide_response(decision);
    }
    return false;
}

void PagePolicy::note_navigation(WebKitNavigationAction* action) {
    // Where the page does not take a drop itself, the engine loads what was dropped in the main
    // frame, asking right after the drop: no redirect, no user gesture and no referrer, which
    // a navigation that a page starts has. Only the navigation that comes first counts.
    if (!std::exchange(m_drop_delivered, false)) {
        return;
    }
    m_drop_navigation =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
        !webkit_navigation_action_is_redirect(action) &&
        !webkit_navigation_action_is_user_gesture(action) &&
        header(webkit_navigation_action_get_request(action), "Referer") == nullptr;
}

bool PagePolicy::decide_response(WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        // A frame inside a page never saves a file, whatever its origin.
        if (is_download(response)) {
            webkit_policy_decision_ignore(decision);
            return true;
        }
        return false;
    }

    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* uri = webkit_uri_request_get_uri(request);
    const bool answers_drop = std::exchange(m_drop_navigation, false);
    const auto origin = uri_origin(uri);
    const bool pages_origin =
        origin && (origin == m_origins.service || origin == m_origins.builtin);
    // Decided on the response, where the engine names the main frame; refusing it leaves the
    // page in place.
    if (g_strcmp0(g_uri_peek_scheme(uri), "file") == 0 || (answers_drop && !pages_origin)) {
        webkit_policy_decision_ignore(decision);
        return true;
    }

    if (!is_download(response)) {
        return false;
    }
    // A page that a frame of another origin leads away names that frame as the referrer.
    if (!takes_from_page(initiator_origin(request))) {
        webkit_policy_decision_ignore(decision);
        return true;
    }
    if (m_expected_downloads.size() == kExpectedDownloadsMax) {
        m_expected_downloads.erase(m_expected_downloads.begin());
    }
    m_expected_downloads.emplace_back(uri);
    webkit_policy_decision_download(decision);
    return true;
}

void PagePolicy::page_committed(std::string uri) {
    m_page_uri = std::move(uri);
    m_expected_downloads.clear();
    m_drop_delivered = false;
    m_drop_navigation = false;
}

void PagePolicy::drop_delivered() {
    m_drop_delivered = true;
    m_drop_navigation = false;
}

bool PagePolicy::takes(WebKitDownload* download) {
    if (!takes_from_page(std::nullopt)) {
        return false;
    }
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri == nullptr) {
        return false;
    }
    // A main-frame response that decide_response() handed over.
    if (const auto expected = std::ranges::find(m_expected_downloads, uri);
        expected != m_expected_downloads.end()) {
        m_expected_downloads.erase(expected);
        return true;
    }
    // Any other download (a link with a download attribute, a blob) started in some frame of
    // the page, which the engine does not name; the page it names as the initiator answers for
    // it. A frame of the service origin can script the top page anyway.
    const auto initiator = initiator_origin(request);
    return initiator && takes_from_page(initiator);
}

bool PagePolicy::takes_from_page(std::optional<Origin> initiator) const {
    return takes_download({.window = m_label,
                           .page = uri_origin(m_page_uri.c_str()),
                           .start = DownloadStart::Page,
                           .initiator = std::move(initiator)},
                          m_origins.service);
}

} // namespace nimbrel::gtk
