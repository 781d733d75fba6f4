// Images from encoded bytes with the Windows Imaging Component: every format its codecs read
// (PNG, JPEG, ICO, BMP, GIF, TIFF on every Windows). Call on a thread that has entered COM.
#pragma once

#include "shell/image.h"

namespace nimbrel::webview2 {

[[nodiscard]] std::expected<Image, std::string> decode_image(std::span<const std::uint8_t> encoded);

} // namespace nimbrel::webview2
