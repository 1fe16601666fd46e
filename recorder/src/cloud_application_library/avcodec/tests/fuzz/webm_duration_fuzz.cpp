// The start of a WebM file read back to find the place of its duration:
// any bytes are found or refused, never read past.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cloud_application_library/avcodec/common/webm_duration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the bytes given, so a read past them is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  tavro::avcodec::WebmDurationSlot slot;
  if (tavro::avcodec::FindWebmDurationSlot(bytes.data(), bytes.size(), &slot)) {
    if (slot.offset < 0 || static_cast<size_t>(slot.offset) + 11 > size) __builtin_trap();
  }
  return 0;
}
