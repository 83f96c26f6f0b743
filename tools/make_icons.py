#!/usr/bin/env python3
"""Draws the brand mark (the same geometry as web/assets/brand.svg) into the
PNG icons, the Windows icon and the macOS icon family under web/assets/.

Usage: tools/make_icons.py [web-assets-dir]   (default: web/assets beside tools/)

Standard library only. Anti-aliasing: every pixel row is cut into SUBROWS
horizontal lines; on each line the shapes are exact x-intervals, painted in
order, and each resulting run adds its exact horizontal overlap to the pixels
it crosses. Runs that cover whole pixels go into a difference array, so the
cost per line is the number of shape edges, not the image width.
"""

import math
import os
import struct
import sys
import zlib

VIEW = 128.0
SUBROWS = 16

def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))

# Painting order, bottom first. Kinds:
#   ("rrect", x, y, w, h, r)            rounded rectangle
#   ("vcap", x, y1, y2, half_width)     vertical stroke with round ends
#   ("hcap", y, x1, x2, half_width)     horizontal stroke with round ends
SHAPES = [
    (("rrect", 0.0, 0.0, 128.0, 128.0, 31.0), hex_rgb("#17243b")),
    (("rrect", 32.0, 19.0, 65.0, 90.0, 10.0), hex_rgb("#f4f8fd")),
    (("vcap", 48.0, 19.0, 43.0, 2.5), hex_rgb("#8b9cb7")),
    (("vcap", 64.0, 19.0, 43.0, 2.5), hex_rgb("#8b9cb7")),
    (("vcap", 80.0, 19.0, 43.0, 2.5), hex_rgb("#8b9cb7")),
    (("hcap", 59.0, 45.0, 83.0, 3.5), hex_rgb("#4a9d89")),
    (("hcap", 73.0, 45.0, 83.0, 3.5), hex_rgb("#4a9d89")),
    (("hcap", 87.0, 45.0, 70.0, 3.5), hex_rgb("#4a9d89")),
]


def interval(shape, y):
    """The x-interval the shape covers on the horizontal line at y (mark units), or None."""
    kind = shape[0]
    if kind == "rrect":
        _, x0, y0, w, h, r = shape
        if y < y0 or y > y0 + h:
            return None
        if y < y0 + r:
            t = y0 + r - y
        elif y > y0 + h - r:
            t = y - (y0 + h - r)
        else:
            t = 0.0
        inset = r - math.sqrt(max(r * r - t * t, 0.0))
        return (x0 + inset, x0 + w - inset)
    if kind == "vcap":
        _, x, y1, y2, hw = shape
        if y1 <= y <= y2:
            half = hw
        else:
            d = y1 - y if y < y1 else y - y2
            if d > hw:
                return None
            half = math.sqrt(hw * hw - d * d)
        return (x - half, x + half)
    if kind == "hcap":
        _, yc, x1, x2, hw = shape
        d = abs(y - yc)
        if d > hw:
            return None
        half = math.sqrt(hw * hw - d * d)
        return (x1 - half, x2 + half)
    raise ValueError(kind)


def render(size):
    """RGBA bytes (straight alpha), row by row, of the mark filling size x size pixels."""
    scale = size / VIEW
    weight = 1.0 / SUBROWS
    out = bytearray()
    for row in range(size):
        # Per pixel: premultiplied red, green, blue and alpha (0..255 scale).
        acc = [[0.0] * (size + 1) for _ in range(4)]
        diff = [[0.0] * (size + 1) for _ in range(4)]
        for k in range(SUBROWS):
            y = (row + (k + 0.5) / SUBROWS) / scale
            spans = []
            for shape, colour in SHAPES:
                iv = interval(shape, y)
                if iv is not None:
                    a, b = max(iv[0] * scale, 0.0), min(iv[1] * scale, float(size))
                    if b > a:
                        spans.append((a, b, colour))
            if not spans:
                continue
            cuts = sorted({p for a, b, _ in spans for p in (a, b)})
            for a, b in zip(cuts, cuts[1:]):
                mid = (a + b) / 2
                top = None
                for sa, sb, colour in spans:
                    if sa <= mid < sb:
                        top = colour
                if top is None:
                    continue
                value = (top[0] * weight, top[1] * weight, top[2] * weight, 255.0 * weight)
                ia, ib = int(a), int(b)
                if ia == ib:
                    f = b - a
                    for c in range(4):
                        acc[c][ia] += value[c] * f
                    continue
                f = ia + 1 - a
                for c in range(4):
                    acc[c][ia] += value[c] * f
                if ib > ia + 1:
                    for c in range(4):
                        diff[c][ia + 1] += value[c]
                        diff[c][ib] -= value[c]
                f = b - ib
                if f > 0:
                    for c in range(4):
                        acc[c][ib] += value[c] * f
        run = [0.0, 0.0, 0.0, 0.0]
        ar, ag, ab, aa = acc
        dr, dg, db, da = diff
        for x in range(size):
            run[0] += dr[x]
            run[1] += dg[x]
            run[2] += db[x]
            run[3] += da[x]
            alpha = aa[x] + run[3]
            if alpha < 0.5:
                out += b"\0\0\0\0"
                continue
            k = 255.0 / alpha
            out.append(min(255, int((ar[x] + run[0]) * k + 0.5)))
            out.append(min(255, int((ag[x] + run[1]) * k + 0.5)))
            out.append(min(255, int((ab[x] + run[2]) * k + 0.5)))
            out.append(min(255, int(alpha + 0.5)))
    return bytes(out)


def png(size, rgba):
    """An 8-bit RGBA PNG (colour type 6). Each row is filtered with None or Up,
    whichever the usual sum-of-magnitudes heuristic prefers."""
    stride = size * 4
    raw = bytearray()
    prev = bytes(stride)
    for y in range(size):
        line = rgba[y * stride:(y + 1) * stride]
        up = bytes((a - b) & 0xFF for a, b in zip(line, prev))
        cost_none = sum(v if v < 128 else 256 - v for v in line)
        cost_up = sum(v if v < 128 else 256 - v for v in up)
        if cost_up < cost_none:
            raw += b"\2" + up
        else:
            raw += b"\0" + line
        prev = line

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico(images):
    """A Windows icon whose images are PNG streams; images: [(size, png_bytes)]."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return head + entries + blobs


def icns(elements):
    """A macOS icon family; elements: [(type_code, png_bytes)]."""
    body = b"".join(code + struct.pack(">I", len(data) + 8) + data for code, data in elements)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    target = argv[1] if len(argv) > 1 else os.path.join(here, "..", "web", "assets")
    cache = {}

    def image(size):
        if size not in cache:
            cache[size] = png(size, render(size))
        return cache[size]

    files = {
        "apple-touch-icon.png": image(180),
        "icon-48.png": image(48),
        "icon-128.png": image(128),
        "icon-192.png": image(192),
        "icon-512.png": image(512),
        "icon.ico": ico([(s, image(s)) for s in (16, 24, 32, 48, 64, 128, 256)]),
        "icon.icns": icns([
            (b"ic07", image(128)), (b"ic08", image(256)), (b"ic09", image(512)),
            (b"ic10", image(1024)), (b"ic11", image(32)), (b"ic12", image(64)),
            (b"ic13", image(256)), (b"ic14", image(512)),
        ]),
    }
    for name, data in files.items():
        path = os.path.join(target, name)
        with open(path, "wb") as f:
            f.write(data)
        print(f"{os.path.relpath(path)}: {len(data)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
