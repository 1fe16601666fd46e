// Feeds outside bytes to every packet the messaging link reads from a
// server; a frame that reads must pack again.
#include <cstddef>
#include <cstdint>

#include "rtc_sdk/src/quor/quor_protocol.h"

namespace {

using namespace tavro::quor::protocol;

template <class P>
void run(const char* data, size_t size) {
  P pk;
  if (!readFrame(data, size, pk)) return;
  tavro::commons::packer p;
  pk.pack(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* d = reinterpret_cast<const char*>(data);
  run<PPong>(d, size);
  run<PLoginRes>(d, size);
  run<PKickedOff>(d, size);
  run<PJoinChannelRes>(d, size);
  run<PMessage>(d, size);
  run<PMessageRes>(d, size);
  run<PLoginReq>(d, size);
  run<PPing>(d, size);
  return 0;
}
