// The verbs of rqv, each with its arguments already parsed and checked by rqv_main.
//
// Takes: the .rqv file to read, the output file to write where there is one, and the options.
// Gives: what the verb prints on `out`, one "rqv: " line on `err` for an error or a warning, and
// the exit status (exit_ok or exit_failed; usage errors never reach a verb).
// Never: allocates from a size the file declares. Frames are read one record at a time and
// drawn as they come; the only pictures held whole are the frames of a contact sheet, at most
// sheet_max_frames of them.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "files/native_files.h"
#include "rqv/command_line.h"
#include "rqv/format.h"

namespace rqv {

inline constexpr int default_scale = 2;
inline constexpr int min_scale = 1;
inline constexpr int max_scale = 16;

// A movie whose stream block gives a frame rate of 0 plays at this rate in a GIF.
inline constexpr int default_gif_rate = 10;
// The fastest a GIF plays: every delay 2/100 s, the shortest that viewers honour.
inline constexpr int max_gif_rate = 50;

// Contact sheet: at most this many frames, picked evenly from the first to the last, in rows of
// at most sheet_columns, with sheet_gap pixels of sheet_gap_grey between the cells. Below each
// frame, a band of sheet_label_band pixels of the same grey holds its frame number, in digits of
// sheet_label_grey 5 pixels high.
inline constexpr std::int64_t sheet_max_frames = 100;
inline constexpr std::int64_t sheet_columns = 10;
inline constexpr int sheet_gap = 2;
inline constexpr std::uint8_t sheet_gap_grey = 128;
inline constexpr int sheet_label_band = 7;
inline constexpr std::uint8_t sheet_label_grey = 255;

// A rate as the verbs say it: "1 frame per second", "15 frames per second".
inline std::string frames_per_second(std::int64_t rate) {
  return std::to_string(rate) + (rate == 1 ? " frame per second" : " frames per second");
}

// rqv info FILE: the stream block, the records present, the total size and what each coder_id
// took, as a small table. The file is opened on `files`.
int info(const std::string& file, std::ostream& out, std::ostream& err,
         reelquad::file_system& files = reelquad::native_files());

// rqv check FILE: reads every record and rebuilds every frame. Status 0 when the file is sound
// (a record count that differs from the stream block's frame count is a warning, not a fault);
// status 1 with the first fault and its byte offset. The file is opened on `files`.
int check(const std::string& file, std::ostream& out, std::ostream& err,
          reelquad::file_system& files = reelquad::native_files());

struct picture_request {
  bool sheet = false;      // png: a contact sheet rather than one frame
  std::int64_t frame = 0;  // png: the frame to draw, counted from 0, when not a sheet
  int scale = default_scale;
  bool force = false;  // replace an existing OUT
  shades greys = reelquad::level_greys;
};

// FILE "-" is standard input; OUT "-" is standard output, which then carries the picture alone
// (no summary line).
//
// A movie with a fault part-way gives the picture of the frames before the fault, and one line on
// `err` naming the fault and what the picture holds, with status exit_failed. Without `force`,
// an existing OUT is kept and the verb fails.

// rqv gif FILE OUT.gif: the movie as a looping animated GIF, each pixel scale × scale.
int gif(const std::string& file, const std::string& gif_file, const picture_request& request,
        std::ostream& out, std::ostream& err);

// rqv png FILE OUT.png: one frame, or a contact sheet, as an 8-bit grey PNG.
int png(const std::string& file, const std::string& png_file, const picture_request& request,
        std::ostream& out, std::ostream& err);

}  // namespace rqv
