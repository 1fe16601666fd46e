// What the local user wants of remote users that are not online (audio and
// video mute, video stream type) and when each last went offline. Lives as
// long as the call context; the three per-user parameters are its own.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/parameter_helper.h"
#include "rtc_sdk/src/call/subscription_state.h"

namespace tavro {
namespace rtc {

class CallContext;

// A quit or audience broadcast by its sender's own numbering: its sequence
// number and 16 bits of the sender's clock.
struct LeaveMark {
  bool known = false;
  uint16_t seq = 0;
  uint16_t sentTs = 0;
};

struct PeerInfo {
  explicit PeerInfo(SubscriptionState&& s) : state(std::move(s)) {}
  uint64_t quitTime = 0;  // ms; 0 while never offline or online again
  LeaveMark endedBy;      // the broadcast that ended the last stay, if one did
  uint64_t flags = 0;     // always 0: a returning user starts with clear flags
  SubscriptionState state;
};

class OfflinePeerStateManager : public base::ParameterHasSlots {
 public:
  explicit OfflinePeerStateManager(CallContext& cc);
  ~OfflinePeerStateManager() override;

  // The user's record; made when missing and `create`, else null.
  PeerInfo* getPeer(uint32_t uid, bool create);
  bool erasePeer(uint32_t uid);
  // Every record goes (the end of a call).
  void clear() { peers_.clear(); }
  size_t size() const { return peers_.size(); }
  const std::unordered_map<uint32_t, PeerInfo>& records() const { return peers_; }

  void onMutePeerAudio(const commons::cjson::JsonWrapper& value);
  void onMutePeerVideo(const commons::cjson::JsonWrapper& value);
  void onSetVideoStreamType(const commons::cjson::JsonWrapper& value);

  // A subscription state built like a new peer's, with no callback.
  static SubscriptionState defaultState(CallContext& cc, SubscriptionState::Callback&& callback);

 private:
  void onMutePeer(const commons::cjson::JsonWrapper& value, bool audio);

  CallContext& cc_;
  std::unordered_map<uint32_t, PeerInfo> peers_;
};

}  // namespace rtc
}  // namespace tavro
