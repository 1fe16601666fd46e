// Which streams the local user wants from one peer (1 audio, 2 video of
// stream type 1, 4 video of stream type 0), with a version that grows at
// every change; the link sends it to the peer when it changes.
#pragma once

#include <cstdint>

#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_call.h"

namespace tavro {
namespace rtc {

class IPeerSubscriptionObserver {
 public:
  virtual ~IPeerSubscriptionObserver() {}
  virtual void onSubscriptionUpdated() = 0;
};

class PeerSubscription : public sigslot::has_slots<> {
 public:
  PeerSubscription(IVurCall& call, uint32_t uid, IPeerSubscriptionObserver& observer);
  ~PeerSubscription() override;

  uint32_t version() const { return version_; }
  uint32_t subscription() const { return subscription_; }
  // True when the peer manager's bits for the peer changed.
  bool updateSubscription();
  void onStreamTypeChanged(uint32_t uid);

 private:
  IVurCall& call_;
  uint32_t uid_;
  IPeerSubscriptionObserver& observer_;
  uint32_t version_ = 0;
  uint32_t subscription_ = 0;
};

}  // namespace rtc
}  // namespace tavro
