// The secret the transport script carries in every call (posted_call.h): 32 bytes from the
// system's random number generator, as hexadecimal text.
#pragma once

#include <expected>
#include <string>

namespace nimbrel::webview2 {

[[nodiscard]] std::expected<std::string, std::string> transport_secret();

} // namespace nimbrel::webview2
