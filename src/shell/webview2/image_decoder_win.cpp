/*
 * Decodes an image held in memory into 8-bit RGBA through a chain of WIC objects: factory, stream,
 * decoder, largest frame, format converter, and last a copy into a vector. `result` carries the
 * state along the chain, and a step is skipped once an earlier one has failed. Size limits are
 * checked before the pixel buffer is allocated. Failures to decode go through refused(), while an
 * unreachable factory or a failed conversion gets a text of its own.
 */
#include "shell/webview2/com_ptr.h"
#include "shell/webview2/image_decoder.h"
#include "shell/webview2/runtime.h"

#include <limits>
#include <wincodec.h>

namespace nimbrel::webview2 {
namespace {

// Two codes share one fixed text; any other failure is worded by hresult_text().
std::unexpected<std::string> refused(HRESULT result) {
    // The codecs' own word for bytes none of them knows, as other platforms' libraries say it.
    if (result == WINCODEC_ERR_COMPONENTNOTFOUND || result == WINCODEC_ERR_UNKNOWNIMAGEFORMAT) {
        return std::unexpected(undecodable_image("Unrecognized image file format"));
    }
    return std::unexpected(undecodable_image(hresult_text(result)));
}

// The frame with the most pixels: an icon file holds one image for each size.
std::expected<ComPtr<IWICBitmapFrameDecode>, HRESULT> largest_frame(IWICBitmapDecoder* decoder) {
    UINT count = 0;
    if (const HRESULT result = decoder->GetFrameCount(&count); FAILED(result)) {
        return std::unexpected(result);
    }
    ComPtr<IWICBitmapFrameDecode> best;
    unsigned long long best_area = 0;
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IWICBitmapFrameDecode> frame;
        UINT width = 0;
        UINT height = 0;
        if (FAILED(decoder->GetFrame(i, frame.out())) || FAILED(frame->GetSize(&width, &height))) {
            // An unreadable frame is passed over, so one bad entry does not lose the others. The
            // call fails only when no frame could be read, which includes a count of zero.
            continue;
        }
        // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
        const unsigned long long area = static_cast<unsigned long long>(width) * height;
        // The strict comparison keeps the first of equally large frames: 16 x 16, 48 x 48, 48 x 48
        // picks index 1. Testing `best` lets the first readable frame in whatever its area.
        if (!best || area > best_area) {
            best = std::move(frame);
            best_area = area;
        }
    }
    if (!best) {
        return std::unexpected(WINCODEC_ERR_FRAMEMISSING);
    }
    return best;
}

} // namespace

std::expected<Image, std::string> decode_image(std::span<const std::uint8_t> encoded) {
    // The stream takes its length as a DWORD, so a larger size would be cut short by the cast
    // below.
    if (encoded.size() > std::numeric_limits<DWORD>::max()) {
        return std::unexpected(undecodable_image("it is larger than 4 GiB"));
    }
    ComPtr<IWICImagingFactory> factory;
    HRESULT result =
        ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out()));
    if (FAILED(result)) {
        return std::unexpected("the system's image codecs cannot be reached: " +
                               hresult_text(result));
    }
    ComPtr<IWICStream> stream;
    result = factory->CreateStream(stream.out());
    if (SUCCEEDED(result)) {
        // The stream reads the caller's bytes in place; it goes before they do.
        result = stream->InitializeFromMemory(const_cast<BYTE*>(encoded.data()),
                                              static_cast<DWORD>(encoded.size()));
    }
    ComPtr<IWICBitmapDecoder> decoder;
    if (SUCCEEDED(result)) {
        result = factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                  WICDecodeMetadataCacheOnDemand, decoder.out());
    }
    if (FAILED(result)) {
        return refused(result);
    }
    auto frame = largest_frame(decoder.get());
    if (!frame) {
        return refused(frame.error());
    }
    // Eight bits a channel, straight (not premultiplied) alpha, whatever the file had.
    ComPtr<IWICFormatConverter> converter;
    result = factory->CreateFormatConverter(converter.out());
    if (SUCCEEDED(result)) {
        result = converter->Initialize(frame->get(), GUID_WICPixelFormat32bppRGBA,
                                       WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
    }
    UINT width = 0;
    UINT height = 0;
    if (SUCCEEDED(result)) {
        result = converter->GetSize(&width, &height);
    }
    if (FAILED(result)) {
        return std::unexpected("the image's pixels cannot be read as RGBA: " +
                               hresult_text(result));
    }
    // The sides a page's image may have.
    if (width == 0 || height == 0 || width > 65535 || height > 65535) {
        return std::unexpected(undecodable_image("its size is " + std::to_string(width) + " x " +
                                                 std::to_string(height)));
    }
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    const std::size_t size = row * height;
    // Sides within their limits can still be too much together: 40000 x 40000 pixels need
    // 6,400,000,000 bytes, more than the UINT buffer size of CopyPixels can express.
    if (size > std::numeric_limits<UINT>::max()) {
        return std::unexpected(undecodable_image("it has more than 4 GiB of pixels"));
    }
    std::vector<std::uint8_t> pixels(size);
    // The null rectangle asks for the whole frame. Rows are packed with no padding, the layout
    // bitmap_of relies on when it finds a pixel at (y * width + x) * 4.
    result = converter->CopyPixels(nullptr, static_cast<UINT>(row), static_cast<UINT>(size),
                                   pixels.data());
    if (FAILED(result)) {
        return refused(result);
    }
    return Image(static_cast<int>(width), static_cast<int>(height), std::move(pixels));
}

} // namespace nimbrel::webview2
