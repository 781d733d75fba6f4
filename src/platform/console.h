// Text for the person who started the program from a terminal.
#pragma once

#include <string_view>

namespace nimbrel {

// Writes `text` to standard output. Windows: a windowed program has none of its own; the text
// goes to standard output when it is redirected (a pipe or a file), else to the console of the
// process that started it (a command prompt), else nowhere.
void write_to_console(std::string_view text);

} // namespace nimbrel
