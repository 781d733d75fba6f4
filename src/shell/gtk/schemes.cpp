// The shell's two URI schemes: built-in pages from memory, and the command bridge.
#include "shell/builtin_pages.h"
#include "shell/gtk/gtk_shell.h"

#include <libsoup/soup.h>
#include <memory>

namespace nimbrel::gtk {
namespace {

// The pages' place in the resource bundle. The closing slash matters: page names are appended to
// this prefix directly.
constexpr char kPagePrefix[] = "/nimbrel/giao-dien/";
// A page's command request is small; anything larger is refused unread.
constexpr gsize kMaxRequestBody = 16 * 1024 * 1024;

// Builds and sends a whole response. The stream takes its own reference to `body`, so the caller
// still owns and releases its GBytes, and the request keeps what it needs of the response after
// the two unrefs at the end. An empty `allow_origin` leaves the CORS header out: built-in pages
// are answered that way, and so is a bridge caller that sent no Origin.
void finish(WebKitURISchemeRequest* request, int status, const char* reason,
            const std::string& content_type, GBytes* body, const std::string& allow_origin) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (!allow_origin.empty()) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Collects the request body; nullopt means a read error or a body over the limit, while a request
// without a body gives an empty string. The stream is owned here, so every way out after the null
// test has to release it.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) {
        return std::string();
    }
    std::string body;
    char chunk[64 * 1024];
    for (;;) {
        gsize read = 0;
        if (!g_input_stream_read_all(stream, chunk, sizeof chunk, &read, nullptr, nullptr)) {
            g_object_unref(stream);
            return std::nullopt;
        }
        // A read shorter than the chunk marks the end of the stream. The limit is tested after
        // appending: a body of exactly 16 MiB fills 256 chunks, is not yet over, and ends with a
        // 257th read of 0 bytes, so it is accepted; one byte more makes that read return 1 and the
        // body is refused.
        body.append(chunk, read);
        if (read < sizeof chunk || body.size() > kMaxRequestBody) {
            break;
        }
    }
    g_object_unref(stream);
    if (body.size() > kMaxRequestBody) {
        return std::nullopt;
    }
    return body;
}

// The one answer a bridge request gets. Settling may be asked for from any thread; it happens
// on the event-loop thread.
struct Reply {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::string allow_origin;
    bool settled = false;

    Reply() = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    // A call that every holder dropped unanswered still gets an answer, so the page's promise
    // does not wait for ever.
    ~Reply() {
        if (!settled && g_main_context_is_owner(g_main_context_default())) {
            settle(500, "the command gave no answer");
        }
    }

    void settle(int status, const nlohmann::json& value) {
        // The first answer wins. A WebKit request may be finished once, so a second resolve or
        // reject, or the destructor after an answer, must stop here.
        if (std::exchange(settled, true)) {
            return;
        }
        // Text that is not valid UTF-8 gets replacement characters; with the default handler
        // dump() would throw and the page would get no answer from this call.
        const std::string text =
            value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        finish(request.get(), status, status == 200 ? "OK" : "Refused", "application/json", bytes,
               allow_origin);
        g_bytes_unref(bytes);
    }
};

} // namespace

void GtkShell::serve_builtin(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Asks the bundle's index whether a page exists, without loading it; resolve_builtin_path uses
    // this to settle on a name.
    const auto exists = [shell](std::string_view name) {
        return g_resource_get_info(shell->m_pages, (kPagePrefix + std::string(name)).c_str(),
                                   G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr) != 0;
    };
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto name = resolve_builtin_path(path ? path : "", exists);
    GBytes* data = name ? g_resource_lookup_data(shell->m_pages, (kPagePrefix + *name).c_str(),
                                                 G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)
                        : nullptr;
    // Reached both when the path resolves to no name and when the lookup finds nothing, so `*name`
    // below is read only when it is set.
    if (data == nullptr) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    finish(request, 200, "OK", std::string(builtin_content_type(*name)), data, {});
    g_bytes_unref(data);
}

void GtkShell::serve_bridge(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);

    // Who is calling is taken from the engine alone: the web view that made the request, and
    // the Origin header the engine wrote for the calling frame (scripts cannot set it).
    WebWindow* window = shell->find(webkit_uri_scheme_request_get_web_view(request));
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const std::string caller_origin = origin ? origin : "";
    const std::string caller_window = window ? window->label() : "";

    // The reply keeps its own reference to the request, because the command may answer long after
    // this handler has returned. Its origin is filled in before the checks below, so that even the
    // 400 for a malformed request carries the header that lets the calling script read it.
    auto reply = std::make_shared<Reply>();
    reply->request = GObjectPtr<WebKitURISchemeRequest>::retain(request);
    reply->allow_origin = caller_origin;

    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const auto body = read_body(request);
    if (method == nullptr || std::string_view(method) != "POST" || !body) {
        reply->settle(400, "invalid command request: expected a POST with a JSON body");
        return;
    }

    CommandCall call;
    // Both callbacks share the one Reply and hand the settling to the event loop, which lets a
    // command answer from another thread. When the last copy of them is dropped, the Reply goes
    // too and its destructor runs.
    call.resolve = [shell, reply](nlohmann::json value) {
        shell->on_loop([reply, value = std::move(value)] { reply->settle(200, value); });
    };
    call.reject = [shell, reply](std::string error) {
        shell->on_loop([reply, error = std::move(error)] { reply->settle(400, error); });
    };
    shell->m_bridge.handle({.window = caller_window, .origin = caller_origin}, *body,
                           std::move(call));
}

} // namespace nimbrel::gtk
