#include "rtc_sdk/src/call/subscription_state.h"

#include <utility>

namespace tavro {
namespace rtc {

namespace {

template <typename T>
bool lookup(const std::map<SubscriptionPriority, T>& map, T& out, SubscriptionPriority priority) {
  if (priority == kSubscriptionPriorityInForce) {
    if (map.empty()) return false;  // only a moved-from state
    out = map.begin()->second;
    return true;
  }
  auto it = map.find(priority);
  if (it == map.end()) return false;
  out = it->second;
  return true;
}

}  // namespace

SubscriptionState::SubscriptionState(SubscriptionPriority base, bool audioMuted, bool videoMuted,
                                     uint8_t streamType, Callback&& callback)
    : base_(base), callback_(std::move(callback)) {
  audio_[base] = audioMuted;
  video_[base] = videoMuted;
  stream_[base] = streamType;
  if (callback_) callback_(0, getSubscribedStreamType(), base);
}

SubscriptionState::SubscriptionState(SubscriptionState&& other)
    : audio_(std::move(other.audio_)),
      video_(std::move(other.video_)),
      stream_(std::move(other.stream_)),
      base_(other.base_) {
  other.audio_.clear();
  other.video_.clear();
  other.stream_.clear();
}

SubscriptionState& SubscriptionState::operator=(const SubscriptionState& other) {
  if (this == &other) return *this;
  const uint8_t before = getSubscribedStreamType();
  audio_ = other.audio_;
  video_ = other.video_;
  stream_ = other.stream_;
  base_ = other.base_;
  notifyIfChanged(before, kSubscriptionPriorityInForce);
  return *this;
}

SubscriptionState& SubscriptionState::operator=(SubscriptionState&& other) {
  if (this == &other) return *this;
  const uint8_t before = getSubscribedStreamType();
  audio_ = std::move(other.audio_);
  video_ = std::move(other.video_);
  stream_ = std::move(other.stream_);
  base_ = other.base_;
  other.audio_.clear();
  other.video_.clear();
  other.stream_.clear();
  notifyIfChanged(before, kSubscriptionPriorityInForce);
  return *this;
}

bool SubscriptionState::getAudioMuteState(bool& out, SubscriptionPriority priority) const {
  return lookup(audio_, out, priority);
}
bool SubscriptionState::getVideoMuteState(bool& out, SubscriptionPriority priority) const {
  return lookup(video_, out, priority);
}
bool SubscriptionState::getVideoStreamType(uint8_t& out, SubscriptionPriority priority) const {
  return lookup(stream_, out, priority);
}

uint8_t SubscriptionState::getSubscribedStreamType() const {
  bool audioMuted = true, videoMuted = true;
  uint8_t type = 0;
  getAudioMuteState(audioMuted, kSubscriptionPriorityInForce);
  getVideoMuteState(videoMuted, kSubscriptionPriorityInForce);
  getVideoStreamType(type, kSubscriptionPriorityInForce);
  uint8_t mask = audioMuted ? 0 : kSubscribeAudio;
  if (!videoMuted) mask |= (type == 1) ? kSubscribeLowVideo : kSubscribeHighVideo;
  return mask;
}

void SubscriptionState::notifyIfChanged(uint8_t before, SubscriptionPriority priority) {
  const uint8_t after = getSubscribedStreamType();
  if (after != before && callback_) callback_(before, after, priority);
}

template <typename T>
bool SubscriptionState::setEntry(std::map<SubscriptionPriority, T>& map, const T& value,
                                 SubscriptionPriority priority) {
  const uint8_t before = getSubscribedStreamType();
  map[priority] = value;
  const uint8_t after = getSubscribedStreamType();
  if (after == before) return false;
  if (callback_) callback_(before, after, priority);
  return true;
}

template <typename T>
bool SubscriptionState::unsetEntry(std::map<SubscriptionPriority, T>& map, SubscriptionPriority priority) {
  if (priority == base_) return false;
  const uint8_t before = getSubscribedStreamType();
  map.erase(priority);
  const uint8_t after = getSubscribedStreamType();
  if (after == before) return false;
  if (callback_) callback_(before, after, priority);
  return true;
}

bool SubscriptionState::setAudioMuteState(bool muted, SubscriptionPriority priority) {
  return setEntry(audio_, muted, priority);
}
bool SubscriptionState::setVideoMuteState(bool muted, SubscriptionPriority priority) {
  return setEntry(video_, muted, priority);
}
bool SubscriptionState::setVideoStreamType(uint8_t type, SubscriptionPriority priority) {
  return setEntry(stream_, type, priority);
}
bool SubscriptionState::unsetAudioMuteState(SubscriptionPriority priority) {
  return unsetEntry(audio_, priority);
}
bool SubscriptionState::unsetVideoMuteState(SubscriptionPriority priority) {
  return unsetEntry(video_, priority);
}
bool SubscriptionState::unsetVideoStreamType(SubscriptionPriority priority) {
  return unsetEntry(stream_, priority);
}

}  // namespace rtc
}  // namespace tavro
