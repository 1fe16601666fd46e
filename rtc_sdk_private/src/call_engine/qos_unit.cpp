#include "rtc_sdk_private/src/call_engine/qos_unit.h"

#include <utility>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk_private/src/call_engine/qos_level.h"

namespace tavro {
namespace rtc {

namespace {

constexpr uint32_t kMinSentForVerdict = 30;

const char* levelText(int32_t level) {
  static const char* const kTexts[] = {"unknown", "excellent", "good", "poor", "bad", "very bad", "down"};
  return level >= 0 && level <= kQosDown ? kTexts[level] : "unknown";
}

bool seqBefore(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)) < 0; }

}  // namespace

QosUnit::QosUnit(const base::IRtcClock& clock, int32_t linkId, std::string name)
    : clock_(clock), name_(std::move(name)), linkId_(linkId) {}

bool QosUnit::Update(uint32_t sentTotal, uint32_t receivedTotal, signal::QosQuality* quality) {
  if (!quality) return false;
  const int32_t sent = static_cast<int32_t>(sentTotal - lastSent_);
  const int32_t received = static_cast<int32_t>(receivedTotal - lastReceived_);
  quality->sent = sent;
  quality->received = static_cast<uint32_t>(received);
  quality->updateTs = clock_.steadyMs();

  int32_t level = kQosUnknown;
  int32_t loss = 0;
  if (sent < received) {
    if (TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_DEBUG))
      commons::log(commons::LOG_FILTER_DEBUG, "[ch%d] %s tx (%d) < rx (%d)", linkId_, name_.c_str(), sent, received);
    level = sent <= static_cast<int32_t>(kMinSentForVerdict) ? kQosUnknown : kQosExcellent;
  } else if (sent > static_cast<int32_t>(kMinSentForVerdict)) {
    loss = QosLossRate(sent, received);
    level = QosLevelOfLoss(loss);
  }
  if (TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_DEBUG))
    commons::log(commons::LOG_FILTER_DEBUG, "[ch%d] %s qos: %s %d/%d, lost %d", linkId_, name_.c_str(),
                 levelText(level), sent, received, loss);
  quality->level = static_cast<uint32_t>(level);
  // No verdict: keep the starting point so the next span is longer.
  if (level == kQosUnknown) return false;
  quality->lossRate = static_cast<uint32_t>(loss);
  lastSent_ = sentTotal;
  lastReceived_ = receivedTotal;
  streams_.clear();
  return true;
}

void QosUnit::UpdatePacketCounterByPeer(uint32_t uid, uint16_t ssrc, uint16_t seq) {
  ++receivedCounter_;
  auto inserted = streams_.emplace(StreamId{uid, ssrc}, PacketInfo());
  PacketInfo& info = inserted.first->second;
  if (inserted.second) {
    ++sentCounter_;
    info.newestSeq = seq;
    info.oldestSeq = seq;
  } else if (seqBefore(info.newestSeq, seq)) {
    sentCounter_ += static_cast<uint16_t>(seq - info.newestSeq);
    info.newestSeq = seq;
  } else if (seqBefore(seq, info.oldestSeq)) {
    sentCounter_ += static_cast<uint16_t>(info.oldestSeq - seq);
    info.oldestSeq = seq;
  } else if (TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_DEBUG)) {
    commons::log(commons::LOG_FILTER_DEBUG, "[ch%d] %s tx packets seq gap is abnormal ignored: uid: %u, ssrc: %u, seq: %u -> %u",
                 linkId_, name_.c_str(), uid, static_cast<unsigned>(ssrc), static_cast<unsigned>(info.newestSeq),
                 static_cast<unsigned>(seq));
  }
  info.lastSeenMs = clock_.steadyMs();
}

void QosUnit::Reset() {
  lastSent_ = 0;
  lastReceived_ = 0;
  sentCounter_ = 0;
  receivedCounter_ = 0;
  streams_.clear();
  nextSweepMs_ = 0;
}

}  // namespace rtc
}  // namespace tavro
