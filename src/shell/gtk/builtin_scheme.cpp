// The built-in pages' URI scheme: pages served from the program's compiled-in resources.
#include "shell/builtin_pages.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_shell.h"

#include <libsoup/soup.h>

namespace nimbrel::gtk {
namespace {

// Answers one request with a complete body. The length given to the response is the body's own
// size, and the stream holds its own reference to the bytes, so the caller may drop its reference
// afterwards.
void finish(WebKitURISchemeRequest* request, std::string_view content_type, GBytes* body) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // A string_view need not end in a zero byte, so it is copied into a string first.
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Keeps the engine from later showing a stored copy that another build of the program served.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

} // namespace

void GtkShell::serve_builtin(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A missing path is looked up as the empty one, since a string_view cannot be made from null.
    const auto page = nimbrel::serve_builtin(path ? path : "");
    if (!page) {
        OwnedError error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The compiled-in bytes live as long as the program.
    OwnedBytes data(g_bytes_new_static(page->body.data(), page->body.size()));
    finish(request, page->content_type, data.get());
}

} // namespace nimbrel::gtk
