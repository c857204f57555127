#include "reelquad/grey.h"

#include "encode/vector_clones.h"

namespace reelquad {

// The three colour bytes of a pixel lie three bytes apart, and gathering them into vector lanes
// takes byte shuffles that the x86-64 baseline (SSE2) lacks: built for it, the loop below stays
// one pixel at a time; its AVX2 copy is vectorised.
REELQUAD_VECTOR_CLONES
void grey(std::span<const std::uint8_t> payload, std::int32_t width, std::int32_t height,
          frame_bytes& work_frame) {
  if (width <= 0 || height <= 0 || width > max_width || height > max_height) return;
  const std::size_t row_bytes = 3 * static_cast<std::size_t>(width);
  const std::size_t w = static_cast<std::size_t>(width);

  for (std::int32_t j = 0; j < height; ++j) {
    // Rows are stored bottom row first: picture row j is stored row height - 1 - j.
    const std::size_t start = static_cast<std::size_t>(height - 1 - j) * row_bytes;
    std::uint8_t* out = work_frame.data() + static_cast<std::size_t>(j) * w;
    if (start + row_bytes <= payload.size()) {
      const std::uint8_t* in = payload.data() + start;
      for (std::size_t x = 0; x < w; ++x) {
        const unsigned sum = in[3 * x] + in[3 * x + 1] + in[3 * x + 2];
        out[x] = static_cast<std::uint8_t>(sum / 3);
      }
    } else {
      // A payload shorter than the picture: only the pixels whose three bytes it holds are
      // written; the others keep the sample they had.
      for (std::size_t x = 0; x < w && start + 3 * x + 3 <= payload.size(); ++x) {
        const std::uint8_t* in = payload.data() + start + 3 * x;
        out[x] = static_cast<std::uint8_t>((in[0] + in[1] + in[2]) / 3);
      }
    }
  }
}

}  // namespace reelquad
