// The av-sync initial delay: silence while audio builds up, the playout
// timestamp of that phase, and synthetic packets for missing or overdue ones.
#pragma once

#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {
namespace acm2 {

class InitialDelayManager {
 public:
  enum PacketType {
    kNoPacketType = 0,
    kComfortNoisePacket = 1,
    kIgnoredPacket = 2,
    kAudioPacket = 3,
    kSyncFillPacket = 4,
  };

  struct SyncStream {
    int32_t num_packets = 0;
    TavroRtcRTPHeader rtp_info;
    uint32_t receive_ts = 0;
    uint32_t ts_step = 0;
  };

  InitialDelayManager(int initial_delay_ms, int late_packet_threshold);

  void UpdateLastReceivedPacket(const TavroRtcRTPHeader& rtp_info, uint32_t receive_timestamp,
                                PacketType type, bool new_codec, int sample_rate_hz,
                                SyncStream* sync_stream);
  void LatePackets(uint32_t timestamp_now, SyncStream* sync_stream);
  bool GetPlayoutTimestamp(uint32_t* playout_timestamp);
  void DisableBuffering() { buffering_ = false; }
  bool buffering() const { return buffering_; }
  bool PacketBuffered() const { return last_packet_type_ != kNoPacketType; }

  uint32_t timestamp_step() const { return timestamp_step_; }

 private:
  void RecordLastPacket(const TavroRtcRTPHeader& rtp_info, uint32_t receive_timestamp,
                        PacketType type);
  void UpdatePlayoutTimestamp(const RTPHeader& header, int sample_rate_hz);

  PacketType last_packet_type_ = kNoPacketType;
  TavroRtcRTPHeader last_packet_rtp_info_;
  uint32_t last_receive_ts_ = 0;
  uint32_t timestamp_step_ = 0;
  uint8_t audio_payload_type_ = 255;
  const int initial_delay_ms_;
  int buffered_audio_ms_ = 0;
  bool buffering_ = true;
  uint32_t playout_timestamp_ = 0;
  const int late_packet_threshold_;
};

}  // namespace acm2
}  // namespace TavroRTC
