// Machine identity: the name lookup, the GUID lookup and the component collection. Every call
// reads its sources anew; nothing is cached. None of them fails.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// COMPUTERNAME, then HOSTNAME (each when set and valid UTF-8, returned unchanged), then the
// platform's own machine name, then "may-khong-ten".
std::string machine_name();

// The platform's machine GUID; the machine name when it cannot be read.
std::string machine_guid();

// Up to four string fields, keys in ascending byte order: bo_mach, guid (only when the GUID is
// not the machine name), mac, o_dia; each present only when the value filter keeps it.
nlohmann::json machine_components();

// The value filter: the text trimmed of white space; nullopt when that is "", "0", or "none" or
// "default string" in any mix of ASCII letter case.
std::optional<std::string> usable_component_value(std::string_view raw);

} // namespace nimbrel
