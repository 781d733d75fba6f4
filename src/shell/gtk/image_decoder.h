// Images from encoded bytes with GdkPixbuf: every format its loaders read (PNG, JPEG, ICO, GIF,
// BMP, TIFF and more on a usual system).
#pragma once

#include "shell/image.h"

namespace nimbrel::gtk {

[[nodiscard]] std::expected<Image, std::string> decode_image(std::span<const std::uint8_t> encoded);

} // namespace nimbrel::gtk
