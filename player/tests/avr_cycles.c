/* The decoder's speed on an 8-bit microcontroller: plays a movie held in flash on an ATmega2560
   at 16 MHz (run under simavr) and counts the clock cycles that rqv_play_feed takes for each
   frame, read from Timer1 around every call.

Takes: the movie linked in as an object of its own, made from movie.rqv by avr-objcopy (the
symbols _binary_movie_rqv_start and _end), in a section the link puts after the program's code
(check.sh links with --sort-section=name and names it .text.zz_movie), read with the far reads of
<avr/pgmspace.h> wherever it lands in the 256 KiB of flash; and CHUNK, the bytes fed at a time
(-DCHUNK=32 or 512). Gives, on UART0, one line for each coder the movie uses and one for all its
frames:

  cycles first frames 1 mean M worst W       the first frame, whatever its coder
  cycles coder C frames N mean M worst W     the frames after it, by coder
  cycles all frames N mean M worst W         every frame

then "end after N frames" or "fault K at byte B", and sleeps with interrupts off, which ends the
simulation. A frame's cycles are those of every feed from the call after the frame before up to
the call that gives it, so the first frame carries the headers and the clearing of the buffer.
The cost of reading the timer is measured once and taken off each call. Timer1 counts every
cycle; an interrupt on its overflow keeps the high word, and its own few cycles every 65,536 are
counted too (well under 0.1 %). */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <stdio.h>

#include "avr_feed.h"
#include "rqv_play.h"

#ifndef CHUNK
#define CHUNK 32
#endif

extern const uint8_t _binary_movie_rqv_start[];
extern const uint8_t _binary_movie_rqv_end[];

uint8_t frame[RQV_PLAY_MAX_FRAME];
rqv_play player;

static volatile uint16_t overflows;

ISR(TIMER1_OVF_vect) {
  ++overflows;
}

/* The cycles since Timer1 started, 32 bits wide. */
static uint32_t now(void) {
  uint16_t low;
  uint16_t high;
  cli();
  low = TCNT1;
  high = overflows;
  /* An overflow that came after the counter wrapped but before its interrupt ran. */
  if ((TIFR1 & (1 << TOV1)) != 0 && low < 0x8000) ++high;
  sei();
  return (uint32_t)high << 16 | low;
}

/* Cycles a frame, for one coder or for all. */
typedef struct tally {
  uint32_t frames;
  uint32_t sum_low; /* the sum of the cycles, 48 bits wide in two parts */
  uint16_t sum_high;
  uint32_t worst;
} tally;

static tally first;       /* the first frame, which carries the headers and the clearing */
static tally by_coder[4]; /* the frames after it */
static tally all;

static void count(tally* t, uint32_t cycles) {
  const uint32_t before = t->sum_low;
  t->sum_low += cycles;
  if (t->sum_low < before) ++t->sum_high;
  ++t->frames;
  if (cycles > t->worst) t->worst = cycles;
}

static uint32_t mean(const tally* t) {
  /* 48 bits divided by at most 32: long division by hand, no 64-bit library call. */
  uint32_t rest = t->sum_high;
  uint32_t q = 0;
  int bit;
  for (bit = 31; bit >= 0; --bit) {
    rest = rest << 1 | (t->sum_low >> bit & 1);
    q <<= 1;
    if (rest >= t->frames) {
      rest -= t->frames;
      q |= 1;
    }
  }
  return q;
}

static void print(const char* what, int coder, const tally* t) {
  if (t->frames == 0) return;
  printf_P(PSTR("cycles %s"), what);
  if (coder >= 0) printf_P(PSTR(" %d"), coder);
  printf_P(PSTR(" frames %lu mean %lu worst %lu\n"), (unsigned long)t->frames,
           (unsigned long)mean(t), (unsigned long)t->worst);
}

/* The cycles of the feeds since the frame before; the cost of reading the timer, measured once. */
static uint32_t frame_cycles;
static uint32_t overhead;

/* rqv_play_feed, timed; each frame's cycles counted for its coder and for all. */
static int timed_feed(rqv_play* p, const uint8_t* bytes, size_t size, size_t* used) {
  const uint32_t start = now();
  const int event = rqv_play_feed(p, bytes, size, used);
  frame_cycles += now() - start - overhead;
  if (event == RQV_PLAY_FRAME) {
    count(p->frames == 1 ? &first : &by_coder[p->coder_id], frame_cycles);
    count(&all, frame_cycles);
    frame_cycles = 0;
  }
  return event;
}

int main(void) {
  static uint8_t chunk[CHUNK];
  const uint_farptr_t movie = pgm_get_far_address(_binary_movie_rqv_start);
  const uint32_t movie_size = pgm_get_far_address(_binary_movie_rqv_end) - movie;
  int event;
  uart_start();
  TCCR1A = 0;
  TCCR1B = 1 << CS10; /* the CPU clock, undivided */
  TIMSK1 = 1 << TOIE1;
  sei();
  {
    const uint32_t a = now();
    overhead = now() - a;
  }
  rqv_play_init(&player, frame, sizeof frame);
  event = feed_from_flash(&player, movie, movie_size, chunk, CHUNK, timed_feed, NULL);
  {
    int coder;
    print("first", -1, &first);
    for (coder = 0; coder < 4; ++coder) print("coder", coder, &by_coder[coder]);
    print("all", -1, &all);
  }
  finish(&player, event);
  return 0;
}
