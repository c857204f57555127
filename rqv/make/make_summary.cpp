#include "rqv/make/make_summary.h"

#include <array>
#include <charconv>
#include <cmath>
#include <sstream>

#include "rqv/file_failure.h"
#include "rqv/make/make_input.h"

namespace rqv {

namespace {

// The movie's rate, after the source's when it was changed: "25 fps", "29.97 → 15 fps"; and of
// a source of variable rate, the mean beside the base rate the default was made from:
// "30 fps (the source's base rate; 12.86 fps on average)".
std::string rate_text(const clip_facts& facts, std::int32_t fps) {
  std::string text = std::to_string(fps) + " fps";
  if (facts.source_fps > 0 && std::fabs(facts.source_fps - fps) >= 0.005)
    text = short_decimal(facts.source_fps) + " → " + text;
  if (facts.mean_fps > 0 && facts.mean_fps < facts.source_fps * 0.99)
    text += " (the source's base rate; " + short_decimal(facts.mean_fps) + " fps on average)";
  return text;
}

// How the picture was turned upright, for the summary: ", turned 90° clockwise", ", turned 180°",
// ", turned 90° anticlockwise", each perhaps followed by ", mirrored"; nothing when it was not.
std::string turn_text(const orientation& turned) {
  std::string text;
  if (turned.degrees == 90) text = ", turned 90° clockwise";
  if (turned.degrees == 180) text = ", turned 180°";
  if (turned.degrees == 270) text = ", turned 90° anticlockwise";
  if (turned.mirrored) text += ", mirrored";
  return text;
}

// The shortest text that reads back as this very quality: --quality given it makes the same
// movie, byte for byte. The budget chooses whole tenths, so this has one decimal at most.
std::string quality_text(double quality) {
  std::array<char, 32> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), quality);
  return std::string(text.data(), written.ptr);
}

}  // namespace

std::string summary_line(const make_request& request, const clip_facts& facts,
                         const made_movie& movie) {
  const movie_setting& setting = movie.setting;
  std::ostringstream s;
  s << output_name(movie.output) << ": " << movie.bytes << " bytes, " << movie.frames
    << (movie.frames == 1 ? " frame" : " frames") << " at " << rate_text(facts, setting.fps) << ", "
    << setting.size.width << " x " << setting.size.height;
  s << turn_text(facts.turned);
  if (request.max_size) {
    s << ", quality " << quality_text(movie.quality);
  }
  if (request.screen_greys) {
    const auto& g = *request.screen_greys;
    s << ", shades " << +g[0] << ',' << +g[1] << ',' << +g[2] << ',' << +g[3];
  }
  if (movie.damaged > 0)
    s << ", " << movie.damaged << " damaged " << (movie.damaged == 1 ? "picture" : "pictures")
      << " skipped";
  if (request.preview) s << ", preview page " << output_name(*request.preview);
  return s.str();
}

std::string over_budget(std::int64_t max_size, const fit_result& fit, const clip_facts& facts) {
  std::ostringstream text;
  text << "even the smallest setting makes " << fit.size << " bytes, over the budget of "
       << max_size;
  if (!fit.would_fit) return text.str();
  const movie_setting& s = *fit.would_fit;
  text << ';';
  if (s.fps != facts.fps) text << " --fps " << s.fps;
  if (s.size != facts.size) text << " --size " << s.size.width << 'x' << s.size.height;
  text << " would fit";
  return text.str();
}

std::string fitted_text(std::int64_t max_size, const movie_setting& s, const clip_facts& facts,
                        double quality) {
  // Said as a warning: the movie is not what the options asked for, and a run that should rather
  // fail says so with --min-fps or --min-size.
  std::ostringstream text;
  text << "warning: to fit " << budget_text(max_size) << ':';
  if (s.fps != facts.fps) text << ' ' << s.fps << " fps instead of " << facts.fps << ',';
  if (s.size != facts.size)
    text << ' ' << s.size.width << " x " << s.size.height << " instead of " << facts.size.width
         << " x " << facts.size.height << ',';
  text << " quality " << quality_text(quality);
  const bool rate = s.fps != facts.fps, size = s.size != facts.size;
  text << " (with " << (rate ? "--min-fps" : "") << (rate && size ? " or " : "")
       << (size ? "--min-size" : "") << " it would fail instead)";
  return text.str();
}

std::string no_pictures(const make_request& request, const clip_facts& facts) {
  const std::int64_t start = request.decode.start_us;
  if (start > 0 && facts.length_us >= 0 && start >= facts.length_us)
    return "--start " + request.start_text + " is past the end of the clip (" +
           time_text(facts.length_us) + ")";
  if (start > 0) return "no pictures from the start time on";
  if (facts.mp4_through_pipe) return std::string(index_missing);
  return "no pictures decoded";
}

}  // namespace rqv
