/* rqv_play: a .rqv movie decoder for small machines, in one header and one C source.

Takes: the bytes of a .rqv movie in any chunking, one byte at a time included, and one frame
buffer that the caller owns. Gives: the stream block (width, height, frame count, rate), then each
frame as it completes, decoded in place in that buffer, then the end; or the first fault, named
as the project's C++ reader names it, at the same byte offset. Never: allocates, uses stdio,
floating point, recursion or global state, or reads or writes outside the bytes it is given and
the buffer it is lent, whatever the bytes. C99, freestanding (<stdint.h> and <stddef.h> only);
works where int is 16 bits and on big-endian machines.

RAM: the caller's frame buffer (width * height / 4 bytes, at most RQV_PLAY_MAX_FRAME = 4000 at
160 x 100) and one struct rqv_play: 46 bytes on the AVR, 48 on WebAssembly, 56 on x86-64.
Code: under 2 KiB on the AVR (avr-gcc -Os), 1.3 KiB on a Cortex-M0 and 1.7 KiB on an rv32imc
core (gcc -Os), 3.7 KiB as a WebAssembly module. Speed: a payload is taken a span at a time (a
stored frame or a literal copied whole, a run filled by one loop), so on a 16 MHz ATmega2560 the
worst frame of any coder takes about a quarter of a frame's time at 15 frames a second, and a
stored frame about 10 cycles a byte when fed 512 bytes at a time (docs/play-in-firmware.md has
the table).


-- The format

Every number of more than one byte is big-endian; there is no padding, index or trailer.

  file header, 12 bytes, the same in every file
  .----.----.----.----.----.----.----.----.----.----.----.----.
  | 'c'| 'y'| 'v'| 'd'| 00 | 00 | 00 | 00 | 00 | 00 | 00 | 01 |
  `----`----`----`----`----`----`----`----`----`----`----`----`

  stream block, 18 bytes, at byte 12
  .-----------------.-------.--------.-------------.-------.-----------------.
  | 'v' 'i' 'd' 'o' | width | height | frame_count | rate  | 'c' 'y' 'v' '1' |
  |                 | u16   | u16    | s32         | u16   |                 |
  `-----------------`-------`--------`-------------`-------`-----------------`
  width 4..160, a multiple of 4; height 1..100; rate in whole frames per second, 0 if unknown.
  The frame count is what the writer announced: play the records until the end of the file.

  frame record, one per frame, 6 + L bytes, from byte 30 to the end of the file
  .-------.---------.----.----------.---------------------.
  | 00 00 | L (u16) | 00 | coder_id | L bytes of payload  |
  `-------`---------`----`----------`---------------------`
  L 0..4000; coder_id 0..3.

A frame is n = width * height / 4 bytes: rows of width / 4 bytes, top row first, four pixels a
byte, the leftmost pixel in the two highest bits. Each pixel is a level code:

  .-------.-------.-------.-------.
  | px 0  | px 1  | px 2  | px 3  |    code 00 white (grey 255)   01 light grey (171)
  `-------`-------`-------`-------`         10 dark grey (85)      11 black (0)
   bit 7 6  5 4     3 2     1 0

The payload rebuilds the frame in place, over the frame of the record before (all zero, all
white, before the first record). "Unchanged" bytes keep what that frame held. Runs, skips and
literals go on across the ends of rows; none may pass byte n - 1, and together they must cover
exactly n bytes.

  coder_id 0, stored: the n bytes of the frame (L = n).

  coder_id 1, run-length: pairs
  .-----------.-------.
  | 0ccccccc  | value |      c = 1..126 bytes, all value
  `-----------`-------`

  coder_id 2, delta run:
  .-----------.              .-----------.-------.
  | 1kkkkkkk  | 0x82..0xFF   | 0ccccccc  | value |   c = 1..126 changed bytes, all value
  `-----------`              `-----------`-------`
  256 - k = 1..126 unchanged bytes

  coder_id 3, delta skip and literal:
  .-----------.              .-----------.-----------------.
  | 1sssssss  | 0x81..0xFF   | 0ccccccc  | c bytes         |   c = 1..126 bytes, copied
  `-----------`              `-----------`-----------------`
  256 - s = 1..127 unchanged bytes


-- Use

  static uint8_t frame[RQV_PLAY_MAX_FRAME];
  rqv_play p;
  rqv_play_init(&p, frame, sizeof frame);
  for each chunk of the file (data, size):
      while (size > 0) {
          size_t used;
          int event = rqv_play_feed(&p, data, size, &used);
          data += used;  size -= used;
          if (event == RQV_PLAY_FRAME) draw(frame, p.width, p.height);
          if (event == RQV_PLAY_FAULT) stop: p.fault at p.fault_offset;
      }
  at the end of the file: rqv_play_end(&p) gives RQV_PLAY_END, or RQV_PLAY_FAULT for a movie
  cut short.


-- A record that turns out bad partway

The frame is rebuilt in place: each item of a payload writes its bytes into the frame buffer as
it is read, over the frame before. A fault inside a payload (a bad count or skip byte, a run or
literal past the frame's end, a payload that rebuilds too few bytes, a file that ends inside the
payload) is given only once the payload's last byte is read, or at rqv_play_end for a payload
cut short, as the C++ reader gives it. By then the items before the faulty one have written
their bytes and nothing after it has: the buffer holds the new frame up to the fault and the
frame before from there on (a stored record of the wrong length writes nothing). Between two
RQV_PLAY_FRAME events the buffer also holds such a mix, in every movie, while a record is
decoded.

So a display that draws straight from the frame buffer (a screen scanned out of it by DMA or an
interrupt) shows a frame torn where the decoding has got to, and after a fault it shows a torn
frame that no record ever finishes. What a firmware should do:
  - a screen with its own memory (most LCD controllers on SPI or I2C): copy the buffer to it on
    RQV_PLAY_FRAME only; after a fault the screen keeps the last whole frame. Nothing else to do.
  - a screen scanned out of the buffer: on RQV_PLAY_FAULT stop the scan-out, or blank it, or
    show a message; do not leave the torn frame up. To show only whole frames, copy the buffer
    on each RQV_PLAY_FRAME into a second one of frame_length bytes and scan out that one (4000
    bytes more RAM); or start the scan-out of a frame only on RQV_PLAY_FRAME and feed no bytes
    until it is done.
*/
#ifndef RQV_PLAY_H
#define RQV_PLAY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest picture, and the largest packed frame: a frame buffer of RQV_PLAY_MAX_FRAME bytes
   holds any movie. */
#define RQV_PLAY_MAX_WIDTH 160  /* pixels */
#define RQV_PLAY_MAX_HEIGHT 100 /* pixels */
#define RQV_PLAY_MAX_FRAME 4000 /* bytes, 160 * 100 / 4 */

/* Events: what rqv_play_feed and rqv_play_end return. */
#define RQV_PLAY_MORE 0    /* every byte given was used; feed more, or call rqv_play_end */
#define RQV_PLAY_HEADERS 1 /* the stream block is read and checked: width .. frame_rate are set */
#define RQV_PLAY_FRAME 2   /* a frame is complete in the frame buffer */
#define RQV_PLAY_END 3     /* the movie ended cleanly, after its last whole record */
#define RQV_PLAY_FAULT 4   /* the movie is refused: fault, fault_offset, fault_value, _limit */

/* Fault kinds: one for each kind the C++ reader names, in its order, reported at the same byte
   offset (counted from the start of the file) and with the same value and limit. */
#define RQV_FAULT_NONE 0
#define RQV_FAULT_READ_ERROR 1 /* never given here: for the caller's own read failures */
/* the file as a whole */
#define RQV_FAULT_NOT_RQV 2                /* no "cyvd" tag */
#define RQV_FAULT_FILE_HEADER_CUT_SHORT 3  /* the file ends inside the file header */
#define RQV_FAULT_UNKNOWN_VERSION 4        /* bytes 4..11 are not 00 00 00 00 00 00 00 01 */
#define RQV_FAULT_STREAM_BLOCK_CUT_SHORT 5 /* the file ends inside the stream block */
#define RQV_FAULT_NO_STREAM_TAG 6          /* no "vido" */
#define RQV_FAULT_NO_STREAM_END_TAG 7      /* the stream block does not end in "cyv1" */
/* value: width, limit: height; not 4..160 x 1..100, a width not a multiple of 4, or a frame
   larger than the caller's buffer */
#define RQV_FAULT_UNSUPPORTED_SIZE 8
/* a record header */
#define RQV_FAULT_RECORD_HEADER_CUT_SHORT 9 /* the file ends inside a record header */
#define RQV_FAULT_LENGTH_OVER_65535 10      /* bytes 0..1 are not zero */
#define RQV_FAULT_LENGTH_OVER_FRAME 11      /* value: the payload length, over 4000 */
#define RQV_FAULT_NONZERO_BYTE_4 12
#define RQV_FAULT_UNKNOWN_CODER 13     /* value: the coder_id */
#define RQV_FAULT_PAYLOAD_CUT_SHORT 14 /* value: payload bytes present, limit: L */
/* a payload */
#define RQV_FAULT_STORED_LENGTH 15      /* value: L, limit: n */
#define RQV_FAULT_BAD_RUN_COUNT 16      /* value: the count byte (0, or over 126) */
#define RQV_FAULT_BAD_SKIP_BYTE 17      /* value: the skip byte (0x80, or 0x81 in a delta run) */
#define RQV_FAULT_BAD_LITERAL_LENGTH 18 /* value: the length byte (0, or over 126) */
#define RQV_FAULT_RUN_CUT_SHORT 19      /* a run's value byte is missing */
#define RQV_FAULT_LITERAL_CUT_SHORT 20  /* a literal's bytes are missing */
#define RQV_FAULT_RUN_OVERRUN 21        /* value: the run, limit: n; passes the frame's end */
#define RQV_FAULT_REBUILDS_SHORT 22     /* value: bytes rebuilt, limit: n */

/* The decoder's state, owned by the caller; rqv_play_init sets it up. The public fields are
   read-only for the caller; the ones ending in '_' are the decoder's own. */
typedef struct rqv_play {
  /* Set when RQV_PLAY_HEADERS is given. */
  uint16_t width;        /* pixels, 4..160, a multiple of 4 */
  uint16_t height;       /* pixels, 1..100 */
  int32_t frame_count;   /* records announced; play until the end of the file all the same */
  uint16_t frame_rate;   /* whole frames per second; 0 when unknown */
  uint16_t frame_length; /* n = width * height / 4: bytes of the frame buffer in use */
  uint32_t frames;       /* frames given so far; the one just given is frames - 1 */
  /* The record header of the frame just given (and of the record being read meanwhile). */
  uint16_t payload_length; /* L, bytes */
  uint8_t coder_id;        /* 0 stored, 1 run-length, 2 delta run, 3 skip and literal */
  /* Set when RQV_PLAY_FAULT is given. Offsets count modulo 2^32: a movie of more than 4 GiB
     (a million frames) has the low 32 bits of the offset reported here. */
  uint8_t fault;         /* RQV_FAULT_... */
  uint32_t fault_offset; /* of the byte that shows the fault, from the start of the file */
  uint16_t fault_value;  /* what the fault kind's comment says, else 0 */
  uint16_t fault_limit;

  uint8_t* frame_;
  uint32_t position_; /* bytes of the file used so far */
  uint32_t word_;     /* the last four bytes of a header */
  uint16_t capacity_; /* bytes of frame_ */
  uint16_t at_;       /* bytes into the headers, the record header or the payload */
  uint16_t done_;     /* bytes of the frame rebuilt so far */
  uint8_t step_;      /* what the next byte is */
  uint8_t count_;     /* a run waiting for its value, or literal bytes still to copy */
} rqv_play;

/* Sets up p to read a movie from its first byte into `frame`, a buffer of `frame_size` bytes that
   the caller owns and lends for the whole movie: RQV_PLAY_MAX_FRAME bytes hold any movie; a
   movie whose frames need more than frame_size bytes is refused (RQV_FAULT_UNSUPPORTED_SIZE).
   The decoder writes the frame buffer only once the headers are read: it zeroes it then. */
void rqv_play_init(rqv_play* p, uint8_t* frame, size_t frame_size);

/* Feeds up to `size` bytes of the movie, continuing where the last call stopped. Returns at the
   first event, with *used set to the bytes it took (the byte that caused the event included):
   RQV_PLAY_HEADERS, RQV_PLAY_FRAME (the frame buffer holds the new frame until the next call),
   RQV_PLAY_FAULT; or RQV_PLAY_MORE once all `size` bytes are used. After a fault, and after
   the end, it takes no more bytes and returns the same event again. */
int rqv_play_feed(rqv_play* p, const uint8_t* data, size_t size, size_t* used);

/* Tells the decoder that the movie has no more bytes. Returns RQV_PLAY_END when the movie ended
   after a whole record (or after the headers, for a movie of no records), or RQV_PLAY_FAULT for
   a movie cut short (or a fault given before). */
int rqv_play_end(rqv_play* p);

/* Expands `packed_size` packed bytes (four pixels each) into 4 * packed_size bytes at `out`, one
   a pixel: greys[code] for each level code, or 255, 171, 85, 0 when greys is NULL. A whole frame
   is p.frame_length bytes; one row is width / 4 of them. */
void rqv_play_expand(const uint8_t* packed, size_t packed_size, uint8_t* out, const uint8_t* greys);

#ifdef __cplusplus
}
#endif

#endif /* RQV_PLAY_H */
