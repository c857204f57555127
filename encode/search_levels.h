// Search levels: a four-level mapping that searches, frame by frame, for the levels whose picture
// after the eye's blur is closest to the source, starting from what the reader already shows.
//
// Takes: one grey frame (one byte a pixel, rows top first, 0 black .. 255 white, already sized
// and tone-mapped), its width (a multiple of 4) and height (at most 160 × 100), the packed frame
// that a reader of the movie holds before this record (what the delta coders code against) and a
// quality from 0 (fewest bytes) to 100 (best picture).
// Gives: the packed frame to code, four level codes a byte as in levels.h; the caller codes it
// with choose_coder, which rebuilds it exactly.
// Never: allocates, reads past width × height grey bytes or writes past width × height / 4 packed
// bytes. Its result depends only on the frames it was given since the movie started and on the
// quality, never on timing or threads: the state it carries from frame to frame lives in the
// object, which starts afresh whenever the packed frame passed in is not the one it gave last (a
// new movie).
//
// How it works. The cost of a frame is
//   D + λ × B
// D the squared error between the source and the shown picture (codes 0..3 as greys 255, 171,
// 85, 0), both blurred by a Gaussian of sigma 1 pixel (the eye a little way off), summed over the
// frame; B the bytes that the skip-and-literal coder spends on the bytes that differ from the
// reader's frame (one a byte, two more for each run of them); λ the one knob, set by the quality.
//
// The search (direct binary search) starts from the reader's frame, so that what is still stays
// still and costs nothing, except where the source moved under a byte (the grey of its four pixels
// changed by more than noise does) or the whole picture changed (a cut): there it starts from an
// unbiased ordered dither of the new frame, so that nothing of the old picture survives in it (and
// after a cut, or at the start of a movie, bytes are not weighed at all: the new scene is searched
// for its picture alone).
// Then, pass after pass, each pixel tries the other levels it may show and takes the one that
// lowers the cost most; the blurred error is kept as the error filtered by the blur's
// autocorrelation, which a change updates in a 9×9 window, so a try costs a few operations. After
// each pass every byte that differs from the reader's tries going back to it whole, which pays
// where the bytes saved are worth more than the picture lost. Passes stop when nothing changes, or
// after two (four from quality 80 on).
//
// A pixel whose grey hardly moved since the frame before is still to the eye: a change of its
// level there is flicker, and costs a charge on top (a smaller one above the default quality,
// where a closer picture is worth a little more shimmer).
//
// A pixel whose whole 3×3 neighbourhood is one of the four shades shows that shade: a plain
// ground (black behind a moving bar, white paper behind text) never keeps a dot.
//
// Each pixel may show only the shades that its 3×3 source neighbourhood allows: where the source
// is smooth (the neighbourhood spans a few grey steps), the shades less than one shade step from
// its mean, the two that bracket it (three where the mean sits on a shade); elsewhere the shades
// from the one at or under the darkest grey there to the one at or over the lightest. A far
// shade in a smooth part reads as a grain of salt or pepper at any distance a small screen is
// seen from, even where the blurred error cannot tell it from its neighbours; at an edge, where
// the source itself jumps, it draws the edge. The allowed shades are always neighbours, so the
// blurred error is still convex over them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "encode/frame_buffers.h"
#include "encode/frame_mapping.h"
#include "encode/quality.h"

namespace reelquad {

// The weight of a coded byte against the blurred squared error for a quality (0..100; values
// outside count as the nearest end). Falls as the quality rises, and is never 0: even at 100 a
// change must buy a little picture, so that a still scene with a noisy source stays still.
double search_levels_lambda(double quality);

// The mapping, with its state and scratch space sized once for 160 × 100 (about 340 KB: make it
// once, on the heap). One object per movie being made, or one per thread.
class search_levels final : public frame_mapping {
 public:
  explicit search_levels(double quality = default_quality) { set_quality(quality); }

  void set_quality(double quality);
  double quality() const { return quality_; }

  // Maps one grey frame (at least width × height bytes) against `previous` into `out`. Bytes of
  // `out` past width × height / 4 are left as they are. Sizes outside the limits, a width that is
  // not a multiple of 4 or a grey frame shorter than width × height leave `out` as it is.
  void map(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
           const packed_bytes& previous, packed_bytes& out) override;

 private:
  // The filtered error has a margin of `margin` pixels of zero error on every side, so that the
  // 9×9 window of a change never leaves it.
  static constexpr std::int32_t margin = 4;
  static constexpr std::int32_t stride = max_width + 2 * margin;
  static constexpr std::size_t padded =
      static_cast<std::size_t>(stride) * (max_height + 2 * margin);

  void allow_shades(std::span<const std::uint8_t> grey);
  void start_codes(std::span<const std::uint8_t> grey, const packed_bytes& previous, bool fresh);
  void filter_error(std::span<const std::uint8_t> grey);
  void screen_row(std::int32_t y, std::int32_t from, std::int32_t to);
  std::int32_t pixel_pass(const packed_bytes& previous);
  std::int32_t byte_pass(const packed_bytes& previous);
  void change(std::int32_t x, std::int32_t y, std::uint8_t code);
  double flip_bytes(std::int32_t i) const;
  float byte_cost(std::size_t j, std::uint8_t to, const packed_bytes& previous) const;
  std::int32_t try_swaps(std::int32_t x, std::int32_t y, const packed_bytes& previous);

  double quality_ = default_quality;
  float lambda_ = 0;
  float flicker_charge_ = 0;  // for a still pixel whose level changes: see .cpp
  std::int32_t passes_ = 0;   // over the frame at most
  float weight_ = 0;          // of a byte in this frame: lambda_, or 0 in a new scene
  float most_saved_ = 0;      // the most that flicker and bytes saved can gain by one change
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t n_ = 0;      // packed bytes of the frame
  frame_bytes codes_{};     // the level code of each pixel, as searched
  frame_bytes fresh_{};     // the unbiased ordered dither of the frame
  frame_bytes pinned_{};    // the code + 1 where the 3×3 neighbourhood is one shade, else 0
  frame_bytes lightest_{};  // the lightest code each pixel may show (the lowest)
  frame_bytes darkest_{};   // and the darkest (the highest)
  frame_bytes reader_{};    // the reader's code of each pixel: the frame before, as shown
  frame_bytes still_{};  // 1 where the grey hardly moved since the frame before: a change flickers
  frame_bytes grey_before_{};  // the grey frame before, once grey_known_
  bool grey_known_ = false;
  packed_bytes bytes_{};     // codes_ packed
  packed_bytes last_out_{};  // the frame given last: the reader's frame at the next call
  std::array<std::uint8_t, max_packed_length> changed_{};  // 1 where bytes_ differs from previous
  std::array<std::uint8_t, max_width> screen_{};  // what each pixel of a row may gain by: see .cpp
  // The error (source - shown) filtered by the autocorrelation of the blur, with its margin; and
  // the rows of the error and of its horizontal filtering on the way there.
  std::array<float, padded> filtered_{};
  std::array<float, padded> error_{};
  std::array<float, padded> rows_{};
  // Blocks of 4×4 pixels that a change touched in the last pass: the next pass tries only their
  // pixels, since the others' costs did not move.
  static constexpr std::int32_t block = 4;
  static constexpr std::int32_t blocks_across = max_width / block;
  static constexpr std::int32_t blocks_down = (max_height + block - 1) / block;
  std::array<std::uint8_t, static_cast<std::size_t>(blocks_across* blocks_down)> active_{};
  std::array<std::uint8_t, static_cast<std::size_t>(blocks_across* blocks_down)> touched_{};
};

}  // namespace reelquad
