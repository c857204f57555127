// rqv png: one frame, or a contact sheet of frames, as an 8-bit grey PNG.
//
// One frame: the records are read up to frame K, which is drawn; nothing is created when the file
// ends (or fails) before it.
//
// Contact sheet: the file is read once, from start to end, so that a pipe serves as well as a
// file. The number of records C is known only at the end, so the frames are picked as they pass:
// every frame whose number is a multiple of a stride s, which starts at 1; when a 101st would be
// kept, every second one kept so far is let go and s doubles. The last frame is kept aside as
// well and joins the sheet at the end when it is not among them, in place of the last pick when
// the sheet is full. So a movie of up to 100 frames shows all of them, and a longer one shows
// frames 0, s, 2s, … (for the smallest power of two s that leaves at most 100 of them) and its
// last frame: between 51 and 100 frames, evenly spread, the first and the last always there. At
// most 101 packed frames of 4000 bytes are held, whatever the file says. The cells go in rows of
// up to sheet_columns, sheet_gap pixels of grey sheet_gap_grey between them and in empty cells;
// below each frame its number, in a built-in font of ten digits, in a band of the same grey.
//
// Either way libpng gets the picture one row at a time, drawn from the packed frames as it asks.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "rqv/view/movie.h"
#include "rqv/view/verbs.h"

namespace rqv {

namespace {

// Draws row y of the picture into `row`.
class row_source {
 public:
  virtual ~row_source() = default;
  virtual void draw(std::int64_t y, std::span<std::uint8_t> row) const = 0;
};

class frame_rows final : public row_source {
 public:
  frame_rows(const reelquad::packed_bytes& frame, std::int32_t width, const picture_request& r)
      : frame_(frame), width_(width), scale_(r.scale), greys_(r.greys) {}
  void draw(std::int64_t y, std::span<std::uint8_t> row) const override {
    draw_row(frame_, width_, static_cast<std::int32_t>(y / scale_), scale_, greys_, row);
  }

 private:
  const reelquad::packed_bytes& frame_;
  std::int32_t width_;
  int scale_;
  shades greys_;
};

// A cell of the sheet is the frame with its label band below it.
struct sheet_layout {
  std::int64_t cells = 0;
  std::int64_t columns = 0;
  std::int64_t rows = 0;
  std::int64_t cell_width = 0;  // pixels, scaled
  std::int64_t cell_height = 0;
  std::int64_t pitch() const { return cell_height + sheet_label_band + sheet_gap; }
  std::int64_t width() const { return columns * (cell_width + sheet_gap) - sheet_gap; }
  std::int64_t height() const { return rows * pitch() - sheet_gap; }
};

// The digits of the labels, 3 pixels wide and 5 high: row r of digit d is digit_rows[d][r], its
// three low bits the pixels from left to right.
constexpr std::uint8_t digit_rows[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 2, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
constexpr std::int64_t digit_height = 5;
constexpr std::int64_t digit_advance = 4;  // 3 pixels and 1 of space

// Row y (0 to digit_height - 1) of the label `number`, drawn into `out` from its start: the
// digits in sheet_label_grey, as many as fit.
void draw_label_row(std::int64_t number, std::int64_t y, std::span<std::uint8_t> out) {
  const std::string digits = std::to_string(number);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const std::uint8_t bits = digit_rows[digits[i] - '0'][y];
    for (std::size_t x = 0; x < 3; ++x) {
      const std::size_t at = i * digit_advance + x;
      if (at >= out.size()) return;
      if ((bits >> (2 - x) & 1) != 0) out[at] = sheet_label_grey;
    }
  }
}

sheet_layout lay_out(std::int64_t cells, const reelquad::rqv_stream& s, int scale) {
  sheet_layout l;
  l.cells = cells;
  l.columns = std::min(cells, sheet_columns);
  l.rows = (cells + l.columns - 1) / l.columns;
  l.cell_width = std::int64_t{s.width} * scale;
  l.cell_height = std::int64_t{s.height} * scale;
  return l;
}

// A frame of the sheet and its number in the movie.
struct sheet_frame {
  std::int64_t number = 0;
  reelquad::packed_bytes frame{};
};

class sheet_rows final : public row_source {
 public:
  sheet_rows(const std::vector<sheet_frame>& frames, const sheet_layout& layout, std::int32_t width,
             const picture_request& r)
      : frames_(frames), layout_(layout), width_(width), scale_(r.scale), greys_(r.greys) {}
  void draw(std::int64_t y, std::span<std::uint8_t> row) const override {
    std::fill(row.begin(), row.end(), sheet_gap_grey);
    const std::int64_t within = y % layout_.pitch();
    // Below the frame, one pixel down, its label; then the gap to the next row of cells.
    const std::int64_t label_y = within - layout_.cell_height - 1;
    if (within >= layout_.cell_height && (label_y < 0 || label_y >= digit_height)) return;
    for (std::int64_t column = 0; column < layout_.columns; ++column) {
      const std::int64_t cell = y / layout_.pitch() * layout_.columns + column;
      if (cell >= layout_.cells) break;
      const sheet_frame& f = frames_[static_cast<std::size_t>(cell)];
      const auto x = static_cast<std::size_t>(column * (layout_.cell_width + sheet_gap));
      const auto cell_row = row.subspan(x, static_cast<std::size_t>(layout_.cell_width));
      if (within < layout_.cell_height)
        draw_row(f.frame, width_, static_cast<std::int32_t>(within / scale_), scale_, greys_,
                 cell_row);
      else
        draw_label_row(f.number, label_y, cell_row.subspan(1));
    }
  }

 private:
  const std::vector<sheet_frame>& frames_;
  sheet_layout layout_;
  std::int32_t width_;
  int scale_;
  shades greys_;
};

// What libpng's callbacks reach: the file, and the first message libpng gave.
struct png_job {
  picture_file* file = nullptr;
  char message[128] = {};
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* job = static_cast<png_job*>(png_get_error_ptr(png));
  if (job->message[0] == '\0') {
    const std::string_view text = message != nullptr ? message : "error";
    const std::size_t n = std::min(text.size(), sizeof job->message - 1);
    std::copy_n(text.begin(), n, job->message);
  }
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* job = static_cast<png_job*>(png_get_io_ptr(png));
  if (!job->file->write(std::span<const std::uint8_t>(data, length)))
    png_error(png, "write failed");
}

void on_png_flush(png_structp) {}

// The whole libpng session. libpng reports errors by longjmp back into this function, so it
// holds nothing that has a destructor: the row buffer and the row source belong to the caller.
bool write_png(png_job& job, std::uint32_t width, std::uint32_t height, const row_source& rows,
               std::span<std::uint8_t> row) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, on_png_error, on_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &job, on_png_write, on_png_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.draw(y, row);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The picture's own output: a file, or standard output (`out`) for "-".
struct png_output {
  const std::string& file;      // the movie, which the picture must not replace
  const std::string& png_file;  // OUT
  bool force;                   // replace an existing OUT
  std::ostream& out;
  std::ostream& err;
};

int write_picture(const png_output& o, std::int64_t width, std::int64_t height,
                  const row_source& rows) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
  picture_file picture(o.png_file, o.out);
  if (!picture.create(o.file, o.force)) return fail(o.err, picture.error());
  png_job job;
  job.file = &picture;
  if (!write_png(job, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), rows,
                 row)) {
    // The file's own reason when the bytes did not reach it; libpng's otherwise.
    if (picture.failed()) return fail(o.err, picture.error());
    return fail(o.err, file_failure{file_failure::step::write, picture.name(),
                                    std::string("libpng: ") +
                                        (job.message[0] != '\0' ? job.message : "out of memory")});
  }
  if (!picture.close()) return fail(o.err, picture.error());
  return exit_ok;
}

// "1 frame", "5 frames".
std::string frames_text(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " frame" : " frames");
}

int one_frame(const png_output& o, const picture_request& request) {
  movie m(o.file);
  if (!m.open()) return fail(o.err, m.error());
  const reelquad::rqv_stream& s = m.stream();
  while (m.frames_read() <= request.frame) {
    if (m.next_frame()) continue;
    const std::int64_t good = m.frames_read();
    const std::string holds = good == 0 ? "" : " (0 to " + std::to_string(good - 1) + ")";
    if (m.faulted())
      return fail(o.err, m.error(),
                  "; no frame " + std::to_string(request.frame) + " among the " +
                      frames_text(good) + " before it" + holds);
    if (good == 0) return fail(o.err, m.no_frames());
    return fail(o.err, m.name() + ": no frame " + std::to_string(request.frame) +
                           ": the file holds " + frames_text(good) + holds);
  }
  const std::int64_t width = std::int64_t{s.width} * request.scale;
  const std::int64_t height = std::int64_t{s.height} * request.scale;
  const frame_rows rows(m.frame(), s.width, request);
  if (const int status = write_picture(o, width, height, rows); status != exit_ok) return status;
  if (o.png_file != standard_stream)
    o.out << shown_name(o.png_file) << ": frame " << request.frame << ", " << width << " x "
          << height << " pixels\n";
  return exit_ok;
}

// The frames of a contact sheet, picked in one pass as described at the top of this file.
class sheet_picker {
 public:
  // Offers frame number k (0, 1, 2, … in turn).
  void offer(std::int64_t k, const reelquad::packed_bytes& frame) {
    last_ = frame;
    last_number_ = k;
    const sheet_frame numbered{k, frame};
    if (k % stride_ != 0) return;
    if (picked_.size() == static_cast<std::size_t>(sheet_max_frames)) {
      // Keep picks 0, 2, 4, …: the frames at multiples of twice the stride.
      for (std::size_t i = 0; 2 * i < picked_.size(); ++i) picked_[i] = picked_[2 * i];
      picked_.erase(picked_.begin() + static_cast<std::ptrdiff_t>((picked_.size() + 1) / 2),
                    picked_.end());
      stride_ *= 2;
      if (k % stride_ != 0) return;
    }
    picked_.push_back(numbered);
  }
  // The sheet's frames, first to last; empty when no frame was offered.
  std::vector<sheet_frame> take() {
    if (last_number_ >= 0 && last_number_ % stride_ != 0) {
      if (picked_.size() == static_cast<std::size_t>(sheet_max_frames)) picked_.pop_back();
      picked_.push_back({last_number_, last_});
    }
    return std::move(picked_);
  }

 private:
  std::vector<sheet_frame> picked_;
  std::int64_t stride_ = 1;
  reelquad::packed_bytes last_{};
  std::int64_t last_number_ = -1;
};

// A movie with a fault part-way gives the sheet of the frames before it, and fails.
int contact_sheet(const png_output& o, const picture_request& request) {
  movie m(o.file);
  if (!m.open()) return fail(o.err, m.error());
  const reelquad::rqv_stream& s = m.stream();
  sheet_picker picker;
  while (m.next_frame()) picker.offer(m.frames_read() - 1, m.frame());
  const std::int64_t count = m.frames_read();
  if (count == 0) return fail(o.err, m.no_frames());
  const std::vector<sheet_frame> frames = picker.take();

  const auto cells = static_cast<std::int64_t>(frames.size());
  const sheet_layout layout = lay_out(cells, s, request.scale);
  const sheet_rows rows(frames, layout, s.width, request);
  if (const int status = write_picture(o, layout.width(), layout.height(), rows); status != exit_ok)
    return status;
  if (o.png_file != standard_stream) {
    o.out << shown_name(o.png_file) << ": sheet of " << frames_text(cells);
    if (cells < count) o.out << " picked from " << count;
    o.out << ", " << layout.columns << " x " << layout.rows << " cells, " << layout.width() << " x "
          << layout.height() << " pixels\n";
  }
  if (m.faulted())
    return fail(o.err, m.error(), "; the sheet shows the " + frames_text(count) + " before it");
  return exit_ok;
}

}  // namespace

int png(const std::string& file, const std::string& png_file, const picture_request& request,
        std::ostream& out, std::ostream& err) {
  const png_output o{file, png_file, request.force, out, err};
  return request.sheet ? contact_sheet(o, request) : one_frame(o, request);
}

}  // namespace rqv
