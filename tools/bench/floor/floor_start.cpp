// Cold-start floor: exits as soon as the page's first script posts any message to the handler
// "floor". Usage: floor_start URL
#include "floor/bare_window.h"

#include <cstdio>

using nimbrel::bench::BareWindow;

namespace {

void on_first_script(WebKitUserContentManager*, JSCValue*, gpointer data) {
    nimbrel::bench::quit_loop(*static_cast<BareWindow*>(data));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_start URL\n");
        return 2;
    }
    static BareWindow window{};
    return nimbrel::bench::run_bare_window(argv[1], [](BareWindow& w) {
        window = w;
        webkit_user_content_manager_register_script_message_handler(w.ucm, "floor", nullptr);
        g_signal_connect(w.ucm, "script-message-received::floor", G_CALLBACK(on_first_script),
                         &window);
    });
}
