// libFuzzer entry for received RTCP: every item of a compound datagram is
// walked, with and without reduced-size RTCP.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_utility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace TavroRTC::RTCPUtility;
  if (size > 0xFFFF) return 0;
  const std::vector<uint8_t> datagram(data, data + size);
  for (bool reduced : {true, false}) {
    RTCPParserV2 parser(datagram.empty() ? nullptr : datagram.data(),
                        static_cast<uint16_t>(datagram.size()), reduced);
    int guard = 0;
    for (RTCPPacketTypes k = parser.Begin(); k != kRtcpNoneCode && guard < 100000;
         k = parser.Iterate(), ++guard) {
    }
  }
  return 0;
}
