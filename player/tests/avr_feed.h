/* What the programs that run the decoder on the ATmega2560 under simavr share: their output
   through the first UART, the feeding of a movie held in flash to the decoder a chunk at a time,
   as firmware reading a file or a serial link would, and the ending of the simulation.

Takes: the movie's far address in flash and its size; a buffer of RAM for one chunk; the call
that feeds the decoder (rqv_play_feed, or one that measures it) and what to do with each event.
Gives: the decoder's last event, RQV_PLAY_END or RQV_PLAY_FAULT, and the line that says which.
Never: reads past the movie's end, or holds more of it in RAM than one chunk. */
#ifndef RQV_PLAY_AVR_FEED_H
#define RQV_PLAY_AVR_FEED_H

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>
#include <stdio.h>

#include "rqv_play.h"

static int uart_put(char c, FILE* stream) {
  (void)stream;
  while ((UCSR0A & (1 << UDRE0)) == 0) {
  }
  UDR0 = (uint8_t)c;
  return 0;
}

static FILE uart = FDEV_SETUP_STREAM(uart_put, NULL, _FDEV_SETUP_WRITE);

/* Standard output to UART0, which simavr prints. */
static void uart_start(void) {
  UCSR0B = 1 << TXEN0;
  stdout = &uart;
}

typedef int (*feed_call)(rqv_play* player, const uint8_t* bytes, size_t size, size_t* used);
typedef void (*event_hook)(const rqv_play* player, int event);

/* Feeds the movie of `size` bytes at `movie` in flash to `player`, `chunk_size` bytes at a time
   copied into `chunk`, through `feed`, until the decoder ends or faults; `on_event` (or nothing)
   sees the event of every call. Returns the last event. */
static int feed_from_flash(rqv_play* player, uint_farptr_t movie, uint32_t size, uint8_t* chunk,
                           uint16_t chunk_size, feed_call feed, event_hook on_event) {
  uint32_t fed = 0;
  int event = RQV_PLAY_MORE;
  while (event != RQV_PLAY_END && event != RQV_PLAY_FAULT) {
    const uint16_t n = size - fed < chunk_size ? (uint16_t)(size - fed) : chunk_size;
    size_t at = 0;
    memcpy_PF(chunk, movie + fed, n);
    fed += n;
    if (n == 0) event = rqv_play_end(player);
    while (at < n && event != RQV_PLAY_END && event != RQV_PLAY_FAULT) {
      size_t used = 0;
      event = feed(player, chunk + at, n - at, &used);
      at += used;
      if (on_event != NULL) on_event(player, event);
    }
  }
  return event;
}

/* "end after N frames" or "fault K at byte B", then the end of the simulation: sleep with
   interrupts off. */
static void finish(const rqv_play* player, int event) {
  if (event == RQV_PLAY_END)
    printf_P(PSTR("end after %lu frames\n"), (unsigned long)player->frames);
  else
    printf_P(PSTR("fault %u at byte %lu\n"), player->fault, (unsigned long)player->fault_offset);
  cli();
  sleep_cpu();
  for (;;) {
  }
}

#endif /* RQV_PLAY_AVR_FEED_H */
