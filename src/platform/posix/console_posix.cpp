#include "platform/console.h"

#include <cstdio>

namespace nimbrel {

void write_to_console(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace nimbrel
