// rqv info: what a .rqv file holds, as a small table. For the bundled sample:
//
//   file                    sample.avi.rqv
//   total size              91007 bytes
//   width                   160
//   height                  100
//   frame count             45 (stream block)
//   frame rate              15 frames per second
//   records                 45
//   frame size              4000 bytes stored uncoded
//
//   coder_id  form                    frames  payload bytes  bytes per frame
//          0  stored                       0              0                -
//          1  run-length                   0              0                -
//          2  delta run                    1           2443           2443.0
//          3  delta skip-and-literal      44          88264           2006.0
//             all                         45          90707           2015.7
//
//   mean payload per frame  2015.7 bytes
//   ratio to stored frames  0.504 (all payload bytes / 45 frames of 4000 bytes)
//
// Every record is read and rebuilt on the way, so a fault stops the table where it was found and
// ends the run with status 1.
#include <array>
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

#include "rqv/view/movie.h"
#include "rqv/view/verbs.h"

namespace rqv {

namespace {

constexpr std::array<const char*, 4> form_names{"stored", "run-length", "delta run",
                                                "delta skip-and-literal"};

struct coder_tally {
  std::int64_t frames = 0;
  std::int64_t payload_bytes = 0;
};

// A mean with one decimal, or "-" when there is nothing to divide by.
std::string mean(std::int64_t total, std::int64_t count) {
  if (count <= 0) return "-";
  std::ostringstream s;
  s << std::fixed << std::setprecision(1)
    << static_cast<double>(total) / static_cast<double>(count);
  return s.str();
}

void field(std::ostream& out, const char* name, const std::string& value) {
  out << std::left << std::setw(24) << name << value << '\n';
}

}  // namespace

int info(const std::string& file, std::ostream& out, std::ostream& err,
         reelquad::file_system& files) {
  movie m(file, files);
  if (!m.open()) return fail(err, m.error());

  std::array<coder_tally, form_names.size()> tally{};
  while (m.next_frame()) {
    const auto& record = m.reader().last_record();
    tally[record.coder_id].frames += 1;
    tally[record.coder_id].payload_bytes += record.payload_length;
  }
  const std::uint64_t size = m.size_to_end();

  const reelquad::rqv_stream& s = m.stream();
  const std::int64_t records = m.frames_read();
  const std::int64_t n = s.packed_length();
  std::int64_t payload = 0;
  for (const auto& t : tally) payload += t.payload_bytes;

  field(out, "file", m.name());
  field(out, "total size", std::to_string(size) + " bytes");
  field(out, "width", std::to_string(s.width));
  field(out, "height", std::to_string(s.height));
  field(out, "frame count", std::to_string(s.frame_count) + " (stream block)");
  field(out, "frame rate", frames_per_second(s.frame_rate));
  std::string present = std::to_string(records);
  if (m.faulted()) {
    present += " before the fault";
  } else if (records != m.announced_frames()) {
    present += " (the stream block announces " + std::to_string(s.frame_count) + ")";
  }
  field(out, "records", present);
  field(out, "frame size", std::to_string(n) + " bytes stored uncoded");

  out << '\n' << "coder_id  form                    frames  payload bytes  bytes per frame\n";
  const auto row = [&](const std::string& id, const char* form, const coder_tally& t) {
    out << std::right << std::setw(8) << id << "  " << std::left << std::setw(22) << form
        << std::right << std::setw(8) << t.frames << std::setw(15) << t.payload_bytes
        << std::setw(17) << mean(t.payload_bytes, t.frames) << '\n';
  };
  for (std::size_t id = 0; id < tally.size(); ++id)
    row(std::to_string(id), form_names[id], tally[id]);
  row("", "all", coder_tally{records, payload});

  out << '\n';
  field(out, "mean payload per frame", mean(payload, records) + " bytes");
  std::string ratio = "-";
  if (records > 0 && n > 0) {
    std::ostringstream r;
    r << std::fixed << std::setprecision(3)
      << static_cast<double>(payload) / (static_cast<double>(records) * static_cast<double>(n))
      << " (all payload bytes / " << records << " frames of " << n << " bytes)";
    ratio = r.str();
  }
  field(out, "ratio to stored frames", ratio);

  if (m.faulted()) return fail(err, m.error());
  return exit_ok;
}

}  // namespace rqv
