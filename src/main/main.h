// The program's entry, after the system's entry point has its arguments as UTF-8 (the
// executable path first).
#pragma once

#include <string>
#include <vector>

namespace nimbrel {

int program_main(std::vector<std::string> args);

} // namespace nimbrel
