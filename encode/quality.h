// The choices of the encoder that a user sees: the level mappings by name, and the quality of the
// search mapping with its range and its one default.
//
// Takes: nothing; constants only.
// Gives: level_mapping (the converter's three reductions, levels.h, and the search mapping,
// search_levels.h), each mapping's name as rqv make's --dither takes it, and the quality's range
// and default. rqv make's options and help, the size budget and the mappings read them here, and a
// test holds the manual pages to them.
// Never: depends on anything but the standard library, so that every floor above may include it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace reelquad {

// How grey becomes the four levels. The values are fixed: the converter reports its reduction
// by number ("Dither: 1"), and the benchmarks take them as numbers too.
enum class level_mapping : std::int32_t {
  none = 0,     // four equal bands
  ordered = 1,  // an 8×8 Bayer pattern
  diffuse = 2,  // error diffusion along each row
  search = 3,   // the search for the levels closest to the source as the eye sees it
};

struct mapping_name {
  std::string_view name;
  level_mapping mapping;
};
// In the order of rqv make's help, its default first.
inline constexpr std::array<mapping_name, 4> mapping_names{{
    {"search", level_mapping::search},
    {"none", level_mapping::none},
    {"ordered", level_mapping::ordered},
    {"diffuse", level_mapping::diffuse},
}};

// The quality of the search mapping: 0 fewest bytes, 100 best picture.
inline constexpr double min_quality = 0.0;
inline constexpr double max_quality = 100.0;
// The one default, as the help shows it and as a number.
inline constexpr std::string_view default_quality_text = "55";
inline constexpr double default_quality = [] {
  double q = 0;
  for (const char c : default_quality_text) q = q * 10 + (c - '0');
  return q;
}();
static_assert(default_quality >= min_quality && default_quality <= max_quality);

}  // namespace reelquad
