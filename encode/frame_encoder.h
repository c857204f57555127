// The frame encoder: one frame of greys to one record of the movie.
//
// Takes: the movie's frame size (a valid_frame_size), the level mapping (quality.h) and, for the
// search mapping, its quality; then the grey frames of the movie in order, one at a time
// (width × height bytes, one a pixel, rows top first, 0 black .. 255 white).
// Gives: each frame's record: its coder_id and payload, the shortest of the four payload forms
// against the frame before (coder choice, frame_coders.h). The encoder keeps that frame before:
// the packed frame a reader of the movie holds, all white before the first record.
// Never: allocates per frame, reads past width × height greys, or depends on anything but the
// frames given since it was made. Two encoders made alike and fed the same frames give the same
// records, byte for byte: the size budget (quality_budget.h) measures a movie with an encoder and
// the movie is then written with another, and the sizes agree by this alone.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "encode/frame_mapping.h"
#include "encode/quality.h"
#include "rqv/format.h"

namespace reelquad {

// One record: the coder_id and the payload (0..width × height / 4 bytes).
struct frame_record {
  std::uint8_t coder_id = coder_stored;
  std::span<const std::uint8_t> payload;
};

class frame_encoder {
 public:
  // A size that is not a valid_frame_size gives empty stored records.
  // The converter's reductions alone, none, ordered and diffuse (frame_encoder.cpp): a program
  // that makes only these does not link the search mapping. The search mapping needs its quality,
  // so it is made by the constructor below; named here, it dithers ordered, as reduce() does.
  frame_encoder(std::int32_t width, std::int32_t height, level_mapping reduction);
  // Any mapping (frame_encoder_mappings.cpp); the quality and the greys of the screen the movie
  // is for (lightest first, as search_levels takes them) count for the search mapping alone.
  // Here `ordered` is the unbiased 8×8 pattern around each pixel's grey (levels.h's
  // unbiased_ordered), as light as its source, not the converter's lighter one.
  frame_encoder(std::int32_t width, std::int32_t height, level_mapping mapping, double quality,
                const std::array<std::uint8_t, 4>& greys = level_greys);
  ~frame_encoder();
  frame_encoder(const frame_encoder&) = delete;
  frame_encoder& operator=(const frame_encoder&) = delete;

  // The record of the next frame, from its first width × height greys (a shorter frame is taken
  // as far as it goes). The payload stays valid until the next call.
  frame_record encode(std::span<const std::uint8_t> grey);

  // The record of a frame already packed (four level codes a byte, width × height / 4 bytes; a
  // shorter one is taken as far as it goes), coded as it is: the mapping is passed over.
  frame_record encode_packed(std::span<const std::uint8_t> packed);

  // As encode(), but a frame of the same greys as the frame before it is coded as the record that
  // leaves the reader's frame as it is, found once for a run of them: a picture held for many
  // frames is mapped once, and neither shimmers nor costs more than that smallest record after.
  // rqv make writes its movies so, and its size budget measures them so; the converter codes
  // every frame with encode().
  frame_record encode_held(std::span<const std::uint8_t> grey);

  // The packed frame a reader holds after the records so far.
  const packed_bytes& previous_frame() const;

 private:
  struct state;
  // `stateful` maps the frames when the mapping keeps state of its own; null for a reduction.
  frame_encoder(std::int32_t width, std::int32_t height, level_mapping mapping,
                std::unique_ptr<frame_mapping> stateful);
  // The first width × height greys of `grey`, or as far as it goes.
  std::span<const std::uint8_t> within_frame(std::span<const std::uint8_t> grey) const;
  frame_record map_and_code(std::span<const std::uint8_t> grey);
  frame_record code_packed(std::span<const std::uint8_t> packed);
  frame_record code();
  void forget_held();  // encode_held()'s frame, after any other call

  std::int32_t width_;
  std::int32_t height_;
  level_mapping mapping_;
  std::unique_ptr<state> state_;
};

}  // namespace reelquad
