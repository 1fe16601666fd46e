// Receive-side duplicate screening of one remote user's media, and the send
// side's caches of sent audio and video packets and reliable data-stream
// messages that answer retransmission requests.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "packet_cache_base.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/call/receive_filters.h"
#include "rtc_sdk/src/call/transport_interfaces.h"

namespace tavro {
namespace rtc {
namespace transport {

class PacketScreener : public rtc::PacketScreener {
 public:
  struct MissingSeqInfo {
    int64_t expireMs = 0;
    int64_t lastRequestMs = 0;
    int32_t requestCount = 0;
  };

  // `clock` gives the steady ms of the resend rules and outlives the
  // screener; without one the receive time of the last screened packet or
  // frame stands in for it.
  PacketScreener(uint32_t keepMs, const base::IRtcClock* clock);

  int onFilterPacket(rtc_packet_t& packet) override;
  int onFilterFrame(SMediaFrame& frame) override;
  bool getResendSeqList(int linkId, std::set<uint16_t>& seqs) override;
  void sweep(uint64_t nowMs, bool full) override;
  void reset() override;

  size_t receivedCount() const { return received_.size(); }
  size_t missingCount() const { return missing_.size(); }

 private:
  int screen(uint16_t seq, int64_t recvTs);
  void noteArrived(uint16_t seq);
  int64_t nowMs() const;

  uint32_t keepMs_;
  const base::IRtcClock* clock_;
  int64_t lastRecvMs_ = 0;
  std::unordered_map<uint16_t, uint64_t> received_;
  std::unordered_map<uint16_t, MissingSeqInfo> missing_;
  // The newest number taken, and the one the last list went up to.
  uint16_t front_ = 0;
  bool hasFront_ = false;
  uint16_t lastSeq_ = 0xFFFF;
};

}  // namespace transport

// The audio packets this client sent, by sequence number.
class AudioPacketCache : public IAudioPacketCache {
 public:
  static constexpr uint64_t kCapacity = 300;
  static constexpr size_t kBuckets = 10;

  AudioPacketCache() : cache_(kCapacity, kBuckets) {}
  int onFilterAudioPacket(audio_packet_t& packet) override;
  void clear() override { cache_.clear(); }
  const commons::packet_cache<uint16_t, audio_packet_t>& cache() const { return cache_; }

 private:
  commons::packet_cache<uint16_t, audio_packet_t> cache_;
};

class VideoPacketSubCache {
 public:
  // Every field of the sent record except its FEC packet count and echo time.
  struct VideoPacket {
    uint32_t uid = 0;
    uint32_t seq = 0;
    uint64_t sentTs = 0;
    int64_t recvTs = 0;
    int32_t linkId = -1;
    uint8_t sourceKind = 0;
    std::string payload;
    uint32_t frameId = 0;
    uint8_t frameType = 0;
    uint8_t streamType = 0;
    uint16_t packetCount = 0;
    uint16_t packetIndex = 0;
    uint8_t codec = 0;
    uint8_t videoFlag = 0;
    uint8_t codecVariant = 0;
    uint16_t fecFlags = 0;
    bool hasFecExtension = false;
    int16_t fecValue = 0;
    std::vector<uint32_t> fecList;
  };
  static constexpr uint64_t kCapacity = 1024;

  VideoPacketSubCache() : cache_(kCapacity) {}
  void filterVideoPacket(const video_packet_t& packet);
  bool find(uint16_t seq, video_packet_t& packet) const;
  void clear() { cache_.clear(); }
  const commons::packet_cache<uint16_t, VideoPacket>& cache() const { return cache_; }

 private:
  commons::packet_cache<uint16_t, VideoPacket> cache_;
};

class VideoPacketCache : public IVideoPacketCache {
 public:
  VideoPacketCache() : subCaches_(2) {}
  int onFilterVideoPacket(video_packet_t& packet) override;
  bool find(uint16_t seq, video_packet_t& packet) override;
  void clear() override;
  const VideoPacketSubCache& subCache(int streamType) const { return subCaches_[streamType]; }

 private:
  std::vector<VideoPacketSubCache> subCaches_;
};

class DataStreamPacketCache : public IDataStreamPacketCache {
 public:
  struct DataStreamPacket {
    uint16_t streamId = 0;
    uint64_t sentTs = 0;
    uint16_t seq = 0;
    std::string payload;
  };
  static constexpr uint64_t kCapacity = 300;

  int onFilterDataStreamPacket(data_stream_packet_t& packet) override;
  int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& packet) override;
  bool find(uint16_t streamId, uint32_t seq, data_stream_packet_t& packet) override;

 private:
  std::unordered_map<uint16_t, commons::packet_cache<uint16_t, DataStreamPacket>> streams_;
};

// Payloads above this size are passed on uncached.
constexpr size_t kMaxCachedPayload = 1500;

}  // namespace rtc
}  // namespace tavro
