/*
 * Gives an AVFrame the buffers for a picture of a given size and format, and keeps those it has
 * when they already fit. fit_picture() empties the frame, describes it and calls allocate(), where
 * the build chooses between FFmpeg's own buffer and one that ends near an untouchable page. The
 * guarded way has FFmpeg lay out a throwaway frame and takes over its line sizes and plane
 * offsets, not its pixels.
 */
#include "rqv/make/make_picture.h"

extern "C" {
#include <libavutil/buffer.h>
}

#ifdef REELQUAD_GUARD_PAGES
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>
#endif

namespace rqv {

namespace {

#ifdef REELQUAD_GUARD_PAGES

struct guarded_block {
  void* base = nullptr;
  std::size_t length = 0;
};

void free_guarded(void* opaque, std::uint8_t* /*data*/) {
  auto* block = static_cast<guarded_block*>(opaque);
  static_cast<void>(::munmap(block->base, block->length));
  delete block;
}

// `size` bytes whose end lies within 64 bytes of a page that cannot be touched (the start stays
// aligned for the SIMD code), as a reference-counted buffer.
AVBufferRef* guarded_buffer(std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = (size + page - 1) / page * page;
  auto* block = new (std::nothrow) guarded_block{nullptr, pages + page};
  if (block == nullptr) return nullptr;
  void* base =
      ::mmap(nullptr, block->length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    delete block;
    return nullptr;
  }
  block->base = base;
  auto* bytes = static_cast<std::uint8_t*>(base);
  if (::mprotect(bytes + pages, page, PROT_NONE) != 0) {
    free_guarded(block, nullptr);
    return nullptr;
  }
  // Rounding down to 64 leaves up to 63 bytes before the guard page. With 4096-byte pages, a size
  // of 5000 gives pages 8192 and start 3192 & ~63 = 3136, so 56 bytes remain.
  const std::size_t start = (pages - size) & ~std::size_t{63};
  AVBufferRef* ref = av_buffer_create(bytes + start, size, free_guarded, block, 0);
  // FFmpeg owns the block only once the call has succeeded.
  if (ref == nullptr) free_guarded(block, nullptr);
  return ref;
}

// FFmpeg's own layout of the picture (its line sizes, plane offsets and padding), moved into a
// guarded buffer of the same size.
bool guarded_picture(AVFrame* frame) {
  AVFrame* layout = av_frame_alloc();
  if (layout == nullptr) return false;
  layout->format = frame->format;
  layout->width = frame->width;
  layout->height = frame->height;
  // The plane offsets below are measured from buf[0], so a layout spread over several buffers is
  // refused.
  bool ok = av_frame_get_buffer(layout, 0) >= 0 && layout->buf[1] == nullptr;
  AVBufferRef* buffer = ok ? guarded_buffer(layout->buf[0]->size) : nullptr;
  if (buffer != nullptr) {
    frame->buf[0] = buffer;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
      frame->linesize[i] = layout->linesize[i];
      frame->data[i] = layout->data[i] == nullptr
                           ? nullptr
                           : buffer->data + (layout->data[i] - layout->buf[0]->data);
    }
    frame->extended_data = frame->data;
  }
  av_frame_free(&layout);
  return buffer != nullptr;
}

#endif

bool allocate(AVFrame* frame) {
#ifdef REELQUAD_GUARD_PAGES
  return guarded_picture(frame);
#else
  return av_frame_get_buffer(frame, 0) >= 0;
#endif
}

}  // namespace

bool fit_picture(AVFrame* frame, int width, int height, AVPixelFormat format) {
  if (frame->data[0] != nullptr && frame->width == width && frame->height == height &&
      frame->format == format)
    return true;
  // Has to come before the fields are set, since it resets them to their defaults.
  av_frame_unref(frame);
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (allocate(frame)) return true;
  av_frame_unref(frame);
  return false;
}

}  // namespace rqv
