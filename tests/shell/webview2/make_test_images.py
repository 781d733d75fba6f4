#!/usr/bin/env python3
"""make_test_images.py FOLDER CONVERT: writes the image decoder's fixtures into FOLDER: each picture's straight RGBA pixels
(NAME.rgba) and the files ImageMagick's CONVERT makes of them (PNG, ICO, JPEG, BMP), plus
a file that is no image. The pixels are those of the Linux image table (test_pixels)."""
import pathlib
import subprocess
import sys


def test_pixels(width, height):
    out = bytearray()
    for i in range(width * height):
        out += bytes([(i * 13) % 256, (255 - i) % 256, (i * 7 + 3) % 256,
                      255 if i % 2 == 0 else (128 + i) % 256])
    return bytes(out)


def main():
    folder = pathlib.Path(sys.argv[1])
    convert = sys.argv[2]
    folder.mkdir(parents=True, exist_ok=True)
    pictures = {
        "small": (3, 2, test_pixels(3, 2), ["png", "bmp"]),
        "icon": (16, 16, test_pixels(16, 16), ["ico", "png"]),
        # Opaque, for JPEG, which keeps no alpha and only about the colours.
        "red": (8, 4, bytes([250, 10, 20, 255]) * 32, ["jpg"]),
    }
    for name, (width, height, pixels, formats) in pictures.items():
        raw = folder / f"{name}.rgba"
        raw.write_bytes(pixels)
        for extension in formats:
            subprocess.run([convert, "-size", f"{width}x{height}", "-depth", "8",
                            f"rgba:{raw}", str(folder / f"{name}.{extension}")], check=True)
    # An icon file of two sizes, 8 x 8 first: the larger is the image.
    eight = folder / "eight.rgba"
    eight.write_bytes(test_pixels(16, 16)[:8 * 8 * 4])
    subprocess.run([convert, "-depth", "8", "-size", "8x8", f"rgba:{eight}", "-size", "16x16",
                    f"rgba:{folder / 'icon.rgba'}", str(folder / "sizes.ico")], check=True)
    (folder / "text.png").write_bytes(b"not an image")
    (folder / "made").write_text("made\n")


main()
