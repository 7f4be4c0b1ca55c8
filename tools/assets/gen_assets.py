#!/usr/bin/env python3
"""Draws zelm's pictures: the scan token on the page and the application icon.

    gen_assets.py --root <checkout>            writes the files
    gen_assets.py --root <checkout> --check    exit 1 when a file differs

Files (paths below the checkout):
  ui/murv.png                  the scan token seen from above, 440 x 440 RGBA:
                               a raised cream ring with soft shading around an
                               indigo disc (#5A51D4 at the centre), the word
                               mark "zelm" pressed into the disc, transparent
                               outside the ring
  app/resources/icons/icon.png the application icon, 256 x 256 RGBA
  app/resources/icons/icon.ico the same picture at 16, 24, 32, 48, 64, 128 and
                               256 pixels, each stored as a 32-bit RGBA PNG

The icon is an indigo disc (#4F46E5) inside a light warm-grey ring (#E6E2D8)
with a faint lighter circle just inside the ring. Every edge is antialiased
from its exact distance to the pixel centre, so the output depends only on
this file and zlib (level 9, one IDAT stream): the same bytes on every run.
"""
import argparse
import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------- PNG writer


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(width, height, rows):
    """rows: list of bytearrays of width*4 RGBA bytes each."""
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        raw += row
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
            + _chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + _chunk(b"IEND", b""))


def ico_bytes(pngs):
    """pngs: list of (size, png bytes); an ICO directory of PNG images."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(pngs)))
    offset = 6 + 16 * len(pngs)
    for size, data in pngs:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in pngs:
        out += data
    return bytes(out)


# ----------------------------------------------------------------- geometry


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def coverage(d):
    """Share of a pixel inside a shape whose edge is d pixels away (d > 0: outside)."""
    return clamp(0.5 - d)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def seg_dist(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    wx, wy = px - ax, py - ay
    t = clamp((wx * vx + wy * vy) / (vx * vx + vy * vy))
    dx, dy = wx - vx * t, wy - vy * t
    return math.hypot(dx, dy)


def arc_dist(px, py, cx, cy, r, a0, a1):
    """Distance to the arc of radius r from angle a0 to a1 (radians, counter-clockwise, y up)."""
    ang = math.atan2(py - cy, px - cx)
    span = (a1 - a0) % (2 * math.pi)
    rel = (ang - a0) % (2 * math.pi)
    if rel <= span:
        return abs(math.hypot(px - cx, py - cy) - r)
    e0 = (cx + r * math.cos(a0), cy + r * math.sin(a0))
    e1 = (cx + r * math.cos(a1), cy + r * math.sin(a1))
    return min(math.hypot(px - e0[0], py - e0[1]), math.hypot(px - e1[0], py - e1[1]))


# The word mark "zelm" as strokes in units of the x-height (y up, baseline 0).
# Letters are placed left to right; the gap between "e" and "l" is wider so
# that the middle of the word (the centre of the token) stays bare disc.
def word_strokes():
    strokes = []
    x = 0.0
    # z
    strokes += [("seg", x, 1.0, x + 0.68, 1.0), ("seg", x + 0.68, 1.0, x, 0.0),
                ("seg", x, 0.0, x + 0.68, 0.0)]
    x += 0.68 + 0.34
    # e: a bar across the middle and a ring open at the lower right
    r = 0.5
    cx = x + r
    strokes += [("seg", cx - r, 0.5, cx + r, 0.5),
                ("arc", cx, 0.5, r, 0.0, math.radians(322))]
    x += 2 * r + 0.44
    # l
    strokes += [("seg", x, 0.0, x, 1.5)]
    x += 0.34
    # m: a stem and two arches
    strokes += [("seg", x, 0.0, x, 1.0),
                ("arc", x + 0.31, 0.69, 0.31, 0.0, math.pi), ("seg", x + 0.62, 0.69, x + 0.62, 0.0),
                ("arc", x + 0.93, 0.69, 0.31, 0.0, math.pi), ("seg", x + 1.24, 0.69, x + 1.24, 0.0)]
    width = x + 1.24
    return strokes, width


def stroke_dist(strokes, px, py):
    best = 1e9
    for s in strokes:
        if s[0] == "seg":
            d = seg_dist(px, py, s[1], s[2], s[3], s[4])
        else:
            d = arc_dist(px, py, s[1], s[2], s[3], s[4], s[5])
        if d < best:
            best = d
    return best


# ------------------------------------------------------------------ pictures

CREAM = hex_rgb("#F4EFE6")
CREAM_SHADE = hex_rgb("#D9D0BF")
DISC_CENTRE = hex_rgb("#5A51D4")
DISC_EDGE = hex_rgb("#463DB9")
GROOVE = hex_rgb("#3C34A6")
GROOVE_LIGHT = hex_rgb("#7A72E6")


def murv(size=440):
    c = (size - 1) / 2.0
    outer = size / 2.0 - 1.0
    inner = outer * 0.70
    strokes, wwidth = word_strokes()
    unit = size * 0.118          # x-height in pixels
    half_w = 0.11                # half the stroke width, in units
    origin_x = c - (0.68 + 0.34 + 1.0 + 0.22) * unit  # middle of the e-l gap on the centre
    origin_y = c + 0.5 * unit    # baseline below the centre (pixel y grows down)
    word_box = (origin_x - unit, origin_x + (wwidth + 1) * unit,
                origin_y - 2.0 * unit, origin_y + 0.6 * unit)
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            dx, dy = x - c, y - c
            r = math.hypot(dx, dy)
            a = coverage(r - outer)
            if a <= 0.0:
                row += b"\0\0\0\0"
                continue
            if r > inner:
                # The ring: a rounded rim lit from the upper left.
                t = (r - inner) / (outer - inner)       # 0 at the disc, 1 outside
                h = math.sin(t * math.pi)               # height of the rim
                slope = math.cos(t * math.pi)           # inwards-facing > 0
                nx, ny = (dx / r, dy / r) if r else (0.0, 0.0)
                light = -(nx * -0.6 + ny * -0.8) * slope  # lit where the rim faces up-left
                shade = clamp(0.55 - 0.35 * h - 0.45 * light)
                col = mix(CREAM, CREAM_SHADE, shade)
                # A soft dark seam where the rim meets the disc.
                col = mix(col, DISC_EDGE, clamp(1.0 - (r - inner) / 3.0) * 0.6)
            else:
                t = r / inner
                col = mix(DISC_CENTRE, DISC_EDGE, t * t)
                if t > 0.93:   # shadow of the rim on the disc
                    col = mix(col, GROOVE, (t - 0.93) / 0.07 * 0.5)
                if word_box[0] <= x <= word_box[1] and word_box[2] <= y <= word_box[3]:
                    ux = (x - origin_x) / unit
                    uy = (origin_y - y) / unit
                    d = (stroke_dist(strokes, ux, uy) - half_w) * unit
                    # Pressed in: a light lip on the lower edge of each stroke.
                    dl = (stroke_dist(strokes, ux, uy + 1.6 / unit) - half_w) * unit
                    lip = coverage(dl) * (1.0 - coverage(d))
                    col = mix(col, GROOVE_LIGHT, lip * 0.8)
                    col = mix(col, GROOVE, coverage(d))
            row += bytes((round(col[0]), round(col[1]), round(col[2]), round(a * 255)))
        rows.append(row)
    return png_bytes(size, size, rows)


ICON_DISC = hex_rgb("#4F46E5")
ICON_RING = hex_rgb("#E6E2D8")
ICON_GLOW = hex_rgb("#6D66EC")


def icon(size):
    c = size / 2.0
    outer = size / 2.0 - max(0.5, size / 64.0)
    ring = outer * 0.80
    glow = ring - max(1.0, size / 40.0)
    glow_w = max(0.6, size / 90.0)
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            r = math.hypot(x + 0.5 - c, y + 0.5 - c)
            a = coverage(r - outer)
            if a <= 0.0:
                row += b"\0\0\0\0"
                continue
            col = mix(ICON_DISC, ICON_RING, coverage(ring - r))
            col = mix(col, ICON_GLOW, coverage(abs(r - glow) - glow_w) * 0.7)
            row += bytes((round(col[0]), round(col[1]), round(col[2]), round(a * 255)))
        rows.append(row)
    return png_bytes(size, size, rows)


ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def outputs():
    pngs = [(s, icon(s)) for s in ICON_SIZES]
    return {
        "ui/murv.png": murv(),
        "app/resources/icons/icon.png": pngs[-1][1],
        "app/resources/icons/icon.ico": ico_bytes(pngs),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    stale = []
    for rel, data in outputs().items():
        path = os.path.join(args.root, rel)
        if args.check:
            try:
                with open(path, "rb") as f:
                    same = f.read() == data
            except OSError:
                same = False
            if not same:
                stale.append(rel)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    if stale:
        print("gen_assets: out of date (run tools/assets/gen_assets.py --root .): "
              + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
