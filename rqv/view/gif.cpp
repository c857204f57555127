// rqv gif: the movie as an animated GIF, written frame by frame as the records are read.
//
// The GIF has one global colour table of four entries, in the order of the level codes (0 white,
// 1 grey 171, 2 grey 85, 3 black), so a pixel's colour index is its level code. Every frame is a
// whole image at (0, 0) with a graphics control block giving its delay; the NETSCAPE2.0
// application block makes it loop forever. giflib does the LZW coding and hands its bytes to the
// project's buffered writer, which checks every write.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "rqv/view/movie.h"
#include "rqv/view/verbs.h"

namespace rqv {

namespace {

// GIF delays count in hundredths of a second, so a rate that does not divide 100 cannot give every
// frame the same delay. Frame k ends at round(100 (k + 1) / rate) hundredths from the start and
// its delay is what is left since the frame before: for 30 frames per second 3, 4, 3, 3, 4, 3, …,
// so each second of the movie lasts one second and no frame ends more than half a hundredth away
// from its true time.
// Viewers treat delays below 2 as "as fast as you like" (and most slow those down to 10), so the
// fastest rate played is 50 frames per second, every delay 2: a faster movie plays slower.
class gif_clock {
 public:
  explicit gif_clock(std::uint16_t frame_rate)
      : rate_(std::min<std::int64_t>(frame_rate != 0 ? frame_rate : default_gif_rate,
                                     max_gif_rate)) {}
  // The delay of frame k, counted from 0.
  int delay(std::int64_t k) const { return static_cast<int>(end_of(k + 1) - end_of(k)); }
  std::int64_t rate() const { return rate_; }
  // The shortest and the longest delay that frames of this movie get.
  int shortest() const { return static_cast<int>(100 / rate_); }
  int longest() const { return static_cast<int>((100 + rate_ - 1) / rate_); }

 private:
  // round(100 k / rate), halves rounded up.
  std::int64_t end_of(std::int64_t k) const { return (200 * k + rate_) / (2 * rate_); }
  std::int64_t rate_;
};

int write_bytes(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* file = static_cast<picture_file*>(gif->UserData);
  const auto n = static_cast<std::size_t>(std::max(length, 0));
  return file->write(std::span(bytes, n)) ? length : 0;
}

// An open giflib encoder; closed (and its memory freed) exactly once.
class gif_encoder {
 public:
  explicit gif_encoder(picture_file& file) {
    int error = 0;
    gif_ = EGifOpen(&file, write_bytes, &error);
    error_ = error;
  }
  ~gif_encoder() { close(); }
  gif_encoder(const gif_encoder&) = delete;
  gif_encoder& operator=(const gif_encoder&) = delete;

  GifFileType* get() const { return gif_; }
  // Remembers the error of the call that just failed (or the one given); always false.
  bool failed(int error = 0) {
    error_ = error != 0 || gif_ == nullptr ? error : gif_->Error;
    return false;
  }
  // Writes the trailer and frees the encoder.
  bool close() {
    if (gif_ == nullptr) return false;
    int error = 0;
    const bool ok = EGifCloseFile(gif_, &error) == GIF_OK;
    gif_ = nullptr;
    if (!ok) error_ = error;
    return ok;
  }
  std::string error() const {
    const char* text = GifErrorString(error_);
    return text != nullptr ? text : "error " + std::to_string(error_);
  }

 private:
  GifFileType* gif_ = nullptr;
  int error_ = 0;
};

// The screen, the four-grey colour table and the loop block.
bool start(gif_encoder& gif, int width, int height, const shades& greys) {
  std::array<GifColorType, 4> colours{};
  for (std::size_t code = 0; code < colours.size(); ++code) {
    const GifByteType g = greys[code];
    colours[code] = GifColorType{g, g, g};
  }
  const std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(
      GifMakeMapObject(static_cast<int>(colours.size()), colours.data()), GifFreeMapObject);
  if (!map) return gif.failed(E_GIF_ERR_NOT_ENOUGH_MEM);

  EGifSetGifVersion(gif.get(), true);  // the loop and delay blocks are GIF89a
  if (EGifPutScreenDesc(gif.get(), width, height, 8, 0, map.get()) != GIF_OK) return gif.failed();

  static const GifByteType netscape[] = "NETSCAPE2.0";
  const GifByteType loop_forever[] = {1, 0, 0};  // sub-block 1, loop count 0 (little-endian)
  if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
      EGifPutExtensionBlock(gif.get(), 11, netscape) != GIF_OK ||
      EGifPutExtensionBlock(gif.get(), sizeof loop_forever, loop_forever) != GIF_OK ||
      EGifPutExtensionTrailer(gif.get()) != GIF_OK)
    return gif.failed();
  return true;
}

bool put_frame(gif_encoder& gif, const reelquad::packed_bytes& frame, const reelquad::rqv_stream& s,
               int scale, int delay) {
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = delay;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType block[4];
  const auto block_length = static_cast<int>(EGifGCBToExtension(&control, block));
  if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, block_length, block) != GIF_OK)
    return gif.failed();

  const int width = s.width * scale;
  if (EGifPutImageDesc(gif.get(), 0, 0, width, s.height * scale, false, nullptr) != GIF_OK)
    return gif.failed();
  std::array<GifPixelType, std::size_t{reelquad::max_width} * max_scale> row{};
  for (std::int32_t y = 0; y < s.height; ++y) {
    draw_row(frame, s.width, y, scale, level_codes, row);
    for (int repeat = 0; repeat < scale; ++repeat)
      if (EGifPutLine(gif.get(), row.data(), width) != GIF_OK) return gif.failed();
  }
  return true;
}

}  // namespace

int gif(const std::string& file, const std::string& gif_file, const picture_request& request,
        std::ostream& out, std::ostream& err) {
  movie m(file);
  if (!m.open()) return fail(err, m.error());
  const reelquad::rqv_stream& s = m.stream();
  // Nothing is created for a file that has no frame to show.
  if (!m.next_frame()) return fail(err, m.no_frames());

  picture_file picture(gif_file, out);
  if (!picture.create(file, request.force)) return fail(err, picture.error());
  gif_encoder gif(picture);
  if (gif.get() == nullptr)
    return fail(err,
                file_failure{file_failure::step::write, picture.name(), "giflib: " + gif.error()});

  const gif_clock clock(s.frame_rate);
  // The file's own reason when the bytes did not reach it; giflib's otherwise.
  const auto write_failed = [&] {
    return fail(err, picture.failed() ? picture.error()
                                      : file_failure{file_failure::step::write, picture.name(),
                                                     "giflib: " + gif.error()});
  };
  const int scale = request.scale;
  if (!start(gif, s.width * scale, s.height * scale, request.greys)) return write_failed();
  do {
    if (!put_frame(gif, m.frame(), s, scale, clock.delay(m.frames_read() - 1)))
      return write_failed();
  } while (m.next_frame());
  // A fault part-way ends the GIF after the frames before it, which are all sound.
  if (!gif.close() || !picture.close()) return write_failed();

  const std::int64_t frames = m.frames_read();
  const std::string frames_text = std::to_string(frames) + (frames == 1 ? " frame" : " frames");
  if (!picture.to_standard_output()) {
    out << picture.name() << ": " << frames_text << " of " << s.width * scale << " x "
        << s.height * scale << " pixels, " << frames_per_second(clock.rate()) << " (delays of "
        << clock.shortest();
    if (clock.longest() != clock.shortest()) out << " and " << clock.longest();
    out << "/100 s), looping\n";
  }
  if (m.faulted()) return fail(err, m.error(), "; the GIF holds the " + frames_text + " before it");
  return exit_ok;
}

}  // namespace rqv
