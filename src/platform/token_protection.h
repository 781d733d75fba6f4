// The token at rest: protected with the operating system's per-user secret. Each platform marks
// its protected form with a prefix of its own; a value without that prefix is plain text.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace nimbrel {

// Starts fetching the per-user secret in the background (on Linux the Secret Service's key: a
// locked keyring may show the desktop's unlock prompt then, once). protect_token and
// unprotect_token never wait for the fetch, and start it themselves when nobody did. Call it
// early, before the first token is read.
void prepare_token_protection();

// Waits, at most `limit`, until that fetch has its answer (the secret, or none for now). True
// when it has. For threads that may wait on the keyring, never the window's.
bool wait_for_token_protection(std::chrono::milliseconds limit);

// The stored form of a token ("" stays ""), or the text of the failure: the system's
// description, or that the per-user secret is not at hand yet (a locked keyring).
[[nodiscard]] std::expected<std::string, std::string> protect_token(std::string_view plain);

// The plain token: a value not in the protected form is the token itself; a protected value
// that cannot be unprotected (another user's, a lost key, a key not fetched yet) reads as "".
std::string unprotect_token(std::string_view stored);

} // namespace nimbrel
