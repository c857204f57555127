#!/usr/bin/env python3
"""Writes the short movie that the decoder's AVR test plays from flash, and that the host and the
big-endian tests play too: tests/fixtures/player/four_coders.rqv.

    player/tests/make_movie.py

Eight frames of 160 x 100 at 12 frames per second, each coded with the coder named below, so that
every coder, its longest runs, skips and literals, and the white frame before the first record
all play a part:

    0  delta run          all white: 31 skips of 126 and one of 94 over the white start
    1  run-length         all black
    2  stored             a diagonal pattern of all four levels
    3  skip and literal   frame 2 with a box changed: literals between skips
    4  delta run          frame 3 with bands of one value
    5  run-length         vertical stripes, runs across the ends of rows
    6  stored             noise from a fixed generator
    7  skip and literal   frame 6 with every 50th byte changed

The coders follow the format's rules (at most 126 a run, 126 or 127 a skip); the movie is made
from fixed values, so every run writes the same bytes.
"""
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT = ROOT / "tests" / "fixtures" / "player" / "four_coders.rqv"
WIDTH, HEIGHT, RATE = 160, 100, 12
N = WIDTH * HEIGHT // 4


def run_length(frame):
    out = bytearray()
    j = 0
    while j < len(frame):
        k = 1
        while j + k < len(frame) and frame[j + k] == frame[j] and k < 126:
            k += 1
        out += bytes([k, frame[j]])
        j += k
    return bytes(out)


def delta_run(frame, before):
    out = bytearray()
    j = 0
    while j < len(frame):
        same = frame[j] == before[j]
        k = 1
        while (j + k < len(frame) and k < 126 and (frame[j + k] == before[j + k]) == same
               and (same or frame[j + k] == frame[j])):
            k += 1
        out += bytes([256 - k]) if same else bytes([k, frame[j]])
        j += k
    return bytes(out)


def skip_literal(frame, before):
    out = bytearray()
    j = 0
    while j < len(frame):
        same = frame[j] == before[j]
        limit = 127 if same else 126
        k = 1
        while j + k < len(frame) and k < limit and (frame[j + k] == before[j + k]) == same:
            k += 1
        out += bytes([256 - k]) if same else bytes([k]) + frame[j:j + k]
        j += k
    return bytes(out)


def frames():
    white = bytes(N)
    black = bytes([0xFF]) * N
    diagonal = bytes(((x + y) // 4 % 4) * 0x55 ^ (x & 0x1B) for y in range(HEIGHT)
                     for x in range(WIDTH // 4))
    box = bytearray(diagonal)
    for y in range(30, 70):
        for x in range(10, 30):
            box[y * 40 + x] = 0xE4
    bands = bytearray(box)
    for y in range(0, HEIGHT, 10):
        bands[y * 40:(y + 3) * 40] = bytes([0xAA]) * 120
    stripes = bytes((0x00, 0x55, 0xAA, 0xFF)[x // 10 % 4] for y in range(HEIGHT)
                    for x in range(WIDTH // 4))
    state = 12345
    noise = bytearray()
    for _ in range(N):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        noise.append(state >> 16 & 0xFF)
    sprinkled = bytearray(noise)
    for j in range(0, N, 50):
        sprinkled[j] ^= 0x3C
    return [(2, white), (1, black), (0, diagonal), (3, bytes(box)), (2, bytes(bands)),
            (1, stripes), (0, bytes(noise)), (3, bytes(sprinkled))]


def main():
    movie = bytearray(b"cyvd" + bytes(7) + b"\x01")
    coded = frames()
    movie += (b"vido" + WIDTH.to_bytes(2, "big") + HEIGHT.to_bytes(2, "big") +
              len(coded).to_bytes(4, "big") + RATE.to_bytes(2, "big") + b"cyv1")
    before = bytes(N)
    for coder, frame in coded:
        payload = {0: lambda: frame, 1: lambda: run_length(frame),
                   2: lambda: delta_run(frame, before),
                   3: lambda: skip_literal(frame, before)}[coder]()
        assert len(payload) <= N, (coder, len(payload))
        movie += bytes([0, 0]) + len(payload).to_bytes(2, "big") + bytes([0, coder]) + payload
        before = frame
    OUT.parent.mkdir(parents=True, exist_ok=True)
    OUT.write_bytes(movie)
    print(f"{OUT.relative_to(ROOT)}: {len(movie)} bytes, {len(coded)} frames")


if __name__ == "__main__":
    main()
