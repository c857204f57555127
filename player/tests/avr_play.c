/* The decoder on an 8-bit microcontroller: plays a movie held in flash on an ATmega2560 (run under
   simavr) and prints, through the first UART, what test_rqv_play --sums prints for the same
   movie on the host: the stream block, the CRC-32 of every frame and how the movie ended.

Takes: the movie as MOVIE_BYTES, a list of byte values, from movie.h (made by check.sh). Gives: the
lines on UART0, then sleeps with interrupts off, which ends the simulation. Feeds the decoder in
chunks of 32 bytes copied from flash, as firmware reading a file or a serial link would. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>
#include <stdio.h>

#include "frame_sum.h"
#include "rqv_play.h"

static const uint8_t movie[] PROGMEM = {
#include "movie.h"
};

/* The decoder's RAM: the frame buffer and the state. */
uint8_t frame[RQV_PLAY_MAX_FRAME];
rqv_play player;

static int uart_put(char c, FILE* stream) {
  (void)stream;
  while ((UCSR0A & (1 << UDRE0)) == 0) {
  }
  UDR0 = (uint8_t)c;
  return 0;
}

static FILE uart = FDEV_SETUP_STREAM(uart_put, NULL, _FDEV_SETUP_WRITE);

int main(void) {
  uint8_t chunk[32];
  uint16_t fed = 0;
  int event = RQV_PLAY_MORE;
  UCSR0B = 1 << TXEN0;
  stdout = &uart;
  rqv_play_init(&player, frame, sizeof frame);
  while (event != RQV_PLAY_END && event != RQV_PLAY_FAULT) {
    uint16_t size = sizeof movie - fed < sizeof chunk ? sizeof movie - fed : sizeof chunk;
    size_t at = 0;
    memcpy_P(chunk, movie + fed, size);
    fed += size;
    if (size == 0) event = rqv_play_end(&player);
    while (at < size && event != RQV_PLAY_END && event != RQV_PLAY_FAULT) {
      size_t used = 0;
      event = rqv_play_feed(&player, chunk + at, size - at, &used);
      at += used;
      if (event == RQV_PLAY_HEADERS)
        printf_P(PSTR("movie %u x %u, %ld frames at %u per second\n"), player.width, player.height,
                 (long)player.frame_count, player.frame_rate);
      if (event == RQV_PLAY_FRAME)
        printf_P(PSTR("frame %lu coder %u crc %08lx\n"), (unsigned long)(player.frames - 1),
                 player.coder_id, (unsigned long)frame_sum(frame, player.frame_length));
    }
  }
  if (event == RQV_PLAY_END)
    printf_P(PSTR("end after %lu frames\n"), (unsigned long)player.frames);
  else
    printf_P(PSTR("fault %u at byte %lu\n"), player.fault, (unsigned long)player.fault_offset);
  cli();
  sleep_cpu();
  for (;;) {
  }
}
