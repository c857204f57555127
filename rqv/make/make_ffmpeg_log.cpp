/*
 * Sends FFmpeg's messages to one stream, each line named by its input where that is known.
 * set_ffmpeg_log() sets the stream before installing log_line(), which runs on whatever thread is
 * logging and takes the mutex only to write.
 */
#include "rqv/make/make_ffmpeg_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <array>
#include <cstdarg>
#include <ostream>

#include "files/shown_name.h"

namespace rqv {

namespace {

std::mutex log_mutex;
std::ostream* log_stream = nullptr;  // set_ffmpeg_log()'s, written under log_mutex

// An FFmpeg object that logs starts with a pointer to its AVClass; comparing it settles the type
// before the cast.
const std::string* name_of(void* object) {
  if (object == nullptr) return nullptr;
  const AVClass* c = *static_cast<const AVClass**>(object);
  if (c == avformat_get_class())
    return static_cast<const std::string*>(static_cast<AVFormatContext*>(object)->opaque);
  if (c == avcodec_get_class()) {
    const auto* tag = static_cast<const decoder_tag*>(static_cast<AVCodecContext*>(object)->opaque);
    return tag == nullptr ? nullptr : tag->name;
  }
  return nullptr;
}

void log_line(void* object, int level, const char* format, std::va_list args) {
  // FFmpeg leaves the level check to a custom callback; a larger number is less severe.
  if (level > av_log_get_level()) return;
  // One line is put together at a time; a message that FFmpeg sends in pieces ends up split
  // over lines, each named.
  std::array<char, 1024> text{};
  int print_prefix = 1;
  av_log_format_line2(object, level, format, args, text.data(), static_cast<int>(text.size()),
                      &print_prefix);
  std::string line = "rqv: ";
  if (const std::string* name = name_of(object)) line += reelquad::shown_name(*name) + ": ";
  line += "ffmpeg: ";
  line += text.data();
  // Text past 1023 characters is cut, its line end with it, so one is put back.
  if (line.back() != '\n') line += '\n';
  const std::lock_guard lock(log_mutex);
  if (log_stream != nullptr) *log_stream << line << std::flush;
}

}  // namespace

void set_ffmpeg_log(bool verbose, std::ostream& err) {
  {
    const std::lock_guard lock(log_mutex);
    log_stream = &err;
  }
  av_log_set_level(verbose ? AV_LOG_WARNING : AV_LOG_QUIET);
  av_log_set_callback(log_line);
}

// The mutex is not recursive: a holder that calls FFmpeg would hang if that call logged a shown
// line.
std::unique_lock<std::mutex> log_lock() {
  return std::unique_lock(log_mutex);
}

}  // namespace rqv
