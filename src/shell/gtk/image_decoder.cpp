/*
 * Turns an encoded image held in memory into tightly packed RGBA bytes. The input goes through a
 * GdkPixbufLoader in one write, the result is brought to four channels of eight bits, and its rows
 * are copied into a vector that moves into the returned Image. Failures come back as text.
 */
#include "shell/gtk/image_decoder.h"

#include "shell/gtk/gobject_ptr.h"

#include <cstring>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace nimbrel::gtk {

std::expected<Image, std::string> decode_image(std::span<const std::uint8_t> encoded) {
    const auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    OwnedError error;
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), encoded.data(), encoded.size(), error.out());
    // Closed in every case: a loader must be closed before it goes.
    OwnedError close_error;
    // Closing says that no more bytes follow, so a truncated file may fail only here. After a
    // failed write its error is not asked for: the first one is reported.
    const bool closed =
        gdk_pixbuf_loader_close(loader.get(), written ? close_error.out() : nullptr);
    if (!written || !closed) {
        const GError* reason = written ? close_error.get() : error.get();
        return std::unexpected(undecodable_image(reason != nullptr ? reason->message : ""));
    }
    // Borrowed from the loader, so it is not adopted.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf == nullptr) {
        return std::unexpected(undecodable_image(""));
    }
    // Eight bits a channel with alpha, whatever the file had.
    const auto rgba = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 ||
        gdk_pixbuf_get_n_channels(rgba.get()) != 4) {
        return std::unexpected(std::string("the image's pixels cannot be read as RGBA"));
    }
    const int width = gdk_pixbuf_get_width(rgba.get());
    const int height = gdk_pixbuf_get_height(rgba.get());
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
    // Source rows may be padded to the stride, so each is copied alone: at width 3, row is 12 and
    // line y lands at byte 12 * y.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    std::vector<std::uint8_t> out(row * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::memcpy(out.data() + row * static_cast<std::size_t>(y),
                    pixels + stride * static_cast<std::size_t>(y), row);
    }
    return Image(width, height, std::move(out));
}

} // namespace nimbrel::gtk
