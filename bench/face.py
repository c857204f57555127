#!/usr/bin/env python3
"""A face, drawn from shapes, for the quality benchmark's pans (bench/make_clips.sh): a binary PGM
of 1280 x 800 greys on standard output.

    bench/face.py > face.pgm

An oval face lit from the upper left (a sphere's shading), dark hair with strands, eyebrows, eyes
with irises, pupils and a highlight, round glasses with a thin dark frame and a bridge, a nose
drawn by its shadow and nostrils, lips with the dark line between them, a neck and a dark collar,
on a wallpaper of soft waves and fine grain. Its detail is what a small screen loses first: the
glasses' one-line frames, the eyes' few pixels of contrast, the lips' line, the hair's strands,
the grain. Nothing random: the grain is a hash of the pixel's place, so the picture is the same
on every run.
"""
import math
import sys

W, H = 1280, 800
CX, CY = 640, 420  # the face's centre
RX, RY = 190, 250  # and its half axes


def grain(x, y):
    """A fixed pseudo-random value in -1 .. 1 for each pixel."""
    h = (x * 374761393 + y * 668265263) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((h ^ (h >> 16)) & 0xFFFF) / 32767.5 - 1


def inside(x, y, cx, cy, rx, ry):
    """Where (x, y) is in the ellipse: below 1 inside."""
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2


def ring(x, y, cx, cy, rx, ry, width):
    """Whether (x, y) lies on the ellipse's outline, `width` pixels thick."""
    d = math.sqrt(inside(x, y, cx, cy, rx, ry))
    return abs(d - 1) * min(rx, ry) < width / 2


def eye(x, y, cx, cy):
    """The grey of an eye at (cx, cy), or None outside it."""
    if inside(x, y, cx, cy, 40, 19) > 1:
        return None
    r = math.hypot(x - cx, y - cy)
    if math.hypot(x - cx + 5, y - cy + 5) < 4:
        return 250  # the highlight
    if r < 7:
        return 12  # the pupil
    if r < 16:
        return 70 + 3 * (r - 7)  # the iris, lighter at its edge
    return 225


def pixel(x, y):
    # The wallpaper: soft diagonal waves and grain.
    g = 120 + 28 * math.sin((x + y) * 0.045) * math.sin((x - y) * 0.021) + 9 * grain(x, y)

    # The neck and the collar below it.
    if abs(x - CX) < 85 and CY + 150 < y:
        g = 150 - 30 * (abs(x - CX) / 85) ** 2
    if y > CY + 300 and abs(x - CX) < 300 - (y - CY - 300) * -0.8:
        g = 55 + 6 * grain(x, y)

    # The hair: behind the face and over its top, in strands.
    hair = inside(x, y, CX, CY - 40, RX + 45, RY + 25)
    if hair < 1 and y < CY + 120:
        g = 38 + 16 * math.sin(x * 0.35 + 4 * math.sin(y * 0.03)) + 5 * grain(x, y)

    f = inside(x, y, CX, CY, RX, RY)
    # The fringe: the hair comes down over the forehead in a wave.
    fringe = CY - RY * 0.55 + 25 * math.sin((x - CX) * 0.03)
    if f < 1 and y > fringe:
        # A sphere's shading, lit from the upper left and a little from the front.
        nx, ny = (x - CX) / RX, (y - CY) / RY
        nz = math.sqrt(max(0.0, 1 - nx * nx - ny * ny))
        light = -0.45 * nx - 0.35 * ny + 0.82 * nz
        g = 95 + 120 * max(0.0, light) + 3 * grain(x, y)

        # Cheeks a little lighter.
        for sx in (-1, 1):
            c = inside(x, y, CX + sx * 105, CY + 70, 55, 40)
            if c < 1:
                g += 10 * (1 - c)

        # Eyebrows: dark arcs over the eyes.
        for sx in (-1, 1):
            ex = CX + sx * 82
            arc = CY - 62 + 0.004 * (x - ex) ** 2
            if abs(x - ex) < 48 and abs(y - arc) < 6:
                g = 50

        # The nose: a shadow down its right side, a lighter ridge, the nostrils.
        if CY - 30 < y < CY + 75:
            t = (y - (CY - 30)) / 105
            if 0 < x - CX - 4 < 10 + 14 * t:
                g -= 28 * t
            if abs(x - CX + 6) < 4:
                g += 12
        for sx in (-1, 1):
            if inside(x, y, CX + sx * 17, CY + 78, 9, 5) < 1:
                g = 60

        # The mouth: lips, and the dark line between them.
        m = inside(x, y, CX, CY + 140, 62, 18)
        if m < 1:
            g = 120 - 20 * (y > CY + 140)
            if abs(y - (CY + 140 + 0.004 * (x - CX) ** 2 - 4)) < 2.5:
                g = 35

        for sx in (-1, 1):
            e = eye(x, y, CX + sx * 82, CY - 20)
            if e is not None:
                g = e

    # The glasses: round frames over the eyes, a bridge, the arms to the ears.
    for sx in (-1, 1):
        gx = CX + sx * 82
        if ring(x, y, gx, CY - 15, 62, 50, 5):
            g = 20
        if abs(y - (CY - 30)) < 2.5 and RX - 30 < abs(x - CX) < RX + 8 and (x - CX) * sx > 0:
            g = 20
    if abs(x - CX) < 20 and abs(y - (CY - 25 + 0.02 * (x - CX) ** 2)) < 2.5:
        g = 20

    return max(0, min(255, int(round(g))))


def main():
    out = sys.stdout.buffer
    out.write(b"P5\n%d %d\n255\n" % (W, H))
    for y in range(H):
        out.write(bytes(pixel(x, y) for x in range(W)))


if __name__ == "__main__":
    main()
