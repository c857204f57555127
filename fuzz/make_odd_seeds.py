#!/usr/bin/env python3
"""Makes the odd-sized clips of fuzz_make's seed corpus (corpus/make/odd_*), which the test
OddSizesStayInTheirBuffers also runs under Electric Fence.

    fuzz/make_odd_seeds.py

Pictures of widths 1 to 9 and heights 1 to 9 and 65535, from each kind of source the scaler
turns to grey differently:
    odd_WxH.gif           palette: a GIF written here byte by byte (a screen of W x H, a 2-colour
                          table, one picture of W x min(H, 9) at the top; FFmpeg's decoder gives
                          the whole screen), under 200 bytes
    odd_rgb_WxH.avi       RGB: uncompressed 24-bit in AVI (ffmpeg)
    odd_rgb_WxH.mov       RGB: PNG in QuickTime (ffmpeg), for the tall pictures
    odd_yuv_WxH.y4m       YUV 4:2:0 in YUV4MPEG2 (ffmpeg)
    odd_yuv_1x65535.mkv   YUV 4:4:4, FFV1 in Matroska (ffmpeg), the one tall YUV (50 kB)
    odd_grey_WxH.mkv      grey: FFV1 in Matroska (ffmpeg), PNG in Matroska for the tall ones
The tall pictures are of one colour, so that they stay small.
The files are committed; run this again only to change them (it needs ffmpeg).
"""
import os
import struct
import subprocess

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "make")

# Every width with a height that makes the pair odd in both ways, the squares at the ends, and
# the widths at which a line shorter than the scaler's store showed, stretched to the tallest
# picture a GIF can have.
SMALL = [(w, 10 - w) for w in range(1, 10)] + [(1, 1), (9, 9)]
TALL = [(w, 65535) for w in (1, 2, 3, 5, 9)]


def lzw(pixels, min_code=2):
    """GIF's LZW of a list of colour indexes: a clear code first, codes growing to 12 bits, a new
    clear code when the table is full, the end code last."""
    clear, end = 1 << min_code, (1 << min_code) + 1
    out, bits, nbits = bytearray(), 0, 0
    size = min_code + 1

    def put(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    table = {}
    put(clear)
    nxt = end + 1
    run = (pixels[0],)
    for p in pixels[1:]:
        if run + (p,) in table:
            run += (p,)
            continue
        put(table[run] if len(run) > 1 else run[0])
        # The decoder widens its codes one code later than the table grows (as giflib writes).
        if nxt >= (1 << size) and size < 12:
            size += 1
        if nxt == 4095:
            put(clear)
            table, nxt, size = {}, end + 1, min_code + 1
        else:
            table[run + (p,)] = nxt
            nxt += 1
        run = (p,)
    put(table[run] if len(run) > 1 else run[0])
    put(end)
    if nbits:
        out.append(bits & 0xFF)
    blocks = bytearray([min_code])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\0")


def gif(width, height):
    rows = min(height, 9)
    pixels = [(x + y) % 2 for y in range(rows) for x in range(width)]
    data = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0)
    data += bytes([0x20, 0x40, 0x60, 0xE0, 0xC0, 0xA0])  # two colours, padded to a table of 2
    data += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, rows, 0)
    return data + lzw(pixels) + b"\x3b"


def ffmpeg(size, out, *args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc=size={size}:rate=5:duration=0.4", "-an", "-bitexact",
                    "-frames:v", "2", *args, os.path.join(HERE, out)], check=True)


def main():
    os.makedirs(HERE, exist_ok=True)
    for w, h in SMALL + TALL:
        with open(os.path.join(HERE, f"odd_{w}x{h}.gif"), "wb") as f:
            f.write(gif(w, h))
    for w, h in SMALL:
        ffmpeg(f"{w}x{h}", f"odd_rgb_{w}x{h}.avi", "-c:v", "rawvideo", "-pix_fmt", "bgr24")
        ffmpeg(f"{w}x{h}", f"odd_yuv_{w}x{h}.y4m", "-pix_fmt", "yuv420p", "-strict", "-1")
        ffmpeg(f"{w}x{h}", f"odd_grey_{w}x{h}.mkv", "-c:v", "ffv1", "-pix_fmt", "gray")
    tall = [("rgb_%dx65535.mov", ["-c:v", "png", "-pix_fmt", "rgb24"]),
            ("grey_%dx65535.mkv", ["-c:v", "png", "-pix_fmt", "gray"])]
    for w in (1, 3, 5):
        for name, args in tall + ([("yuv_%dx65535.mkv", ["-c:v", "ffv1", "-pix_fmt", "yuv444p"])]
                                  if w == 1 else []):
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            f"testsrc=size={w}x65535:rate=5:duration=0.4", "-vf",
                            "lutrgb=r=64:g=128:b=192", "-an", "-bitexact", "-frames:v", "2",
                            *args, os.path.join(HERE, "odd_" + name % w)], check=True)


if __name__ == "__main__":
    main()
