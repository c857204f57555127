// The last stage of rqv make's decoding: a decoded picture to one grey frame of the movie's size.
//
// Takes: the turn the stream asks for (make_orientation.h), the movie's size and how the picture
// fills it (make_size.h), the run's memory account when there is one; then decoded pictures of
// any pixel format, size and range.
// Gives: the frame: width x height bytes, 0 black .. 255 white, the picture's luma (expanded to
// full range when the picture is limited range), turned upright, cropped as the fill says, its
// area averaged down to the movie's size. The reason when a picture cannot be scaled or its
// copies are refused memory.
// Never: sizes a buffer by hand for libswscale to write into (make_picture.h); holds more than
// three copies of one picture (grey, upright, scaled) and the frame, counted in the account.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rqv/make/make_av.h"
#include "rqv/make/make_memory.h"
#include "rqv/make/make_orientation.h"
#include "rqv/make/make_size.h"

struct SwsContext;

namespace rqv {

class grey_scaler {
 public:
  grey_scaler();
  ~grey_scaler();
  grey_scaler(const grey_scaler&) = delete;
  grey_scaler& operator=(const grey_scaler&) = delete;

  // Whether its pictures could be had at all.
  bool allocated() const { return full_grey_ && upright_ && scaled_; }
  // How pictures are turned, the movie's size, how the picture fills it, and the account its
  // copies are counted in (none when null).
  void set(const turn& turned, picture_size movie, box_fill fill, memory_account* account);
  // `f` into frame(). False with failure() when it cannot be turned to grey or scaled, or the
  // memory for its copies cannot be had.
  bool scale(const AVFrame* f);
  const std::vector<std::uint8_t>& frame() const { return shown_; }
  const decode_failure& failure() const { return error_; }

 private:
  bool count_copies();
  bool set_to_grey(const AVFrame* f, bool limited);
  bool out_of_memory();
  void pack_scaled(bool limited);

  turn turned_;
  picture_size movie_;
  box_fill fill_ = box_fill::fit;
  memory_account* account_ = nullptr;
  SwsContext* to_grey_ = nullptr;  // any format to grey at the source's size
  SwsContext* area_ = nullptr;     // grey, cropped, to the movie's size
  // The pictures libswscale writes and reads, allocated by FFmpeg's rules (make_picture.h).
  frame_ptr full_grey_{av_frame_alloc()};  // a frame turned to grey before scaling
  frame_ptr upright_{av_frame_alloc()};    // a grey frame turned as the display matrix says
  frame_ptr scaled_{av_frame_alloc()};     // the picture at the movie's size
  std::array<int, 4> to_grey_key_{};       // width, height, format, range of to_grey's setting
  std::vector<std::uint8_t> shown_;        // `scaled`, its rows packed: width x height
  std::int64_t copies_held_ = 0;  // the bytes of full_grey, upright and scaled in the account
  decode_failure error_;
};

}  // namespace rqv
