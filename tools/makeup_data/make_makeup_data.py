#!/usr/bin/env python3
"""Makes the pictures Glimmerly ships, with the standard library alone.

  app/data/noCamerav3.png                      1920x1080 RGBA: the frame shown while no camera runs
  app/data/background2.png                     1920x1080 RGBA: the background picture the site serves
  resources/effects/Makeup/luts/<name>.png     512x512 RGBA colour tables (N = 64) of the "Filter"
  resources/effects/Makeup/blush/<name>.ktx    KTX 1 RGBA8 blush masks of "Makeup.blushes" in the head
                                               model's UV layout (white, the cover in alpha)
  resources/effects/Makeup/masks/face_regions.ktx  KTX 1 RGBA8 region masks in the head model's UV layout:
                                               red the lips, blue the lips' gloss highlight

A colour table holds 64 tiles of 64 x 64 in 8 rows of 8: tile t = 8 * row + column is blue step t,
inside a tile x is the red step and y the green step; step i stands for i / 63.

Run from anywhere: python3 tools/makeup_data/make_makeup_data.py [--root <source tree>]. The output
is committed; the script writes the same bytes each time. With --check it writes nothing and exits
with status 1 when a committed file differs from what it makes.
"""
import argparse
import math
import os
import re
import struct
import sys
import zlib

LUT_N = 64
LUT_TILES = 8  # tiles per row: 8 x 64 = 512


def png_bytes(width, height, rows):
    """An 8-bit RGBA PNG from `rows` (bytes of width * 4 each, top row first)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        raw += row
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def ktx_rgba8(width, height, pixels):
    """A one-level KTX 1 file of RGBA8 texels (rows of width * 4 bytes, already 4-byte aligned)."""
    gl_unsigned_byte, gl_rgba, gl_rgba8 = 0x1401, 0x1908, 0x8058
    header = bytes([0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A])
    header += struct.pack("<13I", 0x04030201, gl_unsigned_byte, 1, gl_rgba, gl_rgba8, gl_rgba, width, height, 0, 0,
                          1, 1, 0)
    return header + struct.pack("<I", len(pixels)) + bytes(pixels)


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def byte(v):
    return int(math.floor(clamp01(v) * 255.0 + 0.5))


# The looks: colour (0..1 each) to colour.
def identity(r, g, b):
    return r, g, b


def mono(r, g, b):
    y = 0.299 * r + 0.587 * g + 0.114 * b
    return y, y, y


def warm(r, g, b):
    return r * 1.08 + 0.02, g * 1.01, b * 0.86


def cool(r, g, b):
    return r * 0.88, g * 1.0, b * 1.08 + 0.02


def sepia(r, g, b):
    return (0.393 * r + 0.769 * g + 0.189 * b, 0.349 * r + 0.686 * g + 0.168 * b,
            0.272 * r + 0.534 * g + 0.131 * b)


LOOKS = {"identity": identity, "mono": mono, "warm": warm, "cool": cool, "sepia": sepia}


def lut_png(look):
    side = LUT_N * LUT_TILES
    rows = []
    for y in range(side):
        tile_row, green = divmod(y, LUT_N)
        row = bytearray()
        for x in range(side):
            tile_column, red = divmod(x, LUT_N)
            blue = tile_row * LUT_TILES + tile_column
            if look is identity:
                # The exact steps, without a float round trip.
                out = [(red * 255 * 2 + 63) // 126, (green * 255 * 2 + 63) // 126, (blue * 255 * 2 + 63) // 126]
            else:
                out = [byte(c) for c in look(red / 63.0, green / 63.0, blue / 63.0)]
            row += bytes(out + [255])
        rows.append(bytes(row))
    return png_bytes(side, side, rows)


# Region masks in the head model's UV layout. The face mesh's UVs (resources/face_mesh/tex_coords.bin,
# u16 pairs over 65535, v = 0 at the top of the forehead) and the head-mesh vertex of each of the 68
# landmarks (frx::landmark_vertices in libs/head_model) place the regions: texel row r holds
# v = (r + 0.5) / side, which is the texture's row r as the engine uploads it.
MASK_SIDE = 256
MASK_FEATHER = 1.5  # texels from fully in to fully out, across an outline


def head_model_uvs(root):
    with open(os.path.join(root, "resources", "face_mesh", "tex_coords.bin"), "rb") as f:
        data = f.read()
    values = struct.unpack("<%dH" % (len(data) // 2), data)
    return [(values[2 * i] / 65535.0, values[2 * i + 1] / 65535.0) for i in range(len(values) // 2)]


def landmark_vertices(root):
    path = os.path.join(root, "libs", "head_model", "vnt", "head_model", "landmark_tables.hpp")
    with open(path) as f:
        text = f.read()
    body = re.search(r"landmark_vertices = \{(.*?)\};", text, re.S).group(1)
    body = re.sub(r"//[^\n]*", "", body)
    ids = [int(v) for v in re.findall(r"\d+", body)]
    if len(ids) != 68:
        raise SystemExit("%s: expected 68 landmark vertices, found %d" % (path, len(ids)))
    return ids


def signed_distance(x, y, points):
    """Distance from (x, y) to the closed polygon's outline, negative inside."""
    inside = False
    best = float("inf")
    for i in range(len(points)):
        (x0, y0), (x1, y1) = points[i - 1], points[i]
        if (y0 > y) != (y1 > y) and x < (x1 - x0) * (y - y0) / (y1 - y0) + x0:
            inside = not inside
        dx, dy = x1 - x0, y1 - y0
        length2 = dx * dx + dy * dy
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        best = min(best, math.hypot(x - x0 - t * dx, y - y0 - t * dy))
    return -best if inside else best


def polygon_cover(x, y, points):
    return clamp01(0.5 - signed_distance(x, y, points) / MASK_FEATHER)


def face_marks(root, side):
    """The landmark vertices' texels and the cheeks (centre x, y and radius, in texels)."""
    uvs = head_model_uvs(root)
    marks = [(uvs[v][0] * side, uvs[v][1] * side) for v in landmark_vertices(root)]

    # A cheek: centred between the lower eyelid, the nose wing and the jaw line, its radius 0.4 of
    # the way from the nose wing to the jaw.
    def cheek(eye, nose, jaw):
        cx = (marks[eye][0] + marks[nose][0] + marks[jaw][0]) / 3.0
        cy = (marks[eye][1] + marks[nose][1] + marks[jaw][1]) / 3.0
        return cx, cy, math.hypot(marks[jaw][0] - marks[nose][0], marks[jaw][1] - marks[nose][1]) / 2.5

    return {"marks": marks, "cheeks": [cheek(41, 31, 2), cheek(46, 35, 14)]}


def face_regions_ktx(root, side=MASK_SIDE):
    marks = face_marks(root, side)["marks"]
    outer_lips = marks[48:60]
    inner_lips = marks[60:68]

    # The gloss highlight: a soft ellipse on the middle of the lower lip (between its outer and inner
    # midpoints) and a weaker one on the upper lip, inside the lips.
    def highlight(outer, inner, weight):
        cx = (marks[outer][0] + marks[inner][0]) / 2.0
        cy = (marks[outer][1] + marks[inner][1]) / 2.0
        width = math.hypot(marks[54][0] - marks[48][0], marks[54][1] - marks[48][1])
        height = math.hypot(marks[outer][0] - marks[inner][0], marks[outer][1] - marks[inner][1])
        return cx, cy, 0.22 * width, 0.45 * height, weight

    highlights = [highlight(57, 66, 1.0), highlight(51, 62, 0.5)]
    box = [min(p[0] for p in outer_lips) - 2, max(p[0] for p in outer_lips) + 2,
           min(p[1] for p in outer_lips) - 2, max(p[1] for p in outer_lips) + 2]
    pixels = bytearray()
    for row in range(side):
        y = row + 0.5
        for column in range(side):
            x = column + 0.5
            lips = 0.0
            if box[0] <= x <= box[1] and box[2] <= y <= box[3]:
                lips = polygon_cover(x, y, outer_lips) * (1.0 - polygon_cover(x, y, inner_lips))
            gloss = 0.0
            if lips > 0.0:
                for cx, cy, rx, ry, weight in highlights:
                    d = math.hypot((x - cx) / rx, (y - cy) / ry)
                    gloss = max(gloss, weight * clamp01(1.0 - d) ** 1.5)
            pixels += bytes([byte(lips), 0, byte(gloss * lips), 255])
    return ktx_rgba8(side, side, pixels)


# Blush masks: white with the cover in alpha, a soft ellipse on each cheek (face_marks' cheeks,
# their radius scaled by the shape); the shader tints it.
BLUSHES = {
    "blush_default.ktx": (1.0, 0.7, 2.0),   # (width of the ellipse, height, falloff power)
    "blush_soft.ktx": (1.0, 0.85, 1.2),
    "blush_round.ktx": (0.8, 0.8, 2.5),
}


def blush_ktx(root, shape, side=MASK_SIDE):
    ax, ay, power = shape
    cheeks = face_marks(root, side)["cheeks"]
    pixels = bytearray()
    for row in range(side):
        y = row + 0.5
        for column in range(side):
            x = column + 0.5
            cover = 0.0
            for cx, cy, radius in cheeks:
                d = math.hypot((x - cx) / (radius * ax), (y - cy) / (radius * ay))
                cover = max(cover, clamp01(1.0 - d) ** power)
            pixels += bytes([255, 255, 255, byte(cover)])
    return ktx_rgba8(side, side, pixels)


def picture(width, height, colour_at):
    """Rows of a picture whose colour depends on the row and a few column bands (compresses well)."""
    return png_bytes(width, height, [colour_at(y) for y in range(height)])


def no_camera_png(width=1920, height=1080):
    """Dark grey with a crossed-out camera outline in the middle."""
    background = (38, 40, 46, 255)
    ink = (200, 202, 208, 255)
    cx, cy = width // 2, height // 2
    body = (cx - 150, cy - 90, cx + 90, cy + 90)  # camera body rectangle
    lens = [(cx + 90, cy - 40), (cx + 170, cy - 90), (cx + 170, cy + 90), (cx + 90, cy + 40)]
    line = 10

    def inside_polygon(x, y, points):
        inside = False
        for i in range(len(points)):
            (x0, y0), (x1, y1) = points[i], points[i - 1]
            if (y0 > y) != (y1 > y) and x < (x1 - x0) * (y - y0) / (y1 - y0) + x0:
                inside = not inside
        return inside

    def on_body(x, y):
        l, t, r, b = body
        inner = l + line <= x < r - line and t + line <= y < b - line
        return l <= x < r and t <= y < b and not inner

    def on_lens(x, y):
        return inside_polygon(x, y, lens) and not inside_polygon(x + line, y, lens) or \
            inside_polygon(x, y, lens) and not inside_polygon(x, y + line, lens) or \
            inside_polygon(x, y, lens) and not inside_polygon(x, y - line, lens) or \
            inside_polygon(x, y, lens) and not inside_polygon(x - line, y, lens)

    def on_slash(x, y):
        # From the top left to the bottom right of the drawing, a band `line` thick.
        dx, dy = x - cx, y - cy
        return abs(dx * 0.6 - dy) < line * 1.17 and abs(dx) < 220

    rows = []
    for y in range(height):
        row = bytearray()
        near = cy - 160 <= y < cy + 160
        for x in range(width):
            if near and cx - 240 <= x < cx + 240 and (on_body(x, y) or on_lens(x, y) or on_slash(x, y)):
                row += bytes(ink)
            else:
                row += bytes(background)
        rows.append(bytes(row))
    return png_bytes(width, height, rows)


def background_png(width=1920, height=1080):
    """A soft vertical blue-violet gradient."""
    def row(y):
        t = y / (height - 1)
        pixel = bytes([byte(0.20 + 0.25 * t), byte(0.24 + 0.10 * t), byte(0.42 + 0.18 * t), 255])
        return pixel * width
    return picture(width, height, row)


def content(data):
    """What a file shows: a PNG's header and decompressed rows (zlib versions compress differently),
    any other file's bytes."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return data
    header, rows, at = b"", b"", 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            rows += body
        at += 12 + length
    try:
        return header + zlib.decompress(rows)
    except zlib.error:
        return data


def outputs(root):
    """(path, bytes) of every file the script makes."""
    effect = os.path.join(root, "resources", "effects", "Makeup")
    for name, look in LOOKS.items():
        yield os.path.join(effect, "luts", name + ".png"), lut_png(look)
    for name, shape in BLUSHES.items():
        yield os.path.join(effect, "blush", name), blush_ktx(root, shape)
    yield os.path.join(effect, "masks", "face_regions.ktx"), face_regions_ktx(root)
    yield os.path.join(root, "app", "data", "noCamerav3.png"), no_camera_png()
    yield os.path.join(root, "app", "data", "background2.png"), background_png()


def main():
    here = os.path.dirname(os.path.realpath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(here)), help="the source tree")
    parser.add_argument("--check", action="store_true", help="compare with the committed files, write nothing")
    args = parser.parse_args()
    differing = []
    for path, data in outputs(args.root):
        if args.check:
            try:
                with open(path, "rb") as f:
                    same = content(f.read()) == content(data)
            except OSError:
                same = False
            if not same:
                differing.append(path)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        print("%s (%d bytes)" % (path, len(data)))
    for path in differing:
        print("%s is not what %s makes; run it and commit the result" % (path, os.path.basename(__file__)))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
