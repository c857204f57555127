#include "convert.h"

#include <algorithm>
#include <array>
#include <memory>

#include "frame_buffers.h"
#include "frame_coders.h"
#include "grey.h"
#include "msvc.h"
#include "rqv_format.h"

namespace reelquad {

namespace {

// The frame payload buffer holds one stored frame: 3 × 160 × 100 bytes, the largest payload that
// a frame of an accepted stream needs (24-bit; a Microsoft Video 1 frame is at most two thirds of
// it in practice). A chunk that declares more is read up to this size and the rest is skipped,
// so the next chunk is still found where it starts.
constexpr std::size_t payload_capacity = 3 * work_frame_size;

// A movie chunk: 4-byte id (never examined: every chunk counts as a frame), 4-byte size, data.
constexpr std::size_t chunk_header_size = 8;

// Everything the loop keeps, created once before the first frame.
struct loop_state {
  frame_buffers frames;
  std::array<std::uint8_t, chunk_header_size> chunk_header{};
  std::array<std::uint8_t, payload_capacity> payload{};
  packed_bytes output{};
};

}  // namespace

bool convert_movie(byte_reader& in, const stream_info& info, dither_mode mode,
                   const std::string& input_name, const std::string& output_name, report& out,
                   std::ostream& err, file_system& files) {
  out.line("Saving as ", output_name, "...");
  std::string reason;
  const std::unique_ptr<byte_sink> sink = files.create_output(output_name, reason);
  if (!sink) {
    out.line("Error saving!");
    out.stream().flush();
    err << "reelquad: cannot create " << output_name << ": " << reason << '\n';
    return false;
  }

  const auto state = std::make_unique<loop_state>();
  frame_buffers& f = state->frames;
  const std::int32_t width = info.width;
  const std::int32_t height = info.height;
  const std::int32_t frame_length = width * height / 4;  // packed bytes
  const bool msvc = info.compression == "msvc";
  // An uncompressed frame is decoded from the whole of the persistent payload buffer: the bytes
  // a short chunk lacks are those an earlier chunk left there (zeros before the first), so an
  // empty chunk repeats the picture before it, as a cut-off chunk does at the end of the input.
  const std::size_t dib_frame_bytes =
      3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

  byte_writer writer(*sink);
  bool written = writer.write(file_header()) &&
                 writer.write(stream_block(width, height, info.frame_count, info.frame_rate));
  // Bytes handed to the writer; 64 bits, since a long clip can pass 2 GiB.
  std::int64_t total = headers_size;
  std::int32_t whole_chunks = 0;  // chunks read whole before the input ended
  bool input_ended = false;

  for (std::int32_t k = 0; k < info.frame_count && written; ++k) {
    // At the end of the input the reads deliver nothing and both buffers keep the last chunk:
    // its bytes are decoded again and the last picture repeats.
    const std::size_t header_got = in.read_exactly(state->chunk_header);
    const std::int32_t declared = swp(std::span(state->chunk_header).last<4>());
    // A negative size is taken as an empty chunk.
    const std::size_t size = declared > 0 ? static_cast<std::size_t>(declared) : 0;
    const std::size_t taken = std::min(size, payload_capacity);
    const std::size_t got = in.read_exactly(std::span(state->payload).first(taken));
    in.skip(size - taken);
    if (!input_ended && (header_got < chunk_header_size || got < taken)) input_ended = true;
    if (!input_ended) ++whole_chunks;

    if (msvc) {
      decode_msvc(std::span(state->payload).first(taken), f.decode_canvas, width, height);
      f.work_frame = f.decode_canvas;
    } else {
      grey(std::span(state->payload).first(dib_frame_bytes), width, height, f.work_frame);
    }
    reduce(mode, f.work_frame, width, height);
    topic(f.work_frame, f.packed_frame, width, height);
    const coder_choice choice =
        choose_coder(f.packed_frame, f.previous_frame, frame_length, state->output);

    out.line("Frame ", k, ": ", choice.coder_id, " - ", choice.length);
    written = writer.write(record_header(choice.coder_id, choice.length)) &&
              writer.write(std::span(state->output).first(static_cast<std::size_t>(choice.length)));
    total += static_cast<std::int64_t>(record_header_size) + choice.length;
  }

  written = writer.flush() && written;
  written = sink->close() && written;
  if (input_ended && written) {
    out.stream().flush();
    err << "reelquad: " << input_name << ": warning: the input ended after " << whole_chunks
        << " of " << info.frame_count << " frames; the last picture repeats\n";
  }
  if (!written) {
    out.line("Error saving!");
    out.stream().flush();
    err << "reelquad: cannot write " << output_name << ": " << sink->reason() << '\n';
    files.remove_incomplete_output(output_name);
    return false;
  }
  out.line("Final size ", total, "bytes");
  return true;
}

}  // namespace reelquad
