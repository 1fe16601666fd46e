// Test-only knob of the MP4 writer: the size past which mdat and chunk
// offsets use 64 bits (4 GiB - 1 by default), so tests reach those paths
// without writing gigabytes.
#pragma once

#include <cstdint>

void MP4SetLargeFileThresholdForTesting(uint64_t bytes);
