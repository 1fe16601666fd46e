// Byte and packet counters of one direct link by data type, and the loss
// and rates over the last 6500 ms computed from the counters every touch
// answer carries.
#pragma once

#include <cstdint>
#include <list>

#include "rtc_sdk/src/call/transport_interfaces.h"
#include "rtc_sdk_private/src/call_engine/protocol/peer_packets.h"

namespace tavro {
namespace rtc {

// What the statistics read of their link.
class IP2PQosLink {
 public:
  virtual ~IP2PQosLink() {}
  virtual uint16_t getRtt() const = 0;
  virtual int32_t linkId() const = 0;
  virtual uint32_t getPeerUid() const = 0;
  virtual uint64_t nowMs() const = 0;
};

class P2PQos {
 public:
  // 0 audio, 1 video, 2 data stream, 3 broadcast, 4 control, 5 SDP request
  // (never counted), 6 the total (read only).
  enum DATA_TYPE : int { kAudio = 0, kVideo = 1, kDataStream = 2, kBroadcast = 3, kControl = 4, kSdpRequest = 5,
                         kTotal = 6 };

  struct LinkData {
    uint32_t rxWindow = 0;
    uint32_t lastEchoedTx = 0;
    uint32_t lastResponderRx = 0;
    uint32_t lastResponderTx = 0;
    uint32_t rxPackets = 0;
    uint32_t txPackets = 0;
    uint64_t rxBytes = 0;
    uint64_t txBytes = 0;
    void incTxBytes(uint64_t bytes) {
      ++txPackets;
      txBytes += bytes;
    }
    void incRxBytes(uint64_t bytes) {
      ++rxPackets;
      rxBytes += bytes;
      ++rxWindow;
    }
    void reset() { *this = LinkData(); }
  };
  struct StatCollection {
    uint32_t peerRx = 0;
    uint32_t localTx = 0;
    uint64_t txBytes = 0;
    uint32_t localRx = 0;
    uint32_t peerTx = 0;
    uint64_t rxBytes = 0;
    uint64_t timestampMs = 0;
  };
  struct Stat {
    uint32_t received = 0;
    uint32_t sent = 0;
  };

  explicit P2PQos(IP2PQosLink& link);

  void incTxBytes(DATA_TYPE type, uint64_t bytes);
  void incRxBytes(DATA_TYPE type, uint64_t bytes);
  uint32_t getTotalTxPacketCounter(DATA_TYPE type) const;
  uint32_t getTotalRxPacketCounter(DATA_TYPE type) const;
  void onPeerTouchRes(const protocol::PPeerTouchRes& response);
  const PeerP2PStat& getPeerP2PStat() const { return stat_; }
  const LinkData& data(DATA_TYPE type) const { return type == kAudio ? audio_ : type == kVideo ? video_ : total_; }

  // The loss in percent, rounded up; 0 with 90 or fewer sent or counters
  // that went backwards.
  static void calcStatLost(const Stat& s, uint16_t& out);

 private:
  void updateStat(const protocol::PeerQosStat& q, LinkData& d, std::list<StatCollection>& samples, P2PStat& out);
  void updateP2PStat(std::list<StatCollection>& samples, P2PStat& out);

  IP2PQosLink& link_;
  LinkData audio_, video_, total_;
  std::list<StatCollection> audioSamples_, videoSamples_, totalSamples_;
  PeerP2PStat stat_;
};

}  // namespace rtc
}  // namespace tavro
