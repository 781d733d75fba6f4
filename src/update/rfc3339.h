// RFC 3339 timestamps (the internet profile of ISO 8601), as the update manifest's pub_date.
#pragma once

#include <string_view>

namespace nimbrel {

// True for a full date-time: YYYY-MM-DD, "T" (or "t"), hh:mm:ss with an optional fraction,
// then "Z" (or "z") or a numeric offset ±hh:mm. Every field is range-checked (days by month
// and leap year; second 60 allowed for a leap second).
bool is_rfc3339_timestamp(std::string_view text);

} // namespace nimbrel
