#include "rtc_sdk/src/call/offline_peer_state_manager.h"

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/peer_manager.h"

namespace tavro {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_INFO;
using commons::cjson::JsonWrapper;

OfflinePeerStateManager::OfflinePeerStateManager(CallContext& cc) : cc_(cc) {
  peers_.reserve(10);
  CallParameterCollection& p = cc.parameters();
  p.audio.mutePeer.connect(this, [this](const JsonWrapper& v) { onMutePeerAudio(v); }, false);
  p.video.mutePeer.connect(this, [this](const JsonWrapper& v) { onMutePeerVideo(v); }, false);
  p.video.setRemoteVideoStream.connect(this, [this](const JsonWrapper& v) { onSetVideoStreamType(v); }, true);
}

OfflinePeerStateManager::~OfflinePeerStateManager() {
  CallParameterCollection& p = cc_.parameters();
  p.audio.mutePeer.disconnect();
  p.video.mutePeer.disconnect();
  p.video.setRemoteVideoStream.disconnect();
}

SubscriptionState OfflinePeerStateManager::defaultState(CallContext& cc, SubscriptionState::Callback&& callback) {
  CallParameterCollection& p = cc.parameters();
  const uint8_t type = p.video.setRemoteDefaultVideoStreamType.value() == 1 ? 1 : 0;
  return SubscriptionState(static_cast<SubscriptionPriority>(cc.impl().defaultPriority),
                           p.audio.setDefaultMutePeers.value(), p.video.setDefaultMutePeers.value(), type,
                           std::move(callback));
}

PeerInfo* OfflinePeerStateManager::getPeer(uint32_t uid, bool create) {
  auto it = peers_.find(uid);
  if (it != peers_.end()) return &it->second;
  if (!create) return nullptr;
  return &peers_.emplace(uid, PeerInfo(defaultState(cc_, nullptr))).first->second;
}

bool OfflinePeerStateManager::erasePeer(uint32_t uid) { return peers_.erase(uid) > 0; }

void OfflinePeerStateManager::onMutePeerAudio(const JsonWrapper& value) { onMutePeer(value, true); }
void OfflinePeerStateManager::onMutePeerVideo(const JsonWrapper& value) { onMutePeer(value, false); }

void OfflinePeerStateManager::onMutePeer(const JsonWrapper& value, bool audio) {
  if (!value.isValid() || !value.isObject() || !value.isBoolean("mute") || !value.isNumber("uid")) return;
  const double rawUid = value.getDoubleValue("uid", 0);
  if (rawUid < 1 || rawUid > 4294967295.0 || rawUid != static_cast<double>(static_cast<uint32_t>(rawUid))) return;
  const uint32_t uid = static_cast<uint32_t>(rawUid);
  const bool mute = value.getBooleanValue("mute", false);
  log(LOG_FILTER_INFO, audio ? "[pm] mute audio peer %u muted %s" : "[pm] mute video peer %u muted %s", uid,
      mute ? "true" : "false");
  CallContext::Impl& d = cc_.impl();
  if (d.peerManager) {
    if (audio)
      d.peerManager->onMutePeerAudio(uid, mute);
    else
      d.peerManager->onMutePeerVideo(uid, mute);
    return;
  }
  PeerInfo* info = getPeer(uid, true);
  const SubscriptionPriority priority = static_cast<SubscriptionPriority>(d.defaultPriority);
  const bool changed = audio ? info->state.setAudioMuteState(mute, priority) : info->state.setVideoMuteState(mute, priority);
  if (!changed) return;
  if (audio)
    d.signals.peerLocalAudioMute.emit(uid, mute);
  else
    d.signals.peerLocalVideoMute.emit(uid, mute);
}

void OfflinePeerStateManager::onSetVideoStreamType(const JsonWrapper& value) {
  if (!value.isValid() || !value.isObject()) return;
  const uint32_t uid = value.getUIntValue("uid", 0);
  const int stream = value.getIntValue("stream", -1);
  CallContext::Impl& d = cc_.impl();
  if (uid == 0 || uid == d.uid || stream < 0 || stream > 3) return;
  if (d.peerManager) {
    d.peerManager->onSwitchVideoStream(uid, stream);
    return;
  }
  PeerInfo* info = getPeer(uid, true);
  if (info->state.setVideoStreamType(static_cast<uint8_t>(stream), static_cast<SubscriptionPriority>(d.defaultPriority)))
    d.signals.peerExpectedStreamType.emit(static_cast<int>(uid), stream);
}

}  // namespace rtc
}  // namespace tavro
