#!/usr/bin/env python3
"""Turns a small MP4 of one picture into one whose sample tables declare COUNT samples, with its
track copied TRACKS times: a file of kilobytes for which the MP4 demuxer builds an index of 24
bytes a sample for every track while it opens, before any picture is decoded.

The one picture's tables are rewritten in place (same sizes): `stsz` keeps the picture's size as
the size of every sample and declares COUNT of them, `stts` one entry of COUNT samples, `stsc` one
chunk that holds them all; `stss`, `ctts` and `edts`, which would stop or shorten the index, are
renamed `free`.

  declared_samples_mp4.py IN.mp4 OUT.mp4 COUNT [TRACKS]
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}


def boxes(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, at)
        if size < 8 or at + size > end:
            raise SystemExit(f"bad box at {at}")
        yield at, size, kind
        at += size


def rewrite(data, start, end, count):
    for at, size, kind in boxes(data, start, end):
        body = at + 8
        if kind in CONTAINERS:
            rewrite(data, body, at + size, count)
        elif kind in (b"stss", b"ctts", b"edts"):
            data[at + 4:at + 8] = b"free"
        elif kind == b"stts":
            struct.pack_into(">III", data, body + 4, 1, count, 1)
        elif kind == b"stsc":
            struct.pack_into(">IIII", data, body + 4, 1, 1, count, 1)
        elif kind == b"stsz":
            _, sample_size, samples = struct.unpack_from(">III", data, body)
            if sample_size == 0 and samples >= 1:
                (sample_size,) = struct.unpack_from(">I", data, body + 12)
            struct.pack_into(">II", data, body + 4, sample_size, count)


def main():
    source, target, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    tracks = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    data = bytearray(open(source, "rb").read())
    out = bytearray()
    for at, size, kind in boxes(data, 0, len(data)):
        box = bytearray(data[at:at + size])
        if kind == b"moov":
            rewrite(box, 8, size, count)
            inner = bytearray()
            for sub_at, sub_size, sub_kind in boxes(box, 8, size):
                copies = tracks if sub_kind == b"trak" else 1
                inner += box[sub_at:sub_at + sub_size] * copies
            box = bytearray(struct.pack(">I4s", 8 + len(inner), b"moov")) + inner
        out += box
    # The chunk offsets point into the file's mdat: keep it before the moov (the order ffmpeg
    # writes without faststart), so that growing the moov moves nothing they point to.
    open(target, "wb").write(out)


if __name__ == "__main__":
    main()
