/* frame_sums: plays a .rqv movie with the installed C decoder and prints what it saw.

     frame_sums MOVIE

   Takes: a movie file, read in chunks of 512 bytes as a player would read a card. Gives: one line
   per frame, "frame coder_id payload_length crc32" (the CRC-32 of the packed frame, as zlib
   computes it), then for a sound movie the line "rqv check" prints for it. Exit status 0 for a
   sound movie, 1 for one the decoder refuses or a file that cannot be read (said on standard
   error), 2 for a bad command line. Never: keeps more than one frame and one chunk in memory.

   Build it against the installed library with pkg-config:
     cc -std=c99 -O2 frame_sums.c $(pkg-config --cflags --libs rqv-play) -o frame_sums
   or with CMake's find_package(RqvPlay) (CMakeLists.txt beside this file):
     cmake -S . -B build && cmake --build build */
#include <rqv_play.h>
#include <stdio.h>

/* CRC-32, reflected, polynomial 0xEDB88320, bit by bit. */
static unsigned long crc32_of(const uint8_t* bytes, size_t size) {
  unsigned long crc = 0xFFFFFFFFUL;
  size_t k;
  int bit;
  for (k = 0; k < size; ++k) {
    crc ^= bytes[k];
    for (bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320UL & (0UL - (crc & 1UL)));
  }
  return ~crc & 0xFFFFFFFFUL;
}

static int refused(const char* path, const rqv_play* p) {
  (void)fprintf(stderr, "frame_sums: %s: fault %u at byte %lu (value %u, limit %u)\n", path,
                (unsigned)p->fault, (unsigned long)p->fault_offset, (unsigned)p->fault_value,
                (unsigned)p->fault_limit);
  return 1;
}

/* Feeds one chunk, printing every frame it completes; 0, or 1 after a fault. */
static int feed(const char* path, rqv_play* p, const uint8_t* frame, const uint8_t* at,
                size_t size) {
  while (size > 0) {
    size_t used = 0;
    const int event = rqv_play_feed(p, at, size, &used);
    at += used;
    size -= used;
    if (event == RQV_PLAY_FRAME)
      printf("%lu %u %u %08lx\n", (unsigned long)(p->frames - 1), (unsigned)p->coder_id,
             (unsigned)p->payload_length, crc32_of(frame, p->frame_length));
    if (event == RQV_PLAY_FAULT) return refused(path, p);
  }
  return 0;
}

int main(int argc, char** argv) {
  static uint8_t frame[RQV_PLAY_MAX_FRAME];
  uint8_t chunk[512];
  rqv_play player;
  size_t size;
  FILE* in;
  int status = 0;
  if (argc != 2) {
    (void)fprintf(stderr, "usage: frame_sums MOVIE\n");
    return 2;
  }
  in = fopen(argv[1], "rb");
  if (in == NULL) {
    perror(argv[1]);
    return 1;
  }
  rqv_play_init(&player, frame, sizeof frame);
  /* A short read is the end of the file or an error: no read after it. */
  while (status == 0) {
    size = fread(chunk, 1, sizeof chunk, in);
    if (size > 0) status = feed(argv[1], &player, frame, chunk, size);
    if (size < sizeof chunk) break;
  }
  if (status == 0 && ferror(in)) {
    perror(argv[1]);
    status = 1;
  }
  (void)fclose(in);
  if (status != 0) return status;
  if (rqv_play_end(&player) != RQV_PLAY_END) return refused(argv[1], &player);
  printf("%s: sound, %lu %s of %u x %u\n", argv[1], (unsigned long)player.frames,
         player.frames == 1 ? "frame" : "frames", (unsigned)player.width, (unsigned)player.height);
  return 0;
}
