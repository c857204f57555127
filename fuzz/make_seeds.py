#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets.

    fuzz/make_seeds.py [--reelquad PATH] [--measure DIR]

corpus/run/   inputs of fuzz_run (AVI files):
    clip_*.avi     the repository's clips (tests/fixtures/*.avi, samples/sample.avi) cut to their
                   first few movie chunks, the idx1 index dropped and the AVI main header's
                   total frames set to the chunks kept, so that each converts in a few frames.
                   A few carry a second, cut-off copy that declares one frame more than it
                   holds (the last picture repeats). The small clips come once more for every
                   dither option: fuzz_run takes the option from byte 0, the "R" of "RIFF",
                   which the tool never reads.
    hostile_*.avi  hand-made files: negative and huge chunk sizes, zero sizes in odd places,
                   truncated Microsoft Video 1 codes, a 2 GiB JUNK in a tiny file, a movie list
                   and a movie chunk declaring 2 GiB, many zero-size frames, and header fields
                   with extreme values.
corpus/rqv/   inputs of fuzz_rqv_reader (.rqv files):
    out_*.rqv      what the converter writes for the clip seeds (only with --reelquad, the
                   path of a built reelquad; the committed ones were made by it);
    hostile_*.rqv  hand-made files: every kind of bad header, record and payload.

corpus/search_levels/   inputs of fuzz_search_levels (width, height, quality, grey frames):
    frames_*       flat greys, a moving edge, a slow pan over a texture and noise, at sizes from
                   4x1 to 160x100 and qualities 0, the default (55) and 100.

--measure DIR writes the three full-size hostile clips of the peak-memory check to DIR
instead (not committed: one is 800 kB): junk_2gib.avi, movie_chunk_2gib.avi and
zero_frames_100000.avi.

Everything is built from fixed values, so every run writes the same bytes.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# --- AVI pieces --------------------------------------------------------------------------------


def s32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def chunk(cid, body, declared=None):
    """An id, a size (the body's, unless another is declared) and the body as given."""
    return cid + u32(len(body) if declared is None else declared) + body


def lst(ltype, size=4):
    """A list header. The tool never skips a list, so its size only matters when it is 0."""
    return b"LIST" + u32(size) + ltype


RIFF = b"RIFF" + u32(0) + b"AVI "


def avih(frames):
    return struct.pack("<16xi36x", frames)


def strh(stype=b"vids", handler=b"DIB ", scale=1, rate=15):
    return struct.pack("<4s4s12xii28x", stype, handler, scale, rate)


def strf(width, height, bits=24):
    return struct.pack("<IiiHH24x", 40, width, height, 1, bits)


def header(frames, width, height, bits=24, handler=b"DIB ", scale=1, rate=15, movi_size=4):
    return (RIFF + lst(b"hdrl", 1000) + chunk(b"avih", avih(frames)) + lst(b"strl", 500) +
            chunk(b"strh", strh(b"vids", handler, scale, rate)) +
            chunk(b"strf", strf(width, height, bits)) + lst(b"movi", movi_size))


def frames_of(chunks, cid=b"00dc"):
    return b"".join(chunk(cid, c) for c in chunks)


# Microsoft Video 1 codes, as (b0, b1, ...) bytes.
def mv1_one_colour(word):
    assert word >= 0x8000 and not 0x8400 <= word < 0x8800, "b1 of a one-colour code"
    return struct.pack("<H", word)


def mv1_skip(blocks):
    return struct.pack("<BB", blocks & 0xFF, 0x84 + (blocks >> 8))


def mv1_two_colour(flags, a, b):
    return struct.pack("<HHH", flags & 0x7FFF, a & 0x7FFF, b)


def mv1_eight_colour(flags, colours):
    words = [colours[0] | 0x8000] + list(colours[1:8])
    return struct.pack("<H8H", flags & 0x7FFF, *words)


# --- the repository's clips, cut short ----------------------------------------------------------


def cut_clip(data, keep, declare=None):
    """The clip's header up to and with the movie list, and its first `keep` movie chunks (pad
    bytes kept), with total frames set to `declare` (default: `keep`)."""
    pos = 12
    avih_at = None
    while True:
        cid, size = data[pos:pos + 4], struct.unpack("<i", data[pos + 4:pos + 8])[0]
        if cid == b"LIST":
            if data[pos + 8:pos + 12] == b"movi":
                movi_at = pos
                pos += 12
                break
            pos += 12
        else:
            if cid == b"avih":
                avih_at = pos
            pos += 8 + size + (size & 1)
    for _ in range(keep):
        size = struct.unpack("<i", data[pos + 4:pos + 8])[0]
        pos += 8 + size + (size & 1)
    out = bytearray(data[:pos])
    struct.pack_into("<I", out, 4, len(out) - 8)
    struct.pack_into("<I", out, movi_at + 4, pos - movi_at - 8)
    struct.pack_into("<i", out, avih_at + 8 + 16, keep if declare is None else declare)
    return bytes(out)


def with_mode_byte(data, byte):
    return bytes([byte]) + data[1:]


# fuzz_run: byte 0 % 4 picks the option. "R" (0x52) gives -diffuse.
MODE_BYTES = {"nodither": ord("P"), "ordered": ord("Q"), "default": ord("S")}

# (file, movie chunks kept, extra cut-off copy, every option)
CLIPS = [
    ("tests/fixtures/dib_gradients_8x8.avi", 6, False, True),
    ("tests/fixtures/dib_mandelbrot_80x60.avi", 2, False, False),
    ("tests/fixtures/dib_testsrc2_160x100.avi", 1, True, False),
    ("tests/fixtures/msvc_gradients_160x100.avi", 2, False, False),
    ("tests/fixtures/msvc_life_80x60.avi", 4, False, False),
    ("tests/fixtures/msvc_mandelbrot_160x100.avi", 3, True, False),
    ("tests/fixtures/msvc_noise_160x100.avi", 2, False, False),
    ("tests/fixtures/msvc_noise_8x8.avi", 12, False, True),
    ("tests/fixtures/msvc_testsrc2_160x100.avi", 2, False, False),
    ("tests/fixtures/msvc_testsrc2_8x8.avi", 30, False, True),
    ("tests/fixtures/msvc_testsrc_80x60.avi", 4, False, False),
    ("samples/sample.avi", 2, False, True),
]


def clip_seeds():
    seeds = {}
    for path, keep, cut_off, every_option in CLIPS:
        full = os.path.join(ROOT, path)
        if not os.path.exists(full):
            print(f"make_seeds.py: {path} not found, skipped", file=sys.stderr)
            continue
        data = open(full, "rb").read()
        name = os.path.splitext(os.path.basename(path))[0]
        seed = cut_clip(data, keep)
        seeds[f"clip_{name}.avi"] = seed
        if cut_off:
            seeds[f"clip_{name}_cut_off.avi"] = cut_clip(data, keep, keep + 1)[:-100]
        if every_option:
            for mode, byte in MODE_BYTES.items():
                seeds[f"clip_{name}_{mode}.avi"] = with_mode_byte(seed, byte)
    return seeds


# --- hand-made hostile clips --------------------------------------------------------------------

GREY_8x8 = bytes(range(0, 192))  # one 8x8 24-bit frame
GREY_4x4 = bytes(48)


def junk_2gib(frames=3):
    """A tiny file whose JUNK declares 2 GiB - 1: the walk skips to the end of the input."""
    return (RIFF + lst(b"hdrl", 1000) + chunk(b"avih", avih(frames)) + lst(b"strl") +
            chunk(b"strh", strh()) + chunk(b"strf", strf(160, 100)) +
            chunk(b"JUNK", bytes(16), declared=0x7FFFFFFF) + lst(b"movi"))


def movie_chunk_2gib():
    """A movie chunk declaring 2 GiB - 1 with a few bytes behind it."""
    return header(3, 160, 100) + chunk(b"00dc", bytes(range(256)) * 4, declared=0x7FFFFFFF)


def zero_frames(count, width=160, height=100):
    """`count` movie chunks of size 0, as many as the main header declares."""
    return header(count, width, height) + chunk(b"00dc", b"") * count


def hostile_clips():
    h = {}
    h["junk_2gib"] = junk_2gib()
    h["movi_list_2gib"] = header(2, 8, 8, movi_size=0x7FFFFFFF) + frames_of([GREY_8x8] * 2)
    h["movie_chunk_2gib"] = movie_chunk_2gib()
    h["movie_chunk_neg"] = header(3, 8, 8) + chunk(b"00dc", GREY_8x8, declared=-1) + \
        chunk(b"00dc", GREY_8x8, declared=-0x80000000) + frames_of([GREY_8x8])
    h["zero_frames_100"] = zero_frames(100)
    h["zero_frames_msvc"] = header(100, 160, 100, 16, b"MSVC") + chunk(b"00dc", b"") * 100
    # Negative and huge sizes in the header.
    h["unknown_neg"] = RIFF + chunk(b"abcd", b"", declared=-1) + header(1, 8, 8)[12:] + \
        frames_of([GREY_8x8])
    h["strf_neg"] = (RIFF + lst(b"hdrl") + chunk(b"avih", avih(1)) + lst(b"strl") +
                     chunk(b"strh", strh()) + chunk(b"strf", strf(8, 8), declared=-40) +
                     lst(b"movi") + frames_of([GREY_8x8]))
    h["strf_huge"] = (RIFF + lst(b"hdrl") + chunk(b"avih", avih(1)) + lst(b"strl") +
                      chunk(b"strh", strh()) + chunk(b"strf", strf(8, 8), declared=0x7FFFFFF0) +
                      lst(b"movi"))
    h["strf_short"] = (RIFF + chunk(b"strh", strh()) + chunk(b"strf", strf(8, 8)[:10]) +
                       lst(b"movi") + frames_of([GREY_8x8]))
    h["strf_last"] = RIFF + chunk(b"strh", strh()) + b"strf" + u32(40) + strf(8, 8)[:6]
    h["junk_neg"] = header(1, 8, 8)[:-12] + chunk(b"JUNK", b"", declared=-0x80000000) + \
        lst(b"movi") + frames_of([GREY_8x8])
    h["avih_neg_size"] = RIFF + chunk(b"avih", avih(1), declared=-56) + header(1, 8, 8)[12:] + \
        frames_of([GREY_8x8])
    # Zero sizes in odd places: each one ends the walk.
    h["zero_avih"] = RIFF + chunk(b"avih", avih(5), declared=0) + header(1, 8, 8)[12:]
    h["zero_strh"] = RIFF + chunk(b"strh", strh(), declared=0) + header(1, 8, 8)[12:]
    h["zero_strf"] = (RIFF + chunk(b"avih", avih(1)) + chunk(b"strh", strh()) +
                      chunk(b"strf", b"", declared=0) + lst(b"movi"))
    h["zero_junk"] = header(1, 8, 8)[:-12] + chunk(b"JUNK", b"") + lst(b"movi") + \
        frames_of([GREY_8x8])
    h["zero_movi"] = header(1, 8, 8, movi_size=0) + frames_of([GREY_8x8])
    h["zero_hdrl"] = RIFF + lst(b"hdrl", 0) + header(1, 8, 8)[12:]
    # Files that end early.
    h["empty"] = b""
    h["riff_only"] = b"RIFF"
    h["riff_header"] = RIFF
    h["one_id"] = RIFF + b"LIST"
    h["header_cut"] = header(2, 8, 8)[:70]
    h["no_movie"] = header(2, 8, 8)[:-12]
    h["no_frames"] = header(4, 8, 8)
    h["frame_cut"] = header(3, 8, 8) + chunk(b"00dc", GREY_8x8)[:100]
    # Frame counts.
    h["frames_max_msvc_4x4"] = header(0x7FFFFFFF, 4, 4, 16, b"MSVC") + chunk(b"00dc", mv1_one_colour(0x801F))
    h["frames_max_dib"] = header(0x7FFFFFFF, 160, 100) + frames_of([bytes(range(256)) * 10])
    h["frames_neg"] = header(-5, 8, 8) + frames_of([GREY_8x8])
    h["frames_zero"] = header(0, 8, 8) + frames_of([GREY_8x8])
    # Sizes and bit counts the validation lets through or stops.
    h["size_zero"] = header(3, 0, 0) + frames_of([GREY_8x8, b"", b"x"])
    h["size_4x1"] = header(2, 4, 1) + frames_of([bytes(12), bytes([255] * 12)])
    h["size_160x100_bits32"] = header(1, 160, 100, 32) + frames_of([bytes(range(256)) * 8])
    h["size_8x8_bits8"] = header(1, 8, 8, 8) + frames_of([bytes(64)])
    h["size_8x8_bits0"] = header(1, 8, 8, 0) + frames_of([GREY_8x8])
    h["size_neg_height"] = header(1, 8, -8) + frames_of([GREY_8x8])
    h["size_164"] = header(1, 164, 100) + frames_of([GREY_8x8])
    h["size_6"] = header(1, 6, 8) + frames_of([GREY_8x8])
    h["handler_cvid"] = header(1, 8, 8, handler=b"cvid") + frames_of([GREY_8x8])
    h["handler_zero"] = header(1, 8, 8, handler=bytes(4)) + frames_of([GREY_8x8])
    h["msvc_8bit"] = header(1, 8, 8, 8, b"MSVC") + frames_of([mv1_skip(4)])
    h["rate_extremes"] = header(1, 8, 8, scale=-1, rate=-0x80000000) + frames_of([GREY_8x8])
    h["rate_scale_zero"] = header(1, 8, 8, scale=0, rate=15) + frames_of([GREY_8x8])
    # Walk oddities.
    h["strh_size_64"] = (RIFF + chunk(b"strh", strh() + b"JUNK" + u32(0), declared=64) +
                         header(1, 8, 8)[12:])
    h["odd_chunk_pad"] = RIFF + chunk(b"ISFT", b"abc") + b"\0" + header(1, 8, 8)[12:]
    h["audio_after_video"] = (RIFF + chunk(b"avih", avih(1)) + chunk(b"strh", strh()) +
                              chunk(b"strf", strf(8, 8)) + chunk(b"strh", strh(b"auds", bytes(4))) +
                              chunk(b"strf", strf(160, 100, 16)) + lst(b"movi") +
                              frames_of([GREY_8x8]))
    h["info_list"] = (RIFF + lst(b"INFO") + chunk(b"ISFT", b"fuzz") + header(1, 8, 8)[12:] +
                      frames_of([GREY_8x8]))
    # Microsoft Video 1 codes cut short, and codes that run past the picture.
    msvc = lambda frames, w=8, h=8, n=None: header(len(frames) if n is None else n, w, h, 16,
                                                   b"MSVC") + frames_of(frames)
    two = mv1_two_colour(0x00F0, 0x7C00, 0x001F)
    eight = mv1_eight_colour(0x5A5A, [0x7FFF, 0x0000, 0x03E0, 0x7C00, 0x001F, 0x3DEF, 0x1234,
                                      0x4321])
    h["msvc_codes"] = msvc([two + eight + mv1_one_colour(0x8000) + mv1_skip(1),
                            mv1_skip(2) + two + two])
    h["msvc_two_cut"] = msvc([two[:4], two[:5], two[:1]])
    h["msvc_eight_cut"] = msvc([eight[:17], eight[:6], eight[:3]])
    h["msvc_skip_huge"] = msvc([mv1_skip(0x3FF) + eight, eight * 6])
    h["msvc_past_picture"] = msvc([eight * 9 + mv1_one_colour(0xFFFF) * 3])
    h["msvc_height_6"] = msvc([eight * 4], 8, 6)
    h["msvc_height_1"] = msvc([mv1_one_colour(0x801F) + two], 8, 1)
    h["msvc_160x100"] = msvc([mv1_skip(500) + eight * 500 + two * 8, mv1_skip(0x3FF)], 160, 100)
    h["msvc_odd_chunks"] = msvc([two + b"\x01", b"\x02", eight + b"\x03"])
    return {f"hostile_{k}.avi": v for k, v in h.items()}


# --- hand-made hostile .rqv files ---------------------------------------------------------------


def rqv_head(width=8, height=8, frames=1, rate=15, tag=b"cyvd", version=b"\0\0\0\1", vido=b"vido",
             end=b"cyv1"):
    """The file header and the stream block, any field as given."""
    return (tag + b"\0\0\0\0" + version + vido +
            struct.pack(">HHiH", width, height, frames, rate & 0xFFFF) + end)


def record(coder, payload, length=None):
    """A record header (length split over bytes 0-3, byte 4 zero, coder_id) and the payload."""
    n = len(payload) if length is None else length
    return struct.pack(">HHBB", n >> 16, n & 0xFFFF, 0, coder) + payload


def hostile_rqv():
    r = {}
    stored = bytes(range(16))
    r["empty"] = b""
    r["tag_cut"] = b"cyv"
    r["tag_only"] = b"cyvd"
    r["bad_tag"] = b"CYVD" + rqv_head()[4:]
    r["bad_version"] = rqv_head(version=b"\0\0\0\2")
    r["stream_cut"] = rqv_head()[:20]
    r["bad_vido"] = rqv_head(vido=b"vidx")
    r["bad_cyv1"] = rqv_head(end=b"cyv2")
    r["width_164"] = rqv_head(164, 100, 0)
    r["width_6"] = rqv_head(6, 8, 0)
    r["height_101"] = rqv_head(160, 101, 0)
    r["size_max"] = rqv_head(0xFFFF, 0xFFFF, 0)
    r["size_zero"] = rqv_head(0, 0, 3) + record(0, b"") * 3
    r["frames_max"] = rqv_head(8, 8, 0x7FFFFFFF) + record(0, stored)
    r["frames_neg"] = rqv_head(8, 8, -1) + record(0, stored)
    r["record_cut"] = rqv_head() + record(0, stored)[:4]
    r["payload_cut"] = rqv_head() + record(0, stored)[:12]
    r["length_64k"] = rqv_head() + struct.pack(">HHBB", 1, 0, 0, 0) + stored
    r["length_4001"] = rqv_head(160, 100) + record(0, bytes(4001))
    r["length_ffff"] = rqv_head(160, 100) + record(0, bytes(16), length=0xFFFF)
    r["byte4"] = rqv_head() + b"\0\0\0\x10\x01\0" + stored
    r["coder_4"] = rqv_head() + record(4, stored)
    r["coder_ff"] = rqv_head() + record(255, stored)
    r["stored_short"] = rqv_head() + record(0, stored[:15])
    r["stored_long"] = rqv_head() + record(0, stored + b"\0")
    r["rle_zero_count"] = rqv_head() + record(1, b"\x00\xff")
    r["rle_count_127"] = rqv_head(160, 100) + record(1, b"\x7f\xff")
    r["rle_cut"] = rqv_head() + record(1, b"\x08\xaa\x08")
    r["rle_overrun"] = rqv_head() + record(1, b"\x08\xaa\x09\x55")
    r["rle_short"] = rqv_head() + record(1, b"\x08\xaa")
    r["delta1_skip_127"] = rqv_head(160, 100) + record(2, b"\x81")
    r["delta1_overrun"] = rqv_head() + record(2, b"\xf0\x02\x11")
    r["delta1_cut"] = rqv_head() + record(2, b"\xf8\x08")
    r["delta2_skip_128"] = rqv_head(160, 100) + record(3, b"\x80")
    r["delta2_literal_cut"] = rqv_head() + record(3, b"\x10" + stored[:15])
    r["delta2_overrun"] = rqv_head() + record(3, b"\xf8\x09" + stored[:9])
    r["delta2_zero_literal"] = rqv_head() + record(3, b"\x00")
    r["all_coders"] = (rqv_head(8, 8, 4) + record(0, stored) + record(1, b"\x10\x5a") +
                       record(2, b"\xfc\x04\xc3\xfc\x04\x3c") + record(3, b"\xf8\x08" + stored[:8]))
    r["trailing_byte"] = rqv_head() + record(0, stored) + b"\0"
    return {f"hostile_{k}.rqv": v for k, v in r.items()}


# Hostile clips that convert in a few records, whose outputs seed corpus/rqv too.
HOSTILE_CONVERTED = {f"hostile_{k}.avi" for k in (
    "size_zero", "size_4x1", "msvc_codes", "msvc_height_6", "msvc_height_1", "msvc_160x100",
    "movie_chunk_neg", "frames_neg", "zero_frames_msvc", "msvc_past_picture")}


# --- output ------------------------------------------------------------------------------------


def mapping_seed(width, height, quality, frames):
    """An input of fuzz_search_levels: the size and quality bytes, then the frames."""
    q = round(quality * 655.35)
    head = bytes([width // 4 - 1, height - 1, q >> 8, q & 0xFF])
    return head + b"".join(frames)


def search_levels_seeds():
    import math
    seeds = {}
    for grey in (0, 60, 128, 200, 255):
        seeds["frames_flat_%d" % grey] = mapping_seed(16, 8, 55, [bytes([grey]) * 128])
    def edge(at, w=40, h=20):
        return bytes(40 if x < at else 200 for y in range(h) for x in range(w))
    for quality in (0, 55, 100):
        seeds["frames_edge_q%d" % quality] = mapping_seed(40, 20, quality,
                                                        [edge(16), edge(20), edge(24)])
    def pan(k, w=48, h=30):
        out = bytearray()
        for y in range(h):
            for x in range(w):
                u = x + 0.4 * k
                v = 110 + 60 * math.sin(u * 0.31) * math.cos(y * 0.23) + y + 0.5 * u
                out.append(max(0, min(255, int(v) + (x * 7 + y * 13 + k * 5) % 3 - 1)))
        return bytes(out)
    for quality in (0, 55, 100):
        seeds["frames_pan_q%d" % quality] = mapping_seed(48, 30, quality,
                                                       [pan(k) for k in range(4)])
    seeds["frames_tiny"] = mapping_seed(4, 1, 55, [b"\x00\x80\xc0\xff", b"\x01\x80\xc0\xfe"])
    seeds["frames_full"] = mapping_seed(160, 100, 55, [bytes((x + y) % 256 for y in range(100)
                                                             for x in range(160))])
    return seeds


def write_dir(path, files):
    os.makedirs(path, exist_ok=True)
    for name, data in sorted(files.items()):
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


def converter_outputs(reelquad, clips):
    """What the converter writes for each clip that converts, under out_<clip>.rqv."""
    outputs = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in sorted(clips.items()):
            avi = os.path.join(tmp, name)
            with open(avi, "wb") as f:
                f.write(data)
            for option in ("-nodither", "-ordered", "-diffuse"):
                done = subprocess.run([reelquad, option, avi], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, timeout=60)
                rqv = avi + ".rqv"
                if done.returncode == 0 and os.path.exists(rqv):
                    data_out = open(rqv, "rb").read()
                    # Small outputs for every option, larger ones for the default only.
                    small = len(data_out) <= 4096 or option == "-ordered"
                    if small and len(data_out) <= 16384 and data_out not in outputs.values():
                        stem = os.path.splitext(name)[0]
                        outputs[f"out_{stem}_{option[1:]}.rqv"] = data_out
                if os.path.exists(rqv):
                    os.remove(rqv)
    return outputs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--reelquad", help="a built reelquad, to add its outputs to corpus/rqv")
    parser.add_argument("--measure", help="write the full-size hostile clips here and stop")
    args = parser.parse_args()

    if args.measure:
        write_dir(args.measure, {
            "junk_2gib.avi": junk_2gib(),
            "movie_chunk_2gib.avi": movie_chunk_2gib(),
            "zero_frames_100000.avi": zero_frames(100000),
        })
        return

    clips = clip_seeds()
    run_seeds = dict(clips)
    run_seeds.update(hostile_clips())
    write_dir(os.path.join(HERE, "corpus", "run"), run_seeds)

    rqv_seeds = hostile_rqv()
    if args.reelquad:
        # Not the hostile clips that declare 2^31 - 1 frames: the converter writes them all.
        rqv_seeds.update(converter_outputs(args.reelquad, clips))
        rqv_seeds.update(converter_outputs(args.reelquad, {
            name: data for name, data in hostile_clips().items()
            if name in HOSTILE_CONVERTED}))
    write_dir(os.path.join(HERE, "corpus", "rqv"), rqv_seeds)
    write_dir(os.path.join(HERE, "corpus", "search_levels"), search_levels_seeds())


if __name__ == "__main__":
    main()
