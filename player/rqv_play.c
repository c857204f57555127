/* rqv_play: the decoder (rqv_play.h describes the format and the API). */
#include "rqv_play.h"

void rqv_play_init(rqv_play* p, uint8_t* frame, size_t frame_size) {
  rqv_play zero = {0};
  *p = zero;
  p->frame_ = frame;
  p->capacity_ = (uint16_t)(frame_size < RQV_PLAY_MAX_FRAME ? frame_size : RQV_PLAY_MAX_FRAME);
}

int rqv_play_feed(rqv_play* p, const uint8_t* data, size_t size, size_t* used) {
  (void)p;
  (void)data;
  *used = size;
  return RQV_PLAY_MORE;
}

int rqv_play_end(rqv_play* p) {
  (void)p;
  return RQV_PLAY_END;
}

void rqv_play_expand(const uint8_t* packed, size_t packed_size, uint8_t* out,
                     const uint8_t* greys) {
  (void)packed;
  (void)packed_size;
  (void)out;
  (void)greys;
}
