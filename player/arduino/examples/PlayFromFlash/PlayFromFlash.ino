/* PlayFromFlash: plays a .rqv movie kept in flash with the RqvPlay library, and prints on the
   serial port (115200 baud) each frame's sum, a CRC-32 of its bytes, and the time its decoding
   took. When the movie has played, the board powers down until it is reset.

   movie.h is the movie as a C header, made by rqv:
     rqv header clip.rqv -o movie.h --name movie
   (the one beside this sketch holds a movie of 160 x 100 pixels whose frames take each of the
   format's four coders in turn.) Put your own in its place the same way.

   The board needs RAM for the frame: 4000 bytes at 160 x 100, so a Mega 2560 (8 KB), not an Uno
   (2 KB); the library's README says what a smaller board can do. */
#include <rqv_play.h>
#include <string.h>
#if defined(__AVR__)
#include <avr/pgmspace.h>
#include <avr/sleep.h>
#endif

#include "movie.h"

static uint8_t frame[RQV_PLAY_MAX_FRAME];
static rqv_play player;

/* Yours to write: shows a whole frame on your screen. The frame is width * height / 4 bytes,
   rows of width / 4 bytes from the top, four pixels a byte with the leftmost in the two highest
   bits; each pixel 0 (white), 1 (light grey), 2 (dark grey) or 3 (black). rqv_play_expand gives
   one byte a pixel where a screen wants that. The decoder keeps the frame between calls: read
   it, do not write into it. */
static void draw_frame(const uint8_t* pixels, uint16_t width, uint16_t height) {
  (void)pixels;
  (void)width;
  (void)height;
}

/* CRC-32 as zlib computes it, bit by bit (no table in RAM). */
static uint32_t frame_sum(const uint8_t* bytes, uint16_t size) {
  uint32_t crc = 0xFFFFFFFFUL;
  for (uint16_t k = 0; k < size; ++k) {
    crc ^= bytes[k];
    for (uint8_t bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320UL & (0UL - (crc & 1UL)));
  }
  return ~crc;
}

/* Eight hex digits, as rqv's tests print a sum. */
static void print_hex(uint32_t value) {
  for (int8_t shift = 28; shift >= 0; shift -= 4)
    Serial.print("0123456789abcdef"[(value >> shift) & 15]);
}

/* The movie's bytes from flash into RAM, a chunk at a time, as from a card or a serial link. */
static void copy_chunk(uint8_t* to, uint32_t at, uint16_t size) {
#if defined(__AVR__)
  memcpy_P(to, movie + at, size);
#else
  memcpy(to, movie + at, size);
#endif
}

void setup() {
  Serial.begin(115200);
  rqv_play_init(&player, frame, sizeof frame);
  uint8_t chunk[32];
  uint32_t fed = 0;
  uint32_t took = 0; /* microseconds spent in the decoder on the frame being rebuilt */
  int event = RQV_PLAY_MORE;
  while (event != RQV_PLAY_END && event != RQV_PLAY_FAULT) {
    const uint16_t n = MOVIE_LENGTH - fed < sizeof chunk ? MOVIE_LENGTH - fed : sizeof chunk;
    copy_chunk(chunk, fed, n);
    fed += n;
    if (n == 0) event = rqv_play_end(&player);
    for (uint16_t at = 0; at < n && event != RQV_PLAY_END && event != RQV_PLAY_FAULT;) {
      size_t used = 0;
      const uint32_t start = micros();
      event = rqv_play_feed(&player, chunk + at, n - at, &used);
      took += micros() - start;
      at += used;
      if (event == RQV_PLAY_HEADERS) {
        Serial.print(F("movie "));
        Serial.print(player.width);
        Serial.print(F(" x "));
        Serial.print(player.height);
        Serial.print(F(", "));
        Serial.print(player.frame_count);
        Serial.print(F(" frames at "));
        Serial.print(player.frame_rate);
        Serial.println(F(" per second"));
      }
      if (event == RQV_PLAY_FRAME) {
        draw_frame(frame, player.width, player.height);
        Serial.print(F("frame "));
        Serial.print(player.frames - 1);
        Serial.print(F(" coder "));
        Serial.print(player.coder_id);
        Serial.print(F(" crc "));
        print_hex(frame_sum(frame, player.frame_length));
        Serial.print(F(" time "));
        Serial.print(took);
        Serial.println(F(" us"));
        took = 0;
      }
    }
  }
  if (event == RQV_PLAY_END) {
    Serial.print(F("end after "));
    Serial.print(player.frames);
    Serial.println(F(" frames"));
    /* what "rqv check" says of the same movie saved as "movie" */
    Serial.print(F("movie: sound, "));
    Serial.print(player.frames);
    Serial.print(player.frames == 1 ? F(" frame of ") : F(" frames of "));
    Serial.print(player.width);
    Serial.print(F(" x "));
    Serial.println(player.height);
  } else {
    Serial.print(F("fault "));
    Serial.print(player.fault);
    Serial.print(F(" at byte "));
    Serial.println(player.fault_offset);
  }
  Serial.flush();
}

void loop() {
#if defined(__AVR__)
  /* The movie has played: power down, interrupts off, until the board is reset. */
  set_sleep_mode(SLEEP_MODE_PWR_DOWN);
  cli();
  sleep_enable();
  sleep_cpu();
#endif
}
