// An image a page made (image.new, from_bytes, from_path): straight RGBA pixels, row by row,
// four bytes each. The backend decodes files into it and draws menus and tray icons from it.
#pragma once

#include "shell/resources.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

class Image final : public Resource {
public:
    // `rgba` holds width * height * 4 bytes.
    Image(int width, int height, std::vector<std::uint8_t> rgba)
        : m_width(width), m_height(height), m_rgba(std::move(rgba)) {}

    std::string_view kind() const override { return "an image"; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::vector<std::uint8_t>& rgba() const { return m_rgba; }

private:
    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_rgba;
};

// The platform's image library: an encoded image (PNG, JPEG, ICO and what else it reads; never
// empty) to pixels, or why not (undecodable_image).
using ImageDecoder =
    std::function<std::expected<Image, std::string>(std::span<const std::uint8_t> encoded)>;

// Why bytes are not an image, in the same words on every platform, with the library's reason
// when it gives one.
inline std::string undecodable_image(std::string_view reason) {
    std::string text = "the bytes are not an image this shell reads";
    if (!reason.empty()) {
        text += ": ";
        text += reason;
    }
    return text;
}

} // namespace nimbrel
