// rqv check: is a .rqv file sound?
//
// Sound means: the file header and the stream block are right, and every record up to the end of
// the file has a good header and a payload that rebuilds exactly width × height / 4 bytes on top
// of the frame before. The reader stops at the first thing wrong and gives the offset of the byte
// that shows it; check prints that and fails.
//
// The number of records is not part of soundness: a writer puts the count it announced in the
// stream block before the first record and makes it true only when it finishes, so a movie cut
// short (a full disk under an older writer, a copy that stopped) or grown still plays every frame
// it holds. A count that differs is reported as a warning and the status stays 0.
#include <ostream>
#include <string>

#include "rqv/view/movie.h"
#include "rqv/view/verbs.h"

namespace rqv {

int check(const std::string& file, std::ostream& out, std::ostream& err,
          reelquad::file_system& files) {
  movie m(file, files);
  if (!m.open()) return fail(err, m.error());
  while (m.next_frame()) {
  }
  if (m.faulted()) return fail(err, m.error());

  const reelquad::rqv_stream& s = m.stream();
  const std::int64_t records = m.frames_read();
  if (records != m.announced_frames()) {
    err << "rqv: warning: " << m.name() << ": " << records
        << " records, but the stream block announces " << s.frame_count << " frames\n";
  }
  out << m.name() << ": sound, " << records << (records == 1 ? " frame" : " frames") << " of "
      << s.width << " x " << s.height << '\n';
  return exit_ok;
}

}  // namespace rqv
