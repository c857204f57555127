// Search levels: a four-level mapping that searches, frame by frame, for the levels whose picture
// as the eye sees it is closest to the source, starting from what the reader already shows.
//
// Takes: one grey frame (one byte a pixel, rows top first, 0 black .. 255 white, already sized
// and tone-mapped), its width (a multiple of 4) and height (at most 160 × 100), the packed frame
// that a reader of the movie holds before this record (what the delta coders code against), a
// quality from 0 (fewest bytes) to 100 (best picture) and the greys of the screen the movie is
// for (255, 171, 85 and 0 unless given).
// Gives: the packed frame to code, four level codes a byte as in levels.h; the caller codes it
// with choose_coder, which rebuilds it exactly.
// Never: allocates, reads past width × height grey bytes or writes past width × height / 4 packed
// bytes. Its result depends only on the frames it was given since the movie started, on the
// quality and on the screen's greys, never on timing or threads: the state it carries from frame
// to frame lives in the object, which starts afresh whenever the packed frame passed in is not the
// one it gave last (a new movie).
//
// How it works. The cost of a frame is
//   D + λ × B
// D the squared error between the source and the shown picture (codes 0..3 as the greys the
// screen shows for them: 255, 171, 85 and 0 unless a screen's own are given), both filtered by the
// eye's contrast sensitivity (search_kernels.h), summed over the frame; B the bytes that the
// skip-and-literal coder spends on the bytes that differ from the reader's frame (one a byte, two
// more for each run of them); λ the one knob, set by the quality.
//
// The search (direct binary search) starts from the reader's frame, so that what is still stays
// still and costs nothing, except where the source moved under a byte (the grey of its four pixels
// changed by more than noise does since the byte's codes were chosen, however slowly) or the whole
// picture changed (a cut): there it starts from an unbiased ordered dither of the new frame, so
// that nothing of the old picture survives in it (and after a cut, or at the start of a movie,
// bytes are not weighed at all: the new scene is searched for its picture alone). Then, pass after
// pass, each pixel tries the other levels it may show and takes the one that lowers the cost most;
// the seen error is kept as the error filtered by the autocorrelation of the eye's point spread,
// which a change updates in a 7×7 window, so a try costs a few operations. Each row is first
// screened whole (search_kernels.h): only the pixels where a change or a swap could beat what it
// must cost in flicker and bytes are tried. After each pass every byte that differs from the
// reader's tries going back to it whole, which pays where the bytes saved are worth more than the
// picture lost. Passes stop when nothing changes, or after two (four from quality 80 on). All of it
// is integer arithmetic (the filtered error in 4096ths of a grey), so the movie is the same bytes
// whichever vector copy of the kernels a processor runs.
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
// seen from, even where the filtered error hardly tells it from its neighbours; at an edge, where
// the source itself jumps, it draws the edge. The allowed shades are always neighbours, so the
// filtered error is still convex over them. A pixel whose neighbourhood is still may also keep the
// reader's code where the frame before allowed it, so that a source's noise across a limit does
// not make it flicker.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "encode/frame_buffers.h"
#include "encode/frame_mapping.h"
#include "encode/levels.h"
#include "encode/quality.h"
#include "encode/search_kernels.h"

namespace reelquad {

// The weight of a coded byte against the filtered squared error for a quality (0..100; values
// outside count as the nearest end). Falls as the quality rises, and is never 0: even at 100 a
// change must buy a little picture, so that a still scene with a noisy source stays still.
double search_levels_lambda(double quality);

// The mapping, with its state and scratch space sized once for 160 × 100 (about 700 KB: make it
// once, on the heap). One object per movie being made, or one per thread.
class search_levels final : public frame_mapping {
 public:
  // `greys`: what the screen shows for the four codes, lightest first, each darker than the one
  // before (search::valid_shades); any other four count as the movie's own, 255, 171, 85, 0.
  explicit search_levels(double quality = default_quality,
                         const std::array<std::uint8_t, 4>& greys = level_greys) {
    set_quality(quality);
    set_shades(greys);
  }

  void set_quality(double quality);
  double quality() const { return quality_; }
  void set_shades(const std::array<std::uint8_t, 4>& greys);

  // Maps one grey frame (at least width × height bytes) against `previous` into `out`. Bytes of
  // `out` past width × height / 4 are left as they are. Sizes outside the limits, a width that is
  // not a multiple of 4 or a grey frame shorter than width × height leave `out` as it is.
  void map(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
           const packed_bytes& previous, packed_bytes& out) override;

 private:
  static constexpr std::int32_t block = 4;
  // What a change of one pixel's code from `from` to `to` subtracts from the filtered error around
  // it ([from * 4 + to]): the window times the change of the shown grey, in rows of
  // search::window_columns (the columns past the window 0) so that a change is whole-vector
  // subtractions a row.
  using step_window =
      std::array<std::int32_t, static_cast<std::size_t>(search::side* search::window_columns)>;
  static constexpr std::int32_t blocks_across = max_width / block;
  static constexpr std::int32_t blocks_down = (max_height + block - 1) / block;
  using block_flags =
      std::array<std::uint8_t, static_cast<std::size_t>(blocks_across* blocks_down)>;

  void start_codes(std::span<const std::uint8_t> grey, const packed_bytes& previous, bool fresh);
  void activate_moved_blocks();
  void note_away_cost(std::int32_t i);
  void note_changed(std::size_t j, std::uint8_t changed);
  search::screen_row screen_row_at(std::int32_t y) const;
  void note_pending(const std::uint8_t* blocks, std::int32_t from, std::int32_t to);
  std::int32_t pixel_pass(const packed_bytes& previous);
  std::int32_t try_change(std::int32_t x, std::int32_t y, const packed_bytes& previous);
  std::int32_t try_swaps(std::int32_t x, std::int32_t y, std::uint8_t marks,
                         const packed_bytes& previous);
  std::int32_t swap_gain(std::size_t p, std::size_t q, std::int32_t fp, std::int32_t fq,
                         const packed_bytes& previous) const;
  std::int32_t byte_pass(const packed_bytes& previous);
  std::int64_t byte_back_gain(std::int32_t i, const packed_bytes& previous) const;
  void change(std::int32_t x, std::int32_t y, std::uint8_t code);
  void set_code(std::size_t p, const packed_bytes& previous);
  static constexpr std::size_t no_byte = max_packed_length;
  std::int32_t flip_bytes(std::int32_t i, std::size_t other = no_byte,
                          std::uint8_t other_changed = 0) const;
  std::int32_t byte_cost(std::size_t j, std::uint8_t to, const packed_bytes& previous,
                         std::size_t other = no_byte, std::uint8_t other_changed = 0) const;

  std::int32_t shade(std::int32_t code) const {
    return shades_.grey[static_cast<std::size_t>(code)];
  }

  // Costs are in filtered squared grey × search::unit, the scale of the filtered error.
  double quality_ = default_quality;
  std::int32_t lambda_ = 0;
  std::int32_t flicker_charge_ = 0;  // for a still pixel whose level changes: see .cpp
  std::int32_t passes_ = 0;          // over the frame at most
  std::int32_t weight_ = 0;          // of a byte in this frame: lambda_, or 0 in a new scene
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t n_ = 0;  // packed bytes of the frame
  search::shade_set shades_ = search::default_shades;
  std::array<step_window, 16> step_windows_{};
  unbiased_pattern pattern_{};  // the ordered dither that a fresh start takes, in these shades
  search::pixel_planes planes_{};
  frame_bytes grey_before_{};  // the grey frame before, once grey_known_
  frame_bytes basis_{};        // the greys each byte's codes were chosen for (see .cpp)
  bool grey_known_ = false;
  packed_bytes bytes_{};     // codes_ packed
  packed_bytes last_out_{};  // the frame given last: the reader's frame at the next call
  std::array<std::uint8_t, max_packed_length> changed_{};  // 1 where bytes_ differs from previous
  std::array<std::int16_t, max_width> screen_{};           // what each pixel of a row may gain by
  std::array<std::uint64_t, (max_width + 63) / 64> pending_{};  // pixels of the row to try
  // The error (source - shown) filtered by the autocorrelation of the eye's point spread, with
  // its margin; and the error on the way there.
  search::error_image filtered_{};
  search::error_image error_{};
  search::neighbourhood_scratch scratch_{};
  // Blocks of 4×4 pixels that a change touched in the last pass: the next pass tries only their
  // pixels, since the others' costs did not move.
  block_flags active_{};
  block_flags touched_{};
};

}  // namespace reelquad
