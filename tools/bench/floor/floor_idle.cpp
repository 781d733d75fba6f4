// Idle floor: the bare window with its page and no handler at all; it stays until SIGTERM,
// SIGINT or the window is closed. Usage: floor_idle URL
#include "floor/bare_window.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_idle URL\n");
        return 2;
    }
    return nimbrel::bench::run_bare_window(argv[1], [](nimbrel::bench::BareWindow&) {});
}
