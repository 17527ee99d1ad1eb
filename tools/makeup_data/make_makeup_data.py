#!/usr/bin/env python3
"""Makes the pictures Glimmerly ships, with the standard library alone.

  app/data/noCamerav3.png                      1920x1080 RGBA: the frame shown while no camera runs
  app/data/background2.png                     1920x1080 RGBA: the background picture the site serves
  resources/effects/Makeup/luts/<name>.png     512x512 RGBA colour tables (N = 64) of the "Filter"
  resources/effects/Makeup/filter_forms.js     the tables of luts/ that are an affine form of the colour,
                                               found from the tables themselves (the filter draws
                                               a listed table from its form, without the table)
  resources/effects/Makeup/blush/<name>.ktx    KTX 1 RGBA8 blush masks of "Makeup.blushes" in the head
                                               model's UV layout (white, the cover in alpha)
  resources/effects/Makeup/masks/face_regions.ktx  KTX 1 RGBA8 region masks in the head model's UV layout:
                                               red the lips, blue the lips' gloss highlight
  resources/effects/Makeup/masks/face_reach.ktx    KTX 1 RGBA8, 64 x 64: where the face mesh's vertices take part in the
                                               lip and blush draws (red the tint, every blush picture's
                                               cover included; green the gloss), as eye_reach.ktx
  resources/effects/Makeup/masks/eye_regions.ktx   KTX 1 RGBA8, 512 x 512, the eyes in the same layout: red the
                                               iris of a gaze ahead, green the sclera off it, blue the
                                               iris' flare, alpha the eyeshadow
  resources/effects/Makeup/masks/eye_lines.ktx     KTX 1 RGBA8, 512 x 512: red the eyeliner, green the lash line,
                                               blue the brows, alpha the lip liner
  resources/effects/Makeup/masks/eye_opening.ktx   KTX 1 RGBA8, 256 x 256: red the eye openings from lid to lid,
                                               soft at the lids (the detected iris is clipped to it),
                                               green the sclera with the iris left in (the draw
                                               takes the detected iris off it), inside the lid
                                               landmarks' straight lines
  resources/effects/Makeup/masks/eye_reach.ktx     KTX 1 RGBA8, 64 x 64: where the face mesh's vertices take part in the
                                               eye draws (red the multiplying one, green the screening one)
  resources/effects/Makeup/masks/lashes.ktx        KTX 1 RGBA8, 256 x 64: the lashes in the lashes mesh's UV layout
                                               (u along the lid, v from the root to the tip): alpha the upper
                                               lids' hairs, red the lower lids'
  resources/effects/Makeup/shape/<name>.skm2   the warp meshes of FaceMorph's mesh morphs (skinned-mesh
                                               files): the head model's face points of one feature,
                                               each at its rest position moved by the morph at weight 1,
                                               as few triangles as draw the same field within 0.2 mm
  resources/effects/Makeup/masks/skin_regions.ktx  KTX 1 RGBA8 region masks in the head model's UV layout:
                                               red the skin, green the highlighter's zones, blue the
                                               contour's zones, alpha the mouth interior (teeth)
  resources/effects/Makeup/masks/skin_reach.ktx    KTX 1 RGBA8, 64 x 64: where the face mesh's vertices take
                                               part in the skin draw (red), as eye_reach.ktx for the eyes
  resources/effects/Makeup/masks/skin_edge.ktx     KTX 1 RGBA8, 64 x 64, one texel per face mesh vertex: how
                                               far the skin draws push the outline's vertices out;
                                               alpha which triangles meet the skin's edge test
  resources/effects/Makeup/masks/skin_texels.skm2 the texels of the 256 x 256 unwrapped face the skin draws
                                               read from its neighbour means, as rectangles (a
                                               skinned-mesh file in those pictures' clip space): what
                                               the smoothing draws
  resources/face_parts/inside_triangles.bin,   the triangles of the face mesh the Makeup draws
  resources/face_parts/outline_triangles.bin   ("$builtin$meshes/face_parts"), its two parts as 16-bit
                                               vertex ids: the outline and the forehead's top where
                                               the skin's edge test acts, the head model's own; the
                                               rest of the face made coarser onto a subset of its
                                               vertices (face_parts)

A colour table holds 64 tiles of 64 x 64 in 8 rows of 8: tile t = 8 * row + column is blue step t,
inside a tile x is the red step and y the green step; step i stands for i / 63.

Run from anywhere: python3 tools/makeup_data/make_makeup_data.py [--root <source tree>]. The output
is committed; the script writes the same bytes each time. With --check it writes nothing and exits
with status 1 when a committed file differs from what it makes.
"""
import argparse
import collections
import functools
import heapq
import math
import os
import random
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



# The colour tables that are an affine form: clamp(M x colour + t, 0, 1) within the PNG's rounding.
# The effect draws the filter of such a table from its form and reads no table (filter_forms.js).
# A table is listed when the form fitted on its unclipped texels gives every texel within
# FORM_TEXEL_BOUND of a level, and the effect's trilinear read between texels (at the camera's
# 8-bit colours, in the cells the clamp's kink crosses) within FORM_READ_BOUND of the form.
FORM_TEXEL_BOUND = 0.6
FORM_READ_BOUND = 1.0


def png_rgba(data):
    """(width, height, RGBA bytes) of an 8-bit non-interlaced RGB or RGBA PNG, or None."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return None
    at, header, packed = 8, None, b""
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            packed += body
        at += 12 + length
    if header is None:
        return None
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        return None
    try:
        raw = zlib.decompress(packed)
    except zlib.error:
        return None
    stride = width * channels
    if len(raw) < height * (stride + 1):
        return None
    out, previous = bytearray(), bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = row[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                row[x] = (row[x] + left) & 255
            elif kind == 2:
                row[x] = (row[x] + up) & 255
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[x] = (row[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
            elif kind != 0:
                return None
        if channels == 3:
            out += b"".join(bytes(row[x:x + 3]) + b"\xff" for x in range(0, stride, 3))
        else:
            out += row
        previous = row
    return width, height, bytes(out)


def lut_channels(width, height, rgba):
    """A 64-cube table's output channels, each a list indexed r + 64 g + 4096 b (0..255), or None."""
    n = LUT_N
    if width * height != n ** 3 or width % n or height % n:
        return None
    tiles = width // n
    channels = [[0] * n ** 3 for _ in range(3)]
    for y in range(height):
        tile_row, g = divmod(y, n)
        for x in range(width):
            tile_column, r = divmod(x, n)
            b = tile_row * tiles + tile_column
            at = (y * width + x) * 4
            for c in range(3):
                channels[c][r + n * g + n * n * b] = rgba[at + c]
    return channels


def solve4(a, v):
    """x of a x = v for a 4 x 4 system (Gaussian elimination with partial pivoting), or None."""
    m = [list(a[i]) + [v[i]] for i in range(4)]
    for col in range(4):
        pivot = max(range(col, 4), key=lambda i: abs(m[i][col]))
        if abs(m[pivot][col]) < 1e-12:
            return None
        m[col], m[pivot] = m[pivot], m[col]
        for i in range(4):
            if i != col:
                f = m[i][col] / m[col][col]
                m[i] = [m[i][k] - f * m[col][k] for k in range(5)]
    return [m[i][4] / m[i][i] for i in range(4)]


def fitted_row(channel):
    """The affine row (red, green, blue, offset; colours 0..1) of one output channel, fitted by least
    squares on the texels it does not clip; None when too few are unclipped."""
    n = LUT_N
    a = [[0.0] * 4 for _ in range(4)]
    v = [0.0] * 4
    count = 0
    for i, out in enumerate(channel):
        if out <= 0 or out >= 255:
            continue
        x = ((i % n) / (n - 1), (i // n % n) / (n - 1), (i // (n * n)) / (n - 1), 1.0)
        y = out / 255.0
        for p in range(4):
            v[p] += x[p] * y
            for q in range(4):
                a[p][q] += x[p] * x[q]
        count += 1
    return solve4(a, v) if count >= 16 else None


def form_worst_texel(channel, row):
    """The largest difference in levels between the texels and the clamped form."""
    n = LUT_N
    worst = 0.0
    for i, out in enumerate(channel):
        r, g, b = (i % n) / (n - 1), (i // n % n) / (n - 1), (i // (n * n)) / (n - 1)
        worst = max(worst, abs(clamp01(row[0] * r + row[1] * g + row[2] * b + row[3]) * 255.0 - out))
    return worst


def form_worst_read(channel, row):
    """The largest difference in levels between the table's trilinear read and the clamped form, at
    the camera's 8-bit colours in the cells the clamp's kink crosses (elsewhere both are affine
    between texels and the texels bound the read)."""
    n = LUT_N
    step = 255.0 / (n - 1)
    # The camera levels in each cell: level v reads at texel coordinate v (n - 1) / 255.
    levels = [[] for _ in range(n - 1)]
    for v in range(256):
        levels[min(v * (n - 1) // 255, n - 2)].append(v)
    worst = 0.0
    for cb in range(n - 1):
        for cg in range(n - 1):
            for cr in range(n - 1):
                corners = [row[0] * (cr + dr) / (n - 1) + row[1] * (cg + dg) / (n - 1) +
                           row[2] * (cb + db) / (n - 1) + row[3]
                           for db in (0, 1) for dg in (0, 1) for dr in (0, 1)]
                low, high = min(corners), max(corners)
                if not (low < 0.0 < high or low < 1.0 < high):
                    continue
                at = cr + n * cg + n * n * cb
                t = [channel[at + dr + n * dg + n * n * db] for db in (0, 1) for dg in (0, 1) for dr in (0, 1)]
                for vb in levels[cb]:
                    fb = vb / step - cb
                    for vg in levels[cg]:
                        fg = vg / step - cg
                        lo = t[0] + (t[2] - t[0]) * fg, t[1] + (t[3] - t[1]) * fg
                        hi = t[4] + (t[6] - t[4]) * fg, t[5] + (t[7] - t[5]) * fg
                        for vr in levels[cr]:
                            fr = vr / step - cr
                            a = lo[0] + (lo[1] - lo[0]) * fr
                            b = hi[0] + (hi[1] - hi[0]) * fr
                            read = a + (b - a) * fb
                            form = clamp01((row[0] * vr + row[1] * vg + row[2] * vb) / 255.0 + row[3]) * 255.0
                            worst = max(worst, abs(read - form))
    return worst


def table_form(data):
    """The form of a colour table picture: three rows (red, green, blue, offset) and the worst texel
    and read differences; None when the picture is no such form. Each row is the fit rounded to 2
    decimals where that meets both bounds, else 3 or 6."""
    picture = png_rgba(data)
    channels = lut_channels(*picture) if picture else None
    if channels is None:
        return None
    rows, texel, read = [], 0.0, 0.0
    for channel in channels:
        fit = fitted_row(channel)
        if fit is None:
            return None
        for decimals in (2, 3, 6):
            row = [round(x, decimals) + 0.0 for x in fit]
            row_texel = form_worst_texel(channel, row)
            row_read = form_worst_read(channel, row) if row_texel <= FORM_TEXEL_BOUND else row_texel
            if row_texel <= FORM_TEXEL_BOUND and row_read <= FORM_READ_BOUND:
                break
        else:
            return None
        texel, read = max(texel, row_texel), max(read, row_read)
        rows.append(row)
    return rows, texel, read


def filter_forms_js(effect):
    """The effect's script module of the tables in luts/ that are affine forms (by path)."""
    luts = os.path.join(effect, "luts")
    lines = []
    for name in sorted(os.listdir(luts)):
        if not name.lower().endswith(".png"):
            continue
        with open(os.path.join(luts, name), "rb") as f:
            found = table_form(f.read())
        if found is None:
            continue
        rows, texel, read = found
        text = ", ".join("[" + ", ".join("%.6g" % x for x in row) + "]" for row in rows)
        lines.append("    // texels within %.2f of a level, reads within %.2f\n    'luts/%s': [%s]" %
                     (texel, read, name, text))
        check_form_build(effect, name[:-4], rows)
    return ("// Made by tools/makeup_data/make_makeup_data.py from the tables in luts/; do not edit.\n"
            "// The tables that are an affine form of the colour, clamp(M x colour + t, 0, 1) with colours\n"
            "// 0..1: per table its rows (red, green, blue, offset) of the output red, green and blue. The\n"
            "// filter of a table listed here is drawn by its build \"filter_form_<name>\" of config.json,\n"
            "// which holds these rows as constants and reads no table.\n"
            "module.exports = {\n" + ",\n".join(lines) + "\n};\n").encode()


def form_defines(rows):
    """The defines of a table's form build: the rows as the shader's constants."""
    return ["FILTER_FORM"] + ["FILTER_FORM_%s vec4(%s)" % (channel, ", ".join("%.6g" % x for x in row))
                              for channel, row in zip(("RED", "GREEN", "BLUE"), rows)]


def check_form_build(effect, name, rows):
    """Stops unless config.json's build "filter_form_<name>" holds exactly this table's form (a form
    changed here must reach the shader's constants too). The identity table needs none: the
    effect draws the camera alone for it."""
    if name == "identity":
        return
    with open(os.path.join(effect, "config.json")) as f:
        config = f.read()
    key = '"filter_form_%s": {' % name
    at = config.find(key)
    listed = ",\n".join('                    "%s"' % d for d in form_defines(rows))
    if at < 0 or config.find('"defines": [\n' + listed + "\n                ]", at) != config.find('"defines"', at):
        sys.exit("config.json: the material %s must be built with the defines\n%s" % (key[:-3], listed))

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


def lip_contour_vertices(root):
    """The head mesh's outer and inner lip lines, each a closed loop of vertex ids: the vertices the
    tracker fits onto the lip landmarks of every frame, so the lip masks drawn along them lie on the
    real lips (thin, full or open)."""
    path = os.path.join(root, "libs", "head_model", "vnt", "head_model", "lip_tables.hpp")
    with open(path) as f:
        text = f.read()

    def table(name):
        body = re.search(name + r" = \{(.*?)\};", text, re.S).group(1)
        return [int(v) for v in re.findall(r"\d+", body)]

    outer = table("ext_mouth_up_verts") + table("ext_mouth_dn_verts")[1:-1]
    inner = table("int_mouth_up_verts") + table("int_mouth_dn_verts")[1:-1]
    return outer, inner


def lip_contours(root, side):
    """The outer and inner lip lines in texels of a mask `side` wide."""
    uvs = head_model_uvs(root)
    return [[(uvs[v][0] * side, uvs[v][1] * side) for v in loop] for loop in lip_contour_vertices(root)]


def eyes_distance(marks):
    """The distance between the eye centres, in the marks' texels: the unit of the lip edges."""
    centre = lambda ids: (sum(marks[k][0] for k in ids) / len(ids), sum(marks[k][1] for k in ids) / len(ids))
    (x0, y0), (x1, y1) = centre(range(36, 42)), centre(range(42, 48))
    return math.hypot(x1 - x0, y1 - y0)


# The lip layers' edges, in shares of the distance between the eye centres in the head model's
# layout (which the tracker's lip fit maps onto the lips of every frame, so thin and full lips keep
# these proportions). The lipstick fades in from LIP_OUTER_GAP inside the outer lip line over
# LIP_EDGE of the lip's thickness there (at most LIP_EDGE_MOST), and fades out towards the mouth
# opening over LIP_INNER_EDGE of it (at most LIP_INNER_EDGE_MOST) until LIP_INNER_GAP off the inner
# lip line: the opening (teeth, tongue) gets none. The liner is a soft band of half width
# LIP_LINER_HALF around a line LIP_LINER_INSET inside the outer lip line, kept off the mouth opening
# as the lipstick is.
LIP_EDGE = 0.5
LIP_EDGE_MOST = 0.07
LIP_INNER_EDGE = 0.12
LIP_INNER_EDGE_MOST = 0.015
LIP_INNER_GAP = 0.006
LIP_OUTER_GAP = 0.006
LIP_LINER_HALF = 0.055
LIP_LINER_INSET = 0.02


def ramp(t):
    return clamp01(t)


def off_mouth_opening(x, y, inner_line, unit):
    """0 in the mouth opening and up to LIP_INNER_GAP off it, rising to 1 over LIP_INNER_EDGE_MOST."""
    return ramp((signed_distance(x, y, inner_line) - LIP_INNER_GAP * unit) / (LIP_INNER_EDGE_MOST * unit))


def lipstick_cover(x, y, outer_line, inner_line, unit):
    """The lipstick's cover: 0 outside the outer lip line and in the mouth opening, 1 on the lip's
    middle, soft edges in proportion to the lip's thickness."""
    inside = -signed_distance(x, y, outer_line) - LIP_OUTER_GAP * unit
    off = signed_distance(x, y, inner_line) - LIP_INNER_GAP * unit
    if inside <= 0.0 or off <= 0.0:
        return 0.0
    thickness = inside + off
    outer = ramp(inside / min(LIP_EDGE * thickness, LIP_EDGE_MOST * unit))
    return outer * smooth(0.0, min(LIP_INNER_EDGE * thickness, LIP_INNER_EDGE_MOST * unit), off)


def face_marks(root, side):
    """The landmark vertices' texels ("marks")."""
    uvs = head_model_uvs(root)
    return {"marks": [(uvs[v][0] * side, uvs[v][1] * side) for v in landmark_vertices(root)]}


def face_regions_ktx(root, side=MASK_SIDE):
    return ktx_rgba8(side, side, b"".join(face_regions(root, side)))


def face_regions(root, side=MASK_SIDE):
    """The lips' mask: rows of side * 4 bytes (red the lips, blue the gloss highlight)."""
    marks = face_marks(root, side)["marks"]
    outer_lips = marks[48:60]

    # The gloss highlight: a soft ellipse on the middle of the lower lip (between its outer and inner
    # midpoints) and a weaker one on the upper lip, inside the lips.
    def highlight(outer, inner, weight):
        cx = (marks[outer][0] + marks[inner][0]) / 2.0
        cy = (marks[outer][1] + marks[inner][1]) / 2.0
        width = math.hypot(marks[54][0] - marks[48][0], marks[54][1] - marks[48][1])
        height = math.hypot(marks[outer][0] - marks[inner][0], marks[outer][1] - marks[inner][1])
        return cx, cy, 0.22 * width, 0.45 * height, weight

    highlights = [highlight(57, 66, 1.0), highlight(51, 62, 0.5)]
    outer_line, inner_line = lip_contours(root, side)
    unit = eyes_distance(marks)
    box = [min(p[0] for p in outer_line) - 2, max(p[0] for p in outer_line) + 2,
           min(p[1] for p in outer_line) - 2, max(p[1] for p in outer_line) + 2]
    pixels = bytearray()
    for row in range(side):
        y = row + 0.5
        for column in range(side):
            x = column + 0.5
            lips = 0.0
            if box[0] <= x <= box[1] and box[2] <= y <= box[3]:
                lips = lipstick_cover(x, y, outer_line, inner_line, unit)
            gloss = 0.0
            if lips > 0.0:
                for cx, cy, rx, ry, weight in highlights:
                    d = math.hypot((x - cx) / rx, (y - cy) / ry)
                    gloss = max(gloss, weight * clamp01(1.0 - d) ** 1.5)
            pixels += bytes([byte(lips), 0, byte(gloss * lips), 255])
    return [bytes(pixels[row * side * 4:(row + 1) * side * 4]) for row in range(side)]


# The skin layers' regions (Skin, Makeup.highlighter, Makeup.contour, Softlight, Teeth), from the
# landmark vertices' texels. Sizes are fractions of the mask's side (the eye centres lie 0.48 of it
# apart).
# The skin fades out across the face outline above the jaw: full from SKIN_FADE_IN inside it to
# nothing SKIN_FADE_OUT outside, in a smooth step. Along the jaw it is full out to the mesh's outline,
# and the skin draws fade it out over the edge band beyond (skin_edge_ktx), so the made-up face
# blends into the real jaw line and the neck instead of ending at a line.
SKIN_FADE_IN = 0.05
SKIN_FADE_OUT = 0.012
# The holes: the eye openings (from just inside the lid lines) and the lips fade back in over
# SKIN_HOLE_FEATHER outside their lines;
# the brows take away up to SKIN_BROW_HOLE along their middle (brow_hole); the nostrils keep half
# the skin layers.
SKIN_HOLE_FEATHER = 0.024
SKIN_BROW_HOLE = 0.95
SKIN_NOSTRIL_KEEP = 0.5
# The highlighter's cheekbone line: its Gaussian's width at its inner and outer end.
CHEEKBONE_LIGHT = (0.024, 0.018)


def ellipse_cover(x, y, cx, cy, rx, ry, angle=0.0, soft=0.6):
    """A soft ellipse: 1 out to 1 - `soft` of its radii, falling to 0 at its rim in a smooth step."""
    c, s = math.cos(angle), math.sin(angle)
    dx, dy = x - cx, y - cy
    d = math.hypot((c * dx + s * dy) / rx, (-s * dx + c * dy) / ry)
    t = clamp01((1.0 - d) / soft)
    return t * t * (3.0 - 2.0 * t)


def grown_cover(x, y, points, grow, feather):
    """Cover of the polygon grown by `grow`, fading over `feather` (both in texels)."""
    return clamp01(0.5 - (signed_distance(x, y, points) - grow) / feather)


def brow_lines(marks):
    """Each brow as a line of (x, y, half thickness) from its tail to its inner end: the brow
    landmarks lie along the brow a little above its middle, so the line runs just below them; the
    hair is about 0.05 of the eye distance thick at the tail and twice that at the inner end."""
    eyes = eyes_distance(marks)
    lines = []
    for ids in (list(range(17, 22)), list(range(26, 21, -1))):
        points = [marks[k] for k in ids]
        lines.append([(x, y + (0.015 + 0.01 * i / 4.0) * eyes, (0.025 + 0.025 * i / 4.0) * eyes)
                      for i, (x, y) in enumerate(points)])
    return lines


def brow_hole(x, y, lines):
    """How much of the skin layers a brow takes away at (x, y): a Gaussian across its line, of its
    thickness there, so the foundation thins out over the brow's edges onto the hair instead of
    leaving a cut-out."""
    most = 0.0
    for line in lines:
        for (x0, y0, h0), (x1, y1, h1) in zip(line, line[1:]):
            dx, dy = x1 - x0, y1 - y0
            t = clamp01(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy))
            d = math.hypot(x - x0 - t * dx, y - y0 - t * dy)
            half = h0 + (h1 - h0) * t
            most = max(most, math.exp(-0.5 * (d / half) ** 2))
    return most


def gauss_stroke(x, y, a, b, ra, rb):
    """A soft stroke from a to b: a Gaussian across the segment whose width runs from ra at a to rb
    at b, and a Gaussian beyond its ends; 1 on the segment's line."""
    dx, dy = b[0] - a[0], b[1] - a[1]
    length2 = dx * dx + dy * dy
    t = ((x - a[0]) * dx + (y - a[1]) * dy) / length2
    r = ra + (rb - ra) * clamp01(t)
    tc = clamp01(t)
    d = math.hypot(x - a[0] - tc * dx, y - a[1] - tc * dy)
    return math.exp(-0.5 * (d / r) ** 2)


def mix_point(p, q, t):
    return p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t


def cheek_strokes(marks):
    """The cheekbone of each side as (apple, temple): the apple of the cheek below the eye, three
    quarters of the way down to the nose wing, and the cheekbone's end towards the top of the ear,
    inside the face outline: the line rises outwards."""
    strokes = []
    for lid, corner, wing, ear in ((41, 36, 31, 0), (46, 45, 35, 16)):
        apple = (0.7 * marks[lid][0] + 0.3 * marks[wing][0], 0.25 * marks[lid][1] + 0.75 * marks[wing][1])
        temple = mix_point(marks[corner], marks[ear], 0.6)
        strokes.append((apple, temple))
    return strokes


def cheekbone_lights(marks):
    """The highlighter's line along the top of each cheekbone, as (from, to): from between the apple
    and the eye's outer corner towards the temple, under the eye's outer half."""
    return [(mix_point(apple, marks[corner], 0.55), mix_point(temple, marks[corner], 0.5))
            for (apple, temple), corner in zip(cheek_strokes(marks), (36, 45))]


@functools.lru_cache(maxsize=None)
def skin_regions(root, side=MASK_SIDE):
    """The skin layers' mask: rows of side * 4 bytes (red skin, green highlighter, blue contour,
    alpha teeth), top row first."""
    marks = face_marks(root, side)["marks"]
    unit = float(side)
    eyes_apart = eyes_distance(marks)

    def at(u, v):
        return u * unit, v * unit

    # The face: the jaw line, then over the forehead, short of the hairline (v = 0 is the top of the
    # mesh, above it).
    outline = marks[0:17] + [at(0.95, 0.33), at(0.88, 0.23), at(0.75, 0.16), at(0.5, 0.135), at(0.25, 0.16),
                             at(0.12, 0.23), at(0.05, 0.33)]
    eyes = [marks[36:42], marks[42:48]]
    brows = brow_lines(marks)
    outer_lips, inner_line = lip_contours(root, side)  # the lip lines the tracker fits every frame
    nostrils = [(marks[31][0] + 0.012 * unit, marks[31][1] - 0.008 * unit),
                (marks[35][0] - 0.012 * unit, marks[35][1] - 0.008 * unit)]

    # Highlighter: the top of each cheekbone (under the eye's outer half towards the temple), the nose
    # bridge and the middle of the forehead (its lower half: a hat or a fringe often hides the rest). Contour: the hollow under each cheekbone (from the ear
    # towards the mouth corner, fading on the way), the sides of the forehead (the temples), along
    # the jaw and the sides of the nose. Every zone is a Gaussian: no edge anywhere.
    highlights, contours = [], []
    for top, (corner, ear, mouth, brow_tail, jaw) in zip(
            cheekbone_lights(marks), ((36, 1, 48, 17, 4), (45, 15, 54, 26, 12))):
        highlights.append((top[0], top[1], CHEEKBONE_LIGHT[0] * unit, CHEEKBONE_LIGHT[1] * unit, 0.85))
        hollow = mix_point(marks[ear], marks[mouth], 0.08), mix_point(marks[ear], marks[mouth], 0.5)
        hollow = mix_point(hollow[0], marks[jaw], 0.15), mix_point(hollow[1], marks[jaw], 0.12)
        contours.append((hollow[0], hollow[1], 0.045 * unit, 0.03 * unit, 0.9))
        temple_top = mix_point(marks[brow_tail], marks[ear], 0.1)
        temples = (temple_top[0] + (0.02 if corner == 36 else -0.02) * unit, temple_top[1] - 0.1 * unit)
        contours.append((temples, mix_point(marks[brow_tail], marks[ear], 0.45), 0.035 * unit, 0.025 * unit, 0.7))
    bridge = (marks[27], marks[29])
    highlights.append((bridge[0], bridge[1], 0.017 * unit, 0.015 * unit, 0.6))
    highlights.append(((0.45 * unit, 0.29 * unit), (0.55 * unit, 0.29 * unit), 0.04 * unit, 0.04 * unit, 0.45))
    for offset in (-1.0, 1.0):
        side_top = (marks[27][0] + offset * 0.04 * unit, marks[27][1] + 0.015 * unit)
        side_low = (marks[30][0] + offset * 0.05 * unit, marks[30][1] - 0.02 * unit)
        contours.append((side_top, side_low, 0.022 * unit, 0.026 * unit, 0.3))
    jaw = marks[2:6] + marks[11:15]
    # The rows of the edge band's push, as skin_edge_ktx's heights: nothing halfway between jaw
    # landmarks 1 and 2, full at landmark 3.
    edge_top = 0.25 * (marks[1][1] + marks[15][1] + marks[2][1] + marks[14][1])
    edge_full = 0.5 * (marks[3][1] + marks[13][1])

    pixels = bytearray()
    for row in range(side):
        y = row + 0.5
        for column in range(side):
            x = column + 0.5
            from_outline = signed_distance(x, y, outline)
            inner = smooth(SKIN_FADE_OUT * unit, -SKIN_FADE_IN * unit, from_outline)
            # Along the jaw the skin reaches the mesh's outline: the skin draws fade it out over
            # the edge band beyond it (skin_edge_ktx), as far as the frame there looks like skin.
            # The highlighter's and contour's zones keep to the face inside the outline.
            # (The mesh's outline lies within 0.037 of the side beyond the landmarks' one: the texels
            # farther out are never drawn, and left out the smoothing pass costs nothing there.)
            face = max(inner, smooth(edge_top, edge_full, y) * smooth(0.05 * unit, 0.04 * unit, from_outline))
            skin = 0.0
            if face > 0.0:
                skin = face
                for points in eyes:
                    skin *= smooth(-0.004 * unit, SKIN_HOLE_FEATHER * unit, signed_distance(x, y, points))
                skin *= 1.0 - SKIN_BROW_HOLE * brow_hole(x, y, brows)
                skin *= smooth(0.0, SKIN_HOLE_FEATHER * unit, signed_distance(x, y, outer_lips))
                for nx, ny in nostrils:
                    skin *= 1.0 - (1.0 - SKIN_NOSTRIL_KEEP) * ellipse_cover(x, y, nx, ny, 0.03 * unit, 0.022 * unit)
            highlight = contour = 0.0
            if skin > 0.0:
                for a, b, ra, rb, weight in highlights:
                    highlight = max(highlight, weight * gauss_stroke(x, y, a, b, ra, rb))
                for a, b, ra, rb, weight in contours:
                    contour = max(contour, weight * gauss_stroke(x, y, a, b, ra, rb))
                # The jaw: a band along the jaw line inside the outline, fading inwards.
                near = min(math.hypot(x - jx, y - jy) for jx, jy in jaw)
                if near < 0.15 * unit:
                    band = math.exp(-0.5 * ((from_outline + 0.03 * unit) / (0.022 * unit)) ** 2)
                    contour = max(contour, 0.6 * band * math.exp(-0.5 * (near / (0.05 * unit)) ** 2))
            teeth = grown_cover(x, y, inner_line, 0.004 * unit, MASK_FEATHER) \
                if abs(y - marks[62][1]) < 0.05 * unit else 0.0
            zones = skin * inner / face if face > 0.0 else 0.0
            pixels += bytes([byte(skin), byte(highlight * zones), byte(contour * zones), byte(teeth)])
    return [bytes(pixels[row * side * 4:(row + 1) * side * 4]) for row in range(side)]


# The skin's edge: the face mesh's outline (its boundary loop) along the jaw and the chin is drawn
# up to 10 mm (edge_reach in the shaders) further out in the frontal plane by the
# skin draws, so the skin layers can reach the real jaw where the tracker's jaw landmarks, and so the
# mesh, lie inside it; the shaders keep the layers in that band only where the frame there looks like
# the face's skin just inside the outline. The push is full below SKIN_EDGE_FULL and nothing above
# SKIN_EDGE_NONE (mm, the head model's heights; jaw landmarks 1, 2 and 3 lie at -12, -32 and -52):
# the jaw and the chin, where the tracked outline leaves the real one the most.
SKIN_EDGE_FULL = -52.0
SKIN_EDGE_NONE = -22.0
SKIN_EDGE_SIDE = 64  # texels per row: vertex n at column n % 64, row n // 64


def skin_edge_texels(root):
    """Per texel of skin_edge_ktx (red, green, blue) as 0..1: the outline's push."""
    positions = head_model_positions(root)
    loop = outline_loop(head_model_triangles(root))
    normals = outline_normals(loop, positions)
    count = SKIN_EDGE_SIDE * SKIN_EDGE_SIDE
    if len(positions) > count:
        raise SystemExit("the face mesh has more vertices than the skin's edge picture holds")
    texels = [(0.5, 0.5, 0.0)] * count
    for v, (nx, ny) in zip(loop, normals):
        w = smooth(SKIN_EDGE_NONE, SKIN_EDGE_FULL, positions[v][1])
        if w > 0.0:
            texels[v] = (0.5 + 0.5 * nx * w, 0.5 + 0.5 * ny * w, w)
    return texels


def skin_edge_ktx(root):
    """Per face mesh vertex (texel n % 64, n // 64 of a 64 x 64 picture): red and green its outward
    push in the frontal plane, x and y as 0.5 + 0.5 d (d times the push's weight, |d| <= 1), blue the
    weight (0 for every vertex off the outline), alpha which part of the face mesh the vertex's
    triangles are in (skin_edge_test_corners: 255, the outline part's)."""
    texels = skin_edge_texels(root)
    pixels = bytearray()
    for (r, g, b), a in zip(texels, skin_edge_test_corners(root, [byte(t[2]) > 0 for t in texels])):
        pixels += bytes([byte(r), byte(g), byte(b), a])
    return ktx_rgba8(SKIN_EDGE_SIDE, SKIN_EDGE_SIDE, pixels)


# Skin softening's neighbour means ("skin_smooth") are drawn over the texels of the unwrapped face
# the skin draws read, not over the whole 256 x 256 picture: the face draws read "skin_smoothed" at a
# pixel's UV (bilinear, so the texels whose centres lie within a texel of it) on the face mesh's
# triangles that have a skin vertex (the skin mask's red, read at the vertex as their vertex stages
# read it, bilinear), and their vertex stages read it at the cheeks' apples
# (`cheek_apples_uv` of face_skin.vert and face_look.vert). The texels no draw reads are left as
# they are.
def skin_apples_uv(root):
    """The UVs at which the face draws' vertex stages read the smoothed picture (the cheeks' apples),
    from their shaders."""
    apples = []
    for name in ("face_skin.vert", "face_look.vert"):
        with open(os.path.join(root, "resources", "effects", "Makeup", "shaders", name)) as f:
            found = re.search(r"cheek_apples_uv\s*=\s*vec4\(([^)]*)\)", f.read())
        if not found:
            raise SystemExit("shaders/%s: no cheek_apples_uv, the smoothed picture's reads at the apples" % name)
        u0, v0, u1, v1 = (float(x) for x in found.group(1).split(","))
        apples += [(u0, v0), (u1, v1)]
    return apples


def skin_read_texels(root, skin, side=MASK_SIDE):
    """Rows of booleans: the texels of "skin_smoothed" the skin draws can read (`skin` as
    skin_regions gives it)."""
    uvs = head_model_uvs(root)

    def footprint(u, v, grow=0):
        """The texels a bilinear read at (u, v) mixes, `grow` texels more on each side (both the
        edge's clamp and a wrap, whichever the sampler does)."""
        x, y = math.floor(u * side - 0.5), math.floor(v * side - 0.5)
        return [(c, r) for r in range(y - grow, y + 2 + grow) for c in range(x - grow, x + 2 + grow)]

    def red(c, r):
        return max(skin[min(max(r, 0), side - 1)][4 * min(max(c, 0), side - 1)], skin[r % side][4 * (c % side)])

    skin_vertex = [any(red(c, r) > 0 for c, r in footprint(u, v)) for u, v in uvs]
    read = [[False] * side for _ in range(side)]

    def mark(c0, r0, c1, r1):
        for r in range(max(r0, 0), min(r1, side - 1) + 1):
            for c in range(max(c0, 0), min(c1, side - 1) + 1):
                read[r][c] = True

    for triangle in drawn_face_triangles(root):
        if not any(skin_vertex[v] for v in triangle):
            continue
        us = [uvs[v][0] * side for v in triangle]
        vs = [uvs[v][1] * side for v in triangle]
        # Texel c's centre c + 0.5 within a texel of the triangle's span, and one more for rounding.
        mark(math.floor(min(us) - 1.5) - 1, math.floor(min(vs) - 1.5) - 1, math.ceil(max(us) + 0.5) + 1,
             math.ceil(max(vs) + 0.5) + 1)
    for u, v in skin_apples_uv(root):
        cells = footprint(u, v, 1)
        mark(min(c for c, _ in cells), min(r for _, r in cells), max(c for c, _ in cells), max(r for _, r in cells))
    return read


# The rasterizer shades a triangle in 4 x 4 stamps, each stamp it touches whole: the smoothing's
# mesh is made of rectangles of whole SKIN_TEXEL_BLOCK x SKIN_TEXEL_BLOCK blocks, as few and as
# large as the greedy choice finds (thin rectangles and many diagonals cost stamps twice).
SKIN_TEXEL_BLOCK = 8


def block_rectangles(cells, block=SKIN_TEXEL_BLOCK):
    """Rectangles (column, row, end column, end row in cells, ends past the last) of whole blocks
    covering every true cell of `cells` (rows of booleans, a side that is a multiple of `block`),
    each block in one: the largest rectangle of blocks not yet covered first."""
    side = len(cells) // block
    left = [[any(cells[r * block + i][c * block + j] for i in range(block) for j in range(block))
             for c in range(side)] for r in range(side)]
    rectangles = []
    while True:
        # The largest rectangle of true blocks, by each row's histogram of true blocks above.
        heights, best, found = [0] * side, 0, None
        for r in range(side):
            heights = [h + 1 if left[r][c] else 0 for c, h in enumerate(heights)]
            stack = []
            for c in range(side + 1):
                height = heights[c] if c < side else 0
                start = c
                while stack and stack[-1][1] >= height:
                    start, top = stack.pop()
                    if top * (c - start) > best:
                        best, found = top * (c - start), (start, r - top + 1, c, r + 1)
                stack.append((start, height))
        if found is None:
            break
        c0, r0, c1, r1 = found
        for r in range(r0, r1):
            for c in range(c0, c1):
                left[r][c] = False
        rectangles.append(tuple(block * x for x in found))
    return sorted(rectangles, key=lambda q: (q[1], q[0]))


def skin_texels_skm2(root, skin, side=MASK_SIDE):
    """The mesh "skin_smooth" draws: block_rectangles over skin_read_texels, in the 256 x 256
    pictures' clip space (x, y = 2 texel / side - 1, z 0), as a skinned-mesh file laid out as
    shape_skm2's, its UV the texel's place."""
    vertices, indices = [], []
    for c0, r0, c1, r1 in block_rectangles(skin_read_texels(root, skin, side)):
        first = len(vertices)
        vertices += [(c0, r0), (c1, r0), (c1, r1), (c0, r1)]
        indices += [first, first + 1, first + 2, first, first + 2, first + 3]
    if len(vertices) > 65536:
        raise SystemExit("the skin's texels need more rectangles than 16-bit indices reach")
    return skm2_bytes([(2.0 * c / side - 1.0, 2.0 * r / side - 1.0, 0.0, 0, round(65535 * c / side),
                        round(65535 * r / side)) for c, r in vertices], indices, b"skin_texels")


# The whole look's face draw tests the skin's edge only where it can act: in the edge band and on the
# forehead's top above v SKIN_EDGE_TEST_TOP of the head model's layout (face_look.frag). A triangle
# with a corner in either is drawn by the draw that has the test, every other one by the draw that
# has none: they are the face mesh's two parts (face_parts).
SKIN_EDGE_TEST_TOP = 0.34


# The face mesh the Makeup draws ("$builtin$meshes/face_parts", the engine's head-model vertices and
# per-frame positions): its triangles in two parts, drawn by the two draws of a split pair (the whole
# look, the skin) and by both parts together everywhere else. The outline part is the head model's
# own triangles with a corner where the skin's edge test acts (skin_edge_test_corners); the inside
# part is the head model's other triangles made coarser by half-edge collapses onto a subset of the
# face's vertices, as long as the surface, its layout and the skin regions the draws read at the
# vertices stay where the full mesh has them (each removed vertex, at its UV on the coarse triangle
# that covers it, within FACE_PARTS_MOVE mm of its place and within FACE_PARTS_REGIONS levels of the
# regions at its UV). The rasterizer shades every 4 x 4 stamp a triangle touches whole, so fewer,
# larger triangles cost fewer stamps. Kept whole: every corner of the outline part, the 68 landmark
# vertices, the lips and the mouth inside the outer lip line, the eye openings between the lids and
# FACE_PARTS_RINGS rings of triangles around both, and the brow points' triangles (the tracker fits
# all of these every frame).
FACE_PARTS_MOVE = 0.5
FACE_PARTS_REGIONS = 12.0
FACE_PARTS_RINGS = 2


def triangle_weights(p, a, b, c):
    """Barycentric weights of the point p in the triangle (a, b, c) of 2-D points, or None for a
    degenerate triangle."""
    d = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1])
    if abs(d) < 1e-15:
        return None
    wa = ((b[1] - c[1]) * (p[0] - c[0]) + (c[0] - b[0]) * (p[1] - c[1])) / d
    wb = ((c[1] - a[1]) * (p[0] - c[0]) + (a[0] - c[0]) * (p[1] - c[1])) / d
    return wa, wb, 1.0 - wa - wb


def bilinear(rows, side, u, v):
    """The four channels of a picture (rows of side * 4 bytes) read linearly at (u, v), edges clamped."""
    x, y = u * side - 0.5, v * side - 0.5
    x0, y0 = math.floor(x), math.floor(y)
    fx, fy = x - x0, y - y0
    at = lambda c, r: rows[min(max(r, 0), side - 1)][4 * min(max(c, 0), side - 1):][:4]
    out = []
    for k in range(4):
        top = at(x0, y0)[k] * (1 - fx) + at(x0 + 1, y0)[k] * fx
        bottom = at(x0, y0 + 1)[k] * (1 - fx) + at(x0 + 1, y0 + 1)[k] * fx
        out.append(top * (1 - fy) + bottom * fy)
    return out


def face_parts_kept(root, outline):
    """The vertices the inside part keeps whole (see FACE_PARTS_MOVE)."""
    uvs = head_model_uvs(root)
    kept = {v for t in outline for v in t} | set(landmark_vertices(root))
    outer, inner = lip_contour_vertices(root)
    lines = set(outer) | set(inner)
    openings = [[uvs[v] for v in outer]]
    for s in EYE_SIDES:
        upper = eye_brow_table(root, s + "_eye_up_verts")
        lower = eye_brow_table(root, s + "_eye_dn_verts")
        lines |= set(upper) | set(lower)
        openings.append([uvs[v] for v in upper + list(reversed(lower))])
        for edge in ("up", "dn"):
            kept |= set(eye_brow_table(root, s + "_brow_" + edge + "_tris"))
    for v, (u, w) in enumerate(uvs):
        if any(signed_distance(u, w, opening) <= 0.0 for opening in openings):
            lines.add(v)
    # The lips and the lids move most with the face's expression (an open smile, a blink), unlike the
    # rest shape the bounds are measured on: they and FACE_PARTS_RINGS rings of triangles around them
    # stay whole.
    for _ in range(FACE_PARTS_RINGS):
        lines |= {v for t in head_model_triangles(root) if any(v in lines for v in t) for v in t}
    return kept | lines


@functools.lru_cache(maxsize=None)
def face_parts(root):
    """(inside, outline): the two parts' triangles (see FACE_PARTS_MOVE), each a list of vertex
    triples in the head model's winding."""
    triangles = [tuple(t) for t in head_model_triangles(root)]
    uvs = head_model_uvs(root)
    positions = head_model_positions(root)
    in_band = [byte(t[2]) > 0 for t in skin_edge_texels(root)]
    acts = [m == 255 for m in skin_edge_test_corners(root, in_band)]
    outline = [t for t in triangles if any(acts[v] for v in t)]
    tris = [t for t in triangles if not any(acts[v] for v in t)]
    kept = face_parts_kept(root, outline)
    regions = skin_regions(root)
    region_at = [bilinear(regions, MASK_SIDE, u, v) for u, v in uvs]
    fan = collections.defaultdict(set)  # vertex -> its triangles (indices into tris)
    for i, t in enumerate(tris):
        for v in t:
            fan[v].add(i)
    alive = set(range(len(tris)))
    covers = [[] for _ in tris]  # the removed vertices each triangle covers in the layout

    def area(t):
        (a, b, c) = (uvs[v] for v in t)
        return (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])

    def neighbours(v):
        return {w for i in fan[v] for w in tris[i]} - {v}

    def fits(p, t):
        """Whether the removed vertex p, read on the triangle t, stays within the bounds."""
        w = triangle_weights(uvs[p], *(uvs[v] for v in t))
        if w is None or min(w) < -1e-6:
            return None
        moved = [sum(w[k] * positions[t[k]][j] for k in range(3)) - positions[p][j] for j in range(3)]
        if math.sqrt(sum(x * x for x in moved)) > FACE_PARTS_MOVE:
            return False
        read = [sum(w[k] * region_at[t[k]][j] for k in range(3)) for j in range(4)]
        return all(abs(read[j] - region_at[p][j]) <= FACE_PARTS_REGIONS for j in range(4))

    def collapse(v, u):
        """v onto u, if the part stays a fold-free layout and every removed vertex fits."""
        shared = [i for i in fan[v] if u in tris[i]]
        if len(shared) != 2 or len(neighbours(v) & neighbours(u)) != 2:
            return False
        changed = {i: tuple(u if x == v else x for x in tris[i]) for i in fan[v] if i not in shared}
        for i, t in changed.items():
            before, after = area(tris[i]), area(t)
            if before * after <= 0.0 or abs(after) < 1e-12:
                return False
        points = [v] + [p for i in fan[v] for p in covers[i]]
        placed = {}
        for p in points:
            home = None
            for i, t in changed.items():
                fit = fits(p, t)
                if fit is not None:
                    home = i if fit else -1
                    break
            if home is None or home < 0:
                return False
            placed.setdefault(home, []).append(p)
        for i in shared:
            alive.discard(i)
            for x in tris[i]:
                fan[x].discard(i)
            covers[i] = []
        for i, t in changed.items():
            tris[i] = t
            fan[u].add(i)
            covers[i] = placed.get(i, [])
        del fan[v]
        return True

    def length(a, b):
        return sum((positions[a][j] - positions[b][j]) ** 2 for j in range(3))

    heap = []
    for t in tris:
        for k in range(3):
            a, b = t[k], t[(k + 1) % 3]
            heap += [(length(a, b), a, b), (length(a, b), b, a)]
    heapq.heapify(heap)
    while heap:
        _, v, u = heapq.heappop(heap)
        if v in kept or v not in fan or u not in fan or u not in neighbours(v):
            continue
        if collapse(v, u):
            for w in neighbours(u):
                heapq.heappush(heap, (length(w, u), w, u))
    inside = [tris[i] for i in sorted(alive)]
    return inside, outline


def face_parts_bin(triangles):
    """A part's triangles as the engine reads them: little-endian 16-bit vertex ids, three a triangle."""
    return struct.pack("<%dH" % (3 * len(triangles)), *(v for t in triangles for v in t))


def drawn_face_triangles(root):
    """The triangles the Makeup draws of the face mesh: both parts of face_parts."""
    inside, outline = face_parts(root)
    return inside + outline


def skin_edge_test_corners(root, in_band):
    """Per texel of skin_edge_ktx, its alpha: 255 on a vertex where the edge test acts (`in_band`, as
    the shaders read the band's weight, or above SKIN_EDGE_TEST_TOP), 128 on the other corners of
    the triangles that have such a vertex, 0 elsewhere (and on texels past the vertices)."""
    uvs = head_model_uvs(root)
    acts = [in_band[v] or uvs[v][1] < SKIN_EDGE_TEST_TOP for v in range(len(uvs))]
    marks = [255 if a else 0 for a in acts] + [0] * (len(in_band) - len(uvs))
    for triangle in head_model_triangles(root):
        if any(acts[v] for v in triangle):
            for v in triangle:
                marks[v] = max(marks[v], 128)
    return marks


# Blush pictures: white with the cover in alpha, in the head model's UV layout; the shader tints by
# it. Each is a soft Gaussian on each cheek along the cheekbone (cheek_strokes), from the apple of
# the cheek towards the temple, strongest on the apple and fading along the way (no stroke of even
# strength with a line down its middle): (where along the cheekbone it starts and ends, its width
# at the apple and at the end, in fractions of the mask's side, its strength at the end, and the share
# of it in a halo around it: the same sweep BLUSH_HALO times as wide reaching BLUSH_HALO_REACH of the
# way to the temple, so a strong blush fades far out into the skin instead of ending round its core).
BLUSHES = {
    "blush_default.ktx": (0.0, 0.85, 0.042, 0.036, 0.6, 0.4),  # the apple swept up along the cheekbone
    "blush_soft.ktx": (0.0, 0.85, 0.075, 0.06, 0.6, 0.0),      # wider and more diffuse
    "blush_round.ktx": (0.1, 0.15, 0.044, 0.043, 1.0, 0.0),    # round on the apple of the cheek
}
BLUSH_NOSE_CLEAR = 0.1
# The halo's width and reach; the apple's shift (outward, down) and the end's drop, in fractions of
# the mask's side; how much of the blush the highlighter's line takes away, over how many times its
# width (gently: a steep cut there was a core with a hard upper edge, a patch pasted on).
BLUSH_APPLE_SHIFT = (0.02, 0.012)
BLUSH_END_DROP = 0.06
BLUSH_HALO = 1.6
BLUSH_HALO_REACH = 1.2
BLUSH_LIGHT_CLEAR = 0.7
BLUSH_LIGHT_WIDTH = 2.0


def blush_ktx(root, shape, side=MASK_SIDE):
    return ktx_rgba8(side, side, b"".join(blush_rows(root, shape, side)))


def blush_strokes(marks, side):
    """The blush's line on each cheek as (apple, end): the apple of the cheek moved outward and
    down by BLUSH_APPLE_SHIFT, and the cheekbone's end lowered by BLUSH_END_DROP, so the blush
    sweeps from the apple up and outward below the highlighter's cheekbone line, not under the eye."""
    middle = 0.5 * (marks[31][0] + marks[35][0])
    strokes = []
    for apple, temple in cheek_strokes(marks):
        out = 1.0 if apple[0] > middle else -1.0
        strokes.append(((apple[0] + out * BLUSH_APPLE_SHIFT[0] * side, apple[1] + BLUSH_APPLE_SHIFT[1] * side),
                        (temple[0], temple[1] + BLUSH_END_DROP * side)))
    return strokes


def blush_rows(root, shape, side=MASK_SIDE):
    """A blush picture: rows of side * 4 bytes, white with the cover in alpha."""
    start, end, ra, rb, fade, halo_share = shape
    marks = face_marks(root, side)["marks"]
    strokes = [(mix_point(apple, temple, start), mix_point(apple, temple, end))
               for apple, temple in blush_strokes(marks, side)]
    # Where the highlighter's cheekbone line lies the blush gives way to it (a wider Gaussian of the
    # same line), so the two blend side by side instead of stacking into one patch.
    lights = [(a, b, BLUSH_LIGHT_WIDTH * CHEEKBONE_LIGHT[0] * side, BLUSH_LIGHT_WIDTH * CHEEKBONE_LIGHT[1] * side)
              for a, b in cheekbone_lights(marks)]
    # Off the nose: nothing inside the nose wings' width, full from BLUSH_NOSE_CLEAR beyond them
    # (the layout is cut along the nose's sides, where a blush that reached them would stop at a
    # line).
    middle = 0.5 * (marks[31][0] + marks[35][0])
    wing = 0.5 * (marks[35][0] - marks[31][0])
    pixels = bytearray()
    for row in range(side):
        y = row + 0.5
        for column in range(side):
            x = column + 0.5
            cover = 0.0
            for a, b in strokes:
                dx, dy = b[0] - a[0], b[1] - a[1]
                along = clamp01(((x - a[0]) * dx + (y - a[1]) * dy) / (dx * dx + dy * dy))
                strength = 1.0 - (1.0 - fade) * smooth(0.0, 1.0, along)
                core = gauss_stroke(x, y, a, b, ra * side, rb * side)
                halo = gauss_stroke(x, y, a, mix_point(a, b, BLUSH_HALO_REACH), BLUSH_HALO * ra * side,
                                    BLUSH_HALO * rb * side)
                cover = max(cover, strength * ((1.0 - halo_share) * core + halo_share * halo))
            cover *= smooth(wing, wing + BLUSH_NOSE_CLEAR * side, abs(x - middle))
            cover *= 1.0 - BLUSH_LIGHT_CLEAR * max(gauss_stroke(x, y, a, b, ra_, rb_) for a, b, ra_, rb_ in lights)
            # Cut where it no longer shows, so the draw's reach stays on the cheeks.
            cover = 0.0 if cover < 0.02 else (cover - 0.02) / 0.98
            pixels += bytes([255, 255, 255, byte(cover)])
    return [bytes(pixels[row * side * 4:(row + 1) * side * 4]) for row in range(side)]


# The eyes, brows and lines. In the head model's UV layout the eye openings are narrow (the rest
# face's lids nearly meet; the fitted face stretches them open), so these masks have twice the side
# of the others. The tracker fits the face mesh's eyelids and brows onto the lid landmarks and brow
# points of every frame (eye and brow contour fitting), so the masks are drawn along those mesh
# contours: the eye openings between the lid contours, the brows between the brow edges. For each
# column x a lid or edge is the height of its contour there.
EYE_SIDE = 512

# The eyes and brows on the face mesh (eye_brow_tables.hpp), the eye of landmarks 36-41 first.
EYE_SIDES = ["r", "l"]


def eye_brow_table(root, name):
    path = os.path.join(root, "libs", "head_model", "vnt", "head_model", "eye_brow_tables.hpp")
    with open(path) as f:
        text = f.read()
    body = re.search(r"\b" + name + r" = \{(.*?)\};", text, re.S).group(1)
    body = re.sub(r"//[^\n]*", "", body)
    return [float(v) if "." in v else int(v) for v in re.findall(r"[\d.]+", body)]


def eye_contours(root, side=EYE_SIDE):
    """For each eye: its upper and lower lid from the outer corner to the inner one, and its brow's
    upper and lower edge from the outer end to the inner one, as texel points of a mask `side` wide."""
    uvs = head_model_uvs(root)
    at = lambda v: (uvs[v][0] * side, uvs[v][1] * side)
    out = []
    for s in EYE_SIDES:
        upper = [at(v) for v in eye_brow_table(root, s + "_eye_up_verts")]
        lower = [at(v) for v in reversed(eye_brow_table(root, s + "_eye_dn_verts"))]
        edges = []
        for edge in ("up", "dn"):
            tris = eye_brow_table(root, s + "_brow_" + edge + "_tris")
            weights = eye_brow_table(root, "brow_" + edge + "_weights")
            edges.append([(sum(weights[3 * i + j] * at(tris[3 * i + j])[0] for j in range(3)),
                           sum(weights[3 * i + j] * at(tris[3 * i + j])[1] for j in range(3)))
                          for i in range(len(tris) // 3)])
        out.append((upper, lower, edges[0], edges[1]))
    return out


def polyline_y(points, x):
    """The height of the polyline `points` (sorted or not by x) at x, or None beyond its ends."""
    points = sorted(points)
    if x < points[0][0] or x > points[-1][0]:
        return None
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        if x0 <= x <= x1:
            return y0 if x1 == x0 else y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return points[-1][1]


def held_y(points, x):
    """polyline_y with the ends held beyond the polyline."""
    xs = [p[0] for p in points]
    return polyline_y(points, min(max(x, min(xs)), max(xs)))


def smooth(edge0, edge1, v):
    t = clamp01((v - edge0) / (edge1 - edge0))
    return t * t * (3.0 - 2.0 * t)


def head_model_triangles(root):
    with open(os.path.join(root, "resources", "face_mesh", "triangles.bin"), "rb") as f:
        data = f.read()
    values = struct.unpack("<%dH" % (len(data) // 2), data)
    return [values[i:i + 3] for i in range(0, len(values), 3)]


# The eye opening in the picture: an open eye's opening is about OPEN_ASPECT of its width high at
# its middle, which places the iris disc in the mask's rows. That disc is the iris of a gaze ahead,
# which the eyes' light uses only where the frame has no iris points (no eye segmentation model):
# a disc of IRIS_RADIUS of the eye's width, its centre halfway between the corners and IRIS_RISE of
# the way down the opening there.
OPEN_ASPECT = 0.32
IRIS_RADIUS = 0.2
IRIS_RISE = 0.45


# The lids the tracker fits bend through the lid landmarks (a Catmull-Rom curve by arc length, the
# corners without a tangent of their own), so near each corner they rise above the straight lines
# between the landmarks, which are what the eye's opening of the frame is taken to be. An eye of
# LID_POINTS (along the width from the outer corner, height over the width; the upper lid's points
# above the corners' line, the lower lid's below it) gives the share of the opening's height at each
# place along it that lies outside those lines, by either lid.
LID_POINTS = {"upper": [(0.0, 0.0), (0.3, 0.17), (0.62, 0.17), (1.0, 0.0)],
              "lower": [(0.0, 0.0), (0.33, 0.11), (0.66, 0.1), (1.0, 0.0)]}


def bent_lid(points, steps=400):
    """The tracker's curve through `points` (a lid's landmarks): Catmull-Rom by arc length, the
    corners' tangents none (the point beyond an end mirrored onto its neighbour)."""
    u = [0.0]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        u.append(u[-1] + math.hypot(x1 - x0, y1 - y0))
    u = [v / u[-1] for v in u]
    last = len(points) - 1
    out = []
    for j in range(steps + 1):
        g = j / steps
        i = 0
        while i + 1 < last and g > u[i + 1]:
            i += 1
        t = (g - u[i]) / (u[i + 1] - u[i])
        taps = [i - 1 if i > 0 else 1, i, min(i + 1, last), i + 2 if i < last - 1 else last - 1]
        w = [-0.5 * t ** 3 + t ** 2 - 0.5 * t, 1.5 * t ** 3 - 2.5 * t ** 2 + 1.0,
             -1.5 * t ** 3 + 2.0 * t ** 2 + 0.5 * t, 0.5 * t ** 3 - 0.5 * t ** 2]
        out.append((sum(w[k] * points[taps[k]][0] for k in range(4)), sum(w[k] * points[taps[k]][1] for k in range(4))))
    return out


@functools.lru_cache(maxsize=None)
def bent_lids():
    """The curves the tracker bends through LID_POINTS."""
    return {lid: bent_lid(points) for lid, points in LID_POINTS.items()}


def outside_lines(s):
    """At s of the width from the outer corner (0..1): the shares of the fitted opening's height
    there that lie outside the straight lines between the landmarks, above (by the upper lid) and
    below (by the lower)."""
    bent = bent_lids()
    s = min(max(s, 0.005), 0.995)
    up, dn = polyline_y(bent["upper"], s), polyline_y(bent["lower"], s)
    up_line, dn_line = polyline_y(LID_POINTS["upper"], s), polyline_y(LID_POINTS["lower"], s)
    height = max(up + dn, 1e-6)
    return max(up - up_line, 0.0) / height, max(dn - dn_line, 0.0) / height


# The sclera the whitening takes where the frame has the eye segmentation's iris (the opening's
# green): inside the straight lines between the lid landmarks, starting SEEN_UPPER of the height
# between them below the upper one (near the corners, where the fitted lid bends above that line
# most, a landmark a pixel off would put the white on the lid) and SEEN_LOWER above the lower one,
# each ramping in over SEEN_RAMP of the height; and into both corners, whole from SEEN_INNER[1] of
# the width in at the inner one (from SEEN_INNER[0]: its tip is the caruncle's pink skin) and from
# SEEN_OUTER[1] at the outer one, where the white runs into the corner.
SEEN_UPPER = 0.3
SEEN_LOWER = 0.05
SEEN_RAMP = 0.3
SEEN_INNER = (0.06, 0.22)
SEEN_OUTER = (0.04, 0.16)


def hair(rows_of_cover, x0, y0, x1, y1, half_root, half_tip, strength=1.0):
    """A tapered hair from (x0, y0) to (x1, y1) into the dict `rows_of_cover` of (column, row) ->
    cover: half_root texels wide at its root, half_tip at its tip, each texel covered by how much
    of it lies within the hair's width (a texel of antialiasing)."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy
    reach = max(half_root, half_tip) + 1.0
    for row in range(int(math.floor(min(y0, y1) - reach)), int(math.ceil(max(y0, y1) + reach)) + 1):
        for column in range(int(math.floor(min(x0, x1) - reach)), int(math.ceil(max(x0, x1) + reach)) + 1):
            x, y = column + 0.5, row + 0.5
            t = 0.0 if length2 == 0 else clamp01(((x - x0) * dx + (y - y0) * dy) / length2)
            distance = math.hypot(x - x0 - t * dx, y - y0 - t * dy)
            half = half_root + (half_tip - half_root) * t
            cover = clamp01(half + 0.5 - distance) * strength * (1.0 - 0.5 * t)
            if cover > 0.0:
                rows_of_cover[(column, row)] = max(rows_of_cover.get((column, row), 0.0), cover)


BROW_HAIRS = 80  # per brow
BROW_SEED = 1793


def brow_cover(root, side=EYE_SIDE):
    """The brows, between the brow edges of the mesh (which the tracker fits onto the brow points
    of every frame): a soft envelope, its edges feathered over half the brow's thickness,
    soft at the inner end and tapering to the tail, filled with hairs: short tapered strokes that
    rise a little at the inner end and lie along the brow towards the tail, so the tint goes on as
    brow pencil strokes on the hairs rather than a flat shape (the envelope alone carries a quarter
    of it). The inner end fades in over its first quarter and its hairs keep inside the brow: the
    tracked brow often starts before the real one there, and strokes on the bare skin above or
    beside it read as grey marks."""
    generator = random.Random(BROW_SEED)
    cover = {}
    for _, _, up, dn in eye_contours(root, side):
        # Where both edges are: the mesh's brow ends are slanted, and beyond one edge's end the
        # other's alone would draw a tick across the brow.
        lo = max(min(p[0] for p in up), min(p[0] for p in dn))
        hi = min(max(p[0] for p in up), max(p[0] for p in dn))
        tail_x, inner_x = (lo, hi) if up[0][0] < up[-1][0] else (hi, lo)
        length = abs(inner_x - tail_x)
        along = lambda x: (inner_x - x) / (inner_x - tail_x)  # 0 at the inner end, 1 at the tail
        hairs = {}
        for _ in range(BROW_HAIRS):
            s = generator.random() ** 0.9
            x = inner_x + (tail_x - inner_x) * s
            top, bottom = held_y(up, x), held_y(dn, x)
            r = 0.2 + 0.6 * generator.random()
            y = bottom + (top - bottom) * r
            # The brow's direction there (towards the tail), tilted up: steeply at the inner end.
            step = 0.02 * (tail_x - inner_x)
            ahead = 0.5 * (held_y(up, x + step) + held_y(dn, x + step))
            here = 0.5 * (top + bottom)
            tx, ty = step, ahead - here
            norm = math.hypot(tx, ty)
            tx, ty = tx / norm, ty / norm
            tilt = math.radians(26.0 - 16.0 * smooth(0.0, 0.4, s) + 8.0 * (generator.random() - 0.5))
            # Up is towards smaller rows: the tilt turns the hair from along the brow towards it.
            ux, uy = (ty, -tx) if -tx < 0.0 else (-ty, tx)
            hx = tx * math.cos(tilt) + ux * math.sin(tilt)
            hy = ty * math.cos(tilt) + uy * math.sin(tilt)
            n = math.hypot(hx, hy)
            span = length * (0.1 + 0.06 * generator.random()) * (0.6 + 0.4 * smooth(0.0, 0.3, s))
            hair(hairs, x, y, x + hx / n * span, y + hy / n * span, 1.4, 0.5, 0.75 + 0.25 * generator.random())
        for column in range(int(lo) - 3, int(hi) + 4):
            x = column + 0.5
            s = along(x)
            top, bottom = held_y(up, x), held_y(dn, x)
            thickness = max(bottom - top, 1.0)
            ends = smooth(0.0, 0.25, s) * (1.0 - smooth(0.8, 1.02, s))
            for row in range(int(top - 0.3 * thickness) - 2, int(bottom + 0.3 * thickness) + 3):
                y = row + 0.5
                envelope = ends * smooth(top - 0.2 * thickness, top + 0.3 * thickness, y) * (
                    1.0 - smooth(bottom - 0.3 * thickness, bottom + 0.2 * thickness, y))
                value = envelope * (0.25 + 0.75 * hairs.get((column, row), 0.0))
                if value > 0.0:
                    cover[(column, row)] = max(cover.get((column, row), 0.0), value)
    return cover


def eye_masks(root, side=EYE_SIDE):
    """(eye_regions, eye_lines, eye_opening): rows of RGBA bytes of the three eye masks."""
    regions = [bytearray(side * 4) for _ in range(side)]
    lines = [bytearray(side * 4) for _ in range(side)]
    opening = [bytearray(side * 4) for _ in range(side)]

    def put(rows, column, row, channel, value):
        if 0 <= column < side and 0 <= row < side:
            at = column * 4 + channel
            rows[row][at] = max(rows[row][at], byte(value))

    for upper, lower, _, brow in eye_contours(root, side):
        outer_x, inner_x = upper[0][0], upper[-1][0]
        width = abs(outer_x - inner_x)
        centre = 0.5 * (inner_x + outer_x)
        # From the inner corner (0) to the outer one (1).
        along = lambda x: (x - inner_x) / (outer_x - inner_x)
        # The picture's rows per mask row in the opening, in eye widths: the opening's middle height
        # stands for OPEN_ASPECT of the width.
        middle = polyline_y(upper, centre), polyline_y(lower, centre)
        rows_scale = OPEN_ASPECT / max(middle[1] - middle[0], 1.0)
        iris_y = middle[0] + IRIS_RISE * (middle[1] - middle[0])
        x0 = int(min(inner_x, outer_x) - 0.4 * width)
        x1 = int(max(inner_x, outer_x) + 0.4 * width)
        for column in range(x0, x1 + 1):
            x = column + 0.5
            t = along(x)
            top = polyline_y(upper, x)
            bottom = polyline_y(lower, x)
            lid = top if top is not None else held_y(upper, x)
            # The height from the lid to the brow's lower edge above this column.
            gap = max(lid - held_y(brow, x), 1.0)
            # Ends of the bands along the lid: a short feather at the inner corner, the outer end
            # drawn out a little past the corner.
            ends = smooth(-0.08, 0.06, t) * (1.0 - smooth(0.98, 1.2, t))
            liner_h = gap * (0.09 + 0.11 * clamp01(t))
            lash_h = gap * (0.08 + 0.07 * clamp01(t))
            shadow_h = 0.6 * gap
            shadow_ends = smooth(-0.2, 0.12, t) * (1.0 - smooth(1.0, 1.4, t))
            for row in range(int(lid - gap) - 2, int(lid + 1.5)):
                y = row + 0.5
                above = lid - y  # rows above the upper lid
                on_lid = smooth(-0.75, 0.75, above)
                # The liner is darkest at the lid line and fades out upwards over most of its height.
                liner = ends * on_lid * (1.0 - smooth(0.1 * liner_h, liner_h, above))
                lash = ends * on_lid * (1.0 - smooth(0.0, lash_h, above))
                shadow = shadow_ends * on_lid * (1.0 - smooth(0.0, shadow_h, above)) ** 0.9
                put(lines, column, row, 0, liner)
                put(lines, column, row, 1, lash)
                put(regions, column, row, 3, shadow)
            if top is None or bottom is None or bottom - top <= 0.0:
                continue
            above, below = outside_lines(1.0 - t)
            for row in range(int(top), int(bottom) + 1):
                y = row + 0.5
                # Inside the opening only, soft from the lids inwards: `rise` runs from the upper
                # lid (0) to the lower one (1).
                rise = (y - top) / (bottom - top)
                if rise <= 0.0 or rise >= 1.0:
                    continue
                d = math.hypot((x - centre) / width, (y - iris_y) * rows_scale) / IRIS_RADIUS
                # The sclera where the frame has the segmentation's iris: inside the straight lines
                # between the lid landmarks (`inside` runs from the upper line, 0, to the lower
                # one, 1, across the fitted opening), into both corners.
                inside = (rise - above) / max(1.0 - above - below, 1e-6)
                seen = (ramp((inside - SEEN_UPPER) / SEEN_RAMP) * ramp((1.0 - inside - SEEN_LOWER) / SEEN_RAMP) *
                        smooth(SEEN_INNER[0], SEEN_INNER[1], t) * smooth(SEEN_OUTER[0], SEEN_OUTER[1], 1.0 - t))
                # Without the segmentation (the regions' mask): off the lids by a wider ramp, fading
                # at both corners (whole from a fifth of the way in at the outer one, where the white
                # runs into the corner; from a third at the inner one, whose pink corner takes none),
                # off the iris of a gaze ahead.
                lids = ramp((rise - 0.14) / 0.48) * ramp((1.0 - rise - 0.08) / 0.47)
                whole = lids * smooth(0.08, 0.32, t) * smooth(0.03, 0.19, 1.0 - t)
                sclera = whole * smooth(1.0, 1.65, d)
                # The iris: a soft disc, under the lids where they cover it; its middle (the pupil of
                # a gaze ahead) takes half the colour, so a pupil elsewhere shows no hole.
                covered = smooth(0.0, 0.2, rise) * smooth(0.0, 0.2, 1.0 - rise)
                pupil = 1.0 - 0.5 * (1.0 - smooth(0.2, 0.45, d))
                iris = covered * (1.0 - smooth(0.6, 1.15, d)) * pupil
                # The flare: a small spot on the iris' upper half, on the same side of both eyes.
                fx = centre - 0.07 * width
                fy = top + 0.35 * (bottom - top)
                f = math.hypot((x - fx) / (0.05 * width), (y - fy) / max(0.25 * (bottom - top), 0.75))
                flare = covered * clamp01(1.0 - f) ** 0.5
                put(regions, column, row, 0, iris)
                put(regions, column, row, 1, sclera)
                put(regions, column, row, 2, flare)
                # The opening from lid to lid, soft at the lids: what the detected iris is clipped to.
                put(opening, column, row, 0, covered)
                put(opening, column, row, 1, seen)

    for (column, row), value in brow_cover(root, side).items():
        put(lines, column, row, 2, value)

    # The lip liner: a soft band along the outer lip line, mostly inside the lips.
    marks = face_marks(root, side)["marks"]
    outer_line, inner_line = lip_contours(root, side)
    unit = eyes_distance(marks)
    reach = (LIP_LINER_HALF - LIP_LINER_INSET) * unit + 2
    box = [min(p[0] for p in outer_line) - reach, max(p[0] for p in outer_line) + reach,
           min(p[1] for p in outer_line) - reach, max(p[1] for p in outer_line) + reach]
    for row in range(int(box[2]), int(box[3]) + 1):
        for column in range(int(box[0]), int(box[1]) + 1):
            d = signed_distance(column + 0.5, row + 0.5, outer_line)
            band = smooth(0.0, 1.0, 1.0 - abs(d + LIP_LINER_INSET * unit) / (LIP_LINER_HALF * unit))
            if band > 0.0:
                band *= off_mouth_opening(column + 0.5, row + 0.5, inner_line, unit)
            put(lines, column, row, 3, band)
    return regions, lines, opening


def half_size(rows, side):
    """Rows of RGBA bytes at half the side, each texel the mean of the four it covers."""
    out = []
    for r in range(0, side, 2):
        row = bytearray((side // 2) * 4)
        for c in range(0, side, 2):
            for k in range(4):
                total = rows[r][4 * c + k] + rows[r][4 * c + 4 + k] + rows[r + 1][4 * c + k] + rows[r + 1][4 * c + 4 + k]
                row[2 * c + k] = (total + 2) // 4
        out.append(row)
    return out


def eye_mask_ktx(rows, side=EYE_SIDE):
    pixels = bytearray()
    for row in rows:
        pixels += row
    return ktx_rgba8(side, side, pixels)


# The eye draws cover little of the face: their vertex stage moves every vertex that no triangle
# touching their masks uses out of the picture, so the rest of the face is not rasterized. A cell of
# this coarse picture is 1 where such a vertex may lie: the cells (and their neighbours) of every
# vertex of a triangle whose UV box, grown by a texel for the masks' linear filtering, meets a texel
# the draw's masks cover. Every triangle that can change a pixel keeps all three vertices; one that
# loses a vertex is clipped to a part whose UVs lie inside its own, where the masks are 0.
REACH_SIDE = 64


def eye_reach_ktx(root, groups, side=EYE_SIDE, reach_side=REACH_SIDE):
    """`groups`: for each channel of the picture, a list of (rows, channel) of the eye masks."""
    uvs = head_model_uvs(root)
    triangles = drawn_face_triangles(root)
    cells = [bytearray(reach_side * reach_side) for _ in groups]
    for g, members in enumerate(groups):
        # A summed-area table of the covered texels.
        table = [[0] * (side + 1) for _ in range(side + 1)]
        for row in range(side):
            running = 0
            line = table[row + 1]
            above = table[row]
            for column in range(side):
                if any(rows[row][column * 4 + channel] for rows, channel in members):
                    running += 1
                line[column + 1] = above[column + 1] + running

        def covered(x0, y0, x1, y1):
            x0, y0 = max(0, min(side, x0)), max(0, min(side, y0))
            x1, y1 = max(0, min(side, x1)), max(0, min(side, y1))
            if x1 <= x0 or y1 <= y0:
                return False
            return table[y1][x1] - table[y0][x1] - table[y1][x0] + table[y0][x0] > 0

        for triangle in triangles:
            xs = [uvs[v][0] * side for v in triangle]
            ys = [uvs[v][1] * side for v in triangle]
            if not covered(int(math.floor(min(xs) - 1.5)), int(math.floor(min(ys) - 1.5)),
                           int(math.ceil(max(xs) + 1.5)), int(math.ceil(max(ys) + 1.5))):
                continue
            for v in triangle:
                cx = min(reach_side - 1, int(uvs[v][0] * reach_side))
                cy = min(reach_side - 1, int(uvs[v][1] * reach_side))
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        if 0 <= cx + dx < reach_side and 0 <= cy + dy < reach_side:
                            cells[g][(cy + dy) * reach_side + cx + dx] = 255
    pixels = bytearray()
    for i in range(reach_side * reach_side):
        channels = [cells[g][i] if g < len(cells) else 0 for g in range(3)]
        pixels += bytes(channels + [255])
    return ktx_rgba8(reach_side, reach_side, pixels)


# The lashes mesh (the engine's built-in "meshes/lashes") spans each lid with a sheet whose u runs
# along the lid (0.02 to 1: from the outer corner on the upper lids, from the inner one on the lower
# ones) and v from the lashes' root (0.1) to their tips (0.91). The picture draws hairs on it:
# tapered, curved strokes from root to tip, unevenly spaced, each of its own length and curl,
# bending towards the outer corner, longest over the outer half of the lid and short at the inner
# corner. Alpha holds the upper lids' hairs; red the lower lids': fewer and finer (their sheet is
# itself a third as long as an upper lid's, so they reach nearly to its end), none on the quarter of
# the lid at the inner corner. A lid is some 30 to 60 pixels long in a camera frame, so the upper
# lid's 26 hairs lie a pixel or two apart there, with gaps between them, and the lower lid's 9 three
# to six pixels apart: strands that read as hairs rather than a fringe of specks.
LASH_WIDTH, LASH_HEIGHT = 256, 64
LASH_UPPER = 26
LASH_LOWER = 9
LASH_SEED = 1906


def lash_hairs(generator, count, reach, half_root, outer_at_zero, strength, inner_bare=0.0):
    """(u0, length, lean, curl, half_root, strength) of `count` hairs spread along the lid, none on
    the `inner_bare` share of it at the inner corner."""
    hairs = []
    for i in range(count):
        u = (i + 0.5 + 0.7 * (generator.random() - 0.5)) / count * (1.0 - inner_bare)
        u = u if outer_at_zero else u + inner_bare
        from_outer = u if outer_at_zero else 1.0 - u
        # Longest over the outer half, short at the inner corner and at the very outer end.
        length = reach * (0.45 + 0.55 * smooth(0.95, 0.45, from_outer)) * (1.0 - 0.25 * smooth(0.12, 0.0, from_outer))
        length *= 0.75 + 0.25 * generator.random()
        toward_outer = -1.0 if outer_at_zero else 1.0
        lean = toward_outer * (0.015 + 0.06 * smooth(0.7, 0.0, from_outer)) * (0.6 + 0.8 * generator.random())
        curl = toward_outer * 0.03 * (0.5 + generator.random())
        hairs.append((u, length, lean, curl, half_root * (0.8 + 0.4 * generator.random()),
                      strength * (0.75 + 0.25 * generator.random())))
    return hairs


def lashes_ktx(width=LASH_WIDTH, height=LASH_HEIGHT):
    root_v, tip_v = 0.1, 0.91
    generator = random.Random(LASH_SEED)
    # A hair 6 to 8 texels wide at its root (the lower lids' 5 to 6) is one to two pixels wide in a
    # camera frame, a third of that at its tip.
    sheets = [lash_hairs(generator, LASH_UPPER, 1.0, 4.0, True, 1.0),
              lash_hairs(generator, LASH_LOWER, 0.95, 3.0, False, 1.0, 0.25)]
    covers = [[0.0] * (width * height) for _ in sheets]
    for cover, hairs in zip(covers, sheets):
        for u0, length, lean, curl, half_root, strength in hairs:
            # The hair's centre line at t (0 root, 1 tip): u0 + lean t + curl t^2, drawn row by row.
            for row in range(height):
                v = (row + 0.5) / height
                along = (v - root_v) / (tip_v - root_v)
                if along < -0.05 or along > length:
                    continue
                t = clamp01(along / length)
                centre = (u0 + lean * t + curl * t * t) * width
                half = half_root * (1.0 - 0.65 * t)
                fade = strength * (1.0 - 0.5 * t) * smooth(-0.05, 0.08, along) * (1.0 - smooth(length - 0.1, length, along))
                for column in range(int(centre - half - 2), int(centre + half + 3)):
                    if not 0 <= column < width:
                        continue
                    distance = abs(column + 0.5 - centre)
                    c = clamp01(half + 0.5 - distance) * fade
                    at = row * width + column
                    # Hairs that cross add up, as dark hairs over each other do.
                    cover[at] = 1.0 - (1.0 - cover[at]) * (1.0 - c)
    pixels = bytearray()
    for at in range(width * height):
        pixels += bytes([byte(covers[1][at]), 255, 255, byte(covers[0][at])])
    return ktx_rgba8(width, height, pixels)


# The face shape's mesh morphs. Each moves the face points around one feature (found from the landmark
# vertices, in the head model's rest positions: millimetres, x across the face, y up, z forwards) at
# weight 1:
#   "move"  shifts them by a vector, fading out smoothly to nothing at `reach` from the feature's
#           centre;
#   "scale" pushes them away from the centre by factors per axis, fading out the same way;
#   "slim"  draws the sides of the face in towards the midline (x only): by `amount` where |x| is
#           beyond the ramp's end, by nothing inside its start, between the band's heights (full
#           between its middle two, nothing beyond its outer two).
# A reach is one length for x and y and twice it for the depth (the face curves away from the
# camera: a feature's neighbours across the face lie deeper or higher than it), or one per axis (and
# a fourth for y above the centre, where it differs from below). A
# feature of both sides ("pair") is one centre per side, the x of its vector mirrored so that it
# points outwards (away from the midline) on both. The warp mesh holds the face triangles that move,
# coarsened where the field allows, and, where the face's outline moves, a skirt beyond it (below).
def head_model_positions(root):
    with open(os.path.join(root, "resources", "face_mesh", "reference_vertices.bin"), "rb") as f:
        data = f.read()
    values = struct.unpack("<%df" % (len(data) // 4), data)
    return [values[3 * i:3 * i + 3] for i in range(len(values) // 3)]


# name: ("move" or "scale", landmark groups (one centre each: the mean of the group), vector, reach in
# mm) or ("slim", amount in mm, ramp (|x| from, to), band (y: nothing below, full from, full to,
# nothing above)). Landmarks are the 68 of the tracker; eye width is about 27 mm, the face 160 mm
# wide (landmarks 0 to 16), the jaw 122 mm at landmarks 4 and 12.
SHAPE_MORPHS = {
    "eyes_apart": ("move", [range(36, 42), range(42, 48)], (3.0, 0.0, 0.0), 26.0),
    "eyes_up": ("move", [range(36, 42), range(42, 48)], (0.0, 3.0, 0.0), 26.0),
    "eyes_taller": ("scale", [range(36, 42), range(42, 48)], (0.0, 0.75, 0.0), 20.0),
    "eyes_larger": ("scale", [range(36, 42), range(42, 48)], (0.32, 0.6, 0.0), 22.0),
    "upper_lids_up": ("move", [(37, 38), (43, 44)], (0.0, 2.6, 0.0), 14.0),
    "lower_lids_down": ("move", [(40, 41), (46, 47)], (0.0, -2.6, 0.0), 14.0),
    "eye_corners_down": ("move", [(36,), (45,)], (0.0, -2.8, 0.0), 13.0),
    "brows_up": ("move", [range(17, 22), range(22, 27)], (0.0, 6.0, 0.0), (32.0, 15.0, 40.0)),
    "brows_apart": ("move", [range(17, 22), range(22, 27)], (5.5, 0.0, 0.0), (32.0, 15.0, 40.0)),
    "brows_arched": ("move", [(19,), (24,)], (0.0, 4.0, 0.0), 15.0),
    "nose_wider": ("scale", [range(31, 36)], (0.6, 0.0, 0.0), 30.0),
    "nose_longer": ("move", [(32, 33, 34)], (0.0, -4.3, 0.0), 20.0),
    "nose_tip_up": ("move", [(30,)], (0.0, 5.0, 0.0), 14.0),
    "nose_tip_wider": ("scale", [(30, 32, 33, 34)], (1.8, 0.0, 0.0), 18.0),
    "nose_bridge_narrower": ("scale", [(27, 28)], (-0.8, 0.0, 0.0), 20.0),
    "mouth_wider": ("scale", [range(48, 60)], (0.3, 0.0, 0.0), 50.0),
    "mouth_up": ("move", [range(48, 60)], (0.0, 4.6, 0.0), 36.0),
    "lips_thicker": ("scale", [range(48, 60)], (0.0, 0.46, 0.0), 30.0),
    "mouth_rounder": ("scale", [range(48, 60)], (-0.25, 0.3, 0.0), 45.0),
    "mouth_corners_up": ("move", [(48,), (54,)], (0.0, 4.2, 0.0), 14.0),
    "mouth_corners_out_up": ("move", [(48,), (54,)], (3.0, 3.2, 0.0), 18.0),
    "face_narrower": ("slim", 16.0, (18.0, 38.0), (-130.0, -105.0, -30.0, 10.0)),
    "jaw_inwards": ("slim", 7.0, (20.0, 62.0), (-130.0, -95.0, -70.0, -35.0)),
    "v_shape": ("slim", 8.5, (4.0, 48.0), (-130.0, -105.0, -85.0, -40.0)),
    "cheeks_inwards": ("slim", 6.5, (30.0, 70.0), (-80.0, -50.0, -30.0, -5.0)),
    "cheekbones_inwards": ("slim", 8.0, (40.0, 78.0), (-45.0, -20.0, 0.0, 20.0)),
    "chin_up": ("move", [(7, 8, 9)], (0.0, 7.2, 0.0), (36.0, 36.0, 80.0)),
    "chin_narrower": ("scale", [(7, 8, 9)], (-0.6, 0.0, 0.0), (34.0, 34.0, 80.0)),
    "forehead_up": ("move", [(19, 24)], (0.0, 9.0, 0.0), (60.0, 45.0, 90.0, 28.0)),
}
# The forehead's centre lies this far above its brow landmarks. Its reach above the centre (28 mm)
# ends the move some 14 mm short of the face mesh's top, so the warp field's blurred edge stays on the
# face instead of shifting the hat or the hair above it by a fraction of a pixel.
SHAPE_FOREHEAD_LIFT = 30.0
# The skirt: rings of points beyond the face's outline, this far out (mm) in the frontal plane, each
# moving as the outline point it carries outwards times a fade from 1 at the outline to nothing at
# the last ring, so that the outline can move in or out and the picture beyond it follows smoothly.
SKIRT_RINGS = (4.0, 9.0, 15.0, 22.0, 30.0)
# A skirt point's offset from its outline point is kept in the vertex's normal in units of this many
# mm (the mesh-morph shader's unit).
SKIRT_OFFSET_UNIT = 64.0


def smooth_fall(t):
    """1 at 0 falling smoothly to 0 at 1 and beyond."""
    t = min(1.0, max(0.0, t))
    return (1.0 - t * t) ** 2


def slim_move(p, amount, ramp, band):
    lo0, lo1, hi1, hi0 = band
    across = smooth(ramp[0], ramp[1], abs(p[0]))
    height = smooth(lo0, lo1, p[1]) * (1.0 - smooth(hi1, hi0, p[1]))
    side = 1.0 if p[0] > 0 else -1.0
    return (-side * amount * across * height, 0.0, 0.0)


def shape_displacements(root, name):
    positions = head_model_positions(root)
    spec = SHAPE_MORPHS[name]
    if spec[0] == "slim":
        _, amount, ramp, band = spec
        return positions, [slim_move(p, amount, ramp, band) for p in positions]
    kind, groups, vector, reach = spec
    reaches = reach if isinstance(reach, tuple) else (reach, reach, 2.0 * reach)
    ids = landmark_vertices(root)
    moves = [(0.0, 0.0, 0.0)] * len(positions)
    for group in groups:
        c = [sum(positions[ids[k]][a] for k in group) / len(group) for a in range(3)]
        if name == "forehead_up":
            c[1] += SHAPE_FOREHEAD_LIFT
        side = 1.0 if c[0] > 0.5 else -1.0 if c[0] < -0.5 else 0.0
        for i, p in enumerate(positions):
            # A fourth reach, when given, is the one above the centre (y), the second the one below.
            up = reaches[3] if len(reaches) > 3 and p[1] > c[1] else reaches[1]
            w = smooth_fall(math.sqrt(sum(((p[a] - c[a]) / (up if a == 1 else reaches[a])) ** 2 for a in range(3))))
            if w == 0.0:
                continue
            if kind == "move":
                d = (vector[0] * side, vector[1], vector[2])
            else:
                d = tuple(vector[a] * (p[a] - c[a]) for a in range(3))
            m = moves[i]
            moves[i] = (m[0] + w * d[0], m[1] + w * d[1], m[2] + w * d[2])
    return positions, moves


def outline_loop(triangles):
    """The mesh's boundary as one loop of vertices, each edge directed as its triangle winds (the face
    to its left seen from the front)."""
    edges = {(t[k], t[(k + 1) % 3]) for t in triangles for k in range(3)}
    following = {a: b for a, b in edges if (b, a) not in edges}
    start = min(following)
    loop = [start]
    while following[loop[-1]] != start:
        loop.append(following[loop[-1]])
        if len(loop) > len(following):
            raise SystemExit("the head model's boundary is not one loop")
    if len(loop) != len(following):
        raise SystemExit("the head model's boundary is not one loop")
    return loop


def outline_normals(loop, positions):
    """Per loop vertex the outward direction in the frontal plane, smoothed along the loop."""
    n = len(loop)
    edge = []
    for i in range(n):
        a, b = positions[loop[i]], positions[loop[(i + 1) % n]]
        dx, dy = b[0] - a[0], b[1] - a[1]
        length = math.hypot(dx, dy)
        edge.append((dy / length, -dx / length))
    raw = [(edge[i - 1][0] + edge[i][0], edge[i - 1][1] + edge[i][1]) for i in range(n)]
    normals = []
    for i in range(n):
        x = sum(raw[(i + k) % n][0] for k in range(-3, 4))
        y = sum(raw[(i + k) % n][1] for k in range(-3, 4))
        length = math.hypot(x, y)
        normals.append((x / length, y / length))
    return normals


def pack_snorm10(v):
    """A normal word of the skinned-mesh layout: x, y, z in bits 0-9, 10-19, 20-29, q / 511 each."""
    word = 0
    for k, c in enumerate(v):
        c = max(-1.0, min(1.0, c))
        q = int(c * 511.0 + (0.5 if c > 0 else -0.5))
        word |= (q & 0x3FF) << (10 * k)
    return word


def unpack_snorm10(word):
    out = []
    for k in range(3):
        q = (word >> (10 * k)) & 0x3FF
        out.append((q - 1024 if q & 0x200 else q) / 511.0)
    return out


# The warp mesh is coarsened before it is written: the fine mesh (every face triangle the morph moves)
# draws a field that changes smoothly over most of the face, and each triangle costs the rasterizer
# the same set-up however few pixels it covers. Face points inside the mesh are taken out one at a
# time, each joined to a neighbour (the kept point stays a face point, so the mesh still follows the
# tracked face), cheapest first, as long as the field the coarser mesh draws stays within
# SHAPE_FIELD_ERROR mm of the fine mesh's at every face point and fine triangle centre it covered. The
# error counted at such a point is what a pixel there would show wrongly: the move's error, grown by
# the triangle's own stretch (the pixel it lands on is off by as much), plus the depth the coarse
# triangle cuts through the face times its stretch, for a face turned by up to SHAPE_TURN (its sine).
# Where morphs overlap, the depth test keeps the nearer one, so a coarse triangle also cuts through
# the face by no more than SHAPE_DEPTH_ERROR mm (the moved sheets of two morphs mostly lie farther
# apart), and the mesh's edge (the outline, where the skirt hangs, and the edge of what the morph
# moves) keeps all of its points: each coarse mesh covers just what its fine one does and the same
# morph wins where they overlap. Where a morph folds the face over itself (a triangle squeezed to
# SHAPE_LEAST_SQUEEZE of its area or less at weight 1 or -1), which the depth test sorts out, its fine
# triangles stay; no triangle is thinner than SHAPE_LEAST_SHAPE (twice its area over its longest edge
# squared: 0.87 for an equilateral one).
SHAPE_FIELD_ERROR = 0.2
SHAPE_TURN = 0.5
SHAPE_DEPTH_ERROR = 0.5
SHAPE_LEAST_SQUEEZE = 0.3
SHAPE_LEAST_SHAPE = 0.2


def shape_triangle_det(a, b, c):
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])


def coarse_warp(triangles, positions, moves):
    """The morph's triangles (face point triples, wound as the face's) coarsened as above."""
    used = sorted({v for t in triangles for v in t})
    # The checked points, (x, y, z, dx, dy): the face points first, then the fine triangles' centres.
    points = [(positions[v][0], positions[v][1], positions[v][2], moves[v][0], moves[v][1]) for v in used]
    for t in triangles:
        rows = [(positions[v][0], positions[v][1], positions[v][2], moves[v][0], moves[v][1]) for v in t]
        points.append(tuple(sum(r[a] for r in rows) / 3.0 for a in range(5)))
    tris = dict(enumerate(tuple(t) for t in triangles))
    around = {v: set() for v in used}
    for n, t in tris.items():
        for v in t:
            around[v].add(n)
    directed = {(t[k], t[(k + 1) % 3]) for t in tris.values() for k in range(3)}
    edge = {v for a, b in directed if (b, a) not in directed for v in (a, b)}
    # held[n]: the checked points triangle n stands for.
    held = {n: [len(used) + n] for n in tris}
    for i, v in enumerate(used):
        held[min(around[v])].append(i)

    def squeezed(t):
        rest = shape_triangle_det(*(positions[v] for v in t))
        for w in (1.0, -1.0):
            moved = [(positions[v][0] + w * moves[v][0], positions[v][1] + w * moves[v][1]) for v in t]
            if shape_triangle_det(*moved) <= SHAPE_LEAST_SQUEEZE * rest:
                return True
        return False

    # The points of a fold, which no triangle but their own fine one may hold.
    fixed = {len(used) + n for n, t in tris.items() if squeezed(t)}

    def fits(t):
        p = [positions[v] for v in t]
        det = shape_triangle_det(*p)
        longest = max((p[k][0] - p[k - 1][0]) ** 2 + (p[k][1] - p[k - 1][1]) ** 2 for k in range(3))
        return det > 0.0 and det >= SHAPE_LEAST_SHAPE * longest

    def stretch(t):
        """The size of the triangle's move gradient in the frontal plane."""
        (ax, ay, _), (bx, by, _), (cx, cy, _) = (positions[v] for v in t)
        det = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)
        da, db, dc = (moves[v] for v in t)
        g = 0.0
        for k in range(2):
            e1, e2 = db[k] - da[k], dc[k] - da[k]
            gx = (e1 * (cy - ay) - e2 * (by - ay)) / det
            gy = (e2 * (bx - ax) - e1 * (cx - ax)) / det
            g += gx * gx + gy * gy
        return math.sqrt(g)

    def error_at(p, t, g):
        """(the least barycentric coordinate of p in t, the field's error at p drawn by t)."""
        pa, pb, pc = (positions[v] for v in t)
        det = shape_triangle_det(pa, pb, pc)
        l1 = ((p[0] - pa[0]) * (pc[1] - pa[1]) - (p[1] - pa[1]) * (pc[0] - pa[0])) / det
        l2 = ((pb[0] - pa[0]) * (p[1] - pa[1]) - (pb[1] - pa[1]) * (p[0] - pa[0])) / det
        l0 = 1.0 - l1 - l2
        ma, mb, mc = (moves[v] for v in t)
        ex = p[3] - (l0 * ma[0] + l1 * mb[0] + l2 * mc[0])
        ey = p[4] - (l0 * ma[1] + l1 * mb[1] + l2 * mc[1])
        ez = abs(p[2] - (l0 * pa[2] + l1 * pb[2] + l2 * pc[2]))
        if ez > SHAPE_DEPTH_ERROR:
            return min(l0, l1, l2), math.inf
        return min(l0, l1, l2), math.hypot(ex, ey) * (1.0 + g) + g * ez * SHAPE_TURN

    def keeps_manifold(u, v):
        nu = {w for n in around[u] for w in tris[n]}
        nv = {w for n in around[v] for w in tris[n]}
        opposite = {w for n in around[u] if v in tris[n] for w in tris[n]}
        return (nu & nv) - {u, v} == opposite - {u, v}

    def joined(u, v, limit):
        """(the largest error, the new triangles, where each point goes) of joining u to v; None when it
        folds, thins a triangle, moves a fold's point or costs more than limit."""
        new = {}
        for n in around[u]:
            t = tris[n]
            if v not in t:
                t = tuple(v if w == u else w for w in t)
                if not fits(t):
                    return None
                new[n] = t
        stretches = {n: stretch(t) for n, t in new.items()}
        worst, place = 0.0, {}
        for n in around[u]:
            for i in held[n]:
                if i in fixed:
                    return None
                best = None
                for m, t in new.items():
                    inside, e = error_at(points[i], t, stretches[m])
                    if best is None or inside > best[0]:
                        best = (inside, e, m)
                    if inside >= -1e-9:
                        break
                inside, e, m = best
                if e > limit:
                    return None
                worst = max(worst, e)
                place[i] = m
        return worst, new, place

    queue, version = [], {v: 0 for v in used}

    def consider(u):
        version[u] += 1
        if u in edge:
            return
        best = None
        for v in sorted({w for n in around[u] for w in tris[n]} - {u}):
            if keeps_manifold(u, v):
                found = joined(u, v, SHAPE_FIELD_ERROR if best is None else best[0])
                if found is not None and (best is None or found[0] < best[0]):
                    best = (found[0], v)
        if best is not None:
            heapq.heappush(queue, (best[0], u, best[1], version[u]))

    for u in used:
        consider(u)
    while queue:
        _, u, v, seen = heapq.heappop(queue)
        if u not in around or seen != version[u]:
            continue
        found = joined(u, v, SHAPE_FIELD_ERROR) if v in around and keeps_manifold(u, v) else None
        if found is None:
            consider(u)
            continue
        _, new, place = found
        moved = [i for n in around[u] for i in held[n]]
        for n in list(around[u]):
            for w in tris.pop(n):
                if w != u:
                    around[w].discard(n)
            del held[n]
        for n, t in new.items():
            tris[n] = t
            held[n] = []
            for w in t:
                around[w].add(n)
        for i in moved:
            held[place[i]].append(i)
        del around[u]
        for w in sorted({w for n in around[v] for w in tris[n]}):
            consider(w)
    return [tris[n] for n in sorted(tris)]


def skirt_rings(largest):
    """The skirt's rings for an outline that moves at most `largest` mm: SKIRT_RINGS less those the fade
    can go without, each ring's fade standing within SHAPE_FIELD_ERROR of the full set's."""

    def fade(r):
        return 1.0 - smooth(0.0, SKIRT_RINGS[-1], r)

    def profile(rings, r):
        at = [0.0] + list(rings)
        for k in range(1, len(at)):
            if r <= at[k]:
                t = (r - at[k - 1]) / (at[k] - at[k - 1])
                return (1.0 - t) * fade(at[k - 1]) + t * fade(at[k])
        return 0.0

    rings = list(SKIRT_RINGS)
    while len(rings) > 1:
        cost, r = min((max(abs(profile([s for s in rings if s != r], s) - fade(s)) for s in SKIRT_RINGS) * largest, r)
                      for r in rings[:-1])
        if cost > SHAPE_FIELD_ERROR:
            break
        rings.remove(r)
    return tuple(rings)


def skm2_bytes(vertices, indices, name):
    """A skinned-mesh file of one sub-geometry `name` over all of `indices` (16-bit): 32-byte vertices
    from (x, y, z, normal word, u, v) with the tangent 0, the UV as 16-bit fractions and no bones or
    weights; no bones, no animation."""
    data = b"".join(struct.pack("<3fII2H4B4B", x, y, z, word, 0, u, v, 0, 0, 0, 0, 0, 0, 0, 0)
                    for x, y, z, word, u, v in vertices)
    return (struct.pack("<6I", len(vertices), len(indices), 1, 0, 1, 0) + data +
            struct.pack("<%dH" % len(indices), *indices) + struct.pack("<3I", 0, len(indices), 0) +
            struct.pack("<I", len(name)) + name)


def shape_skm2(root, name):
    """The warp mesh of one mesh morph as a skinned-mesh file: 32-byte vertices (position, normal,
    tangent, uv, bones, weights), 16-bit indices, one sub-geometry, no bones, no animation. The face's
    own points carry a zero normal; a skirt point the offset from its outline point (its texture
    coordinate is the outline point's)."""
    positions, moves = shape_displacements(root, name)
    with open(os.path.join(root, "resources", "face_mesh", "tex_coords.bin"), "rb") as f:
        uv = struct.unpack("<%dH" % (len(positions) * 2), f.read())
    face_triangles = head_model_triangles(root)
    moving = [math.sqrt(sum(c * c for c in m)) > 1e-3 for m in moves]
    fine = [t for t in face_triangles if any(moving[v] for v in t)]
    triangles = coarse_warp(fine, positions, moves)
    # The coarse mesh covers the fine one's faces exactly: no hole, no overlap (each winds as the face).
    areas = [sum(shape_triangle_det(*(positions[v] for v in t)) for t in mesh) for mesh in (fine, triangles)]
    if abs(areas[0] - areas[1]) > 1e-6 * areas[0]:
        raise SystemExit("%s: the coarse warp mesh covers %.3f mm2 of the fine one's %.3f" % (name, areas[1] / 2,
                                                                                           areas[0] / 2))
    # Vertices: (face point, offset word, position).
    vertices = []
    number = {}
    for v in sorted({v for t in triangles for v in t}):
        number[v] = len(vertices)
        vertices.append((v, 0, tuple(positions[v][a] + moves[v][a] for a in range(3))))
    loop = outline_loop(face_triangles)
    normals = outline_normals(loop, positions)
    count = len(loop)
    skirted = [i for i in range(count) if moving[loop[i]] or moving[loop[(i + 1) % count]]]
    rings = skirt_rings(max([math.hypot(*moves[loop[k]][:2]) for i in skirted for k in (i, (i + 1) % count)] or [0]))
    ring = {}
    for i in sorted({k for i in skirted for k in (i, (i + 1) % count)}):
        v = loop[i]
        if v not in number:
            number[v] = len(vertices)
            vertices.append((v, 0, tuple(positions[v][a] + moves[v][a] for a in range(3))))
        for k, r in enumerate(rings):
            word = pack_snorm10((normals[i][0] * r / SKIRT_OFFSET_UNIT, normals[i][1] * r / SKIRT_OFFSET_UNIT, 0.0))
            offset = [c * SKIRT_OFFSET_UNIT for c in unpack_snorm10(word)]
            fade = 1.0 - smooth(0.0, SKIRT_RINGS[-1], r)
            ring[(i, k)] = len(vertices)
            vertices.append((v, word, tuple(positions[v][a] + offset[a] + fade * moves[v][a] for a in range(3))))
    triangles = [tuple(number[v] for v in t) for t in triangles]
    for i in skirted:
        j = (i + 1) % count
        inner_a, inner_b = number[loop[i]], number[loop[j]]
        for k in range(len(rings)):
            outer_a, outer_b = ring[(i, k)], ring[(j, k)]
            triangles.append((inner_a, outer_a, outer_b))
            triangles.append((inner_a, outer_b, inner_b))
            inner_a, inner_b = outer_a, outer_b
    # Every triangle winds as the face's do, seen from the front (no fold, beyond the outline either).
    rest = []
    for v, word, _ in vertices:
        offset = [c * SKIRT_OFFSET_UNIT for c in unpack_snorm10(word)] if word else (0.0, 0.0, 0.0)
        rest.append([positions[v][a] + offset[a] for a in range(3)])
    for t in triangles:
        if shape_triangle_det(*(rest[i] for i in t)) <= 0.0:
            raise SystemExit("%s: the warp mesh folds over itself" % name)
    indices = [i for t in triangles for i in t]
    return skm2_bytes([(*(round(c, 4) for c in p), word, uv[2 * v], uv[2 * v + 1]) for v, word, p in vertices],
                      indices, b"shape")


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
    # Read from the tables just written (or, with --check, the committed ones).
    yield os.path.join(effect, "filter_forms.js"), filter_forms_js(effect)
    for name, shape in BLUSHES.items():
        yield os.path.join(effect, "blush", name), blush_ktx(root, shape)
    yield os.path.join(effect, "masks", "face_regions.ktx"), face_regions_ktx(root)
    # Where the lip and blush draws' vertices take part: red the tint draw (the lips and every blush
    # picture), green the gloss draw (the highlight).
    lips = face_regions(root)
    tinted = [(lips, 0)] + [(blush_rows(root, shape), 3) for shape in BLUSHES.values()]
    yield os.path.join(effect, "masks", "face_reach.ktx"), eye_reach_ktx(root, [tinted, [(lips, 2)]], side=MASK_SIDE)
    eye_regions, eye_lines, eye_opening = eye_masks(root)
    yield os.path.join(effect, "masks", "eye_regions.ktx"), eye_mask_ktx(eye_regions)
    yield os.path.join(effect, "masks", "eye_lines.ktx"), eye_mask_ktx(eye_lines)
    yield os.path.join(effect, "masks", "eye_opening.ktx"), eye_mask_ktx(half_size(eye_opening, EYE_SIDE),
                                                                          EYE_SIDE // 2)
    yield os.path.join(effect, "masks", "lashes.ktx"), lashes_ktx()
    multiplied = [(eye_lines, 0), (eye_lines, 1), (eye_lines, 2), (eye_lines, 3), (eye_regions, 3)]
    screened = [(eye_regions, 0), (eye_regions, 1), (eye_regions, 2), (eye_opening, 0), (eye_opening, 1)]
    yield os.path.join(effect, "masks", "eye_reach.ktx"), eye_reach_ktx(root, [multiplied, screened])
    for name in SHAPE_MORPHS:
        yield os.path.join(effect, "shape", name + ".skm2"), shape_skm2(root, name)
    skin = skin_regions(root)
    yield os.path.join(effect, "masks", "skin_regions.ktx"), ktx_rgba8(MASK_SIDE, MASK_SIDE, b"".join(skin))
    # Where the skin draw's vertices take part (red): the triangles touching its skin or teeth.
    yield os.path.join(effect, "masks", "skin_reach.ktx"), eye_reach_ktx(root, [[(skin, 0), (skin, 3)]],
                                                                          side=MASK_SIDE)
    yield os.path.join(effect, "masks", "skin_edge.ktx"), skin_edge_ktx(root)
    yield os.path.join(effect, "masks", "skin_texels.skm2"), skin_texels_skm2(root, skin)
    inside, outline = face_parts(root)
    yield os.path.join(root, "resources", "face_parts", "inside_triangles.bin"), face_parts_bin(inside)
    yield os.path.join(root, "resources", "face_parts", "outline_triangles.bin"), face_parts_bin(outline)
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
