#include "rtc_sdk_private/src/call_engine/p2p/peer_subscription.h"

namespace tavro {
namespace rtc {

PeerSubscription::PeerSubscription(IVurCall& call, uint32_t uid, IPeerSubscriptionObserver& observer)
    : call_(call), uid_(uid), observer_(observer) {
  CallContext::SignalCollection& s = call_.signals();
  s.peerAudioMuteState.connect(this, [this](uint32_t u, bool, bool, bool) { onStreamTypeChanged(u); });
  s.peerVideoMuteState.connect(this, [this](uint32_t u, bool, bool, bool) { onStreamTypeChanged(u); });
  s.peerExpectedStreamType.connect(this, [this](int u, int) { onStreamTypeChanged(static_cast<uint32_t>(u)); });
  s.remoteStreamSwitch.connect(this, [this](uint32_t u, int) { onStreamTypeChanged(u); });
  updateSubscription();
}

PeerSubscription::~PeerSubscription() { disconnect_all(); }

bool PeerSubscription::updateSubscription() {
  uint32_t bits = 0;
  if (!call_.peers().getPeerStreamSubscriptions(uid_, bits)) return false;
  if (bits == subscription_) return false;
  ++version_;
  subscription_ = bits;
  return true;
}

void PeerSubscription::onStreamTypeChanged(uint32_t uid) {
  if (uid == uid_ && updateSubscription()) observer_.onSubscriptionUpdated();
}

}  // namespace rtc
}  // namespace tavro
