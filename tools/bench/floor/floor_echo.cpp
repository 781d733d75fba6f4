// Round-trip floor: the handler "echo" answers every message with its own value, the page
// times 10,000 sequential round trips and posts its figures to the handler "report", which
// prints them on stdout and ends the program. Usage: floor_echo URL
#include "floor/bare_window.h"

#include <cstdio>

using nimbrel::bench::BareWindow;

namespace {

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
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
        webkit_user_content_manager_register_script_message_handler(w.ucm, "report", nullptr);
        g_signal_connect(w.ucm, "script-message-received::report", G_CALLBACK(on_report), &window);
    });
}
