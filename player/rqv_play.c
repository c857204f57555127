/* rqv_play: the decoder, a state machine (rqv_play.h describes the format and the API). The
   headers and record headers are taken a byte at a time; a payload a span at a time, as much of
   it as the chunk holds: a stored frame or a literal is copied whole, a run filled by one loop,
   unchanged bytes passed over. Only an item that a chunk's end cuts in two is carried over in
   the state (the rest of a literal, or a run waiting for its value), so any chunking gives the
   same frames. On an 8-bit machine a stored frame costs a tenth of the cycles that a step of
   the state machine for each byte cost, and the shortest items about a third.

   Checks are made in the order the C++ reader makes them, which reads a whole unit (the 30 bytes
   of the headers, a 6-byte record header, a whole payload) before it looks at any of it. A unit
   cut short by the end of the file is therefore reported as cut short, even when a byte already
   read was wrong. So a fault found inside a unit waits in the fault fields (the first one found
   wins) until the unit's last byte, and rqv_play_end replaces it by the cut short one. */
#include "rqv_play.h"

/* What the next byte is (step_). */
#define STEP_HEADERS 0 /* a byte of the file header or the stream block */
#define STEP_RECORD 1  /* a byte of a record header */
#define STEP_PAYLOAD 2 /* a byte of a payload */
#define STEP_SKIP 3    /* a byte of a payload known to be faulty: taken to its end, unread */
#define STEP_FAULT 4   /* the movie was refused */
#define STEP_END 5     /* the movie ended cleanly */

/* The tags, read as big-endian 32-bit numbers. */
#define TAG_CYVD 0x63797664UL /* "cyvd", bytes 0..3 */
#define TAG_VIDO 0x7669646FUL /* "vido", bytes 12..15 */
#define TAG_CYV1 0x63797631UL /* "cyv1", bytes 26..29 */

#define HEADERS_SIZE 30 /* bytes: the file header and the stream block */
#define MAX_RUN 126     /* the longest run, delta run and literal; 0x82 as a skip byte */
#define MAX_SKIP 127    /* the longest skip of the skip-and-literal form, 0x81 */
#define SKIP_FLAG 0x80  /* 1xxxxxxx: unchanged bytes, in both delta forms */
#define CODER_STORED 0
#define CODER_RUN_LENGTH 1
#define CODER_DELTA_RUN 2
#define CODER_SKIP_LITERAL 3

/* Kept out of line where the compiler allows. Inlined into rqv_play_feed, the header code and the
   payload's loops share one function's registers: on an 8-bit machine they spill, the pointer to
   the state lives on the stack, and every call saves them all. Apart, each part keeps its own
   values in registers, the whole is smaller and the worst frame a few thousand cycles quicker;
   a call for each byte of a header costs nothing that shows, as a frame has 6 of them. */
#if defined(__GNUC__)
#define OUT_OF_LINE __attribute__((noinline))
#else
#define OUT_OF_LINE
#endif

void rqv_play_init(rqv_play* p, uint8_t* frame, size_t frame_size) {
  unsigned char* bytes = (unsigned char*)p;
  size_t k;
  for (k = 0; k < sizeof *p; ++k) bytes[k] = 0;
  p->frame_ = frame;
  p->capacity_ = (uint16_t)(frame_size < RQV_PLAY_MAX_FRAME ? frame_size : RQV_PLAY_MAX_FRAME);
}

/* Keeps the first fault of a unit. `at` is the offset of the byte that shows it, counted from the
   start of the unit being read (the headers, a record header or a payload). */
static void note_fault(rqv_play* p, uint8_t kind, uint16_t at, uint16_t value, uint16_t limit) {
  if (p->fault != RQV_FAULT_NONE) return;
  p->fault = kind;
  p->fault_offset = p->position_ - p->at_ + at;
  p->fault_value = value;
  p->fault_limit = limit;
}

/* A fault with no value or limit: those fields are still 0, as rqv_play_init left them. */
static OUT_OF_LINE void note(rqv_play* p, uint8_t kind, uint16_t at) {
  note_fault(p, kind, at, 0, 0);
}

static uint8_t refuse(rqv_play* p) {
  p->step_ = STEP_FAULT;
  return RQV_PLAY_FAULT;
}

/* The unit ends here: refuse the movie if a fault waits. */
static uint8_t unit_end(rqv_play* p, uint8_t event) {
  return p->fault != RQV_FAULT_NONE ? refuse(p) : event;
}

/* A 32-bit pattern as the signed number it stands for, without relying on how the compiler
   converts an unsigned number that is out of range. */
static int32_t to_signed(uint32_t v) {
  return v <= 0x7FFFFFFFUL ? (int32_t)v : -(int32_t)(0xFFFFFFFFUL - v) - 1;
}

static OUT_OF_LINE uint8_t header_byte(rqv_play* p, uint8_t b) {
  const uint8_t i = (uint8_t)p->at_++; /* the byte's offset in the file, 0..29 */
  const uint32_t word = p->word_ = p->word_ << 8 | b;
  /* bytes 4..11, the version: 00 00 00 00 00 00 00 01 */
  if (i >= 4 && i < 12 && b != (i == 11)) note(p, RQV_FAULT_UNKNOWN_VERSION, i);
  /* the tags end at bytes 3, 15 and 29, each 3 bytes after its first */
  if (i == 3 || i == 15 || i == HEADERS_SIZE - 1) {
    const uint32_t tag = i == 3 ? TAG_CYVD : i == 15 ? TAG_VIDO : TAG_CYV1;
    if (word != tag)
      note(p,
           i == 3    ? RQV_FAULT_NOT_RQV
           : i == 15 ? RQV_FAULT_NO_STREAM_TAG
                     : RQV_FAULT_NO_STREAM_END_TAG,
           (uint8_t)(i - 3));
    /* only "cyvd" can have failed by byte 3: not a movie at all, nothing more is read */
    if (i == 3 && p->fault != RQV_FAULT_NONE) return refuse(p);
  }
  if (i == 11) return unit_end(p, RQV_PLAY_MORE);
  if (i == 19) { /* bytes 16..19: the width and the height */
    p->width = (uint16_t)(word >> 16);
    p->height = (uint16_t)word;
  }
  if (i == 23) p->frame_count = to_signed(word);
  if (i == 25) p->frame_rate = (uint16_t)word;
  if (i == HEADERS_SIZE - 1) {
    const uint16_t width = p->width;
    const uint16_t height = p->height;
    const uint16_t n = (uint16_t)((unsigned)width * height / 4); /* used once both are good */
    uint8_t at = 0;                                              /* of the size field at fault */
    /* The frame buffer holds frames of up to 160 x 100 pixels, rows of whole bytes, and a
       frame of no pixels is no picture; a caller with a smaller screen may lend a smaller
       buffer. */
    if (height < 1 || height > RQV_PLAY_MAX_HEIGHT) at = 18;
    /* the width first; the buffer only for a size that is otherwise good */
    if (width < 4 || width > RQV_PLAY_MAX_WIDTH || width % 4 != 0 || (at == 0 && n > p->capacity_))
      at = 16;
    if (at != 0) note_fault(p, RQV_FAULT_UNSUPPORTED_SIZE, at, width, height);
    if (p->fault != RQV_FAULT_NONE) return refuse(p);
    p->frame_length = n;
    {
      /* locals: a store through the frame may alias *p as far as the compiler knows */
      uint8_t* const frame = p->frame_;
      uint16_t k;
      for (k = 0; k < n; ++k) frame[k] = 0; /* all white */
    }
    p->step_ = STEP_RECORD;
    p->at_ = 0;
    return RQV_PLAY_HEADERS;
  }
  return RQV_PLAY_MORE;
}

/* The payload's last byte is in (or it had none). */
static uint8_t payload_end(rqv_play* p) {
  if (p->fault == RQV_FAULT_NONE && p->done_ != p->frame_length)
    note_fault(p, RQV_FAULT_REBUILDS_SHORT, p->at_, p->done_, p->frame_length);
  if (p->fault != RQV_FAULT_NONE) return refuse(p);
  p->step_ = STEP_RECORD;
  p->at_ = 0;
  ++p->frames;
  return RQV_PLAY_FRAME;
}

static OUT_OF_LINE uint8_t record_byte(rqv_play* p, uint8_t b) {
  const uint8_t i = (uint8_t)p->at_++; /* the byte's offset in the record, 0..5 */
  switch (i) {
    case 0:
    case 1:
      if (b != 0) note(p, RQV_FAULT_LENGTH_OVER_65535, 0);
      break;
    case 2:
      p->payload_length = (uint16_t)((unsigned)b << 8);
      break;
    case 3:
      p->payload_length = (uint16_t)(p->payload_length | b);
      if (p->payload_length > RQV_PLAY_MAX_FRAME)
        note_fault(p, RQV_FAULT_LENGTH_OVER_FRAME, 2, p->payload_length, 0);
      break;
    case 4:
      if (b != 0) note(p, RQV_FAULT_NONZERO_BYTE_4, 4);
      break;
    default: /* byte 5, the coder_id: the record header is whole */
      if (b > CODER_SKIP_LITERAL) note_fault(p, RQV_FAULT_UNKNOWN_CODER, 5, b, 0);
      if (p->fault != RQV_FAULT_NONE) return refuse(p);
      p->coder_id = b;
      p->step_ = STEP_PAYLOAD;
      p->at_ = 0;
      p->done_ = 0;
      p->count_ = 0;
      if (b == CODER_STORED && p->payload_length != p->frame_length) {
        note_fault(p, RQV_FAULT_STORED_LENGTH,
                   p->payload_length < p->frame_length ? p->payload_length : p->frame_length,
                   p->payload_length, p->frame_length);
        p->step_ = STEP_SKIP;
      }
      if (p->payload_length == 0) return payload_end(p);
      break;
  }
  return RQV_PLAY_MORE;
}

#define ITEM_BAD 255 /* what item_start returns for a bad item */

/* The first byte of an item, c, with `rest` bytes of the payload from it on and `room` bytes of
   the frame not yet rebuilt: checks it. Returns the unchanged bytes it covers (1..127), 0 for a
   run or a literal (of c bytes), or ITEM_BAD when it is faulty: the fault is noted and the rest
   of the payload is skipped. */
static OUT_OF_LINE uint8_t item_start(rqv_play* p, uint8_t c, uint16_t rest, uint16_t room) {
  const uint8_t coder = p->coder_id;
  const int literal = coder == CODER_SKIP_LITERAL;
  uint8_t kind = RQV_FAULT_RUN_OVERRUN; /* or, below, the fault found first */
  uint16_t value = c;
  uint16_t limit = p->frame_length;
  if ((c & SKIP_FLAG) != 0 && coder != CODER_RUN_LENGTH) { /* unchanged bytes */
    const uint8_t covers = (uint8_t)(0U - c);              /* 1..128 */
    if (covers > (literal ? MAX_SKIP : MAX_RUN)) {
      kind = RQV_FAULT_BAD_SKIP_BYTE;
      limit = 0;
    } else if (covers <= room) {
      return covers;
    } else {
      value = covers;
    }
  } else if (c == 0 || c > MAX_RUN) { /* a literal's length, or a run's count */
    kind = literal ? RQV_FAULT_BAD_LITERAL_LENGTH : RQV_FAULT_BAD_RUN_COUNT;
    limit = 0;
  } else if (rest <= (literal ? c : 1U)) { /* its c bytes, or its value, are not all there */
    kind = literal ? RQV_FAULT_LITERAL_CUT_SHORT : RQV_FAULT_RUN_CUT_SHORT;
    value = 0;
    limit = 0;
  } else if (c <= room) {
    return 0;
  }
  note_fault(p, kind, (uint16_t)(p->payload_length - rest), value, limit);
  p->step_ = STEP_SKIP;
  return ITEM_BAD;
}

/* Takes the payload's bytes at hand, data[0 .. size) as far as the payload's end, a span at a
   time: a stored frame or a literal is copied whole, a run filled by one loop, an unchanged
   stretch passed over. An item that the chunk's end cuts waits in count_ (the bytes of a literal
   still to copy, or a run waiting for its value) for the next call. Returns the bytes taken.
   Everything lives in locals while it runs: the frame's bytes could alias *p as far as the
   compiler knows, and every field read inside a loop would be read again after each store. */
static OUT_OF_LINE uint16_t payload_bytes(rqv_play* p, const uint8_t* data, size_t size) {
  const uint16_t left = (uint16_t)(p->payload_length - p->at_);
  const uint16_t take = size < left ? (uint16_t)size : left;
  const uint8_t* in = data;
  const uint8_t* const end = data + take;
  uint8_t* const frame = p->frame_;
  uint8_t* const last = frame + p->frame_length;
  uint8_t* out = frame + p->done_;
  const uint8_t coder = p->coder_id;
  uint8_t count = p->count_;
  const uint8_t max_skip = coder == CODER_SKIP_LITERAL ? MAX_SKIP : MAX_RUN;
  if (p->step_ == STEP_SKIP) {
    in = end; /* the fault waits for the payload's end */
  } else if (coder == CODER_STORED) {
    while (in != end) *out++ = *in++;
  }
  while (in != end) {
    if (count == 0) { /* the first byte of an item */
      const uint8_t c = *in;
      const uint16_t room = (uint16_t)(last - out);
      int good;
      if ((c & SKIP_FLAG) != 0 && coder != CODER_RUN_LENGTH) {
        const uint8_t covers = (uint8_t)(0U - c); /* 1..128 */
        good = covers <= max_skip && covers <= room;
        if (good) out += covers;
      } else {
        /* a literal needs its c bytes in the payload, a run its value byte */
        const uint16_t rest = (uint16_t)(left - (in - data));
        good = c != 0 && c <= MAX_RUN && c <= room && rest > (coder == CODER_SKIP_LITERAL ? c : 1U);
        if (good) count = c;
      }
      if (!good) { /* item_start names the fault */
        item_start(p, c, (uint16_t)(left - (in - data)), room);
        break;
      }
      ++in;
    } else if (coder == CODER_SKIP_LITERAL) { /* a literal, or as much of it as is here */
      uint8_t m = count;
      if (end - in < m) m = (uint8_t)(end - in);
      count = (uint8_t)(count - m);
      do {
        *out++ = *in++;
      } while (--m != 0);
    } else { /* the value of a run */
      const uint8_t value = *in++;
      do {
        *out++ = value;
      } while (--count != 0);
    }
  }
  p->done_ = (uint16_t)(out - frame);
  p->count_ = count;
  p->at_ = (uint16_t)(p->at_ + take);
  p->position_ += take;
  return take;
}

int rqv_play_feed(rqv_play* p, const uint8_t* data, size_t size, size_t* used) {
  size_t k = 0;
  uint8_t event = RQV_PLAY_MORE;
  if (p->step_ == STEP_FAULT) event = RQV_PLAY_FAULT;
  if (p->step_ == STEP_END) event = RQV_PLAY_END;
  while (event == RQV_PLAY_MORE && k < size) {
    if (p->step_ == STEP_PAYLOAD || p->step_ == STEP_SKIP) {
      k += payload_bytes(p, data + k, size - k);
      if (p->at_ == p->payload_length) event = payload_end(p);
      continue;
    }
    ++p->position_;
    if (p->step_ == STEP_HEADERS)
      event = header_byte(p, data[k++]);
    else
      event = record_byte(p, data[k++]);
  }
  *used = k;
  return event;
}

int rqv_play_end(rqv_play* p) {
  uint8_t kind = RQV_FAULT_NONE;
  uint16_t value = 0;
  uint16_t limit = 0;
  if (p->step_ == STEP_FAULT) return RQV_PLAY_FAULT;
  if (p->step_ == STEP_END) return RQV_PLAY_END;
  if (p->step_ == STEP_HEADERS) {
    kind = p->at_ < 12 ? RQV_FAULT_FILE_HEADER_CUT_SHORT : RQV_FAULT_STREAM_BLOCK_CUT_SHORT;
  } else if (p->step_ == STEP_RECORD) {
    if (p->at_ == 0) {
      p->step_ = STEP_END;
      return RQV_PLAY_END;
    }
    kind = RQV_FAULT_RECORD_HEADER_CUT_SHORT;
  } else {
    kind = RQV_FAULT_PAYLOAD_CUT_SHORT;
    value = p->at_;
    limit = p->payload_length;
  }
  /* The end of the file comes before any fault that waits for the unit's end. */
  p->fault = RQV_FAULT_NONE;
  note_fault(p, kind, p->at_, value, limit);
  return refuse(p);
}

void rqv_play_expand(const uint8_t* packed, size_t packed_size, uint8_t* out,
                     const uint8_t* greys) {
  static const uint8_t standard[4] = {255, 171, 85, 0};
  const uint8_t* const g = greys != NULL ? greys : standard;
  const uint8_t* const end = packed + packed_size;
  while (packed != end) {
    uint8_t b = *packed++;
    uint8_t pixel;
    for (pixel = 0; pixel < 4; ++pixel, b = (uint8_t)(b << 2)) *out++ = g[b >> 6];
  }
}
