#include "rtc_sdk/src/report/call/tracer_manager.h"

#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_signal_collection.h"

namespace tavro {
namespace rtc {

namespace {

std::string reasonsText(uint64_t set, const char* second) {
  std::string out;
  if (set & TracerManager::kDisabled) out += "Disabled;";
  if (set & TracerManager::kPausedOrNoCapture) out += second;
  if (set & TracerManager::kMuteSelf) out += "Mute-Self;";
  return out;
}

uint64_t withFlag(uint64_t set, uint64_t flag, bool on) { return on ? (set | flag) : (set & ~flag); }

}  // namespace

TracerManager::TracerManager(CallContext& context) : context_(context) {
  CallContext::SignalCollection& s = context_.signals();
  s.enableAudio.connect(this, &TracerManager::onEnableAudio);
  s.muteAudio.connect(this, &TracerManager::onAudioMuted);
  s.localAudioMuteState.connect(this, &TracerManager::onAudioMutedWithPriority);
  s.enableVideo.connect(this, &TracerManager::onEnableVideo);
  s.localVideoCaptureEnabled.connect(this, &TracerManager::onVideoCapture);
  s.muteVideo.connect(this, &TracerManager::onVideoMuted);
  s.localVideoMuteState.connect(this, &TracerManager::onVideoMutedWithPriority);
  reportInitialStatus();
}

TracerManager::~TracerManager() = default;

bool TracerManager::setLocalEnabled(uint64_t flag, bool enabled) {
  const uint64_t before = localEnabled_;
  localEnabled_ = withFlag(localEnabled_, flag, enabled);
  return before != localEnabled_;
}

bool TracerManager::setLocalAudioEnabled(bool enabled) { return setLocalEnabled(kAudio, enabled); }
bool TracerManager::setLocalVideoEnabled(bool enabled) { return setLocalEnabled(kVideo, enabled); }

void TracerManager::onEnableAudio(bool enabled) {
  if (setLocalAudioEnabled(enabled)) {
    if (enabled)
      context_.signals().localAudioEnabledTrace();
    else
      context_.signals().localAudioDisabledTrace();
  }
  updateAudioSendingStopped();
}

void TracerManager::onEnableVideo(bool enabled) {
  if (setLocalVideoEnabled(enabled)) {
    if (enabled)
      context_.signals().localVideoEnabledTrace();
    else
      context_.signals().localVideoDisabledTrace();
  }
  updateVideoSendingStopped();
}

bool TracerManager::updateReasons(uint64_t& set, bool disabled, bool second, bool muted) {
  const bool wasSending = set == 0;
  set = (disabled ? uint64_t{kDisabled} : 0) | (second ? uint64_t{kPausedOrNoCapture} : 0) |
        (muted ? uint64_t{kMuteSelf} : 0);
  return wasSending && set != 0;
}

void TracerManager::updateAudioSendingStopped() {
  CallParameterCollection& p = context_.parameters();
  if (!updateReasons(audioStopReasons_, !p.audio.enabled.value(), p.audio.paused.value(), context_.isAudioMuted()))
    return;
  std::string reasons;
  isAudioSendingStopped(reasons);
  context_.signals().audioSendingStopped(reasons);
}

void TracerManager::updateVideoSendingStopped() {
  CallParameterCollection& p = context_.parameters();
  if (!updateReasons(videoStopReasons_, !p.video.enabled.value(), !p.video.capture.value(), context_.isVideoMuted()))
    return;
  std::string reasons;
  isVideoSendingStopped(reasons);
  context_.signals().videoSendingStopped(reasons);
}

bool TracerManager::isAudioSendingStopped(std::string& reasons) const {
  reasons = reasonsText(audioStopReasons_, "Paused;");
  return audioStopReasons_ != 0;
}

bool TracerManager::isVideoSendingStopped(std::string& reasons) const {
  reasons = reasonsText(videoStopReasons_, "No-Capture;");
  return videoStopReasons_ != 0;
}

void TracerManager::reportInitialStatus() {
  CallParameterCollection& p = context_.parameters();
  CallContext::SignalCollection& s = context_.signals();
  updateAudioSendingStopped();
  if (p.audio.mutePeers.value()) s.muteAllPeersAudio(true);
  setLocalAudioEnabled(p.audio.enabled.value() && !p.audio.paused.value());
  updateVideoSendingStopped();
  if (p.video.mutePeers.value()) s.muteAllPeersVideo(true);
  setLocalVideoEnabled(p.video.enabled.value());
  // Stream bits: 1 audio, 2 the type-1 video stream, 4 the other one; the
  // ordinary default (5) is not reported.
  const int audio = p.audio.setDefaultMutePeers.value() ? 0 : 1;
  if (p.video.setDefaultMutePeers.value())
    s.defaultSubscriptionReported(audio);
  else if (p.video.setRemoteDefaultVideoStreamType.value() == 1)
    s.defaultSubscriptionReported(audio + 2);
  else if (audio == 0)
    s.defaultSubscriptionReported(4);
}

std::unique_ptr<ITracerManager> createTracerManager(CallContext& context) {
  return std::unique_ptr<ITracerManager>(new TracerManager(context));
}

}  // namespace rtc
}  // namespace tavro
