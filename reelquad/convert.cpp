#include "reelquad/convert.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string_view>

#include "encode/frame_buffers.h"
#include "encode/frame_encoder.h"
#include "reelquad/grey.h"
#include "reelquad/msvc.h"
#include "rqv/movie_file.h"

namespace reelquad {

namespace {

// The frame payload buffer holds one stored frame of the largest kind: 3 × 160 × 100 bytes
// (24-bit; a 16-bit Microsoft Video 1 frame is at most 18 000 bytes, three eighths of it). A
// chunk that declares more is read up to this size and the rest is skipped, so the next chunk is
// still found where it starts.
constexpr std::size_t payload_capacity = 3 * max_pixels;
static_assert(payload_capacity <= byte_reader::buffer_size,
              "a frame is taken whole from the reader");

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

// Every word said about a failed output: "Error saving!" in the report, and the writer's reason
// on the error stream.
bool saving_failed(const movie_file& movie, report& out, std::ostream& err) {
  out.line("Error saving!");
  out.stream().flush();
  err << "reelquad: " << movie.error() << '\n';
  return false;
}

// The frames of the movie list, one at a time, as greys. Everything it keeps is created once,
// before the first frame.
class frame_source {
 public:
  frame_source(byte_reader& in, const stream_info& info)
      : in_(in),
        width_(info.width),
        height_(info.height),
        msvc_(info.compression == "msvc"),
        dib_frame_bytes_(3 * static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)),
        state_(std::make_unique<state>()) {}

  // The greys of the next video frame, or null at the end of the frames present (the input ends,
  // or cuts a chunk off).
  const frame_bytes* next() {
    for (;;) {
      if (in_.read_exactly(state_->chunk_header) < chunk_header_size) return nullptr;
      const auto id = std::span(state_->chunk_header).first<4>();
      if (is_group(id)) {
        if (in_.read_exactly(state_->list_type) < list_type_size) return nullptr;
        continue;
      }
      const std::int32_t declared = read_le32(std::span(state_->chunk_header).last<4>());
      // A negative size is taken as an empty chunk.
      const std::size_t size = declared > 0 ? static_cast<std::size_t>(declared) : 0;
      const std::size_t padded = size + (size & 1u);
      if (!is_video_frame(id)) {
        if (in_.skip(padded) < padded) return nullptr;
        continue;
      }
      return decode(size, padded);
    }
  }

 private:
  struct state {
    frame_bytes work_frame{};     // the greys of the frame being converted
    frame_bytes decode_canvas{};  // the picture that Microsoft Video 1 paints on
    std::array<std::uint8_t, chunk_header_size> chunk_header{};
    std::array<std::uint8_t, list_type_size> list_type{};
    std::array<std::uint8_t, payload_capacity> payload{};
  };

  // The frame of a video chunk of `size` bytes (`padded` with its pad byte).
  const frame_bytes* decode(std::size_t size, std::size_t padded) {
    const std::size_t taken = std::min(size, payload_capacity);
    if (msvc_) {
      // A Microsoft Video 1 frame is decoded straight from the reader's buffer.
      const auto codes = in_.take(taken);
      // A chunk cut off by the end of the input is not a frame.
      if (codes.size() < taken || in_.skip(padded - taken) < size - taken) return nullptr;
      decode_msvc(codes, state_->decode_canvas, width_, height_);
      return &state_->decode_canvas;
    }
    if (in_.read_exactly(std::span(state_->payload).first(taken)) < taken) return nullptr;
    if (in_.skip(padded - taken) < size - taken) return nullptr;
    // An uncompressed frame is decoded from the whole of the persistent payload buffer: the bytes
    // a short chunk lacks are those an earlier chunk left there (zeros before the first), so an
    // empty chunk repeats the picture before it.
    grey(std::span(state_->payload).first(dib_frame_bytes_), width_, height_, state_->work_frame);
    return &state_->work_frame;
  }

  byte_reader& in_;
  std::int32_t width_;
  std::int32_t height_;
  bool msvc_;
  std::size_t dib_frame_bytes_;
  std::unique_ptr<state> state_;
};

// The end of the movie after `k` frames: a read error abandons it, a count that differs from the
// header's is said, and the file is finished and put in place.
bool finish_movie(const conversion_job& job, std::int32_t k, const byte_reader& in,
                  movie_file& movie, report& out, std::ostream& err, file_system& files) {
  const stream_info& info = job.stream;
  if (in.failed()) {
    out.stream().flush();
    err << "reelquad: cannot read " << files.shown(job.input_name) << ": " << reason(in.error())
        << '\n';
    return false;  // the movie is abandoned: nothing is left behind
  }
  const std::int32_t announced = std::max(info.frame_count, 0);
  if (k != announced) {
    out.stream().flush();
    err << "reelquad: " << files.shown(job.input_name) << ": the header announced "
        << info.frame_count << " frames; " << k << " were present, and the movie says so\n";
  }
  if (!movie.finish(info.frame_count < 0 ? info.frame_count : k))
    return saving_failed(movie, out, err);
  out.line("Final size ", movie.bytes(), "bytes");
  return true;
}

}  // namespace

bool convert_movie(const conversion_job& job, byte_reader& in, report& out, std::ostream& err,
                   file_system& files) {
  const stream_info& info = job.stream;
  out.line("Saving as ", job.output_name, "...");
  movie_file movie(files);
  const rqv_stream stream{info.width, info.height, info.frame_count,
                          static_cast<std::uint16_t>(info.frame_rate)};
  if (!movie.create(job.output_name, stream)) return saving_failed(movie, out, err);

  frame_source frames(in, info);
  frame_encoder encoder(info.width, info.height, job.mapping);
  // A header that announces 0 frames was never filled in (a clip written to a pipe): every frame
  // present is converted. A negative count converts none.
  const bool count_known = info.frame_count != 0;
  std::int32_t k = 0;
  while (k < info.frame_count || (!count_known && k < std::numeric_limits<std::int32_t>::max())) {
    const frame_bytes* greys = frames.next();
    if (greys == nullptr) break;
    const frame_record record = encoder.encode(*greys);
    out.line("Frame ", k, ": ", record.coder_id, " - ",
             static_cast<std::int32_t>(record.payload.size()));
    // A failed write shows at the end, in finish(): the report goes on frame by frame.
    static_cast<void>(movie.write_record(record.coder_id, record.payload));
    ++k;
  }
  return finish_movie(job, k, in, movie, out, err, files);
}

}  // namespace reelquad
