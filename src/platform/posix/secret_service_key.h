// The token key in the Secret Service (libsecret): one item of the schema "nimbrel.TokenKey"
// whose attribute "application" is the application identifier and whose secret is the key's
// base64 text.
//
// Every function here blocks, some for as long as the desktop's unlock prompt stays open: they
// are called on the key keeper's own thread only (token_key_keeper.h), never on a caller's.
#pragma once

#include "platform/posix/token_key.h"

#include <chrono>
#include <expected>

namespace nimbrel::posix {

// The longest secret_service_answers() takes on a bus that answers at all.
inline constexpr std::chrono::milliseconds kSecretServiceQueryLimit{7000};

// Whether a Secret Service is on the session bus, or can be started there, within
// kSecretServiceQueryLimit. Without it the key file serves.
bool secret_service_answers();

// Why the Secret Service gave no key.
enum class KeyringMiss {
    NoItem,   // it holds no key for this application
    Withheld, // the item is locked (its unlock prompt dismissed or never shown), or it failed
    NotAKey,  // the item holds something that is not a key
};

using KeyringAnswer = std::expected<Key, KeyringMiss>;

// Unlock::Yes lets the Secret Service ask the user to unlock a locked item (the desktop's
// prompt; the call waits for it). Unlock::No never prompts: a locked item is Withheld.
enum class Unlock { No, Yes };

// Looks the key item up.
KeyringAnswer look_up_key(Unlock unlock);

// Looks the key item up; when there is none, stores a new key in the default collection (which
// may prompt to unlock it) and reads it back: whatever the service then holds is the key.
KeyringAnswer look_up_or_create_key();

} // namespace nimbrel::posix
