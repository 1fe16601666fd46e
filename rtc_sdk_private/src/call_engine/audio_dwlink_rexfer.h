// Receive-side audio retransmission of one remote user: a window of 128
// sequence slots drops duplicates and stale packets, and every 25 ms the
// missing ones are asked for, each four times at most. The 25 ms pass runs
// only while a slot is missing.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/call/receive_filters.h"

namespace tavro {
namespace rtc {

struct AudioPacketState {
  uint8_t received = 0;
  int32_t requestCount = 0;
  int64_t lastRequestMs = 0;
  int64_t timeMs = 0;  // receive time, or for a missing slot its next check
};

namespace transport {

class AudioDLinkRexfer : public rtc::AudioDLinkRexfer {
 public:
  AudioDLinkRexfer(CallContext& cc, uint32_t uid, int windowSize);

  int onFilterPacket(audio_packet_t& packet) override;
  int onFilterFrame(SAudioFrame& frame) override;
  int rtt() const override { return vurRtt_; }
  void setRtt(int rttMs) override { vurRtt_ = rttMs; }
  int minRtt() const override { return srtt_; }
  void setMinRtt(int rttMs) override { srtt_ = rttMs; }
  void calculateRtt() override { calculateRttValue(); }
  int calculateRttValue();
  void onRexferTimer();

  int checkRexfer(int64_t nowMs, uint16_t* out, int max);
  int wrapState() const { return wrapState_; }
  int baseSeq() const { return baseSeq_; }
  int nextSeq() const { return nextSeq_; }
  int srtt() const { return srtt_; }
  int rttVar() const { return rttVar_; }
  bool timerRunning() const { return timer_ != nullptr; }

 private:
  int filter(uint16_t seq, int64_t recvTs, uint32_t echoTs);
  bool addPacket(int64_t nowMs, uint16_t seq);
  bool placePacket(int64_t nowMs, uint16_t seq, bool baseCheck);
  bool advancePacket(int64_t nowMs, uint16_t seq);
  // Whether a pass may still ask for a missing slot.
  bool anyMissing() const;
  void resetWindow();
  int64_t steadyMs() const;

  CallContext& ctx_;
  int64_t lastAcceptedMs_;
  uint32_t uid_;
  int32_t vurRtt_ = -1;
  int32_t srtt_ = 40;
  int32_t rttVar_ = 0;
  int32_t windowSize_;
  int32_t wrapState_ = 0;
  int32_t baseSeq_ = -1;
  int32_t nextSeq_ = 0;
  int32_t rejectCount_ = 0;
  bool inert_ = false;
  std::deque<AudioPacketState> states_;
  std::unique_ptr<base::OnDemandTimer> timer_;
};

}  // namespace transport
}  // namespace rtc
}  // namespace tavro
