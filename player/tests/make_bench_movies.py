#!/usr/bin/env python3
"""Writes the movies that time the decoder on the ATmega2560 (check.sh's bench stage): each coder
at its worst, three frames of 160 x 100 each, in the folder given.

    player/tests/make_bench_movies.py DIR

    stored.rqv              noise, stored: 4000 bytes copied a frame
    run_length.rqv          one-byte runs: as many as a payload of 4000 bytes holds (1984 of one
                            byte and 16 of 126 cover the frame in 2000 pairs)
    delta_run.rqv           the same runs over a frame that all changed, every byte new
    skip_literal.rqv        every byte a literal, as far as a payload of 4000 bytes allows
                            (31 of 126 and one of 61, then one skip of 33)
    skip_literal_items.rqv  one-byte literals between one-byte skips, the most items a payload
                            holds, and skips of 127 for the rest

Every payload is exactly 4000 bytes or close to it, the largest a record may have. The movies are
valid: the decoder plays them to the end.
"""
import pathlib
import sys

WIDTH, HEIGHT, RATE = 160, 100, 15
N = WIDTH * HEIGHT // 4
FRAMES = 3


def noise(seed, size):
    state = seed
    out = bytearray()
    for _ in range(size):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(state >> 16 & 0xFF)
    return bytes(out)


def stored(f):
    return noise(f + 1, N)


def one_byte_runs(f):
    """2000 runs; every 125th is 126 long. Values change every byte and every frame, never 0, so
    as a delta run every byte of the frame changes."""
    out = bytearray()
    for j in range(2000):
        out += bytes([126 if j % 125 == 124 else 1, 1 + (j * 37 + f) % 255])
    return bytes(out)


def all_literal(f):
    data = noise(f + 7, N)
    out = bytearray()
    at = 0
    for length in [126] * 31 + [61]:
        out += bytes([length]) + data[at:at + length]
        at += length
    out.append(256 - (N - at))
    return bytes(out)


def literal_items(f):
    data = noise(f + 11, N)
    out = bytearray()
    at = 0
    while len(out) + 3 + (N - at - 2 + 126) // 127 <= N and at + 2 <= N:
        out += bytes([1, data[at], 0xFF])
        at += 2
    while at < N:
        skip = min(127, N - at)
        out.append(256 - skip)
        at += skip
    return bytes(out)


MOVIES = {
    "stored": (0, stored),
    "run_length": (1, one_byte_runs),
    "delta_run": (2, one_byte_runs),
    "skip_literal": (3, all_literal),
    "skip_literal_items": (3, literal_items),
}


def movie(coder, payload_of):
    out = bytearray(b"cyvd" + bytes(7) + b"\x01")
    out += (b"vido" + WIDTH.to_bytes(2, "big") + HEIGHT.to_bytes(2, "big") +
            FRAMES.to_bytes(4, "big") + RATE.to_bytes(2, "big") + b"cyv1")
    for f in range(FRAMES):
        payload = payload_of(f)
        assert len(payload) <= N
        out += bytes([0, 0]) + len(payload).to_bytes(2, "big") + bytes([0, coder]) + payload
    return bytes(out)


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, (coder, payload_of) in MOVIES.items():
        (out / f"{name}.rqv").write_bytes(movie(coder, payload_of))


if __name__ == "__main__":
    main()
