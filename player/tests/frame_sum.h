/* The checksum of a frame in the tests of the decoder, on the host and on the microcontroller:
   CRC-32 as zlib computes it (reflected, polynomial 0xEDB88320), the sum the golden per-frame
   files hold. Bit by bit, without a table, so that it costs no RAM on the AVR. */
#ifndef RQV_PLAY_FRAME_SUM_H
#define RQV_PLAY_FRAME_SUM_H

#include <stddef.h>
#include <stdint.h>

static uint32_t frame_sum(const uint8_t* bytes, size_t size) {
  uint32_t crc = 0xFFFFFFFFUL;
  size_t k;
  for (k = 0; k < size; ++k) {
    uint8_t bit;
    crc ^= bytes[k];
    for (bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320UL & (0UL - (crc & 1UL)));
  }
  return ~crc;
}

#endif /* RQV_PLAY_FRAME_SUM_H */
