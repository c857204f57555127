#include "convert.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string_view>

#include "frame_buffers.h"
#include "frame_coders.h"
#include "grey.h"
#include "msvc.h"
#include "rqv/writer.h"

namespace reelquad {

namespace {

// The frame payload buffer holds one stored frame of the largest kind: 3 × 160 × 100 bytes
// (24-bit; a 16-bit Microsoft Video 1 frame is at most 18 000 bytes, three eighths of it). A
// chunk that declares more is read up to this size and the rest is skipped, so the next chunk is
// still found where it starts.
constexpr std::size_t payload_capacity = 3 * max_pixels;
static_assert(payload_capacity <= byte_reader::buffer_size, "a frame is taken whole from the reader");

// A chunk of the movie list: 4-byte id, 4-byte size (little-endian), the data, and a pad byte
// when the size is odd. Ids ending in "db" (uncompressed) or "dc" (compressed) carry a video
// frame; anything else (sound "wb", index "ix", "JUNK", palette changes "pc") is passed over.
// A "LIST" (a "rec " group) or "RIFF" (a continuation) holds chunks of its own: after its 4-byte
// type the walk goes on inside it.
constexpr std::size_t chunk_header_size = 8;
constexpr std::size_t list_type_size = 4;

bool is_video_frame(std::span<const std::uint8_t, 4> id) {
  return id[2] == 'd' && (id[3] == 'b' || id[3] == 'c');
}

bool is_group(std::span<const std::uint8_t, 4> id) {
  const std::string_view text(reinterpret_cast<const char*>(id.data()), id.size());
  return text == "LIST" || text == "RIFF";
}

// The output .rqv file: created, written through one buffered writer, completed and put in
// place, or abandoned; and every word said about it. Abandoning (destruction before finish())
// leaves nothing behind.
class movie_output {
 public:
  movie_output(const conversion_job& job, report& out, std::ostream& err)
      : job_(job), out_(out), err_(err) {}

  bool create(file_system& files) {
    std::string reason;
    file_ = files.create_output(job_.output_name, reason);
    if (!file_) return failed("cannot create", reason);
    writer_ = std::make_unique<byte_writer>(*file_);
    const stream_info& s = job_.stream;
    written_ = writer_->write(file_header()) &&
               writer_->write(stream_block(s.width, s.height, s.frame_count, s.frame_rate));
    return true;
  }

  // Records are written as they come; a failure shows at the end, in finish().
  void write_record(std::uint8_t coder_id, std::span<const std::uint8_t> payload) {
    const auto length = static_cast<std::int32_t>(payload.size());
    written_ = written_ && writer_->write(record_header(coder_id, length)) &&
               writer_->write(payload);
    total_ += static_cast<std::int64_t>(record_header_size) + length;
  }

  // Completes the file, with the frame count made true when it differs from the announced one.
  bool finish(std::int32_t frames_written) {
    written_ = writer_->flush() && written_;
    if (written_ && frames_written != job_.stream.frame_count)
      written_ = file_->write_at(stream_block_at + frame_count_at, frame_count_field(frames_written));
    if (!written_ || !file_->commit()) return failed("cannot write", file_->reason());
    out_.line("Final size ", total_, "bytes");
    return true;
  }

 private:
  bool failed(std::string_view what, const std::string& reason) {
    out_.line("Error saving!");
    out_.stream().flush();
    err_ << "reelquad: ";
    if (reason == not_regular_reason)
      err_ << job_.output_name << ": " << reason << '\n';
    else
      err_ << what << ' ' << job_.output_name << ": " << reason << '\n';
    file_.reset();  // removes what was written
    return false;
  }

  const conversion_job& job_;
  report& out_;
  std::ostream& err_;
  std::unique_ptr<output_file> file_;
  std::unique_ptr<byte_writer> writer_;
  bool written_ = false;
  // Bytes handed to the writer; 64 bits, since a long clip can pass 2 GiB.
  std::int64_t total_ = headers_size;
};

// Everything the loop keeps, created once before the first frame.
struct loop_state {
  frame_buffers frames;
  std::array<std::uint8_t, chunk_header_size> chunk_header{};
  std::array<std::uint8_t, list_type_size> list_type{};
  std::array<std::uint8_t, payload_capacity> payload{};
  packed_bytes output{};
};

}  // namespace

bool convert_movie(const conversion_job& job, byte_reader& in, report& out, std::ostream& err,
                   file_system& files) {
  const stream_info& info = job.stream;
  out.line("Saving as ", job.output_name, "...");
  movie_output movie(job, out, err);
  if (!movie.create(files)) return false;

  const auto state = std::make_unique<loop_state>();
  frame_buffers& f = state->frames;
  const std::int32_t width = info.width;
  const std::int32_t height = info.height;
  const std::int32_t n = packed_length(width, height);
  const bool msvc = info.compression == "msvc";
  // An uncompressed frame is decoded from the whole of the persistent payload buffer: the bytes
  // a short chunk lacks are those an earlier chunk left there (zeros before the first), so an
  // empty chunk repeats the picture before it.
  const std::size_t dib_frame_bytes =
      3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // A header that announces 0 frames was never filled in (a clip written to a pipe): every frame
  // present is converted. A negative count converts none.
  const bool count_known = info.frame_count != 0;

  std::int32_t k = 0;
  while (k < info.frame_count || (!count_known && k < std::numeric_limits<std::int32_t>::max())) {
    if (in.read_exactly(state->chunk_header) < chunk_header_size) break;
    const auto id = std::span(state->chunk_header).first<4>();
    if (is_group(id)) {
      if (in.read_exactly(state->list_type) < list_type_size) break;
      continue;
    }
    const std::int32_t declared = read_le32(std::span(state->chunk_header).last<4>());
    // A negative size is taken as an empty chunk.
    const std::size_t size = declared > 0 ? static_cast<std::size_t>(declared) : 0;
    const std::size_t padded = size + (size & 1u);
    if (!is_video_frame(id)) {
      if (in.skip(padded) < padded) break;
      continue;
    }
    const std::size_t taken = std::min(size, payload_capacity);
    if (msvc) {
      // A Microsoft Video 1 frame is decoded straight from the reader's buffer.
      const auto codes = in.take(taken);
      // A chunk cut off by the end of the input is not a frame.
      if (codes.size() < taken || in.skip(padded - taken) < size - taken) break;
      decode_msvc(codes, f.decode_canvas, width, height);
      f.work_frame = f.decode_canvas;
    } else {
      if (in.read_exactly(std::span(state->payload).first(taken)) < taken) break;
      if (in.skip(padded - taken) < size - taken) break;
      grey(std::span(state->payload).first(dib_frame_bytes), width, height, f.work_frame);
    }
    reduce(job.mode, f.work_frame, width, height);
    pack_levels(f.work_frame, f.packed_frame, width, height);
    const coder_choice choice = choose_coder(f.packed_frame, f.previous_frame, n, state->output);

    out.line("Frame ", k, ": ", choice.coder_id, " - ", choice.length);
    movie.write_record(choice.coder_id,
                       std::span(state->output).first(static_cast<std::size_t>(choice.length)));
    ++k;
  }

  if (in.failed()) {
    out.stream().flush();
    err << "reelquad: cannot read " << job.input_name << ": " << in.reason() << '\n';
    return false;  // the movie is abandoned: nothing is left behind
  }
  const std::int32_t announced = std::max(info.frame_count, 0);
  if (k != announced) {
    out.stream().flush();
    err << "reelquad: " << job.input_name << ": the header announced " << info.frame_count
        << " frames; " << k << " were present, and the movie says so\n";
  }
  return movie.finish(info.frame_count < 0 ? info.frame_count : k);
}

}  // namespace reelquad
