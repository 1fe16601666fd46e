// Test-only knob of the FFmpeg-backed writer: the longest time (wall clock,
// ms) written bytes wait before they are flushed; 1000 by default. Tests
// that compare bytes set it long, so only key frames flush.
#pragma once

#include <cstdint>

namespace tavro {
namespace avcodec {

void FFMuxerSetFlushIntervalForTesting(int64_t ms);

}  // namespace avcodec
}  // namespace tavro
