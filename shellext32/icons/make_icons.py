#!/usr/bin/env python3
# Writes the library's menu icons 100.ico .. 123.ico: a 16- and a 32-pixel
# PNG image each, a rounded square in the icon's own colour. Run from this
# folder after changing the palette.
import colorsys
import struct
import zlib


def png(size, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    r0 = size * 0.2
    rows = b""
    for y in range(size):
        row = b"\0"
        for x in range(size):
            cx = min(x + 0.5, size - x - 0.5)
            cy = min(y + 0.5, size - y - 0.5)
            inside = not (cx < r0 and cy < r0 and (r0 - cx) ** 2 + (r0 - cy) ** 2 > r0 * r0)
            edge = min(cx, cy) < 1.5
            if not inside:
                row += b"\0\0\0\0"
            elif edge:
                row += bytes(int(c * 0.6) for c in rgb) + b"\xff"
            else:
                row += bytes(rgb) + b"\xff"
        rows += row
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    body = b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return head + entries + body


for n in range(100, 124):
    r, g, b = colorsys.hsv_to_rgb(((n - 100) * 0.618) % 1.0, 0.55, 0.85)
    rgb = (int(r * 255), int(g * 255), int(b * 255))
    with open(f"{n}.ico", "wb") as f:
        f.write(ico([(16, png(16, rgb)), (32, png(32, rgb))]))
