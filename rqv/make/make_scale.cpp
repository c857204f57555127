#include "rqv/make/make_scale.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>

#include "rqv/make/make_picture.h"
#include "rqv/make/make_tone.h"

namespace rqv {

namespace {

// A frame whose luma lies whole in plane 0, one byte per pixel, can be scaled straight from
// there as grey; any other (RGB, palette, packed YUV, deeper samples) is turned to grey first.
bool luma_plane_is_grey(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (d == nullptr) return false;
  const auto other = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                     AV_PIX_FMT_FLAG_HWACCEL;
  const AVComponentDescriptor& y = d->comp[0];
  return (d->flags & other) == 0 && y.plane == 0 && y.step == 1 && y.depth == 8 && y.offset == 0 &&
         y.shift == 0;
}

// Whether the luma of a frame is limited range (16 black .. 235 white). Unspecified counts as
// limited for colour YUV, as FFmpeg takes it; the JPEG formats and grey are full range.
bool limited_range(const AVFrame* f) {
  if (f->color_range == AVCOL_RANGE_JPEG) return false;
  if (f->color_range == AVCOL_RANGE_MPEG) return true;
  const auto format = static_cast<AVPixelFormat>(f->format);
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
    case AV_PIX_FMT_GRAY8:
      return false;
    default:
      break;
  }
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d != nullptr && d->nb_components >= 3;
}

}  // namespace

grey_scaler::grey_scaler() = default;

grey_scaler::~grey_scaler() {
  sws_freeContext(to_grey_);
  sws_freeContext(area_);
}

void grey_scaler::set(const turn& turned, picture_size movie, box_fill fill,
                      memory_account* account) {
  turned_ = turned;
  movie_ = movie;
  fill_ = fill;
  account_ = account;
  shown_.assign(static_cast<std::size_t>(movie.width) * static_cast<std::size_t>(movie.height), 0);
}

// Our own pictures (turned grey, upright, scaled) counted in the account as the decoder's are,
// after each change of their sizes.
bool grey_scaler::count_copies() {
  if (!account_) return true;
  std::int64_t bytes = 0;
  for (const AVFrame* f : {full_grey_.get(), upright_.get(), scaled_.get()})
    for (const AVBufferRef* b : f->buf)
      if (b != nullptr) bytes += static_cast<std::int64_t>(b->size);
  if (bytes > copies_held_ && !account_->take(bytes - copies_held_)) {
    error_ = account_->refusal();
    return false;
  }
  if (bytes < copies_held_) account_->give_back(copies_held_ - bytes);
  copies_held_ = bytes;
  return true;
}

// Sets to_grey for frames like `f`: full range grey out, from YUV of the frame's own range.
bool grey_scaler::set_to_grey(const AVFrame* f, bool limited) {
  const auto format = static_cast<AVPixelFormat>(f->format);
  to_grey_ = sws_getCachedContext(to_grey_, f->width, f->height, format, f->width, f->height,
                                  AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
  if (to_grey_ == nullptr) {
    error_ = {.what = decode_failure::kind::no_grey, .code = f->format};
    return false;
  }
  // Set once per context.
  const std::array<int, 4> key{f->width, f->height, f->format, limited ? 0 : 1};
  if (key == to_grey_key_) return true;
  to_grey_key_ = key;
  int* inv_table = nullptr;
  int* table = nullptr;
  int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  const bool yuv = d != nullptr && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0;
  if (sws_getColorspaceDetails(to_grey_, &inv_table, &src_range, &table, &dst_range, &brightness,
                               &contrast, &saturation) >= 0)
    sws_setColorspaceDetails(to_grey_, inv_table, yuv ? (limited ? 0 : 1) : src_range, table, 1,
                             brightness, contrast, saturation);
  return true;
}

bool grey_scaler::out_of_memory() {
  error_ = {.what = decode_failure::kind::ffmpeg, .code = AVERROR(ENOMEM)};
  return false;
}

bool grey_scaler::scale(const AVFrame* f) {
  const picture_size movie = movie_;
  const std::uint8_t* plane = f->data[0];
  int stride = f->linesize[0];
  bool limited = limited_range(f);
  if (!luma_plane_is_grey(static_cast<AVPixelFormat>(f->format))) {
    if (!set_to_grey(f, limited)) return false;
    if (!fit_picture(full_grey_.get(), f->width, f->height, AV_PIX_FMT_GRAY8))
      return out_of_memory();
    if (!count_copies()) return false;
    sws_scale(to_grey_, f->data, f->linesize, 0, f->height, full_grey_->data, full_grey_->linesize);
    plane = full_grey_->data[0];
    stride = full_grey_->linesize[0];
    limited = false;
  }
  // Upright before sizing: the crop and the shape are those of the picture as shown_.
  int width = f->width, height = f->height;
  AVRational sar = f->sample_aspect_ratio;
  if (turned_.transpose || turned_.flip_x || turned_.flip_y) {
    if (turned_.transpose) {
      std::swap(width, height);
      std::swap(sar.num, sar.den);
    }
    if (!fit_picture(upright_.get(), width, height, AV_PIX_FMT_GRAY8)) return out_of_memory();
    if (!count_copies()) return false;
    turn_plane(turned_, plane, stride, f->width, f->height, upright_->data[0],
               upright_->linesize[0]);
    plane = upright_->data[0];
    stride = upright_->linesize[0];
  }
  const sizing s = choose_size({width, height}, sar.num, sar.den, fill_, movie);
  area_ =
      sws_getCachedContext(area_, s.source.width, s.source.height, AV_PIX_FMT_GRAY8, movie.width,
                           movie.height, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
  if (area_ == nullptr) {
    // libswscale gives no reason; the sizes say which scaling it refused.
    error_ = {.what = decode_failure::kind::cannot_scale,
              .width = s.source.width,
              .height = s.source.height,
              .to_width = movie.width,
              .to_height = movie.height};
    return false;
  }
  if (!fit_picture(scaled_.get(), movie.width, movie.height, AV_PIX_FMT_GRAY8))
    return out_of_memory();
  if (!count_copies()) return false;
  const std::uint8_t* src[4] = {
      plane + static_cast<std::ptrdiff_t>(s.source.y) * stride + s.source.x, nullptr, nullptr,
      nullptr};
  const int src_stride[4] = {stride, 0, 0, 0};
  sws_scale(area_, src, src_stride, 0, s.source.height, scaled_->data, scaled_->linesize);
  pack_scaled(limited);
  return true;
}

// `scaled` into `shown`, row after row, in full range.
void grey_scaler::pack_scaled(bool limited) {
  const auto width = static_cast<std::size_t>(movie_.width);
  for (int y = 0; y < movie_.height; ++y) {
    const std::uint8_t* row =
        scaled_->data[0] + static_cast<std::ptrdiff_t>(y) * scaled_->linesize[0];
    std::uint8_t* out = shown_.data() + static_cast<std::size_t>(y) * width;
    if (limited)
      std::transform(row, row + width, out, expand_limited);
    else
      std::copy_n(row, width, out);
  }
}

}  // namespace rqv
