#include "rtc_sdk_private/src/call_engine/audio_dwlink_rexfer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_services.h"

namespace tavro {
namespace rtc {
namespace transport {

namespace {
constexpr int kMaxRequests = 64;
}  // namespace

AudioDLinkRexfer::AudioDLinkRexfer(CallContext& cc, uint32_t uid, int windowSize)
    : ctx_(cc), uid_(uid), windowSize_(windowSize > 0 ? windowSize : 128), states_(windowSize_) {
  lastAcceptedMs_ = steadyMs();
  timer_ = std::make_unique<base::OnDemandTimer>(ctx_.clock(), 25, [this] {
    onRexferTimer();
    if (!anyMissing()) timer_->pause();
  });
}

int64_t AudioDLinkRexfer::steadyMs() const { return static_cast<int64_t>(ctx_.clock().steadyMs()); }

int AudioDLinkRexfer::onFilterPacket(audio_packet_t& packet) {
  return filter(static_cast<uint16_t>(packet.seq), packet.recvTs, packet.echoTs);
}

int AudioDLinkRexfer::onFilterFrame(SAudioFrame& frame) { return filter(frame.seq, frame.recvTs, 0); }

int AudioDLinkRexfer::filter(uint16_t seq, int64_t recvTs, uint32_t echoTs) {
  if (inert_) return 0;
  const int profile = ctx_.parameters().misc.channelProfile.value();
  if ((profile == 0 || profile == 2) && !ctx_.isUnifiedCommunicationMode()) {
    // Not this channel's path: inert for the rest of its life.
    inert_ = true;
    timer_.reset();
    return 0;
  }
  if (echoTs != 0) {
    const int32_t sample = static_cast<int32_t>(static_cast<uint32_t>(steadyMs()) - echoTs);
    if (sample <= 9999) {
      srtt_ = static_cast<int32_t>(0.1 * sample + 0.9 * srtt_);
      rttVar_ = static_cast<int32_t>(0.1 * std::abs(srtt_ - sample) + 0.9 * rttVar_);
    }
  }
  const bool anchored = wrapState_ != 0;
  const int next = nextSeq_;
  if (addPacket(recvTs, seq)) {
    rejectCount_ = 0;
    lastAcceptedMs_ = recvTs;
    // A packet past the next one leaves slots missing.
    if (anchored && ((nextSeq_ - next) & 0xFFFF) > 1 && !timer_->running() && anyMissing()) timer_->resume();
    return 0;
  }
  if (recvTs <= lastAcceptedMs_ + 2000) {
    const int before = rejectCount_++;
    if (before <= 63) return 1;
  }
  resetWindow();
  return 1;
}

void AudioDLinkRexfer::resetWindow() {
  wrapState_ = 0;
  states_.assign(windowSize_, AudioPacketState());
  baseSeq_ = -1;
  rejectCount_ = 0;
  lastAcceptedMs_ = steadyMs();
}

bool AudioDLinkRexfer::addPacket(int64_t nowMs, uint16_t seq) {
  if (wrapState_ == 0) {
    baseSeq_ = seq;
    nextSeq_ = (seq + 1) & 0xFFFF;
    states_.assign(windowSize_, AudioPacketState());
    states_[0].received = 1;
    states_[0].timeMs = nowMs;
    wrapState_ = seq == 65535 ? 2 : (seq >= 1023 ? 3 : 1);
    return true;
  }
  const int next = nextSeq_;
  const int low = (next + 0xFC00) & 0xFFFF;
  const int s = seq;
  switch (wrapState_) {
    case 3:
      if (s < next) return s < low ? advancePacket(nowMs, seq) : placePacket(nowMs, seq, true);
      return advancePacket(nowMs, seq);
    case 1:
      if (s < next) return placePacket(nowMs, seq, true);
      return s < low ? advancePacket(nowMs, seq) : false;
    case 2:
      if (s < next) return placePacket(nowMs, seq, s >= low);
      return s < low ? advancePacket(nowMs, seq) : placePacket(nowMs, seq, true);
    default:
      std::fprintf(stderr, "fatal: audio_dwlink_rexfer: assertion false failed\n");
      std::abort();
  }
}

bool AudioDLinkRexfer::placePacket(int64_t nowMs, uint16_t seq, bool baseCheck) {
  if (baseCheck && seq < baseSeq_) return false;
  const int index = (seq - baseSeq_) & 0xFFFF;
  // Outside the window: nothing to place it in.
  if (index >= static_cast<int>(states_.size())) return false;
  AudioPacketState& slot = states_[index];
  if (slot.received) return false;
  slot.received = 1;
  slot.timeMs = nowMs;
  return true;
}

bool AudioDLinkRexfer::advancePacket(int64_t nowMs, uint16_t seq) {
  const int d = (seq - baseSeq_) & 0xFFFF;
  const int size = windowSize_;
  if (d < size) {
    states_[d].received = 1;
    states_[d].timeMs = nowMs;
    nextSeq_ = (seq + 1) & 0xFFFF;
  } else {
    int k = d - size + 1;
    if (k >= size) k = size;
    for (int i = 0; i < k; ++i) states_.pop_front();
    for (int i = 0; i < k; ++i) {
      AudioPacketState slot;
      slot.lastRequestMs = nowMs;
      states_.push_back(slot);
    }
    AudioPacketState& newest = states_.back();
    newest.received = 1;
    newest.lastRequestMs = 0;
    newest.timeMs = nowMs;
    nextSeq_ = (seq + 1) & 0xFFFF;
    baseSeq_ = (nextSeq_ - size) & 0xFFFF;
  }
  if (nextSeq_ <= baseSeq_)
    wrapState_ = 2;
  else
    wrapState_ = nextSeq_ >= 1024 ? 3 : 1;
  return true;
}

bool AudioDLinkRexfer::anyMissing() const {
  if (wrapState_ == 0) return false;
  const int size = static_cast<int>(states_.size());
  for (int i = std::max(0, size - 128); i < size; ++i) {
    const AudioPacketState& slot = states_[i];
    if (!slot.received && slot.requestCount <= 4 && baseSeq_ + i < nextSeq_) return true;
  }
  return false;
}

int AudioDLinkRexfer::checkRexfer(int64_t nowMs, uint16_t* out, int max) {
  const int size = static_cast<int>(states_.size());
  int count = 0;
  for (int i = size - 1; i >= std::max(0, size - 128) && count < max; --i) {
    AudioPacketState& slot = states_[i];
    if (slot.received || slot.timeMs > nowMs || slot.requestCount > 4 || baseSeq_ + i >= nextSeq_) continue;
    int wait;
    if (slot.requestCount == 2)
      wait = 20;
    else if (slot.requestCount < 2)
      wait = std::max(20, srtt_ + 2 * rttVar_);
    else
      wait = std::max(20, srtt_ + rttVar_);
    slot.timeMs = nowMs + wait;
    if (slot.requestCount > 0) {
      out[count++] = static_cast<uint16_t>(baseSeq_ + i);
      slot.lastRequestMs = nowMs;
    }
    ++slot.requestCount;
  }
  return count;
}

void AudioDLinkRexfer::onRexferTimer() {
  if (vurRtt_ > 2000 || !ctx_.parameters().network.resend.value() || wrapState_ == 0) return;
  const int64_t now = steadyMs();
  uint16_t buffer[kMaxRequests];
  // Each slot is asked at most once per pass; a later pass finds nothing due.
  for (int guard = 0; guard < 4; ++guard) {
    const int n = checkRexfer(now, buffer, kMaxRequests);
    if (n <= 0) break;
    if (ICallManager* cm = ctx_.getCallManager()) cm->sendAudioRexferReq3(uid_, static_cast<uint32_t>(now), n, buffer);
  }
}

int AudioDLinkRexfer::calculateRttValue() {
  if (vurRtt_ > 9999) return vurRtt_;
  srtt_ = static_cast<int32_t>(0.1 * vurRtt_ + 0.9 * srtt_);
  rttVar_ = static_cast<int32_t>(0.1 * std::abs(srtt_ - vurRtt_) + 0.9 * rttVar_);
  return rttVar_;
}

}  // namespace transport
}  // namespace rtc
}  // namespace tavro
