// libFuzzer entry for the depacketizers' SPS readers: both read the same
// bytes as an H.264 and as an H.265 SPS payload.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/rtp_rtcp/source/h264_sps_parser.h"
#include "modules/rtp_rtcp/source/h265_sps_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::vector<uint8_t> sps(data, data + size);
  TavroRTC::H264SpsParser h264(sps.data(), sps.size());
  h264.Parse();
  TavroRTC::H265SpsParser h265(sps.data(), sps.size());
  h265.Parse();
  return 0;
}
