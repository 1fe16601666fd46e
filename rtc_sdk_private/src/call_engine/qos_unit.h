// Loss and quality of one direction of a media-server link (audio or video,
// up or down) between two updates, with the sent count estimated from the
// sequence numbers that arrive where the server does not report it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/call/qos_data.h"

namespace tavro {
namespace rtc {

class QosUnit {
 public:
  struct StreamId {
    uint32_t uid;
    uint16_t ssrc;
  };
  struct StreamIdLessOperator {
    bool operator()(const StreamId& a, const StreamId& b) const {
      return a.uid != b.uid ? a.uid < b.uid : a.ssrc < b.ssrc;
    }
  };
  struct PacketInfo {
    uint64_t lastSeenMs = 0;
    uint16_t newestSeq = 0;
    uint16_t oldestSeq = 0;
  };

  QosUnit(const base::IRtcClock& clock, int32_t linkId, std::string name);

  // Measures from the totals of the last update that gave a verdict; false
  // (and the span goes on) without one or without a record.
  bool Update(uint32_t sentTotal, uint32_t receivedTotal, signal::QosQuality* quality);
  bool Update(signal::QosQuality* quality) { return Update(sentCounter_, receivedCounter_, quality); }
  bool UpdateWithTxPackets(uint32_t sentTotal, signal::QosQuality* quality) {
    return Update(sentTotal, receivedCounter_, quality);
  }
  void UpdatePacketCounterByPeer(uint32_t uid, uint16_t ssrc, uint16_t seq);
  void Reset();

  void IncreaseSentCounter() { ++sentCounter_; }
  void IncreaseReceivedCounter() { ++receivedCounter_; }
  uint32_t sentCounter() const { return sentCounter_; }
  uint32_t receivedCounter() const { return receivedCounter_; }

 private:
  const base::IRtcClock& clock_;
  std::string name_;
  int32_t linkId_;
  uint32_t lastSent_ = 0;
  uint32_t lastReceived_ = 0;
  uint32_t sentCounter_ = 0;
  uint32_t receivedCounter_ = 0;
  std::map<StreamId, PacketInfo, StreamIdLessOperator> streams_;
  uint64_t nextSweepMs_ = 0;
};

}  // namespace rtc
}  // namespace tavro
