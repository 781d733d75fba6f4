// The just-updated marker "vua-cap-nhat.txt" in the data folder: the version that the previous
// run was installing when it ended. Every failure is silent.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

inline constexpr std::string_view kMarkerFileName = "vua-cap-nhat.txt";

// Creates or replaces the marker with the version text (no line end). Written atomically.
void write_just_updated_marker(std::string_view version);

// Removes the marker; a missing file is fine.
void delete_just_updated_marker();

// Reads the marker (unreadable or not UTF-8: an empty text) and trims white space at both ends.
// A non-empty text removes the marker; an empty or blank one stays. Returns the trimmed text
// when it equals `running_version` byte for byte, else "".
std::string consume_just_updated_marker(std::string_view running_version);

} // namespace nimbrel
