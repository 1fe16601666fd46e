#include "rtc_sdk_private/src/call_engine/vur_stat.h"

#include <algorithm>
#include <cstdint>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

namespace {
constexpr uint64_t kRttSampleLimit = 8;
constexpr uint64_t kRttAverageCount = 4;
// A server's peer delay beyond this is no path delay: media that late is
// past any playout the engine keeps, and the listener reports carry it.
constexpr uint16_t kMaxPeerDelayMs = 10000;
}  // namespace

VurStat::VurStat(IVurStatLink* link, const base::IRtcClock& clock, IVurPeerTable& peers,
                 MediaSessionSignals& signals)
    : link_(link),
      peers_(peers),
      signals_(signals),
      rtt_(clock, link ? link->linkId() : 0, kRttSampleLimit, kRttAverageCount),
      audioUp_(clock, link ? link->linkId() : 0, "AudioUp"),
      audioDown_(clock, link ? link->linkId() : 0, "AudioDown"),
      videoUp_(clock, link ? link->linkId() : 0, "VideoUp"),
      videoDown_(clock, link ? link->linkId() : 0, "VideoDown") {}

void VurStat::Reset() {
  audioUp_.Reset();
  audioDown_.Reset();
  videoUp_.Reset();
  videoDown_.Reset();
  rtt_.Reset();
}

void VurStat::onPong(protocol::PPong1_v7& pong) {
  if (rtt_.Calculate(pong.ts) && link_) link_->refreshRtt();
  if (link_) {
    for (const auto& entry : pong.peerDelays) {
      if (entry.second > kMaxPeerDelayMs) {
        refusedDelays_.drop(commons::LOG_FILTER_WARN, "[ch%d] peer %u delay %u ms from the server refused",
                            link_->linkId(), entry.first, static_cast<unsigned>(entry.second));
        continue;
      }
      peers_.setPeerVurDelay(entry.first, entry.second);
    }
  }
  signal::QosData data;
  data.rtt = rtt_.Rtt();
  CalcQosQuality(pong, data);
  if (!link_) return;
  if (rtt_.RttNow() != 0) peers_.setLocalVurRtt(rtt_.RttNow());
  signals_.vurQuality(link_->linkId(), data);
}

namespace {
// Sent counts come from the server's counters: their sum saturates rather
// than overflow.
int32_t SentSum(int32_t a, int32_t b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, sum)));
}
}  // namespace

void VurStat::CalcQosQuality(protocol::PPong1_v7& pong, signal::QosData& data) {
  auto& audio = pong.audioCounters;
  auto& video = pong.videoCounters;
  audioUp_.Update(audio[0], audio[1], &data.audioUp);
  audioDown_.Update(&data.audioDown);
  videoUp_.Update(video[3], video[5], &data.videoUp);
  videoDown_.UpdateWithTxPackets(video[7], &data.videoDown);
  uplink_.Update(SentSum(data.audioUp.sent, data.videoUp.sent),
                 static_cast<int32_t>(data.audioUp.received + data.videoUp.received));
  downlink_.Update(SentSum(data.audioDown.sent, data.videoDown.sent),
                   static_cast<int32_t>(data.audioDown.received + data.videoDown.received));
}

void VurStat::onSpeakerStat(const protocol::PSpeakerReport& report) {
  if (link_) signals_.speakerReport(link_->linkId(), report);
}

void VurStat::onVideoSpeakerStat(const protocol::PVideoSpeakerReport& report) {
  if (link_) signals_.videoSpeakerReport(link_->linkId(), report);
}

void VurStat::onPresenterStat(const protocol::PPresenterReport& report) {
  if (link_) signals_.presenterReport(link_->linkId(), report);
}

}  // namespace rtc
}  // namespace tavro
