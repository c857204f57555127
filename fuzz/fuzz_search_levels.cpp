// Fuzz target: the search levels mapping (rqv make's default) with the frame encoder and the
// movie file writer, from any grey frames at any quality (the input and the properties:
// fuzz_mapping.h).
#include <cstddef>
#include <cstdint>

#include "encode/search_levels.h"
#include "fuzz_mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return reelquad::fuzzing::fuzz_mapping<reelquad::search_levels>(data, size,
                                                                  reelquad::level_mapping::search);
}
