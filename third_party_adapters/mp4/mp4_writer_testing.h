// Test-only knob of the MP4 writer: the size past which mdat and chunk
// offsets use 64 bits (4 GiB - 1 by default), so tests reach those paths
// without writing gigabytes.
#pragma once

#include <cstdint>

void MP4SetLargeFileThresholdForTesting(uint64_t bytes);

// The longest time (wall clock and track time, ms) a sample waits before
// its fragment is written; 1000 by default.
void MP4SetFragmentIntervalForTesting(int64_t ms);
