// The token at rest: protected with the operating system's per-user secret. Each platform marks
// its protected form with a prefix of its own; a value without that prefix is plain text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace nimbrel {

// The stored form of a token ("" stays ""), or the system's description of the failure.
std::expected<std::string, std::string> protect_token(std::string_view plain);

// The plain token: a value not in the protected form is the token itself; a protected value
// that cannot be unprotected (another user's, a lost key) reads as "".
std::string unprotect_token(std::string_view stored);

} // namespace nimbrel
