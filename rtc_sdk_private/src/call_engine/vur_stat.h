// Statistics of one media-server link: round-trip time and the loss and
// quality of audio and video in both directions, published on every pong.
#pragma once

#include <cstdint>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/call/qos_data.h"
#include "rtc_sdk/src/call/session_signals.h"
#include "rtc_sdk/src/call/vur_peer_table.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "rtc_sdk_private/src/call_engine/qos_stat.h"
#include "rtc_sdk_private/src/call_engine/qos_unit.h"
#include "rtc_sdk_private/src/call_engine/rtt_unit.h"
#include "rtc_sdk_private/src/call_engine/vur_stat_link.h"

namespace tavro {
namespace rtc {

class VurStat {
 public:
  // link may be null: then nothing is passed on or emitted.
  VurStat(IVurStatLink* link, const base::IRtcClock& clock, IVurPeerTable& peers, MediaSessionSignals& signals);

  void IncreaseVideoTxPacketCounter() { videoUp_.IncreaseSentCounter(); }
  void IncreaseVideoRxPacketCounter() { videoDown_.IncreaseReceivedCounter(); }
  void UpdateAudioPacketCounter(uint32_t uid, uint16_t ssrc, uint16_t seq) {
    audioDown_.UpdatePacketCounterByPeer(uid, ssrc, seq);
  }
  uint32_t AudioSdkRxPackets() const { return audioDown_.receivedCounter(); }
  uint32_t AudioVurTxPackets() const { return audioDown_.sentCounter(); }
  uint32_t VideoSdkTxPackets() const { return videoUp_.sentCounter(); }
  uint16_t Rtt() const { return rtt_.Rtt(); }
  int LinkId() const { return link_ ? link_->linkId() : 0; }
  // Clears the measurement; the two overall qualities go on.
  void Reset();

  // Missing counter keys of the pong read as 0 and are added to its maps.
  void onPong(protocol::PPong1_v7& pong);
  void CalcQosQuality(protocol::PPong1_v7& pong, signal::QosData& data);

  void onSpeakerStat(const protocol::PSpeakerReport& report);
  void onVideoSpeakerStat(const protocol::PVideoSpeakerReport& report);
  void onPresenterStat(const protocol::PPresenterReport& report);

  const QosStat& UplinkStat() const { return uplink_; }
  const QosStat& DownlinkStat() const { return downlink_; }

 private:
  IVurStatLink* link_;
  IVurPeerTable& peers_;
  MediaSessionSignals& signals_;
  RttUnit rtt_;
  QosUnit audioUp_;
  QosUnit audioDown_;
  QosUnit videoUp_;
  QosUnit videoDown_;
  QosStat uplink_;
  QosStat downlink_;
  commons::drop_log refusedDelays_;  // a line a second
};

}  // namespace rtc
}  // namespace tavro
