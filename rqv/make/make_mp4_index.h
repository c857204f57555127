// The index an MP4 or QuickTime file makes its demuxer build, counted before it is built.
//
// Takes: the input's bytes (a source that can seek), read from its start, a few bytes a box.
// Gives: the samples its tracks' sample tables (`stsz`, `stz2`) and its fragments' runs (`trun`)
// declare, all tracks together, and the memory FFmpeg's index of them takes. The demuxer builds
// that index while the file opens, 24 bytes a sample whatever the file holds: a file of
// kilobytes can declare a billion samples, so the count is weighed against the memory budget
// before the file is opened.
// Never: reads more than the boxes' heads and counts, nor allocates from a size the file
// declares; walks more than max_boxes boxes (what lies past them is not counted).
#pragma once

#include <cstdint>

namespace rqv {

class input_source;

// Boxes walked at most: enough for a fragmented file of hours, few enough to walk in an instant.
inline constexpr int max_mp4_index_boxes = 200000;

// What FFmpeg keeps for each sample: its index entry (AVIndexEntry, 24 bytes) and the sample's
// composition offset where the file gives them (8 bytes).
inline constexpr std::int64_t mp4_index_bytes_per_sample = 32;

// The samples declared by `source`'s tracks and fragments; the source is left where it was
// found. 0 for a source that cannot seek or holds no such boxes.
std::int64_t mp4_declared_samples(input_source& source);

}  // namespace rqv
