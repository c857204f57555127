// The AVI header walk: the printed account of every chunk, what it learns about the video stream,
// and where it leaves the reader. Fixtures start at byte 12 of a file, where the walk begins.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "reelquad/avi_header.h"
#include "reelquad/report.h"
#include "rqv/byte_io.h"
#include "tests/support/avi_builder.h"
#include "tests/support/memory_files.h"
#include "tests/support/test_names.h"

namespace {

using reelquad::byte_reader;
using reelquad::memory_source;
using reelquad::stream_info;
using reelquad::testing::avih_body;
using reelquad::testing::bytes;
using reelquad::testing::chunk_builder;
using reelquad::testing::strf_body;
using reelquad::testing::strh_body;

// Feeds hand-built byte sequences to the header walk and checks the printed report, the stream
// facts it returns and the position it leaves the reader at. Most cases are rows of one table: a
// row pairs input bytes with the expected lines and stream_info, and HeaderWalk runs each row
// through walk(), which gathers all three results. The helpers before the table spell out report
// lines and assemble fixtures. Separate tests after it cover how a walk ends, including read
// errors that the in-memory source of walk() does not produce, and the arithmetic of the frame
// rate and the bit count.
const std::string nul4("\0\0\0\0", 4);

// ---- the report lines, spelled out as the console shows them ----

std::string frames_line(std::int64_t n) {
  return "  Frames:  " + std::to_string(n);
}
// Takes the compression as the walk stores it, already lower-cased: a handler of "MSVC" is
// expected here as "msvc".
std::string format_line(const std::string& c) {
  return "  Format: [" + c + "]";
}
// The order is rate, then scale, the reverse of strh_body's last two arguments: strh_body("vids",
// "DIB ", 1, 15) goes with rate_line(15, 1, 15).
std::string rate_line(std::int64_t rate, std::int64_t scale, std::int64_t fps) {
  return "  Rate:  " + std::to_string(rate) + "  /  " + std::to_string(scale) + "  [ " +
         std::to_string(fps) + " ]";
}
std::string size_line(std::int64_t w, std::int64_t h, std::int64_t bits) {
  return "  Size:  " + std::to_string(w) + "  x  " + std::to_string(h) + "  x  " +
         std::to_string(bits);
}
// The size is printed signed and as declared, so a chunk with a size of -1 shows "-1" and not a
// clamped or unsigned value.
std::string unknown_line(const std::string& id, std::int64_t size) {
  return "+ Unknown  " + id + "  Size: " + std::to_string(size);
}
// Ends in the bare type, so a strf met before any strh gives a line that stops after the colon and
// space.
std::string ignoring(const std::string& type) {
  return "  Ignoring: " + type;
}

// Lines that always come together.
const std::vector<std::string> hdrl_lines{"LIST", "List : hdrl", "Header List"};
const std::vector<std::string> strl_lines{"LIST", "List : strl", "Stream List"};
const std::vector<std::string> movi_lines{"LIST", "List : movi", "Movie List!"};
const std::vector<std::string> panic{"Panic Exit!"};
// An avih prints no size, which is why cases with declared sizes of 40, -1 and 0 can share these
// lines.
std::vector<std::string> avih_lines(std::int64_t frames) {
  return {"avih", "+ Avi Header", frames_line(frames)};
}
// Expected for a strh of type "vids" only; `fps` is passed in rather than computed, so the table
// states each quotient independently of the code under test.
std::vector<std::string> vids_lines(const std::string& compression, std::int64_t rate,
                                    std::int64_t scale, std::int64_t fps) {
  return {"strh", "+ Stream Header", format_line(compression), rate_line(rate, scale, fps)};
}
// A strh of another type prints neither format nor rate, and leaves what an earlier video header
// taught in place.
std::vector<std::string> other_strh_lines(const std::string& type) {
  return {"strh", "+ Stream Header", ignoring(type)};
}
std::vector<std::string> strf_lines(std::int64_t w, std::int64_t h, std::int64_t bits) {
  return {"strf", "+ Stream Format", size_line(w, h, bits)};
}
// `type` is that of the latest strh before the strf, since a strf carries no stream type itself.
std::vector<std::string> strf_ignored(const std::string& type) {
  return {"strf", "+ Stream Format", ignoring(type)};
}
// Junk shows no size either, so from the report alone a junk chunk of size 0 differs only by the
// panic line after it.
const std::vector<std::string> junk_lines{"JUNK", "+ Junk"};

// Flattens groups of lines in order, so that a case reads as a sequence of chunks; an empty group
// adds nothing.
std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Ends each line with a newline, the last one included, as the report does; no lines give an empty
// string.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// ---- fixtures ----

bytes text_bytes(std::string_view s) {
  // Takes the characters without a terminator, so the chunk size is the visible length: "Lavf61"
  // makes a body of 6 bytes.
  return bytes(s.begin(), s.end());
}

// The first chunk inside the movie list; a walk that reached the list must leave it unread.
const bytes first_movie_chunk = chunk_builder().chunk("00dc", text_bytes("wxyz")).take();

// Appends the movie list and the chunk inside it.
chunk_builder& movie(chunk_builder& b) {
  // Returns the same builder for chaining. Cases that should enter the movie list call this last,
  // because the test expects the reader's remaining bytes to be exactly first_movie_chunk.
  return b.list("movi").raw(first_movie_chunk);
}

// A WAVEFORMATEX of 18 bytes: 22050 Hz stereo, 16 bits. Its bytes 4..15 would read as a width of
// 22050 and a height of 88200 if it were taken for a video format.
bytes wave_format() {
  return chunk_builder().u16(1).u16(2).u32(22050).u32(88200).u16(4).u16(16).u16(0).take();
}

// Cuts a body short for inputs that end inside it. `n` must not exceed the size of `b`, or the end
// iterator would lie outside the vector.
bytes first_bytes(const bytes& b, std::size_t n) {
  return bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// ---- running the walk ----

struct walked {
  stream_info info;
  std::string report;
  bytes rest;  // what the reader delivers after the walk
};

// Runs one walk over `data` and then drains the reader, so that a test can see where the walk
// stopped. The report text is taken once the walk has returned.
walked walk(const bytes& data) {
  memory_source src(data);
  byte_reader in(src);
  std::ostringstream text;
  reelquad::report out(text);
  walked w;
  w.info = reelquad::walk_header(in, out);
  w.report = text.str();
  // One byte more than the whole input, so the buffer outsizes whatever is left; the read comes up
  // short and its count trims the buffer to the bytes really delivered.
  w.rest.assign(data.size() + 1, 0);
  w.rest.resize(in.read_exactly(w.rest));
  return w;
}

// Uses EXPECT for each field, so one mismatch does not hide the others. has_format is not compared
// here; HeaderWalkFormat looks at it.
void expect_info(const stream_info& actual, const stream_info& expected) {
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
  EXPECT_EQ(actual.bit_count, expected.bit_count);
  EXPECT_EQ(actual.frame_count, expected.frame_count);
  EXPECT_EQ(actual.frame_rate, expected.frame_rate);
  EXPECT_EQ(actual.compression, expected.compression);
  // Compares only whether the movie list was entered, so rows for other endings can leave `end` at
  // its default. HeaderWalkEnd tells those endings apart.
  EXPECT_EQ(actual.end == reelquad::walk_end::movie_list,
            expected.end == reelquad::walk_end::movie_list);
}

struct walk_case {
  std::string name;
  bytes input;
  // Expected report lines without their newlines, which joined() adds.
  std::vector<std::string> lines;
  stream_info info;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure,
// instead of dumping the raw bytes of the struct.
void PrintTo(const walk_case& c, std::ostream* os) {
  *os << c.name;
}

// Builds the table. Fields that a row's stream_info does not name keep their defaults, so leaving
// one out is itself an expectation: the walk must not have learned it, or must have set it back.
std::vector<walk_case> walk_cases() {
  std::vector<walk_case> cases;
  // Copies the bytes out of the builder, so each builder can end with its own block.
  auto add = [&](std::string name, const chunk_builder& b, std::vector<std::string> lines,
                 stream_info info) {
    cases.push_back({std::move(name), b.data(), std::move(lines), std::move(info)});
  };
  // For walks that learn nothing, or whose only findings are overwritten with zeros before the
  // end.
  const stream_info none{};

  // -- the full account of ordinary headers --
  {
    chunk_builder b;
    b.list("hdrl").chunk("avih", avih_body(5)).list("strl");
    b.chunk("strh", strh_body("vids", "DIB ", 1, 15)).chunk("strf", strf_body(160, 100, 24));
    b.chunk("JUNK", bytes(8, 0));
    movie(b);
    add("typical_header", b,
        cat({hdrl_lines, avih_lines(5), strl_lines, vids_lines("dib ", 15, 1, 15),
             strf_lines(160, 100, 24), junk_lines, movi_lines}),
        {.width = 160,
         .height = 100,
         .bit_count = 24,
         .frame_count = 5,
         .frame_rate = 15,
         .compression = "dib ",
         .end = reelquad::walk_end::movie_list});
  }
  {
    // An INFO list is walked into: its sub-chunks are passed over by size one by one.
    chunk_builder b;
    // 26 is the two sub-chunks with their 8-byte headers: 8 + 6 for ISFT and 8 + 4 for INAM.
    b.list("hdrl").chunk("avih", avih_body(2)).list("INFO", 26);
    b.chunk("ISFT", text_bytes("Lavf61")).chunk("INAM", text_bytes("clip"));
    movie(b);
    add("info_list_subchunks_walked", b,
        cat({hdrl_lines,
             avih_lines(2),
             {"LIST", "List : INFO", "Unknown List INFO", "ISFT", unknown_line("ISFT", 6), "INAM",
              unknown_line("INAM", 4)},
             movi_lines}),
        {.frame_count = 2, .compression = "", .end = reelquad::walk_end::movie_list});
  }
  {
    // Ids and list types are compared byte for byte, case included.
    chunk_builder b;
    // None of the three names matches: "MOVI" does not end the walk, and "Avih" is passed over as
    // 56 unknown bytes, so its frame count of 3 is not learned.
    b.list("MOVI").chunk("junk", text_bytes("ab")).chunk("Avih", avih_body(3));
    movie(b);
    add("ids_and_list_types_are_case_sensitive", b,
        cat({{"LIST", "List : MOVI", "Unknown List MOVI", "junk", unknown_line("junk", 2), "Avih",
              unknown_line("Avih", 56)},
             movi_lines}),
        {.compression = "", .end = reelquad::walk_end::movie_list});
  }
  {
    chunk_builder b;
    b.list("hdrl").chunk("avih", avih_body(10));
    b.list("strl").chunk("strh", strh_body("vids", "MSVC", 1, 15));
    b.chunk("strf", strf_body(160, 100, 16));
    // The audio header makes "auds" the current type, so the strf after it is ignored. The video's
    // rate of 15 and size of 160 x 100 must survive.
    b.list("strl").chunk("strh", strh_body("auds", nul4, 1, 22050));
    b.chunk("strf", wave_format());
    movie(b);
    add("audio_after_video_is_ignored", b,
        cat({hdrl_lines, avih_lines(10), strl_lines, vids_lines("msvc", 15, 1, 15),
             strf_lines(160, 100, 16), strl_lines, other_strh_lines("auds"), strf_ignored("auds"),
             movi_lines}),
        {.width = 160,
         .height = 100,
         .bit_count = 16,
         .frame_count = 10,
         .frame_rate = 15,
         .compression = "msvc",
         .end = reelquad::walk_end::movie_list});
  }
  {
    chunk_builder b;
    // The same two streams the other way round: the later "vids" header replaces "auds" as the
    // current type, and the strf under it is read again.
    b.list("strl").chunk("strh", strh_body("auds", nul4, 1, 22050)).chunk("strf", wave_format());
    b.list("strl").chunk("strh", strh_body("vids", "dib ", 1, 25));
    b.chunk("strf", strf_body(120, 80, 24));
    movie(b);
    add("audio_before_video", b,
        cat({strl_lines, other_strh_lines("auds"), strf_ignored("auds"), strl_lines,
             vids_lines("dib ", 25, 1, 25), strf_lines(120, 80, 24), movi_lines}),
        {.width = 120,
         .height = 80,
         .bit_count = 24,
         .frame_rate = 25,
         .compression = "dib ",
         .end = reelquad::walk_end::movie_list});
  }
  {
    chunk_builder b;
    // With no strh yet the current type is empty, so the 160 x 100 format is consumed but not
    // learned. The walk does not come back to it when the video header follows.
    b.chunk("strf", strf_body(160, 100, 24)).chunk("strh", strh_body("vids", "dib ", 1, 15));
    movie(b);
    add("strf_before_any_strh_is_ignored", b,
        cat({strf_ignored(""), vids_lines("dib ", 15, 1, 15), movi_lines}),
        {.frame_rate = 15, .compression = "dib ", .end = reelquad::walk_end::movie_list});
  }
  {
    chunk_builder b;
    b.list("hdrl").chunk("avih", avih_body(4));
    movie(b);
    add("no_video_stream", b, cat({hdrl_lines, avih_lines(4), movi_lines}),
        {.frame_count = 4, .compression = "", .end = reelquad::walk_end::movie_list});
  }
  {
    // The last avih, the last vids stream header and the last strf read under it win.
    chunk_builder b;
    b.chunk("avih", avih_body(3)).chunk("avih", avih_body(7));
    b.chunk("strh", strh_body("vids", "DIB ", 1, 15)).chunk("strf", strf_body(80, 60, 24));
    // 30000 / 1001 is 29.97, which truncates to 29.
    b.chunk("strh", strh_body("vids", "MSVC", 1001, 30000)).chunk("strf", strf_body(120, 96, 16));
    movie(b);
    add("later_chunks_overwrite", b,
        cat({avih_lines(3), avih_lines(7), vids_lines("dib ", 15, 1, 15), strf_lines(80, 60, 24),
             vids_lines("msvc", 30000, 1001, 29), strf_lines(120, 96, 16), movi_lines}),
        {.width = 120,
         .height = 96,
         .bit_count = 16,
         .frame_count = 7,
         .frame_rate = 29,
         .compression = "msvc",
         .end = reelquad::walk_end::movie_list});
  }
  {
    // A top-down bitmap declares a negative height; it is printed and kept as it stands.
    chunk_builder b;
    b.chunk("strh", strh_body("vids", "dib ", 1, 15)).chunk("strf", strf_body(160, -100, 24));
    movie(b);
    add("negative_height_kept", b,
        cat({vids_lines("dib ", 15, 1, 15), strf_lines(160, -100, 24), movi_lines}),
        {.width = 160,
         .height = -100,
         .bit_count = 24,
         .frame_rate = 15,
         .compression = "dib ",
         .end = reelquad::walk_end::movie_list});
  }

  // -- handlers --
  {
    chunk_builder b;
    // Four zero bytes are a handler of length 4, not an empty one. nul4 is built with an explicit
    // length, since a string made from the literal alone would stop at its first zero.
    b.chunk("strh", strh_body("vids", nul4, 1, 15));
    movie(b);
    add("handler_of_zero_bytes", b, cat({vids_lines(nul4, 15, 1, 15), movi_lines}),
        {.frame_rate = 15, .compression = nul4, .end = reelquad::walk_end::movie_list});
  }
  {
    // Bytes outside ASCII are left as they are by the lower-casing and printed raw.
    const std::string handler = "\xC4IB ";
    chunk_builder b;
    b.chunk("strh", strh_body("vids", handler, 1, 15));
    movie(b);
    add("handler_outside_ascii_prints_raw", b, cat({vids_lines("\xC4ib ", 15, 1, 15), movi_lines}),
        {.frame_rate = 15, .compression = "\xC4ib ", .end = reelquad::walk_end::movie_list});
  }
  {
    // A handler already in lower case passes through unchanged.
    chunk_builder b;
    b.chunk("strh", strh_body("vids", "cvid", 1, 12));
    movie(b);
    add("handler_cvid", b, cat({vids_lines("cvid", 12, 1, 12), movi_lines}),
        {.frame_rate = 12, .compression = "cvid", .end = reelquad::walk_end::movie_list});
  }

  // -- sizes that do not match the body --
  {
    // A pad byte follows every body of odd size, and is skipped: the next id starts after it.
    chunk_builder b;
    b.chunk("strh", strh_body("vids", "dib ", 1, 15));
    bytes odd_format = strf_body(160, 100, 24);
    // The extra byte belongs to the body and makes its size odd; the zero added after the chunk is
    // the pad. Reading the format must still consume the whole declared body and then the pad.
    odd_format.push_back(0x77);
    b.chunk("strf", odd_format).u8(0).chunk("ODD1", text_bytes("abc")).u8(0);
    b.chunk("JUNK", bytes(5, 9)).u8(0);
    movie(b);
    add("odd_sizes_with_pad_bytes", b,
        cat({vids_lines("dib ", 15, 1, 15),
             strf_lines(160, 100, 24),
             {"ODD1", unknown_line("ODD1", 3)},
             junk_lines,
             movi_lines}),
        {.width = 160,
         .height = 100,
         .bit_count = 24,
         .frame_rate = 15,
         .compression = "dib ",
         .end = reelquad::walk_end::movie_list});
  }
  {
    // The pad byte is skipped whatever it holds (a file made by a careless writer may put
    // anything there).
    chunk_builder b;
    b.chunk("ODD1", text_bytes("abc")).u8('x');
    movie(b);
    add("pad_byte_skipped_whatever_it_holds", b,
        cat({{"ODD1", unknown_line("ODD1", 3)}, movi_lines}),
        {.compression = "", .end = reelquad::walk_end::movie_list});
  }
  {
    // A strh consumes 56 bytes whatever its size says: the 8 bytes beyond are the next chunk.
    chunk_builder b;
    // The 8 bytes beyond are the id and size of ISFT. A walk that believed the 64 would swallow
    // them and look for the next id at "ab".
    b.list("strl").chunk_declared("strh", 64, strh_body("vids", "dib ", 1, 15));
    b.raw("ISFT").s32(2).raw("ab");
    movie(b);
    add("strh_size_64", b,
        cat({strl_lines,
             vids_lines("dib ", 15, 1, 15),
             {"ISFT", unknown_line("ISFT", 2)},
             movi_lines}),
        {.frame_rate = 15, .compression = "dib ", .end = reelquad::walk_end::movie_list});
  }
  {
    chunk_builder b;
    // Neither 40 nor -1 changes how much is read: both bodies are taken whole, and the second
    // frame count, 11, replaces 9.
    b.chunk_declared("avih", 40, avih_body(9)).chunk_declared("avih", -1, avih_body(11));
    movie(b);
    add("avih_reads_56_whatever_its_size", b, cat({avih_lines(9), avih_lines(11), movi_lines}),
        {.frame_count = 11, .compression = "", .end = reelquad::walk_end::movie_list});
  }
  {
    // Four bytes of 255 are a size of -1; a negative size reads no body and does not stop.
    chunk_builder b;
    // -1 and -5 are odd, yet no pad byte is skipped after them: the next id stands directly behind
    // the size.
    b.raw("ABCD").u32(0xFFFFFFFF).chunk_declared("JUNK", -5, {});
    b.chunk_declared("WXYZ", INT32_MIN, {});
    movie(b);
    add("negative_sizes_read_no_body", b,
        cat({{"ABCD", unknown_line("ABCD", -1)},
             junk_lines,
             {"WXYZ", unknown_line("WXYZ", INT32_MIN)},
             movi_lines}),
        {.compression = "", .end = reelquad::walk_end::movie_list});
  }
  {
    chunk_builder b;
    // A negative size gives no body to read, so the format prints as 0 x 0 x 0. The strf after it
    // is then read normally and replaces those zeros.
    b.chunk("strh", strh_body("vids", "dib ", 1, 15)).chunk_declared("strf", -40, {});
    b.chunk("strf", strf_body(152, 96, 24));
    movie(b);
    add("negative_strf_size_reads_as_zeros", b,
        cat({vids_lines("dib ", 15, 1, 15), strf_lines(0, 0, 0), strf_lines(152, 96, 24),
             movi_lines}),
        {.width = 152,
         .height = 96,
         .bit_count = 24,
         .frame_rate = 15,
         .compression = "dib ",
         .end = reelquad::walk_end::movie_list});
  }
  {
    // A vids strf shorter than 16 bytes: the bytes it lacks read as zero, and exactly the
    // declared bytes are consumed.
    chunk_builder b;
    b.chunk("strh", strh_body("vids", "dib ", 1, 15));
    // 4 + 4 + 2 bytes: the width is whole, the height has only its low half. With the missing half
    // as zero it is still 100, and the bit count, at byte 14, is 0.
    b.chunk("strf", chunk_builder().u32(40).s32(160).u16(100).take());
    movie(b);
    add("short_strf_10_bytes", b,
        cat({vids_lines("dib ", 15, 1, 15), strf_lines(160, 100, 0), movi_lines}),
        {.width = 160,
         .height = 100,
         .frame_rate = 15,
         .compression = "dib ",
         .end = reelquad::walk_end::movie_list});
  }
  {
    chunk_builder b;
    b.chunk("strh", strh_body("vids", "dib ", 1, 15));
    // 4 + 4 + 4 + 2 + 1 bytes: the last is the low byte of the bit count, so 24 survives with a
    // zero high byte. The size is odd, hence the pad.
    b.chunk("strf", chunk_builder().u32(40).s32(152).s32(96).u16(1).u8(24).take()).u8(0);
    movie(b);
    add("short_strf_15_bytes", b,
        cat({vids_lines("dib ", 15, 1, 15), strf_lines(152, 96, 24), movi_lines}),
        {.width = 152,
         .height = 96,
         .bit_count = 24,
         .frame_rate = 15,
         .compression = "dib ",
         .end = reelquad::walk_end::movie_list});
  }
  {
    chunk_builder b;
    // Three bytes do not reach the width at byte 4, so all three printed numbers are 0.
    b.chunk("strh", strh_body("vids", "dib ", 1, 15)).chunk("strf", text_bytes("abc")).u8(0);
    movie(b);
    add("short_strf_3_bytes", b,
        cat({vids_lines("dib ", 15, 1, 15), strf_lines(0, 0, 0), movi_lines}),
        {.frame_rate = 15, .compression = "dib ", .end = reelquad::walk_end::movie_list});
  }

  // -- zero sizes: "Panic Exit!" wherever it stands --
  {
    chunk_builder b;
    // A valid movie list follows, but a size of 0 stops the walk before it, so `end` must not be
    // movie_list.
    b.chunk("JUNK", {});
    movie(b);
    add("zero_junk", b, cat({junk_lines, panic}), none);
  }
  {
    chunk_builder b;
    b.chunk("ABCD", {});
    movie(b);
    add("zero_other", b, cat({{"ABCD", unknown_line("ABCD", 0)}, panic}), none);
  }
  {
    chunk_builder b;
    // The fixed 56 bytes are read and the count of 7 kept before the size of 0 stops the walk.
    b.chunk_declared("avih", 0, avih_body(7));
    movie(b);
    add("zero_avih_after_its_56_bytes", b, cat({avih_lines(7), panic}),
        {.frame_count = 7, .compression = ""});
  }
  {
    chunk_builder b;
    // As with avih, the header is read in full first, so its rate and handler are learned although
    // the walk then stops.
    b.chunk_declared("strh", 0, strh_body("vids", "MSVC", 1, 15));
    movie(b);
    add("zero_strh_after_its_56_bytes", b, cat({vids_lines("msvc", 15, 1, 15), panic}),
        {.frame_rate = 15, .compression = "msvc"});
  }
  {
    chunk_builder b;
    b.chunk("strh", strh_body("vids", "dib ", 1, 15)).chunk("strf", strf_body(160, 100, 24));
    // An empty strf under a video header still counts as a format: its zeros replace 160 x 100 x
    // 24 before the walk stops, so the expected info has no size.
    b.chunk("strf", {});
    movie(b);
    add("zero_strf_vids", b,
        cat({vids_lines("dib ", 15, 1, 15), strf_lines(160, 100, 24), strf_lines(0, 0, 0), panic}),
        {.frame_rate = 15, .compression = "dib "});
  }
  {
    chunk_builder b;
    // Under "auds" the empty strf is ignored like any other, but its size of 0 still ends the
    // walk.
    b.chunk("strh", strh_body("auds", nul4, 1, 22050)).chunk("strf", {});
    movie(b);
    add("zero_strf_auds", b, cat({other_strh_lines("auds"), strf_ignored("auds"), panic}), none);
  }
  {
    chunk_builder b;
    // The list type is read and printed before the size takes effect; the avih behind it is not
    // reached, so no frame count is learned.
    b.list("hdrl", 0).chunk("avih", avih_body(3));
    movie(b);
    add("zero_hdrl_list", b, cat({hdrl_lines, panic}), none);
  }
  {
    chunk_builder b;
    b.list("INFO", 0).chunk("ISFT", text_bytes("x"));
    add("zero_info_list", b, {"LIST", "List : INFO", "Unknown List INFO", "Panic Exit!"}, none);
  }
  {
    // Even the movie list itself: the walk does not count it as entered.
    chunk_builder b;
    b.list("hdrl").chunk("avih", avih_body(3)).list("strl");
    b.chunk("strh", strh_body("vids", "dib ", 1, 15)).chunk("strf", strf_body(160, 100, 24));
    b.list("movi", 0).raw(first_movie_chunk);
    add("zero_movie_list", b,
        cat({hdrl_lines, avih_lines(3), strl_lines, vids_lines("dib ", 15, 1, 15),
             strf_lines(160, 100, 24), movi_lines, panic}),
        {.width = 160,
         .height = 100,
         .bit_count = 24,
         .frame_count = 3,
         .frame_rate = 15,
         .compression = "dib "});
  }

  // -- the end of the input: the last id once more, with zeroed contents --
  {
    chunk_builder b;
    // The id buffer still holds "LIST" when the input runs out, so a list is reported again, with
    // a type of four zero bytes. The declared 1000 plays no part in finding the end.
    b.list("hdrl", 1000);
    add("end_after_list", b,
        cat({hdrl_lines, {"LIST", "List : " + nul4, "Unknown List " + nul4}, panic}), none);
  }
  {
    chunk_builder b;
    // The repeated avih reads as zeros and overwrites the 6, so nothing learned remains.
    b.chunk("avih", avih_body(6));
    add("end_after_avih", b, cat({avih_lines(6), avih_lines(0), panic}), none);
  }
  {
    chunk_builder b;
    // The repeated strh has a type of zero bytes, not "vids", so it is ignored, and the rate and
    // compression of the real one stay.
    b.chunk("strh", strh_body("vids", "MSVC", 1, 15));
    add("end_after_vids_strh", b,
        cat({vids_lines("msvc", 15, 1, 15), other_strh_lines(nul4), panic}),
        {.frame_rate = 15, .compression = "msvc"});
  }
  {
    chunk_builder b;
    b.chunk("JUNK", bytes(8, 0));
    add("end_after_junk", b, cat({junk_lines, junk_lines, panic}), none);
  }
  {
    chunk_builder b;
    b.chunk("ABCD", text_bytes("xy"));
    add("end_after_other", b,
        {"ABCD", unknown_line("ABCD", 2), "ABCD", unknown_line("ABCD", 0), "Panic Exit!"}, none);
  }
  {
    chunk_builder b;
    // The current type is still "vids", so the repeated strf is read as a format of zeros and
    // wipes out 160 x 100 x 24.
    b.chunk("strh", strh_body("vids", "dib ", 1, 15)).chunk("strf", strf_body(160, 100, 24));
    add("end_after_vids_strf", b,
        cat({vids_lines("dib ", 15, 1, 15), strf_lines(160, 100, 24), strf_lines(0, 0, 0), panic}),
        {.frame_rate = 15, .compression = "dib "});
  }
  {
    chunk_builder b;
    b.chunk("strh", strh_body("vids", "dib ", 1, 15)).chunk("strf", strf_body(160, 100, 24));
    // Here the current type at the end is "auds", so the repeated strf is ignored and the video's
    // size is kept, unlike in end_after_vids_strf.
    b.chunk("strh", strh_body("auds", nul4, 1, 22050)).chunk("strf", wave_format());
    add("end_after_auds_strf", b,
        cat({vids_lines("dib ", 15, 1, 15), strf_lines(160, 100, 24), other_strh_lines("auds"),
             strf_ignored("auds"), strf_ignored("auds"), panic}),
        {.width = 160, .height = 100, .bit_count = 24, .frame_rate = 15, .compression = "dib "});
  }
  {
    // The id buffer keeps what it held: two bytes of a new id fill only its front.
    chunk_builder b;
    // "AB" lands on the front of "JUNK" and gives "ABNK", an unknown id; no size could be read, so
    // it counts as 0.
    b.chunk("JUNK", text_bytes("xy")).raw("AB");
    add("end_inside_id", b, cat({junk_lines, {"ABNK", unknown_line("ABNK", 0)}, panic}), none);
  }
  {
    chunk_builder b;
    // The size is little-endian and its two missing bytes read as zero, which gives 5. With no
    // body left, the next round repeats "ABCD" with a size of 0.
    b.chunk("JUNK", text_bytes("xy")).raw("ABCD").u8(5).u8(0);
    add("end_inside_size", b,
        cat({junk_lines,
             {"ABCD", unknown_line("ABCD", 5), "ABCD", unknown_line("ABCD", 0)},
             panic}),
        none);
  }
  {
    chunk_builder b;
    // The junk lines come once for the real chunk, whose body breaks off after 10 of 100 bytes,
    // and once more for the end of the input.
    b.chunk_declared("JUNK", 100, bytes(10, 1));
    add("end_inside_junk_body", b, cat({junk_lines, junk_lines, panic}), none);
  }
  {
    chunk_builder b;
    // The frame count occupies bytes 16 to 19, so the first 20 bytes are just enough to print 9;
    // the repeated avih then sets it to 0.
    b.chunk_declared("avih", 56, first_bytes(avih_body(9), 20));
    add("end_inside_avih_body", b, cat({avih_lines(9), avih_lines(0), panic}), none);
  }
  {
    chunk_builder b;
    // The scale is bytes 20 to 23 and the rate starts at 24, so 25 bytes hold the scale of 2 and
    // the low byte of the rate. The rest reads as zero: 15 / 2 gives 7.
    b.chunk_declared("strh", 56, first_bytes(strh_body("vids", "MSVC", 2, 15), 25));
    add("end_inside_strh_body", b,
        cat({vids_lines("msvc", 15, 2, 7), other_strh_lines(nul4), panic}),
        {.frame_rate = 7, .compression = "msvc"});
  }
  {
    chunk_builder b;
    b.chunk("strh", strh_body("vids", "dib ", 1, 15));
    // Ten bytes hold the width and the low half of the height, so 160 x 100 prints with a bit
    // count of 0 before the repeated strf clears it.
    b.chunk_declared("strf", 40, first_bytes(strf_body(160, 100, 24), 10));
    add("end_inside_strf_body", b,
        cat({vids_lines("dib ", 15, 1, 15), strf_lines(160, 100, 0), strf_lines(0, 0, 0), panic}),
        {.frame_rate = 15, .compression = "dib "});
  }
  {
    // 2 GiB declared in a 1 KiB input: read as far as it goes, never stored.
    chunk_builder b;
    b.chunk_declared("JUNK", INT32_MAX, bytes(1024, 0xEE));
    add("end_inside_2gib_junk", b, cat({junk_lines, junk_lines, panic}), none);
  }
  {
    chunk_builder b;
    b.chunk("strh", strh_body("vids", "dib ", 1, 15));
    bytes format = strf_body(160, 100, 24);
    // The filler must not reach the printed numbers: the format is taken from the front of the
    // body, and what follows is passed over up to the end of the input.
    format.resize(1024, 0xEE);
    b.chunk_declared("strf", INT32_MAX, format);
    add("end_inside_2gib_strf", b,
        cat({vids_lines("dib ", 15, 1, 15), strf_lines(160, 100, 24), strf_lines(0, 0, 0), panic}),
        {.frame_rate = 15, .compression = "dib "});
  }

  // -- inputs that end at once (a file of 12 bytes or fewer, seen from byte 12) --
  add("empty_input", chunk_builder(), {nul4, unknown_line(nul4, 0), "Panic Exit!"}, none);
  {
    // The id buffer starts out zeroed, so a single byte gives "A" and three zero bytes. They are
    // appended one by one because a plain literal would end at the first.
    const std::string id = std::string("A") + '\0' + '\0' + '\0';
    add("one_byte_input", chunk_builder().raw("A"), {id, unknown_line(id, 0), "Panic Exit!"}, none);
  }
  // The size and the list type are both missing and read as zeros, so the type prints as four zero
  // bytes and the size of 0 stops the walk.
  add("input_of_one_list_id", chunk_builder().raw("LIST"),
      {"LIST", "List : " + nul4, "Unknown List " + nul4, "Panic Exit!"}, none);

  return cases;
}

class HeaderWalk : public ::testing::TestWithParam<walk_case> {};

TEST_P(HeaderWalk, PrintsAndLearns) {
  const walk_case& c = GetParam();
  const walked w = walk(c.input);
  // Compares the whole text at once, so an extra, missing or reordered line fails as much as a
  // wrong number does.
  EXPECT_EQ(w.report, joined(c.lines));
  expect_info(w.info, c.info);
  // Entering the movie list leaves the reader at the first chunk inside it.
  if (c.info.end == reelquad::walk_end::movie_list) {
    EXPECT_EQ(w.rest, first_movie_chunk);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderWalk, ::testing::ValuesIn(walk_cases()),
                         [](const ::testing::TestParamInfo<walk_case>& info) {
                           // GoogleTest wants unique names, and this drops everything but letters
                           // and digits: cases called "a_b" and "a-b" would both become "AB".
                           return reelquad::testing::camel_case(info.param.name);
                         });

// How the walk ends, each way once: it enters the movie list; it meets a chunk of size 0; the input
// ends (also reported as a size of 0); the input cannot be read, where a chunk would start or
// inside a chunk's body.
TEST(HeaderWalkEnd, EachWayTheWalkEnds) {
  chunk_builder header;
  header.list("hdrl").chunk("avih", avih_body(5));
  // Copies of the common header, so what is appended to one input does not appear in the others.
  chunk_builder entered = header;
  movie(entered);
  chunk_builder zero = header;
  zero.chunk("JUNK", {});
  movie(zero);
  chunk_builder long_junk = header;
  long_junk.chunk("JUNK", bytes(100, 0));
  movie(long_junk);
  // The offset where the next chunk's id begins. Adding 8 for the id and size of the long junk
  // chunk, and then 50, puts the failure halfway through its 100-byte body.
  const std::size_t header_end = header.data().size();

  const struct {
    const char* what;
    bytes input;
    // Byte offset at which reading fails, or nullopt for an input that can be read to its end.
    std::optional<std::size_t> read_fails_at;
    reelquad::walk_end end;
  } cases[] = {
      {"the movie list", entered.data(), std::nullopt, reelquad::walk_end::movie_list},
      {"a chunk of size 0", zero.data(), std::nullopt, reelquad::walk_end::zero_size},
      {"the end of the input", header.data(), std::nullopt, reelquad::walk_end::end_of_input},
      {"a read error where a chunk starts", entered.data(), header_end,
       reelquad::walk_end::read_error},
      {"a read error inside a chunk body", long_junk.data(), header_end + 8 + 50,
       reelquad::walk_end::read_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reelquad::memory_files files("clip.avi", c.input, reelquad::memory_files::disk_capacity,
                                 c.read_fails_at);
    reelquad::file_error why;
    const auto source = files.open_input("clip.avi", why);
    // Stops the whole test, later cases included, since the next line dereferences the source.
    ASSERT_NE(source, nullptr) << reason(why);
    byte_reader in(*source);
    std::ostringstream text;
    reelquad::report out(text);
    // The report is attached only as a failure message; the endings are told apart by `end`, as a
    // size of 0 and the end of the input both print the panic line.
    EXPECT_EQ(reelquad::walk_header(in, out).end, c.end) << text.str();
  }
}

// The frame rate is the rate divided by the scale as signed 32-bit numbers, truncated toward
// zero. A scale of 0 gives 0; a scale of -1 negates, and the most negative rate, which has no
// positive counterpart, comes back unchanged.
TEST(HeaderWalkRate, RateDividedByScale) {
  struct rate_case {
    std::int32_t rate, scale, fps;
  };
  // The table holds the quotients as literals: 7 / -2 is -3.5 and gives -3, not -4. INT32_MIN / -1
  // does not fit in 32 bits and dividing it directly would be undefined behaviour in C++, as would
  // a scale of 0.
  for (const rate_case& r : {
           rate_case{15, 1, 15},
           rate_case{30000, 1001, 29},
           rate_case{15, 2, 7},
           rate_case{1, 2, 0},
           rate_case{25, 1, 25},
           rate_case{15, -1, -15},
           rate_case{-15, 2, -7},
           rate_case{7, -2, -3},
           rate_case{INT32_MAX, -1, -INT32_MAX},
           rate_case{INT32_MIN, -1, INT32_MIN},
           rate_case{INT32_MIN, 1, INT32_MIN},
           rate_case{15, 0, 0},
           rate_case{0, 0, 0},
           rate_case{INT32_MIN, 0, 0},
           rate_case{0, 1001, 0},
       }) {
    SCOPED_TRACE(std::to_string(r.rate) + " / " + std::to_string(r.scale));
    chunk_builder b;
    // The scale goes in before the rate, the order in which the stream header stores them.
    b.chunk("strh", strh_body("vids", "dib ", r.scale, r.rate));
    movie(b);
    const walked w = walk(b.data());
    EXPECT_EQ(w.report, joined(cat({vids_lines("dib ", r.rate, r.scale, r.fps), movi_lines})));
    // Checked apart from the report, so that the printed and the stored rate must both be right.
    EXPECT_EQ(w.info.frame_rate, r.fps);
  }
}

// The bit count prints and is kept as it stands.
TEST(HeaderWalkFormat, BitCountKeptAsDeclared) {
  // 65535 fills the 16-bit field and would print as -1 if it were read as signed; 0, 7 and 15 show
  // that the walk does not reject unusual depths.
  for (const std::uint16_t bits : {24, 16, 15, 8, 7, 32, 0, 65535}) {
    SCOPED_TRACE(bits);
    const struct { std::uint16_t bits; } c{bits};
    chunk_builder b;
    b.chunk("strh", strh_body("vids", "dib ", 1, 15)).chunk("strf", strf_body(160, 100, c.bits));
    movie(b);
    const walked w = walk(b.data());
    EXPECT_EQ(
        w.report,
        joined(cat({vids_lines("dib ", 15, 1, 15), strf_lines(160, 100, c.bits), movi_lines})));
    EXPECT_EQ(w.info.bit_count, c.bits);
    // A format that was read counts as present even when its bit count is 0, so a zero depth is
    // not mistaken for a missing strf.
    EXPECT_TRUE(w.info.has_format);
  }
}

}  // namespace
