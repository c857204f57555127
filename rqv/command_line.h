// What every verb of rqv shares on the command line: the exit statuses and the reading of counts.
//
// Takes: the text of one argument. Gives: the whole number it spells, when it lies in range.
// Never: prints, or opens anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace rqv {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

// A whole number in [low, high] written in decimal, or nothing: every count of the command line.
std::optional<std::int64_t> whole_number(std::string_view text, std::int64_t low,
                                         std::int64_t high);

}  // namespace rqv
