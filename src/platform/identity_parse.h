// Reading the output of the identity tools (reg, powershell). Portable: the Windows backend
// runs the tools, these functions read what they print.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// Decodes the bytes as UTF-8, each invalid sequence replaced by U+FFFD, and splits them into
// lines at line feeds; a carriage return right before a line feed belongs to the break; text
// after the last line feed is a last line.
std::vector<std::string> output_lines(std::string_view bytes);

// The first line containing "MachineGuid", split at white space, last piece; nullopt when no
// line has it.
std::optional<std::string> machine_guid_from_reg(std::string_view reg_output);

// The first three lines by position (missing ones are ""), unfiltered.
std::array<std::string, 3> component_lines(std::string_view powershell_output);

} // namespace nimbrel
