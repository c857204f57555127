// The pictures rqv make hands to FFmpeg's libraries to write into or to read from.
//
// Takes: an AVFrame, a pixel format and a size.
// Gives: the frame's planes allocated by FFmpeg's own rules (av_frame_get_buffer: each line padded
// to the alignment the SIMD code needs, and padding after the last line), read and written
// through the frame's line sizes. Built with REELQUAD_GUARD_PAGES (the test and fuzz builds may
// choose it), the same layout is placed so that its last byte, padding included, lies against a
// page that cannot be read or written: a library that writes or reads past the end stops there
// with SIGSEGV, although the sanitizers do not instrument FFmpeg's own code.
// Never: sizes a buffer by hand for a library to write into.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace rqv {

// Makes `frame` a picture of `width` x `height` in `format`, keeping its buffers when it is one
// already. False when the memory cannot be had (the frame is then left empty).
bool fit_picture(AVFrame* frame, int width, int height, AVPixelFormat format);

}  // namespace rqv
