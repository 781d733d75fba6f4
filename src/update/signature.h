// Minisign signature verification of a downloaded installer.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel {

// Verifies `data` against `signature` (base64 of a minisign signature file) with `pubkey`
// (base64 of a minisign public-key file): legacy "Ed" signatures over the file and prehashed
// "ED" ones over its BLAKE2b-512 digest, the key id, the global signature over the signature
// and the trusted comment, and the trusted comment's "version:" field against `version`.
[[nodiscard]] std::expected<void, std::string> verify_signature(std::span<const unsigned char> data,
                                                                std::string_view signature,
                                                                std::string_view pubkey,
                                                                std::string_view version);

// The key id of a minisign public-key file given as base64 (the update setting), as 16
// upper-case hexadecimal digits, most significant first (minisign drops leading zeros); nothing
// when the text is no such file. An id names a key without giving it away.
std::optional<std::string> public_key_id(std::string_view pubkey);

// The trusted comment's version binding alone: the first tab-separated field starting with
// "version:" must name `version` (compared as semantic versions without leading "v"s, else as
// identical texts). A comment without such a field binds nothing.
bool version_binding_holds(std::string_view trusted_comment, std::string_view version);

} // namespace nimbrel
