// What `nimbrel --version` prints, and the start line of the diagnostic log: the build's
// deployment values and the installer kind recorded in this copy.
#pragma once

#include <string>

namespace nimbrel {

class Log;

// The program's one option of its own.
inline constexpr char kVersionOption[] = "--version";

// Five lines: the version, the installer kind ("unknown" when not recorded), the service
// origin, the identifier and the update key id (16 hexadecimal digits; never the key).
std::string version_report();

// The start of a run in the log: the same values on one line.
void log_start(const Log& log);

} // namespace nimbrel
