// Whose call a posted message is, for engines that name the sending document by its address
// (WebView2 names each frame's document's source) rather than by its origin: the address
// alone cannot tell a sandboxed frame, whose origin is opaque, from an ordinary one.
#pragma once

#include "shell/origin.h"

#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The origin of a document at `uri`: http and https addresses have the origin of their scheme,
// host and port (user information dropped), a blob: address the origin it was made in; any
// other address (about:, data:, file:, javascript:) has an opaque origin: nullopt.
std::optional<Origin> origin_of_uri(std::string_view uri);

// The origin a call speaks for, as the permission table reads it (Caller::origin): the origin
// of the sending document's address `source_uri`, which the engine gives, when the document's
// own origin as the page interface read it on the document's creation (`document_origin`, the
// `origin` the engine serialises, "null" when opaque) is that same origin; otherwise "null",
// which the table refuses. The document's word can only narrow what the engine says.
std::string caller_origin(std::string_view source_uri, std::string_view document_origin);

} // namespace nimbrel
