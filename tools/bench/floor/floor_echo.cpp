// Round-trip floors: the handler "echo" answers every message with its own value; the scheme
// "floor-echo:" answers every request with its own body (the floor of a bridge that travels by
// fetch()); and user messages from the web-process extension beside this program
// (floor-extension/) are answered with their own text (the floor of a bridge whose
// web-process half reports the calling frame). The page times 10,000 sequential round trips over
// one of them and posts its figures to the handler "report", which prints them on stdout and ends
// the program. Usage: floor_echo URL
#include "floor/bare_window.h"

#include <cstdio>
#include <string>
#include <unistd.h>

using nimbrel::bench::BareWindow;

namespace {

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

void on_fetch_echo(WebKitURISchemeRequest* request, gpointer) {
    GBytes* body = nullptr;
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
        GByteArray* bytes = g_byte_array_new();
        guint8 buffer[4096];
        gssize n = 0;
        while ((n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
            g_byte_array_append(bytes, buffer, static_cast<guint>(n));
        }
        g_object_unref(in);
        body = g_byte_array_free_to_bytes(bytes);
    } else {
        body = g_bytes_new(nullptr, 0);
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
    GVariant* params = webkit_user_message_get_parameters(message);
    webkit_user_message_send_reply(
        message, webkit_user_message_new(webkit_user_message_get_name(message),
                                         params ? g_variant_ref(params) : nullptr));
    return TRUE;
}

std::string extension_folder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/') + 1) + "floor-extension";
}

void on_report(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    char* json = jsc_value_to_json(value, 0);
    std::printf("%s\n", json ? json : "null");
    std::fflush(stdout);
    g_free(json);
    nimbrel::bench::quit_loop(*static_cast<BareWindow*>(data));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_echo URL\n");
        return 2;
    }
    static BareWindow window{};
    return nimbrel::bench::run_bare_window(argv[1], [](BareWindow& w) {
        window = w;
        webkit_user_content_manager_register_script_message_handler_with_reply(w.ucm, "echo",
                                                                               nullptr);
        g_signal_connect(w.ucm, "script-message-with-reply-received::echo", G_CALLBACK(on_echo),
                         nullptr);
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_set_web_process_extensions_directory(context,
                                                                extension_folder().c_str());
        g_signal_connect(w.view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
        webkit_web_context_register_uri_scheme(context, "floor-echo", on_fetch_echo, nullptr,
                                               nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "floor-echo");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor-echo");
        webkit_user_content_manager_register_script_message_handler(w.ucm, "report", nullptr);
        g_signal_connect(w.ucm, "script-message-received::report", G_CALLBACK(on_report), &window);
    });
}
