/* The decoder on an 8-bit microcontroller: plays a movie held in flash on an ATmega2560 (run under
   simavr) and prints, through the first UART, what test_rqv_play --sums prints for the same
   movie on the host: the stream block, the CRC-32 of every frame and how the movie ended.

Takes: the movie as MOVIE_BYTES, a list of byte values, from movie.h (made by check.sh). Gives: the
lines on UART0, then sleeps with interrupts off, which ends the simulation. Feeds the decoder in
chunks of 32 bytes copied from flash, as firmware reading a file or a serial link would. */
#include <avr/pgmspace.h>
#include <stdio.h>

#include "avr_feed.h"
#include "frame_sum.h"
#include "rqv_play.h"

static const uint8_t movie[] PROGMEM = {
#include "movie.h"
};

/* The decoder's RAM: the frame buffer and the state. */
uint8_t frame[RQV_PLAY_MAX_FRAME];
rqv_play player;

/* The lines of test_rqv_play --sums. */
static void print_event(const rqv_play* p, int event) {
  if (event == RQV_PLAY_HEADERS)
    printf_P(PSTR("movie %u x %u, %ld frames at %u per second\n"), p->width, p->height,
             (long)p->frame_count, p->frame_rate);
  if (event == RQV_PLAY_FRAME)
    printf_P(PSTR("frame %lu coder %u crc %08lx\n"), (unsigned long)(p->frames - 1), p->coder_id,
             (unsigned long)frame_sum(frame, p->frame_length));
}

int main(void) {
  uint8_t chunk[32];
  uart_start();
  rqv_play_init(&player, frame, sizeof frame);
  finish(&player, feed_from_flash(&player, pgm_get_far_address(movie), sizeof movie, chunk,
                                  sizeof chunk, rqv_play_feed, print_event));
  return 0;
}
