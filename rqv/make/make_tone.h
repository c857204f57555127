// The tone of a movie made from a video: one table from the decoder's luma to the grey that the
// level mapping receives.
//
// Takes: the tone options, and for --levels auto the histogram of the whole clip's greys (full
// range luma: the decoding stage has already expanded limited range with expand_limited).
// Gives: a 256-entry table, applied to every scaled pixel; the dark and light ends of a clip.
// Never: looks at a single frame: the table is decided once per clip, so the picture does not
// pump from frame to frame.
//
// In order: the levels stretch [dark, light] to 0..255;
// gamma raises the result (0..1) to the power 1 / gamma; contrast scales it about mid-grey;
// brightness is added; the result is clamped to 0..255 and rounded.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace rqv {

struct tone_options {
  double brightness = 0.0;  // -1..1, added (1 is the whole range)
  double contrast = 1.0;    // 0..10, about mid-grey
  double gamma = 1.0;       // 0.1..10; above 1 lightens the mid-tones
  bool auto_levels = false;
};

using tone_table = std::array<std::uint8_t, 256>;
using grey_histogram = std::array<std::uint64_t, 256>;

// The ends used by --levels auto: the greys below which and above which lie 0.5 % of all the
// pixels of the clip (after range expansion). A clip of almost one grey (ends closer than 16)
// is not stretched: the ends are 0 and 255.
struct grey_ends {
  int dark = 0;
  int light = 255;
};
grey_ends clip_ends(const grey_histogram& histogram);

// Full range from limited range: 16 → 0, 235 → 255, clamped outside.
std::uint8_t expand_limited(std::uint8_t y);

tone_table make_tone_table(const tone_options& options, grey_ends ends);

// True when the table maps every value to itself (nothing to apply).
bool is_identity(const tone_table& table);

void apply_tone(const tone_table& table, std::span<std::uint8_t> pixels);

}  // namespace rqv
