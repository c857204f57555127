/* Tests of the portable decoder, in C99 for every machine it runs on (the host's gcc and clang,
   a big-endian machine under qemu).

Takes: nothing, or the movies to check. Gives: exit status 0 when every check holds, 1 and a
line on standard error for each one that does not.

  test_rqv_play                        the table of cases below: every fault kind at its offset
                                       and with its value and limit, and movies that play
  test_rqv_play --golden MOVIE FRAMES  ...  each movie's frames against its golden per-frame file
                                       ("frame coder_id payload_length crc32" a line)
  test_rqv_play --sums MOVIE           prints what the AVR program prints for the same movie

Every movie is decoded several times: all at once, one byte at a time, and in chunks of random
sizes with empty feeds between; every way must give the same events, frames and fault. The
frame buffer lent to the decoder has guard bytes on both sides that must stay untouched. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame_sum.h"
#include "rqv_play.h"

/* Builds small movies from short text tokens, or reads them from files, runs them through the
   rqv_play decoder and counts in this variable what does not match. The core is decode, which
   plays one movie in one chunking and records the result in an outcome; decode_all_ways repeats
   that for seven chunkings and hands the first outcome to the check functions. These compare it
   with a table row, a golden file or a few fixed bytes. A mismatch is reported and the run goes
   on, so main must turn the counter into the exit status at the end. Movie buffers and outcomes
   are static and reused, so a result has to be read before the next movie is decoded. */
static int failures;

/* Reports and returns without stopping, so one run lists all mismatches. Checks with no number to
   show pass 1 and 0 as got and want. */
static void fail(const char* name, const char* what, long got, long want) {
  ++failures;
  (void)fprintf(stderr, "FAIL %s: %s is %ld, expected %ld\n", name, what, got, want);
}

/* Both sides are widened to long, so events, fault numbers and 16-bit fields can share this one
   function. It returns nothing, so the checks after a mismatch still run. */
static void expect(const char* name, const char* what, long got, long want) {
  if (got != want) fail(name, what, got, want);
}

/* --- decoding a movie in a given chunking ---------------------------------------------------- */

#define GUARD 16
/* Not zero, because the decoder zeroes the frame buffer when it has read the headers: a guard of
   zeros would not show that it cleared too far. */
#define GUARD_BYTE 0xA5
/* Room for a movie built from a table text; the largest, with the longest literals, takes 30 + 6 +
   3905 = 3941 bytes. */
#define MAX_MOVIE 65536

/* How a decoding went. */
typedef struct outcome {
  /* Set from the event that ended the loop in decode; RQV_PLAY_HEADERS and RQV_PLAY_FRAME are only
     counted on the way. */
  int event;    /* the last: RQV_PLAY_END or RQV_PLAY_FAULT */
  long headers; /* times RQV_PLAY_HEADERS was given */
  long frames;
  /* Folded frame by frame, so it depends on the order of the frames as well as on their bytes. It
     also covers frames that no longer fit in lines. */
  uint32_t sums; /* of every frame, in order */
  /* A copy of the last frame that was completed. It can differ from buffer_at_end, since a bad
     record after it may already have overwritten part of the buffer. */
  uint8_t last_frame[RQV_PLAY_MAX_FRAME];
  uint8_t buffer_at_end[RQV_PLAY_MAX_FRAME]; /* the frame buffer after the last event */
  /* The decoder itself, kept so that the checks can read the fault, its offset, value and limit,
     and the stream's fields after the decoding. */
  rqv_play p;
  int guards_intact;
  char lines[8192]; /* "frame coder_id payload_length crc32" for each frame, until full */
  size_t lines_size;
} outcome;

/* A small generator of chunk sizes (xorshift32), so that a failure repeats. */
static uint32_t next_random(uint32_t* state) {
  *state ^= *state << 13;
  *state ^= *state >> 17;
  *state ^= *state << 5;
  /* A state of 0 would stay 0 for good, and each chunk would then be empty. Seeds are therefore
     nonzero, and from a nonzero state the three steps never reach 0. */
  return *state;
}

/* chunking: 0 all at once, 1 one byte at a time, else a seed of random chunk sizes. */
static void decode(const uint8_t* movie, size_t size, size_t capacity, uint32_t chunking,
                   outcome* out) {
  /* The decoder is lent only the part after the first GUARD bytes, so writes just before or just
     after it land in this array, where they can be seen. */
  static uint8_t buffer[GUARD + RQV_PLAY_MAX_FRAME + GUARD];
  uint8_t* frame = buffer + GUARD;
  size_t fed = 0;
  size_t k;
  int event = RQV_PLAY_MORE;
  /* The clearing must come before rqv_play_init, because the decoder state lies inside out and
     would be wiped again. */
  memset(out, 0, sizeof *out);
  memset(buffer, GUARD_BYTE, sizeof buffer);
  rqv_play_init(&out->p, frame, capacity);
  while (event != RQV_PLAY_END && event != RQV_PLAY_FAULT) {
    /* The default is all that is left, which is what chunking 0 feeds. The cases below only ever
       shorten it, so a feed never reaches past the movie. */
    size_t chunk = size - fed;
    size_t used = 0;
    if (chunking == 1 && chunk > 1) chunk = 1;
    if (chunking > 1) {
      /* The generator's state is kept in the by-value parameter itself, so the caller's seed is
         unchanged and the same seed gives the same chunks again. */
      const uint32_t r = next_random(&chunking);
      /* Of the eight remainders, 0 gives an empty feed, 1 to 5 a chunk of 1 to 13 bytes, and 6 and
         7 one of up to 4999 bytes. For r = 27, r % 8 is 3 and r % 13 + 1 is 2, so two bytes are
         fed if more than two are left. Short chunks split headers and items in the middle; long
         ones can span several records. */
      if (r % 8 == 0)
        chunk = 0;
      else if (r % 8 < 6 && chunk > r % 13 + 1)
        chunk = r % 13 + 1;
      else if (chunk > r % 5000)
        chunk = r % 5000;
    }
    /* Only when all bytes have been taken is the decoder told that the file ends; it then answers
       with a clean end or with a fault for whatever was cut short. An empty movie comes here on
       the first pass, without any feed. */
    if (fed == size) {
      event = rqv_play_end(&out->p);
      break;
    }
    /* A feed may stop early to give the headers or a frame, so fed advances by what was used and
       not by the chunk. The rest of the chunk is offered again on the next pass. */
    event = rqv_play_feed(&out->p, movie + fed, chunk, &used);
    if (used > chunk) fail("decode", "bytes used beyond the chunk", (long)used, (long)chunk);
    /* Asking for more is only right when nothing of the chunk is left over; otherwise the caller
       would have to guess which bytes to give again. */
    if (event == RQV_PLAY_MORE && used != chunk)
      fail("decode", "bytes used before asking for more", (long)used, (long)chunk);
    fed += used;
    if (event == RQV_PLAY_HEADERS) ++out->headers;
    if (event == RQV_PLAY_FRAME) {
      /* The sum and the copy below must be taken before the next feed, because the next record is
         rebuilt in place in the same buffer. */
      const uint32_t sum = frame_sum(frame, out->p.frame_length);
      ++out->frames;
      /* The old value is multiplied by 31 before the new sum is mixed in, so two frames in swapped
         order give another result. The four bytes of sum are taken in the machine's own byte
         order; that does no harm, as sums is only compared with outcomes of the same run. */
      out->sums = frame_sum((const uint8_t*)&sum, 4) ^ (out->sums * 31u);
      memcpy(out->last_frame, frame, out->p.frame_length);
      /* 64 bytes are more than a line can take: with a 64-bit long and 32-bit unsigned, 20 + 10 +
         10 + 8 characters, three spaces, the newline and the closing zero make 53. Once less room
         is left, further frames are not written here but still go into frames and sums. */
      if (out->lines_size + 64 < sizeof out->lines)
        out->lines_size += (size_t)sprintf(out->lines + out->lines_size, "%ld %u %u %08lx\n",
                                           out->frames - 1, (unsigned)out->p.coder_id,
                                           (unsigned)out->p.payload_length, (unsigned long)sum);
    }
  }
  out->event = event;
  /* Taken after the last event, so that after a fault it shows what the faulty record had already
     changed. */
  memcpy(out->buffer_at_end, frame, out->p.frame_length);
  out->guards_intact = 1;
  /* The upper limit follows capacity and not the size of the array. With 1199 bytes lent, the
     bytes from index 16 + 1199 = 1215 on must still hold the guard value, including those a
     full-sized frame would have used. */
  for (k = 0; k < sizeof buffer; ++k)
    if ((k < GUARD || k >= GUARD + capacity) && buffer[k] != GUARD_BYTE) out->guards_intact = 0;
  {
    /* Once ended, the decoder takes nothing more. */
    size_t used = 1;
    /* The movie is offered again from its first byte. The decoder must repeat its last event and
       set used to 0; used starts at 1 so that leaving it alone would be noticed. */
    const int again = rqv_play_feed(&out->p, movie, size, &used);
    if (again != event || used != 0) fail("decode", "event after the last", again, event);
  }
}

/* Decodes in every chunking and checks that they agree with the first; returns the first. */
static const outcome* decode_all_ways(const char* name, const uint8_t* movie, size_t size,
                                      size_t capacity) {
  /* Both are static because an outcome holds two frames and 8 KB of text, much for a small stack.
     The pointer returned refers to first, so the next call overwrites it. */
  static outcome first;
  static outcome other;
  /* 1 means one byte at a time and the other five are seeds. With the decoding all at once that
     makes the seven chunkings named in main's closing line; a change here has to be made there
     too. */
  static const uint32_t chunkings[] = {1, 2, 0x9E3779B9u, 12345u, 0xDEADBEEFu, 77u};
  size_t k;
  decode(movie, size, capacity, 0, &first);
  expect(name, "guard bytes intact (all at once)", first.guards_intact, 1);
  for (k = 0; k < sizeof chunkings / sizeof chunkings[0]; ++k) {
    decode(movie, size, capacity, chunkings[k], &other);
    expect(name, "guard bytes intact", other.guards_intact, 1);
    /* The all-at-once outcome is the measure only for agreement. Whether it is right is for the
       caller to check, and thanks to this comparison it needs to look at one outcome only. */
    expect(name, "event in another chunking", other.event, first.event);
    expect(name, "frames in another chunking", other.frames, first.frames);
    expect(name, "frame sums in another chunking", (long)other.sums, (long)first.sums);
    expect(name, "fault in another chunking", other.p.fault, first.p.fault);
    expect(name, "fault offset in another chunking", (long)other.p.fault_offset,
           (long)first.p.fault_offset);
    /* After a fault this also compares a half-rebuilt frame: how far the buffer was changed must
       not depend on where the chunks were split. */
    if (memcmp(other.buffer_at_end, first.buffer_at_end, first.p.frame_length) != 0)
      fail(name, "buffer at the end differs in another chunking", 1, 0);
  }
  return &first;
}

/* --- the table of cases ------------------------------------------------------------------------
 */

/* A movie written as tokens:
     hex bytes        "63797664", "00 ff"
     HEX*N            those bytes N times (decimal): "82*31", "7eff*31"
     hdr:W:H          the 30 header bytes of a W x H movie announcing 1 frame at 15 per second
     rec:C:L          a record header: coder_id C, payload length L (decimal)
     cut:N            the movie so far cut to its first N bytes */
static int hex_digit(char c) {
  static const char digits[] = "0123456789abcdef";
  /* strchr also finds the zero that ends digits, which would make the end of a text a digit of
     value 16 and let build read on past it. Capital letters are not digits here. */
  const char* at = c != '\0' ? strchr(digits, c) : NULL;
  return at != NULL ? (int)(at - digits) : -1;
}

/* Writes the bytes of text to movie and returns how many there are. No capacity is passed, so the
   caller's array must be large enough for its own texts. */
static size_t build(const char* text, uint8_t* movie) {
  size_t size = 0;
  while (*text != '\0') {
    char* end = NULL;
    if (*text == ' ') {
      ++text;
    } else if (strncmp(text, "hdr:", 4) == 0) {
      /* The size at bytes 16 to 19 is left zero and filled in below; bytes 20 to 23 announce one
         frame and 24 to 25 a rate of 15. */
      static const uint8_t head[] = {'c', 'y', 'v', 'd', 0, 0, 0, 0, 0, 0, 0,  1,   'v', 'i', 'd',
                                     'o', 0,   0,   0,   0, 0, 0, 0, 1, 0, 15, 'c', 'y', 'v', '1'};
      const unsigned long width = strtoul(text + 4, &end, 10);
      /* end stands on the colon after the width, and the + 1 steps over it. */
      const unsigned long height = strtoul(end + 1, &end, 10);
      memcpy(movie + size, head, sizeof head);
      /* Split by shifts, high byte first, so the movie is the same on a big-endian machine. A
         width of 164 becomes 00 a4. */
      movie[size + 16] = (uint8_t)(width >> 8);
      movie[size + 17] = (uint8_t)width;
      movie[size + 18] = (uint8_t)(height >> 8);
      movie[size + 19] = (uint8_t)height;
      size += sizeof head;
      text = end;
    } else if (strncmp(text, "rec:", 4) == 0) {
      const unsigned long coder = strtoul(text + 4, &end, 10);
      const unsigned long length = strtoul(end + 1, &end, 10);
      /* The length is written as given and not checked against the hex bytes that follow, which is
         how a text makes a payload too short. 4001 gives 00 00 0f a1 00 and then the coder. */
      const uint8_t record[] = {0, 0, (uint8_t)(length >> 8), (uint8_t)length, 0, (uint8_t)coder};
      memcpy(movie + size, record, sizeof record);
      size += sizeof record;
      text = end;
    } else if (strncmp(text, "cut:", 4) == 0) {
      /* The bytes beyond N are not erased, and N may also be larger than the present size. After
         HEAD, "cut:5 01 cut:30" goes back to offset 5, writes 01 there and then takes in the old
         bytes up to 30 again: a whole header with one byte changed. So N must not go beyond what
         the same text has written. */
      size = strtoul(text + 4, &end, 10);
      text = end;
    } else if (hex_digit(text[0]) >= 0 && hex_digit(text[1]) >= 0) {
      /* hex bytes, repeated N times when followed by *N */
      const size_t start = size;
      /* The unit that *N repeats is the run of hex digits without a space directly before it: "7e
         11*126" gives one 7e and 126 times 11. */
      size_t pattern;
      unsigned long times = 1;
      for (; hex_digit(text[0]) >= 0 && hex_digit(text[1]) >= 0; text += 2)
        movie[size++] = (uint8_t)((unsigned)hex_digit(text[0]) * 16 + (unsigned)hex_digit(text[1]));
      if (*text == '*') {
        times = strtoul(text + 1, &end, 10);
        text = end;
      }
      pattern = size - start;
      /* One copy is already in place from the parsing, so "82*31" copies 30 more times. */
      for (; times > 1; --times) {
        memcpy(movie + size, movie + start, pattern);
        size += pattern;
      }
    } else {
      (void)fprintf(stderr, "bad movie text at \"%s\"\n", text);
      /* A text that cannot be read is a mistake in the tables and not in the decoder, hence status
         2 and not the 1 of a failed check. */
      exit(2);
    }
  }
  return size;
}

/* The valid headers of a 16 x 1 movie (n = 4), announcing one frame at 15 per second. */
#define HEAD "63797664 00000000 00000001 7669646f 0010 0001 00000001 000f 63797631"

/* Ten literals of 126 bytes. */
#define LITERALS_10                                                                     \
  "7e 11*126 7e 22*126 7e 33*126 7e 44*126 7e 55*126 7e 66*126 7e 77*126 7e 88*126 7e " \
  "99*126 7e aa*126 "

/* One movie with the result it must give. The meaning of value and limit depends on the fault: a
   run of 5 in a frame of 4 bytes has value 5 and limit 4, while an unsupported size has the width
   as value and the height as limit. offset, value and limit are compared only when a fault is
   expected. */
typedef struct movie_case {
  const char* name;
  const char* movie;
  size_t capacity; /* bytes of the frame buffer lent; 0 for RQV_PLAY_MAX_FRAME */
  long frames;     /* given before the end or the fault */
  uint8_t fault;   /* RQV_FAULT_NONE for a clean end */
  uint32_t offset;
  uint16_t value;
  uint16_t limit;
  const char* last_frame; /* hex, or NULL */
} movie_case;

/* Offsets count from the movie's first byte: 30 bytes of headers, a record header at 30 to 35, its
   payload from 36. After a stored frame of 4 bytes the next record starts at 40 and its payload at
   46. A block or record header is judged only when whole: a single wrong byte and then the end is
   a header cut short, four wrong bytes are a wrong tag. A skip byte b passes over 256 - b bytes,
   so 31 times 81 and then c0 makes 3937 + 64 = 4001, one more than the 4000 of a 160 x 100 frame,
   and the fault is at 36 + 31 = 67. */
static const movie_case cases[] = {
    /* the file header */
    {"empty file", "", 0, 0, RQV_FAULT_FILE_HEADER_CUT_SHORT, 0, 0, 0, NULL},
    {"two bytes of the tag", "6379", 0, 0, RQV_FAULT_FILE_HEADER_CUT_SHORT, 2, 0, 0, NULL},
    {"one wrong byte, then the end", "78", 0, 0, RQV_FAULT_FILE_HEADER_CUT_SHORT, 1, 0, 0, NULL},
    {"wrong tag", "78797664", 0, 0, RQV_FAULT_NOT_RQV, 0, 0, 0, NULL},
    {"wrong last byte of the tag", HEAD " cut:3 65 00000000", 0, 0, RQV_FAULT_NOT_RQV, 0, 0, 0,
     NULL},
    {"version cut short", "63797664 000000", 0, 0, RQV_FAULT_FILE_HEADER_CUT_SHORT, 7, 0, 0, NULL},
    {"wrong version, cut short", "63797664 00000001", 0, 0, RQV_FAULT_FILE_HEADER_CUT_SHORT, 8, 0,
     0, NULL},
    {"version 2", HEAD " cut:11 02", 0, 0, RQV_FAULT_UNKNOWN_VERSION, 11, 0, 0, NULL},
    {"version byte 5", HEAD " cut:5 01 cut:30", 0, 0, RQV_FAULT_UNKNOWN_VERSION, 5, 0, 0, NULL},
    {"version, two wrong bytes", "63797664 00020003 00000000", 0, 0, RQV_FAULT_UNKNOWN_VERSION, 5,
     0, 0, NULL},
    /* the stream block */
    {"no stream block", HEAD " cut:12", 0, 0, RQV_FAULT_STREAM_BLOCK_CUT_SHORT, 12, 0, 0, NULL},
    {"stream block cut short", HEAD " cut:29", 0, 0, RQV_FAULT_STREAM_BLOCK_CUT_SHORT, 29, 0, 0,
     NULL},
    {"bad stream tag, cut short", HEAD " cut:12 78696466 0010", 0, 0,
     RQV_FAULT_STREAM_BLOCK_CUT_SHORT, 18, 0, 0, NULL},
    {"bad stream tag", HEAD " cut:15 78 ffff ffff 00000001 000f 78787878", 0, 0,
     RQV_FAULT_NO_STREAM_TAG, 12, 0, 0, NULL},
    {"bad end tag and size", HEAD " cut:16 00a4 0064 00000001 000f 63797632", 0, 0,
     RQV_FAULT_NO_STREAM_END_TAG, 26, 0, 0, NULL},
    {"width 164", "hdr:164:100", 0, 0, RQV_FAULT_UNSUPPORTED_SIZE, 16, 164, 100, NULL},
    {"width 6", "hdr:6:1", 0, 0, RQV_FAULT_UNSUPPORTED_SIZE, 16, 6, 1, NULL},
    {"height 101", "hdr:160:101", 0, 0, RQV_FAULT_UNSUPPORTED_SIZE, 18, 160, 101, NULL},
    {"width and height 65535", "hdr:65535:65535", 0, 0, RQV_FAULT_UNSUPPORTED_SIZE, 16, 65535,
     65535, NULL},
    {"width 8, height 65535", "hdr:8:65535", 0, 0, RQV_FAULT_UNSUPPORTED_SIZE, 18, 8, 65535, NULL},
    {"a frame over the buffer lent", "hdr:80:60", 1199, 0, RQV_FAULT_UNSUPPORTED_SIZE, 16, 80, 60,
     NULL},
    {"a frame filling the buffer lent", "hdr:80:60", 1200, 0, RQV_FAULT_NONE, 0, 0, 0, NULL},
    {"160 x 100, no record", "hdr:160:100", 0, 0, RQV_FAULT_NONE, 0, 0, 0, NULL},
    {"0 x 0", "hdr:0:0 rec:0:0", 0, 0, RQV_FAULT_UNSUPPORTED_SIZE, 16, 0, 0, NULL},
    {"160 x 0", "hdr:160:0 rec:2:0", 0, 0, RQV_FAULT_UNSUPPORTED_SIZE, 18, 160, 0, NULL},
    {"0 x 100", "hdr:0:100 rec:1:2 0100", 0, 0, RQV_FAULT_UNSUPPORTED_SIZE, 16, 0, 100, NULL},
    {"4 x 1, the smallest", "hdr:4:1 rec:0:1 e4 rec:3:1 ff rec:1:2 0155", 0, 3, RQV_FAULT_NONE, 0,
     0, 0, "55"},
    /* record headers */
    {"one byte of a record header", "hdr:16:1 00", 0, 0, RQV_FAULT_RECORD_HEADER_CUT_SHORT, 31, 0,
     0, NULL},
    {"record header cut after a bad byte", "hdr:16:1 01 00 00 04 00", 0, 0,
     RQV_FAULT_RECORD_HEADER_CUT_SHORT, 35, 0, 0, NULL},
    {"length byte 0", "hdr:16:1 01 00 00 04 00 00 e41b00ff", 0, 0, RQV_FAULT_LENGTH_OVER_65535, 30,
     0, 0, NULL},
    {"length byte 1", "hdr:16:1 00 01 00 04 00 00 e41b00ff", 0, 0, RQV_FAULT_LENGTH_OVER_65535, 30,
     0, 0, NULL},
    {"length 4001", "hdr:16:1 rec:0:4001", 0, 0, RQV_FAULT_LENGTH_OVER_FRAME, 32, 4001, 0, NULL},
    {"length 65535, byte 4 and coder bad too", "hdr:16:1 0000ffff 01 09", 0, 0,
     RQV_FAULT_LENGTH_OVER_FRAME, 32, 65535, 0, NULL},
    {"byte 4", "hdr:16:1 00000004 01 00 e41b00ff", 0, 0, RQV_FAULT_NONZERO_BYTE_4, 34, 0, 0, NULL},
    {"coder 4", "hdr:16:1 rec:4:4 e41b00ff", 0, 0, RQV_FAULT_UNKNOWN_CODER, 35, 4, 0, NULL},
    {"coder 255, no payload", "hdr:16:1 rec:255:4", 0, 0, RQV_FAULT_UNKNOWN_CODER, 35, 255, 0,
     NULL},
    {"payload cut short", "hdr:16:1 rec:0:4 e41b00", 0, 0, RQV_FAULT_PAYLOAD_CUT_SHORT, 39, 3, 4,
     NULL},
    {"payload cut short after a bad count", "hdr:16:1 rec:1:10 00 05", 0, 0,
     RQV_FAULT_PAYLOAD_CUT_SHORT, 38, 2, 10, NULL},
    {"no payload at all", "hdr:16:1 rec:3:1", 0, 0, RQV_FAULT_PAYLOAD_CUT_SHORT, 36, 0, 1, NULL},
    /* stored */
    {"stored, 3 of 4 bytes", "hdr:16:1 rec:0:3 e41b00", 0, 0, RQV_FAULT_STORED_LENGTH, 39, 3, 4,
     NULL},
    {"stored, 5 of 4 bytes", "hdr:16:1 rec:0:5 e41b00ff00", 0, 0, RQV_FAULT_STORED_LENGTH, 40, 5, 4,
     NULL},
    {"stored, empty", "hdr:16:1 rec:0:0", 0, 0, RQV_FAULT_STORED_LENGTH, 36, 0, 4, NULL},
    {"stored, 5 bytes cut short", "hdr:16:1 rec:0:5 e41b", 0, 0, RQV_FAULT_PAYLOAD_CUT_SHORT, 38, 2,
     5, NULL},
    /* counts */
    {"run count 0", "hdr:16:1 rec:1:2 00ff", 0, 0, RQV_FAULT_BAD_RUN_COUNT, 36, 0, 0, NULL},
    {"run count 127", "hdr:16:1 rec:1:2 7fff", 0, 0, RQV_FAULT_BAD_RUN_COUNT, 36, 127, 0, NULL},
    {"run count 128 (no skips in run-length)", "hdr:16:1 rec:1:2 80ff", 0, 0,
     RQV_FAULT_BAD_RUN_COUNT, 36, 128, 0, NULL},
    {"run count 255", "hdr:16:1 rec:1:4 02ff ff00", 0, 0, RQV_FAULT_BAD_RUN_COUNT, 38, 255, 0,
     NULL},
    {"delta run count 0", "hdr:16:1 rec:2:2 00ff", 0, 0, RQV_FAULT_BAD_RUN_COUNT, 36, 0, 0, NULL},
    {"delta run count 127 after a skip", "hdr:16:1 rec:2:3 ff 7f00", 0, 0, RQV_FAULT_BAD_RUN_COUNT,
     37, 127, 0, NULL},
    {"delta skip 0x80", "hdr:16:1 rec:2:1 80", 0, 0, RQV_FAULT_BAD_SKIP_BYTE, 36, 128, 0, NULL},
    {"delta skip 0x81", "hdr:16:1 rec:2:1 81", 0, 0, RQV_FAULT_BAD_SKIP_BYTE, 36, 129, 0, NULL},
    {"skip 0x80", "hdr:16:1 rec:3:2 ff80", 0, 0, RQV_FAULT_BAD_SKIP_BYTE, 37, 128, 0, NULL},
    {"literal length 0", "hdr:16:1 rec:3:2 0000", 0, 0, RQV_FAULT_BAD_LITERAL_LENGTH, 36, 0, 0,
     NULL},
    {"literal length 127", "hdr:16:1 rec:3:2 7f00", 0, 0, RQV_FAULT_BAD_LITERAL_LENGTH, 36, 127, 0,
     NULL},
    /* items cut short by the payload's end */
    {"run without its value", "hdr:16:1 rec:1:1 04", 0, 0, RQV_FAULT_RUN_CUT_SHORT, 36, 0, 0, NULL},
    {"second run without its value", "hdr:16:1 rec:1:3 02aa 02", 0, 0, RQV_FAULT_RUN_CUT_SHORT, 38,
     0, 0, NULL},
    {"delta run without its value", "hdr:16:1 rec:2:2 fd 01", 0, 0, RQV_FAULT_RUN_CUT_SHORT, 37, 0,
     0, NULL},
    {"literal cut short", "hdr:16:1 rec:3:3 03aabb", 0, 0, RQV_FAULT_LITERAL_CUT_SHORT, 36, 0, 0,
     NULL},
    {"literal cut short after a skip", "hdr:16:1 rec:3:4 ff 03aabb", 0, 0,
     RQV_FAULT_LITERAL_CUT_SHORT, 37, 0, 0, NULL},
    /* items past the frame's end */
    {"run of 5 in 4", "hdr:16:1 rec:1:2 05aa", 0, 0, RQV_FAULT_RUN_OVERRUN, 36, 5, 4, NULL},
    {"second run past the end", "hdr:16:1 rec:1:4 02aa 03bb", 0, 0, RQV_FAULT_RUN_OVERRUN, 38, 3, 4,
     NULL},
    {"delta skip of 5 in 4", "hdr:16:1 rec:2:1 fb", 0, 0, RQV_FAULT_RUN_OVERRUN, 36, 5, 4, NULL},
    {"delta run of 5 in 4", "hdr:16:1 rec:2:2 05aa", 0, 0, RQV_FAULT_RUN_OVERRUN, 36, 5, 4, NULL},
    {"skip of 5 in 4", "hdr:16:1 rec:3:1 fb", 0, 0, RQV_FAULT_RUN_OVERRUN, 36, 5, 4, NULL},
    {"literal of 5 in 4", "hdr:16:1 rec:3:6 05 0102030405", 0, 0, RQV_FAULT_RUN_OVERRUN, 36, 5, 4,
     NULL},
    /* payloads that rebuild too little */
    {"runs of 2 in 4", "hdr:16:1 rec:1:2 02aa", 0, 0, RQV_FAULT_REBUILDS_SHORT, 38, 2, 4, NULL},
    {"empty delta run", "hdr:16:1 rec:2:0", 0, 0, RQV_FAULT_REBUILDS_SHORT, 36, 0, 4, NULL},
    {"skips of 2 in 4", "hdr:16:1 rec:3:2 ffff", 0, 0, RQV_FAULT_REBUILDS_SHORT, 38, 2, 4, NULL},
    /* movies that play: each coder over the frame before */
    {"stored", "hdr:16:1 rec:0:4 e41b00ff", 0, 1, RQV_FAULT_NONE, 0, 0, 0, "e41b00ff"},
    {"stored, run-length", "hdr:16:1 rec:0:4 e41b00ff rec:1:4 02aa 0255", 0, 2, RQV_FAULT_NONE, 0,
     0, 0, "aaaa5555"},
    {"four coders in turn",
     "hdr:16:1 rec:0:4 e41b00ff rec:1:4 02aa 0255 rec:2:4 fe 0111 ff rec:3:3 0177 fd", 0, 4,
     RQV_FAULT_NONE, 0, 0, 0, "77aa1155"},
    {"delta runs over the white before the first record", "hdr:16:1 rec:2:3 ff 03c3", 0, 1,
     RQV_FAULT_NONE, 0, 0, 0, "00c3c3c3"},
    {"a good frame, then a fault", "hdr:16:1 rec:0:4 e41b00ff rec:1:2 05aa", 0, 1,
     RQV_FAULT_RUN_OVERRUN, 46, 5, 4, "e41b00ff"},
    {"a good frame, then the end inside a record", "hdr:16:1 rec:0:4 e41b00ff 0000", 0, 1,
     RQV_FAULT_RECORD_HEADER_CUT_SHORT, 42, 0, 0, "e41b00ff"},
    {"160 x 100 all white, then all black", "hdr:160:100 rec:2:32 82*31 a2 rec:1:64 7eff*31 5eff",
     0, 2, RQV_FAULT_NONE, 0, 0, 0, NULL},
    {"160 x 100 longest skips", "hdr:160:100 rec:1:64 7eff*31 5eff rec:3:32 81*31 c1", 0, 2,
     RQV_FAULT_NONE, 0, 0, 0, NULL},
    {"160 x 100 skip of 63 too many", "hdr:160:100 rec:3:32 81*31 c0", 0, 0, RQV_FAULT_RUN_OVERRUN,
     67, 64, 4000, NULL},
    {"160 x 100 longest literals and a longest skip",
     "hdr:160:100 rec:3:3905 " LITERALS_10 LITERALS_10 LITERALS_10 "81 5d 12*93", 0, 1,
     RQV_FAULT_NONE, 0, 0, 0, NULL},
};

/* Checks one row of the table; the name of the case goes into each message, so a failure can be
   found by it. */
static void check_case(const movie_case* c) {
  static uint8_t movie[MAX_MOVIE];
  const size_t size = build(c->movie, movie);
  /* Lending less than the largest frame tests the limit from both sides: an 80 x 60 frame takes
     4800 / 4 = 1200 bytes, is refused with 1199 and plays with 1200. */
  const size_t capacity = c->capacity != 0 ? c->capacity : RQV_PLAY_MAX_FRAME;
  const outcome* o = decode_all_ways(c->name, movie, size, capacity);
  expect(c->name, "frames", o->frames, c->frames);
  expect(c->name, "fault", o->p.fault, c->fault);
  expect(c->name, "last event", o->event,
         c->fault == RQV_FAULT_NONE ? RQV_PLAY_END : RQV_PLAY_FAULT);
  /* A clean end leaves no offset, value or limit to compare, and the zeros in those rows are only
     fillers. */
  if (c->fault != RQV_FAULT_NONE) {
    expect(c->name, "fault offset", (long)o->p.fault_offset, (long)c->offset);
    expect(c->name, "fault value", o->p.fault_value, c->value);
    expect(c->name, "fault limit", o->p.fault_limit, c->limit);
  }
  /* The expected frame is written in the same hex tokens and must fit in 16 bytes. For the four
     coders in turn: e41b00ff is stored, the runs make aaaa5555, the delta skips 2, writes 11 and
     skips 1 to give aaaa1155, and the last record writes 77 and skips 3, which leaves 77aa1155. */
  if (c->last_frame != NULL) {
    uint8_t want[16];
    const size_t n = build(c->last_frame, want);
    expect(c->name, "frame length", o->p.frame_length, (long)n);
    if (memcmp(o->last_frame, want, n) != 0) fail(c->name, "last frame differs", 1, 0);
  }
}

/* The stream block's fields, the frame count read as a signed number. */
static void check_stream_block(void) {
  /* These movies end right after the headers although they announce other frame counts, and still
     have to end cleanly: the count is passed on and not enforced. ffffffff must come out as -1,
     and 80000000 as the lowest 32-bit number, written as a subtraction because 2147483648 does not
     fit a 32-bit long. */
  static const struct {
    const char* movie;
    uint16_t width, height;
    int32_t frame_count;
    uint16_t rate;
  } blocks[] = {
      {"63797664 00000000 00000001 7669646f 00a0 0064 000000fa 000f 63797631", 160, 100, 250, 15},
      {"63797664 00000000 00000001 7669646f 0004 0001 ffffffff 0000 63797631", 4, 1, -1, 0},
      {"63797664 00000000 00000001 7669646f 00a0 0001 80000000 ffff 63797631", 160, 1,
       -2147483647L - 1, 65535},
      {"63797664 00000000 00000001 7669646f 0050 003c 7fffffff 001d 63797631", 80, 60, 2147483647L,
       29},
  };
  size_t k;
  for (k = 0; k < sizeof blocks / sizeof blocks[0]; ++k) {
    uint8_t movie[64];
    const size_t size = build(blocks[k].movie, movie);
    const outcome* o = decode_all_ways("stream block", movie, size, RQV_PLAY_MAX_FRAME);
    expect("stream block", "headers given", o->headers, 1);
    expect("stream block", "event", o->event, RQV_PLAY_END);
    expect("stream block", "width", o->p.width, blocks[k].width);
    expect("stream block", "height", o->p.height, blocks[k].height);
    expect("stream block", "frame count", (long)o->p.frame_count, (long)blocks[k].frame_count);
    expect("stream block", "rate", o->p.frame_rate, blocks[k].rate);
    /* Four pixels share a byte, so 160 x 100 gives 4000 and 4 x 1 gives 1. */
    expect("stream block", "frame length", o->p.frame_length,
           (long)blocks[k].width * blocks[k].height / 4);
  }
}

/* The frame buffer is zeroed when the headers are read, and a delta frame builds on it. */
static void check_zeroed_buffer(void) {
  static uint8_t frame[RQV_PLAY_MAX_FRAME];
  uint8_t movie[64];
  const size_t size = build("hdr:16:1 rec:2:3 ff 03c3", movie);
  rqv_play p;
  size_t used = 0;
  /* Filled with a value other than zero, so that zeros found later must have been written by the
     decoder. */
  memset(frame, 0xEE, sizeof frame);
  /* Only the first 4 bytes are lent, exactly one 16 x 1 frame, so byte 4 lies outside and has to
     keep its EE. */
  rqv_play_init(&p, frame, 4);
  /* The whole movie is offered, but the feed must stop after the 30 header bytes. That makes the
     buffer visible before the delta record changes it. */
  expect("zeroed buffer", "headers", rqv_play_feed(&p, movie, size, &used), RQV_PLAY_HEADERS);
  expect("zeroed buffer", "bytes for the headers", (long)used, 30);
  expect("zeroed buffer", "frame byte 0 after the headers", frame[0], 0);
  expect("zeroed buffer", "frame byte 3 after the headers", frame[3], 0);
  expect("zeroed buffer", "frame byte 4 untouched", frame[4], 0xEE);
}

/* A record found bad partway: the frame is rebuilt in place, so the buffer keeps what the items
   before the faulty one wrote, and the frame before from there on; in every chunking. The frame
   before each bad record is e4 1b 00 ff. */
static void check_buffer_after_a_fault(void) {
  /* In the second row ff skips e4, 01 77 replaces 1b, and the count 00 is the fault, which leaves
     e4 77 00 ff. A stored record of the wrong length changes nothing, while a literal cut by the
     end of the file leaves the two bytes that did arrive. This table hides the larger one of the
     same name inside this function. */
  static const struct {
    const char* name;
    const char* movie;
    uint8_t fault;
    const char* buffer;
  } cases[] = {
      {"a run past the end after a good run", "rec:1:4 02aa 05bb", RQV_FAULT_RUN_OVERRUN,
       "aaaa00ff"},
      {"a bad literal length after a skip and a literal", "rec:3:5 ff 0177 00 11",
       RQV_FAULT_BAD_LITERAL_LENGTH, "e47700ff"},
      {"a run without its value, the file cut", "rec:1:6 02aa 02", RQV_FAULT_PAYLOAD_CUT_SHORT,
       "aaaa00ff"},
      {"a literal cut by the end of the file", "rec:3:5 04 1122", RQV_FAULT_PAYLOAD_CUT_SHORT,
       "112200ff"},
      {"a stored record of the wrong length", "rec:0:3 112233", RQV_FAULT_STORED_LENGTH,
       "e41b00ff"},
      {"runs that rebuild too few bytes", "rec:1:2 02aa", RQV_FAULT_REBUILDS_SHORT, "aaaa00ff"},
  };
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    static uint8_t movie[256];
    char text[256];
    uint8_t want[4];
    size_t size;
    const outcome* o;
    (void)snprintf(text, sizeof text, "hdr:16:1 rec:0:4 e41b00ff %s", cases[k].movie);
    /* Each row holds only the bad record; the text put before it supplies the headers and the good
       frame. */
    size = build(text, movie);
    o = decode_all_ways(cases[k].name, movie, size, RQV_PLAY_MAX_FRAME);
    expect(cases[k].name, "fault", o->p.fault, cases[k].fault);
    (void)build(cases[k].buffer, want);
    /* Four bytes are the whole 16 x 1 frame, so the part that must have stayed as it was is
       compared too. */
    if (memcmp(o->buffer_at_end, want, sizeof want) != 0)
      fail(cases[k].name, "frame buffer after the fault differs", 1, 0);
  }
}

/* E4 is 11 10 01 00 in binary and 1B is 00 01 10 11. The expected greys show that the top two bits
   are the leftmost pixel, and that 3 is black and 0 is white. */
static void check_expand(void) {
  static const uint8_t packed[] = {0xE4, 0x1B};
  static const uint8_t custom[] = {1, 2, 3, 4};
  uint8_t out[9];
  /* Two packed bytes give eight pixels; the ninth byte is a guard against writing too many. */
  out[8] = 0x5A;
  /* NULL selects the decoder's own greys, 255, 171, 85 and 0 for the pixel values 0 to 3. */
  rqv_play_expand(packed, 2, out, NULL);
  expect("expand", "E4 pixel 0 (black)", out[0], 0);
  expect("expand", "E4 pixel 1 (dark)", out[1], 85);
  expect("expand", "E4 pixel 2 (light)", out[2], 171);
  expect("expand", "E4 pixel 3 (white)", out[3], 255);
  expect("expand", "1B pixel 0 (white)", out[4], 255);
  expect("expand", "1B pixel 3 (black)", out[7], 0);
  expect("expand", "byte after the output", out[8], 0x5A);
  /* The table is indexed by the pixel value, so E4 with its values 3, 2, 1, 0 gives 4, 3, 2, 1. */
  rqv_play_expand(packed, 2, out, custom);
  /* Packs four greys into one number, the first pixel on top, so that one check covers a whole
     byte. The greys are small enough for this to fit a 32-bit long. */
  expect("expand", "E4 with own greys",
         (long)out[0] << 24 | (long)out[1] << 16 | out[2] << 8 | out[3], 0x04030201L);
  expect("expand", "1B with own greys",
         (long)out[4] << 24 | (long)out[5] << 16 | out[6] << 8 | out[7], 0x01020304L);
}

/* --- movies from files -------------------------------------------------------------------------
 */

static size_t read_file(const char* path, uint8_t* bytes, size_t capacity) {
  FILE* f = fopen(path, "rb");
  size_t size;
  if (f == NULL) {
    perror(path);
    exit(2);
  }
  size = fread(bytes, 1, capacity, f);
  /* feof is set only when a read runs into the end of the file. It stays clear for a file longer
     than the buffer, which is then refused and not checked in part. */
  if (ferror(f) || !feof(f)) {
    (void)fprintf(stderr, "%s: cannot read it whole (at most %lu bytes)\n", path,
                  (unsigned long)capacity);
    exit(2);
  }
  if (fclose(f) != 0) {
    perror(path);
    exit(2);
  }
  return size;
}

/* 4 MiB, static because it is too large for the stack, and shared by the golden check and
   print_sums, which hold one movie at a time. */
static uint8_t movie_bytes[1 << 22];

static void check_golden(const char* movie_path, const char* golden_path) {
  static char golden[8192];
  const size_t size = read_file(movie_path, movie_bytes, sizeof movie_bytes);
  const size_t golden_size = read_file(golden_path, (uint8_t*)golden, sizeof golden - 1);
  const outcome* o = decode_all_ways(movie_path, movie_bytes, size, RQV_PLAY_MAX_FRAME);
  expect(movie_path, "last event", o->event, RQV_PLAY_END);
  /* A byte-for-byte comparison, so line ends and the last newline count too. Only the first
     outcome is compared, as decode_all_ways has already held the others against it. */
  if (o->lines_size != golden_size || memcmp(o->lines, golden, golden_size) != 0) {
    /* Counted by hand because the decoded lines are printed in place of two numbers. */
    ++failures;
    (void)fprintf(stderr, "FAIL %s: frames differ from %s; decoded:\n%s", movie_path, golden_path,
                  o->lines);
  }
}

/* The lines the AVR program prints for the same movie. */
static void print_sums(const char* movie_path) {
  static uint8_t frame[RQV_PLAY_MAX_FRAME];
  const size_t size = read_file(movie_path, movie_bytes, sizeof movie_bytes);
  rqv_play p;
  size_t fed = 0;
  int event = RQV_PLAY_MORE;
  rqv_play_init(&p, frame, sizeof frame);
  while (event != RQV_PLAY_END && event != RQV_PLAY_FAULT) {
    size_t used = 0;
    /* One byte at a time, then the end once all are fed. used is set to 0 on each pass, so the
       call to rqv_play_end does not move fed. */
    event = fed == size ? rqv_play_end(&p) : rqv_play_feed(&p, movie_bytes + fed, 1, &used);
    fed += used;
    if (event == RQV_PLAY_HEADERS)
      printf("movie %u x %u, %ld frames at %u per second\n", (unsigned)p.width, (unsigned)p.height,
             (long)p.frame_count, (unsigned)p.frame_rate);
    /* p.frames already includes the frame just given, so the number printed starts at 0. */
    if (event == RQV_PLAY_FRAME)
      printf("frame %lu coder %u crc %08lx\n", (unsigned long)(p.frames - 1), (unsigned)p.coder_id,
             (unsigned long)frame_sum(frame, p.frame_length));
  }
  /* A fault is part of the output here and does not count as a failure; main returns 0 after it. */
  if (event == RQV_PLAY_END)
    printf("end after %lu frames\n", (unsigned long)p.frames);
  else
    printf("fault %u at byte %lu\n", (unsigned)p.fault, (unsigned long)p.fault_offset);
}

int main(int argc, char** argv) {
  int k;
  if (argc == 3 && strcmp(argv[1], "--sums") == 0) {
    print_sums(argv[2]);
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "--golden") == 0) {
    /* The program name, the option and whole pairs make an even count, such as 4 for one movie; an
       odd count means a path without its partner. */
    if (argc % 2 != 0) {
      (void)fprintf(stderr, "usage: %s --golden MOVIE FRAMES ...\n", argv[0]);
      return 2;
    }
    for (k = 2; k + 1 < argc; k += 2) check_golden(argv[k], argv[k + 1]);
    printf("%d movies against their golden frames: %s\n", (argc - 2) / 2,
           failures == 0 ? "all equal" : "FAILED");
    return failures == 0 ? 0 : 1;
  }
  /* Reached by an unknown option, and also by --sums with more or fewer than one movie. */
  if (argc > 1) {
    (void)fprintf(stderr, "usage: %s [--golden MOVIE FRAMES ... | --sums MOVIE]\n", argv[0]);
    return 2;
  }
  for (k = 0; k < (int)(sizeof cases / sizeof cases[0]); ++k) check_case(&cases[k]);
  check_stream_block();
  check_zeroed_buffer();
  check_buffer_after_a_fault();
  check_expand();
  printf("%d movie cases, each in 7 chunkings: %s\n", (int)(sizeof cases / sizeof cases[0]),
         failures == 0 ? "all pass" : "FAILED");
  /* 1 stands for failed checks, while wrong arguments, unreadable files and bad movie texts end
     with 2. */
  return failures == 0 ? 0 : 1;
}
