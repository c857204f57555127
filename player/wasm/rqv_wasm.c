/* rqv_wasm: the portable decoder (rqv_play.h) as a WebAssembly module for the page of rqv html.

Takes: the bytes of one movie, written by the page into an input window of the module's memory,
a window at a time. Gives: the events of rqv_play_feed one at a time, the stream block, the fault
with its offset, value and limit, and the current frame as RGBA pixels ready for an ImageData.
Never: imports anything, or holds more than one window of the movie: its memory is the same
whatever the movie's length.

The page's loop, in short:

  rqv_reset();
  for (;;) {
    event = rqv_step();
    if (event != MORE) handle it;                        HEADERS, FRAME, END or FAULT
    else if bytes are left: copy up to rqv_window_size() of them to rqv_window(); rqv_give(n);
    else event = rqv_end();
  }

The state lives in this module's own static memory: one page plays one movie. */
#include "rqv_play.h"

#define EXPORT(name) __attribute__((export_name(#name)))

/* Bytes of the movie the page hands over at once (about four frames stored whole): the whole
   module, stack included, fits in two pages of 64 KiB whatever the movie's length. */
#define WINDOW_SIZE 16384

static rqv_play player;
static uint8_t frame[RQV_PLAY_MAX_FRAME];
static uint8_t greys[RQV_PLAY_MAX_WIDTH * RQV_PLAY_MAX_HEIGHT];
static uint8_t rgba[RQV_PLAY_MAX_WIDTH * RQV_PLAY_MAX_HEIGHT * 4];
static uint8_t window[WINDOW_SIZE];
static size_t window_fill; /* bytes of window the page wrote */
static size_t window_used; /* of those, bytes fed to the decoder */

/* Starts the movie again from its first byte. */
EXPORT(rqv_reset) void rqv_reset(void) {
  rqv_play_init(&player, frame, sizeof frame);
  window_fill = 0;
  window_used = 0;
}

/* Where the page writes the next bytes of the movie, and how many fit. */
EXPORT(rqv_window) uint8_t* rqv_window(void) {
  return window;
}
EXPORT(rqv_window_size) size_t rqv_window_size(void) {
  return WINDOW_SIZE;
}

/* The page wrote n bytes at rqv_window(); a larger n is taken as the whole window. */
EXPORT(rqv_give) void rqv_give(size_t n) {
  window_fill = n < WINDOW_SIZE ? n : WINDOW_SIZE;
  window_used = 0;
}

/* Feeds what is left of the window up to the next event: RQV_PLAY_MORE once the window is used
   up, else HEADERS, FRAME, END or FAULT as rqv_play_feed gives them. */
EXPORT(rqv_step) int rqv_step(void) {
  size_t used = 0;
  const int event = rqv_play_feed(&player, window + window_used, window_fill - window_used, &used);
  window_used += used;
  return event;
}

/* The movie has no more bytes: END, or FAULT for a movie cut short. */
EXPORT(rqv_end) int rqv_end(void) {
  return rqv_play_end(&player);
}

/* The frame just given, one byte a pixel (255, 171, 85, 0), width * height of them. */
EXPORT(rqv_greys) uint8_t* rqv_greys(void) {
  rqv_play_expand(frame, player.frame_length, greys, 0);
  return greys;
}

/* The frame just given as RGBA, width * height * 4 bytes, opaque. */
EXPORT(rqv_rgba) uint8_t* rqv_rgba(void) {
  const size_t pixels = (size_t)player.frame_length * 4;
  size_t i;
  rqv_greys();
  for (i = 0; i < pixels; ++i) {
    rgba[4 * i] = greys[i];
    rgba[4 * i + 1] = greys[i];
    rgba[4 * i + 2] = greys[i];
    rgba[4 * i + 3] = 255;
  }
  return rgba;
}

EXPORT(rqv_width) int rqv_width(void) {
  return player.width;
}
EXPORT(rqv_height) int rqv_height(void) {
  return player.height;
}
EXPORT(rqv_rate) int rqv_rate(void) {
  return player.frame_rate;
}
EXPORT(rqv_frame_count) int32_t rqv_frame_count(void) {
  return player.frame_count;
}
EXPORT(rqv_frames) uint32_t rqv_frames(void) {
  return player.frames;
}
EXPORT(rqv_fault) int rqv_fault(void) {
  return player.fault;
}
EXPORT(rqv_fault_offset) uint32_t rqv_fault_offset(void) {
  return player.fault_offset;
}
EXPORT(rqv_fault_value) int rqv_fault_value(void) {
  return player.fault_value;
}
EXPORT(rqv_fault_limit) int rqv_fault_limit(void) {
  return player.fault_limit;
}
