// The segment duration of a WebM file being written, kept in step with
// the clusters on disk: a file whose writer dies between two flushes still
// says how long it is. The writer leaves an 11-byte placeholder for the
// duration in the segment information; this finds it and fills it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro {
namespace avcodec {

struct WebmDurationSlot {
  int64_t offset = -1;            // of the placeholder or duration element
  uint64_t timecode_scale = 1000000;  // nanoseconds per tick
};

// Reads the start of a file (data, size): the EBML header, then the
// segment's children up to its information. False when the bytes hold no
// 11-byte place for the duration (a void or an 8-byte duration element).
bool FindWebmDurationSlot(const uint8_t* data, size_t size, WebmDurationSlot* slot);

// Writes the duration element over the slot: 0 or an errno value.
int WriteWebmDuration(int fd, const WebmDurationSlot& slot, int64_t duration_ms);

}  // namespace avcodec
}  // namespace tavro
