// A page's Image as the GDI objects menus and the notification area draw: a 32-bit DIB section
// and an icon. Owners of the GDI and USER handles the shell makes.
#pragma once

#include "base/owned.h"
#include "shell/image.h"
#include "shell/webview2/webview2_api.h"

#include <type_traits>

namespace nimbrel::webview2 {

using OwnedBitmap = OwnedPtr<std::remove_pointer_t<HBITMAP>, &::DeleteObject>;
using OwnedIcon = OwnedPtr<std::remove_pointer_t<HICON>, &::DestroyIcon>;
using OwnedMenu = OwnedPtr<std::remove_pointer_t<HMENU>, &::DestroyMenu>;
using OwnedWindow = OwnedPtr<std::remove_pointer_t<HWND>, &::DestroyWindow>;

enum class Alpha { Straight, Premultiplied };

// The image as a top-down 32-bit BGRA DIB section no larger than `side` x `side` (a larger
// image is scaled down, keeping its shape, by taking the nearest pixel). Menus draw item
// bitmaps with premultiplied alpha; icons take it straight.
OwnedBitmap bitmap_of(const Image& image, int side, Alpha alpha);

// The image as an icon of `side` x `side` pixels at most; null (with the system's error) when
// the system refuses it.
OwnedIcon icon_of(const Image& image, int side);

} // namespace nimbrel::webview2
