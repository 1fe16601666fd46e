#include "rtc_sdk/src/main/tests/support/billing_view.h"

#include "rtc_sdk/src/call/billing_packets.h"

namespace tavro {
namespace rtc {
namespace test_billing {

bool peerPictures(const std::string& packed, std::vector<PeerPicture>& out) {
  protocol::PVideoBilling_v4 b;
  if (!commons::unpack_whole(packed.data(), packed.size(), b)) return false;
  for (const auto& s : b.peerStates) out.push_back(PeerPicture{s.uid, s.width, s.height, s.frameRate});
  return true;
}

}  // namespace test_billing
}  // namespace rtc
}  // namespace tavro
