#!/usr/bin/env python3
"""Writes the per-frame golden files of the converter: one per fixture clip and level mapping.

    tests/golden/make_golden.py REELQUAD_BINARY

For every clip in tests/fixtures/*.avi and samples/sample.avi and each of -nodither, -ordered and
-diffuse, it converts a copy of the clip with the given binary and writes
tests/golden/<clip>.<mapping>.frames: one line per frame record,

    frame coder_id payload_length crc32

where crc32 is the CRC-32 (as zlib computes it) of the packed frame that the record rebuilds,
width x height / 4 bytes. The frames are rebuilt here, by this script's own reading of the .rqv
layout, independently of the C++ reader: the suite (tests/test_golden.cpp) rebuilds them with the
C++ reader from a conversion in memory and compares line for line, so the two readers and the
converter must all agree. Run it only when the converter's output is meant to change, and say why
in the commit.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
GOLDEN = ROOT / "tests" / "golden"
MAPPINGS = ("nodither", "ordered", "diffuse")


def clips():
    return sorted((ROOT / "tests" / "fixtures").glob("*.avi")) + [ROOT / "samples" / "sample.avi"]


def rebuild(payload, coder, n, frame):
    """The frame that a record rebuilds on top of the frame before; raises on a malformed one."""
    if coder == 0:
        if len(payload) != n:
            raise ValueError("stored payload of the wrong length")
        frame[:n] = payload
        return
    pos = j = 0
    while pos < len(payload):
        c = payload[pos]
        if coder in (2, 3) and c & 0x80:
            j += 256 - c  # unchanged bytes
            pos += 1
        elif coder == 3:
            frame[j:j + c] = payload[pos + 1:pos + 1 + c]  # literal
            j += c
            pos += 1 + c
        else:
            frame[j:j + c] = bytes([payload[pos + 1]]) * c  # run
            j += c
            pos += 2
        if c == 0 or j > n:
            raise ValueError("bad run")
    if j != n:
        raise ValueError("payload rebuilds the wrong number of bytes")


def frame_lines(rqv):
    if rqv[:4] != b"cyvd" or rqv[12:16] != b"vido":
        raise ValueError("not a .rqv file")
    width = int.from_bytes(rqv[16:18], "big")
    height = int.from_bytes(rqv[18:20], "big")
    n = width * height // 4
    frame = bytearray(4000)
    lines = []
    pos = 30
    while pos < len(rqv):
        length = int.from_bytes(rqv[pos:pos + 4], "big")
        coder = rqv[pos + 5]
        rebuild(rqv[pos + 6:pos + 6 + length], coder, n, frame)
        lines.append(f"{len(lines)} {coder} {length} {zlib.crc32(frame[:n]):08x}")
        pos += 6 + length
    return lines


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    binary = pathlib.Path(sys.argv[1]).resolve()
    with tempfile.TemporaryDirectory() as tmp:
        for clip in clips():
            copy = pathlib.Path(tmp) / clip.name
            shutil.copyfile(clip, copy)
            for mapping in MAPPINGS:
                subprocess.run([str(binary), "-" + mapping, clip.name], cwd=tmp, check=True,
                               stdout=subprocess.DEVNULL)
                lines = frame_lines(pathlib.Path(tmp, clip.name + ".rqv").read_bytes())
                out = GOLDEN / f"{clip.stem}.{mapping}.frames"
                out.write_text("\n".join(lines) + "\n")
                print(f"{out.relative_to(ROOT)}: {len(lines)} frames")


if __name__ == "__main__":
    main()
