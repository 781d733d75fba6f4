/*
 * Turns RGBA pixels into a GDI bitmap, and such a bitmap into an icon. bitmap_of does the scaling,
 * the change of channel order and the optional premultiplying; icon_of calls it for straight alpha
 * and adds a mask of the same size. An empty owner is the result when a bitmap or the icon cannot
 * be created.
 */
#include "shell/webview2/gdi_image.h"

#include <algorithm>
#include <vector>

namespace nimbrel::webview2 {

OwnedBitmap bitmap_of(const Image& image, int side, Alpha alpha) {
    const int larger = std::max(image.width(), image.height());
    // For a 300 x 100 image and a side of 16 the width is 300 * 16 / 300 = 16 and the height 100 *
    // 16 / 300 = 5. The floor of 1 keeps a very thin image from rounding down to no pixels.
    const int width = larger <= side ? image.width() : std::max(1, image.width() * side / larger);
    const int height =
        larger <= side ? image.height() : std::max(1, image.height() * side / larger);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down, as the image's rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    OwnedBitmap bitmap(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || bits == nullptr) {
        return OwnedBitmap();
    }
    auto* out = static_cast<std::uint8_t*>(bits);
    const auto& rgba = image.rgba();
    for (int y = 0; y < height; ++y) {
        // Rounds down, so it stays below the image's height: with 100 rows drawn as 5, row 4 reads
        // row 80.
        const int from_y = y * image.height() / height;
        for (int x = 0; x < width; ++x) {
            const int from_x = x * image.width() / width;
            const std::uint8_t* p =
                rgba.data() + (static_cast<std::size_t>(from_y) * image.width() + from_x) * 4;
            std::uint8_t* q = out + (static_cast<std::size_t>(y) * width + x) * 4;
            const unsigned a = p[3];
            const auto scaled = [&](std::uint8_t c) {
                // A channel of 200 at alpha 128 becomes 200 * 128 / 255 = 100.
                return alpha == Alpha::Premultiplied ? static_cast<std::uint8_t>(c * a / 255) : c;
            };
            q[0] = scaled(p[2]);
            q[1] = scaled(p[1]);
            q[2] = scaled(p[0]);
            q[3] = p[3];
        }
    }
    ::GdiFlush();
    return bitmap;
}

OwnedIcon icon_of(const Image& image, int side) {
    OwnedBitmap colour = bitmap_of(image, side, Alpha::Straight);
    if (!colour) {
        return OwnedIcon();
    }
    // The mask takes its size from the bitmap actually made, which may be smaller than `side`. A
    // width of 20 needs (20 + 15) / 16 * 2 = 4 bytes a row.
    BITMAP shape{};
    ::GetObjectW(colour.get(), sizeof shape, &shape);
    // The colour bitmap's alpha says what shows; the mask (all shown) is for displays
    // without alpha. Monochrome rows are padded to 16 bits.
    const std::vector<std::uint8_t> shown(
        static_cast<std::size_t>((shape.bmWidth + 15) / 16 * 2) * shape.bmHeight, 0);
    OwnedBitmap mask(::CreateBitmap(shape.bmWidth, shape.bmHeight, 1, 1, shown.data()));
    if (!mask) {
        return OwnedIcon();
    }
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask.get();
    info.hbmColor = colour.get();
    // The icon copies both bitmaps.
    return OwnedIcon(::CreateIconIndirect(&info));
}

} // namespace nimbrel::webview2
