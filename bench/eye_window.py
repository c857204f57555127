#!/usr/bin/env python3
"""The search's cost window (encode/search_kernels.h, window_quarter): the autocorrelation of the
eye's point spread, in 4096ths, for a viewing geometry in pixels a degree and a reach in pixels.

    bench/eye_window.py [PIXELS_PER_DEGREE [REACH]]      (default 10 3)

The eye's contrast sensitivity is Nasanen's, exp(-f / (0.525 ln L + 3.91)) at L = 11 cd/m2, f in
cycles a degree; in pixels that is exp(-2 pi a rho) with a = ppd / (2 pi fc), whose 2-D inverse
transform is the Poisson kernel a / (2 pi (a^2 + r^2)^1.5). Each pixel is a square of uniform
light, so a tap of the point spread is that kernel integrated over one pixel (24 x 24 samples),
out to 14 pixels, scaled to sum to 1. The cost of an error image e is sum (p * e)^2 = e . (c * e),
c the autocorrelation of p; c is cut to the window, scaled so that the window sums to exactly
4096 (a uniform error of one grey filters to 4096), rounded, and the rounding's remainder put on
the centre. bench/quality measures with the same point spread (21 x 21 taps).
"""
import math
import sys

ppd = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
reach = int(sys.argv[2]) if len(sys.argv) > 2 else 3
fc = 0.525 * math.log(11) + 3.91
a = ppd / (2 * math.pi * fc)
samples, far = 24, 14


def poisson(x, y):
    return a / (2 * math.pi * (a * a + x * x + y * y) ** 1.5)


quarter = {}
for m in range(far + 1):
    for n in range(m + 1):
        s = sum(poisson(m - 0.5 + (i + 0.5) / samples, n - 0.5 + (j + 0.5) / samples)
                for i in range(samples) for j in range(samples))
        quarter[m, n] = quarter[n, m] = s / samples ** 2
spread = {(m, n): quarter[abs(m), abs(n)] for m in range(-far, far + 1) for n in range(-far, far + 1)}
total = sum(spread.values())
auto = {}
for dx in range(reach + 1):
    for dy in range(reach + 1):
        auto[dx, dy] = sum(v * spread.get((m + dx, n + dy), 0) for (m, n), v in spread.items())
inside = sum(auto[abs(x), abs(y)] for x in range(-reach, reach + 1) for y in range(-reach, reach + 1))
taps = {k: round(v / inside * 4096) for k, v in auto.items()}
taps[0, 0] += 4096 - sum(taps[abs(x), abs(y)] for x in range(-reach, reach + 1)
                         for y in range(-reach, reach + 1))
for dy in range(reach + 1):
    print("    {" + ", ".join(str(taps[dx, dy]) for dx in range(reach + 1)) + "},")
