// Stable levels: a four-level mapping that keeps the brightness of its source, stays still where
// the picture is still, and spends bytes only where they buy picture.
//
// Takes: one grey frame (one byte a pixel, rows top first, 0 black .. 255 white, already sized
// and tone-mapped), its width (a multiple of 4) and height (at most 160 × 100), the packed frame
// that a reader of the movie holds before this record (what the delta coders code against) and a
// quality from 0 (fewest bytes) to 100 (best picture).
// Gives: the packed frame to code, four level codes a byte as in levels.h; the caller codes it
// with choose_coder, which rebuilds it exactly.
// Never: allocates, reads past width × height grey bytes or writes past width × height / 4 packed
// bytes. Its result depends only on the frames it was given since the movie started: the state
// it carries from frame to frame lives in the object, which starts afresh whenever the packed
// frame passed in is not the one it gave last (a new movie).
//
// How it works. Each pixel is first dithered on its own with an 8×8 Bayer pattern whose
// thresholds sit between the four shades (0, 85, 171, 255), so that the mean of the shown shades
// equals the source grey: the "fresh" frame. A fixed pattern gives the same codes for the same
// grey, so a still picture gives a still frame; and a pixel keeps the code it shows while its
// grey stays within 3 of the grey at which that code was last right, so that the noise of a
// source never moves it.
//
// Then, byte by byte (four pixels), the mapping chooses between the fresh byte and the byte the
// reader already holds. Keeping costs almost nothing in the delta coders; changing costs about a
// byte, plus one for each start of a run of changes. The choice minimises
//   distortion + λ × bytes + a flicker charge for each still pixel whose code would change
// along each row by a shortest path over two states (inside a run of kept bytes, inside a run of
// changed bytes). The distortion of keeping a byte is the growth of the squared error between
// source and picture, both blurred by a Gaussian of sigma 1, worked out from the byte's own
// difference and the error left around it (rows above as chosen, rows below as the fresh frame).
//
// The quality sets a target: how much blurred squared error per pixel the kept bytes may add to
// the fresh frame. λ starts from it and is moved a little after each frame towards the value that
// meets it, so that it stays nearly constant within a scene. At quality 100 (λ = 0) every byte
// whose change improves the picture changes. At the lowest qualities the first frame of a movie
// is a rough one (much of the reader's white kept), which the following frames refine as λ comes
// down to meet the target, so that a still picture settles over some frames rather than at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "frame_buffers.h"
#include "frame_mapping.h"

namespace reelquad {

inline constexpr double min_quality = 0.0;
inline constexpr double max_quality = 100.0;
// The quality that rqv make uses when it is given none.
inline constexpr double default_quality = 55.0;

// The distortion that the mapping may add to a frame, over the fresh frame, to save bytes: the
// mean over its pixels of the squared error after the blur, for a quality; qualities outside
// 0..100 count as the nearest end. 100 gives 0.
double stable_levels_target(double quality);

// The fresh frame alone: each pixel of the grey frame dithered by the unbiased 8×8 pattern into
// level codes, one a byte, in the first width × height bytes of `codes`. Sizes outside the limits
// (or a width that is not a multiple of 4) change nothing.
void unbiased_ordered(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
                      frame_bytes& codes);

// The mapping, with its state and scratch space sized once for 160 × 100 (about 200 KB: make it
// once, on the heap). One object per movie being made, or one per thread.
class stable_levels final : public frame_mapping {
 public:
  explicit stable_levels(double quality = default_quality) { set_quality(quality); }

  void set_quality(double quality);
  double quality() const { return quality_; }

  // Maps one grey frame (at least width × height bytes) against `previous` into `out`. Bytes of
  // `out` past width × height / 4 are left as they are. Sizes outside the limits, a width that is
  // not a multiple of 4 or a grey frame shorter than width × height leave `out` as it is.
  void map(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
           const packed_bytes& previous, packed_bytes& out) override;

 private:
  // The costs of the path along a row, in sixteenths of the distortion's unit.
  struct path_costs {
    std::int64_t start_kept;     // a run of kept bytes after a changed one
    std::int64_t start_changed;  // a run of changed bytes after a kept one
    std::int64_t go_on_changed;  // one more changed byte
    std::int64_t flicker;        // each still pixel whose code changes
  };
  // The fresh frame of `grey` and what the path needs of it: the codes, packed, the flicker
  // count, the four greys' sum and the error of each byte, spread along its row.
  void fresh_frame(std::span<const std::uint8_t> grey, const packed_bytes& previous);
  // Row y of `out`: the cheapest path through kept and changed bytes, starting in the state the
  // row before ended in; adds the distortion of the bytes kept to `extra`. Returns whether the
  // row ends changed.
  bool choose_row(std::size_t y, const path_costs& costs, bool ended_changed,
                  const packed_bytes& previous, packed_bytes& out, double& extra);
  // The weight of a byte for the next frame, from the distortion this one's kept bytes added.
  void adjust_lambda(double extra, std::size_t n);

  double quality_ = default_quality;
  double target_ = 0;
  double lambda_ = 0;  // the weight of a coded byte against the distortion, set frame by frame
  packed_bytes fresh_{};
  // For each pixel, the grey it had when its code was last right, where anchored_ is 1; not
  // before the first frame, or after a previous frame the mapping did not give.
  frame_bytes anchor_{};
  frame_bytes anchored_{};
  frame_bytes grey_before_{};  // the grey frame before, once grey_known_
  bool grey_known_ = false;
  // Per pixel: the codes shown before, the new codes, their flags and whether the byte changed.
  frame_bytes before_{};
  frame_bytes chosen_{};
  frame_bytes flags_{};
  frame_bytes changed_{};
  packed_bytes last_out_{};
  std::array<float, max_width / 4> error_{};            // the error around each byte of one row
  std::array<float, max_width / 4> chosen_error_{};     // the error each byte of the row leaves
  std::array<float, max_packed_length> fresh_error_{};  // the error each new byte would leave
  // The error of each byte spread along its row: of the new frame, and of the bytes chosen.
  std::array<float, max_packed_length> fresh_spread_{};
  std::array<float, max_packed_length> chosen_spread_{};
  std::array<float, max_packed_length> keep_cost_{};
  std::array<std::int64_t, max_width / 4> keep_units_{};    // the same for one row, in whole units
  std::array<std::int16_t, max_packed_length> grey_sum_{};  // of the four pixels of each byte
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  // For each byte, the state before it on the best path into each of its two states: bit 0 for
  // the path into "kept", bit 1 for "changed"; set bit = the path came from "changed".
  std::array<std::uint8_t, max_packed_length> came_from_{};
  std::array<std::uint8_t, max_packed_length> flips_{};
};

}  // namespace reelquad
