#!/usr/bin/env python3
"""Draws the program's simple artwork: the foot pictures of the running edition's sensor view,
the football pitch and the sensor housing mesh of the orientation view.

Usage: tools/artwork/draw-artwork.py [project folder]   (default: the folder above tools/)
Needs Python 3 only; the files are written in place and committed with the screens."""

import math
import os
import struct
import sys
import zlib


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = b"".join(b"\x00" + b"".join(struct.pack("4B", *p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                  + chunk(b"IEND", b""))


def inside_ellipse(x, y, cx, cy, rx, ry, angle=0.0):
    c, s = math.cos(angle), math.sin(angle)
    dx, dy = x - cx, y - cy
    u, v = dx * c + dy * s, -dx * s + dy * c
    return (u / rx) ** 2 + (v / ry) ** 2 <= 1.0


# A left foot seen from above, toes up: the sole, the heel and five toes (big toe inside, right).
LEFT_FOOT = [
    (100, 185, 52, 88, -0.12),   # sole
    (96, 255, 42, 38, 0.0),      # heel
    (128, 72, 20, 26, 0.0),      # big toe
    (96, 62, 13, 17, 0.0),
    (72, 68, 11, 15, 0.0),
    (53, 80, 10, 13, 0.0),
    (38, 96, 9, 11, 0.0),
]


def draw_foot(path, mirrored, fill, edge):
    width, height = 180, 300
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            fx = width - 1 - x if mirrored else x
            inner = any(inside_ellipse(fx, y, cx, cy, rx - 4, ry - 4, a) for cx, cy, rx, ry, a in LEFT_FOOT)
            outer = any(inside_ellipse(fx, y, cx, cy, rx, ry, a) for cx, cy, rx, ry, a in LEFT_FOOT)
            row.append(fill if inner else edge if outer else (0, 0, 0, 0))
        rows.append(row)
    write_png(path, width, height, rows)


PITCH = """<svg xmlns="http://www.w3.org/2000/svg" width="1050" height="680" viewBox="0 0 105 68">
<rect width="105" height="68" fill="#3a8f3a"/>
<g fill="none" stroke="white" stroke-width="0.3">
<rect x="0.5" y="0.5" width="104" height="67"/>
<line x1="52.5" y1="0.5" x2="52.5" y2="67.5"/>
<circle cx="52.5" cy="34" r="9.15"/>
<rect x="0.5" y="13.84" width="16.5" height="40.32"/>
<rect x="88" y="13.84" width="16.5" height="40.32"/>
<rect x="0.5" y="24.84" width="5.5" height="18.32"/>
<rect x="99" y="24.84" width="5.5" height="18.32"/>
<path d="M17 26.7 A9.15 9.15 0 0 1 17 41.3"/>
<path d="M88 26.7 A9.15 9.15 0 0 0 88 41.3"/>
</g>
<g fill="white"><circle cx="52.5" cy="34" r="0.4"/><circle cx="11.5" cy="34" r="0.3"/><circle cx="93.5" cy="34" r="0.3"/></g>
</svg>
"""


def box(x0, x1, y0, y1, z0, z1):
    vertices = [(x, y, z) for x in (x0, x1) for y in (y0, y1) for z in (z0, z1)]
    faces = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    return vertices, faces


def write_sensor_mesh(path):
    """A flat housing (40 x 8 x 28 units) with a raised button on its top face."""
    vertices, faces = [], []
    for part in (box(-20, 20, -4, 4, -14, 14), box(-5, 5, 4, 6, -5, 5)):
        base = len(vertices)
        vertices += part[0]
        faces += [tuple(base + i for i in quad) for quad in part[1]]
    with open(path, "w") as out:
        out.write("# Sensor housing: a flat box with a button on top\n")
        for v in vertices:
            out.write("v %g %g %g\n" % v)
        for quad in faces:
            out.write("f %s\n" % " ".join(str(i + 1) for i in quad))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    running = os.path.join(root, "qml", "Screens", "RILKO", "images")
    football = os.path.join(root, "qml", "Screens", "GORAL", "images")
    models = os.path.join(root, "qml", "3dModels")
    for folder in (running, football, models):
        os.makedirs(folder, exist_ok=True)
    chosen = ((0, 188, 212, 255), (0, 120, 140, 255))
    empty = ((224, 224, 224, 255), (150, 150, 150, 255))
    for side, mirrored in (("left", False), ("right", True)):
        draw_foot(os.path.join(running, side + "_set.png"), mirrored, *chosen)
        draw_foot(os.path.join(running, side + "_unset.png"), mirrored, *empty)
    with open(os.path.join(football, "field.svg"), "w") as out:
        out.write(PITCH)
    write_sensor_mesh(os.path.join(models, "Orvanite.obj"))


if __name__ == "__main__":
    main()
