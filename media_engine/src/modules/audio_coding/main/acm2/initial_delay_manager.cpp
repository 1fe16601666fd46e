#include "initial_delay_manager.h"

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

namespace {
bool IsNewer(uint16_t a, uint16_t b) { return a != b && static_cast<uint16_t>(a - b) < 0x8000; }
}  // namespace

InitialDelayManager::InitialDelayManager(int initial_delay_ms, int late_packet_threshold)
    : initial_delay_ms_(initial_delay_ms), late_packet_threshold_(late_packet_threshold) {
  last_packet_rtp_info_.header.payloadType = 255;
  last_packet_rtp_info_.header.sequenceNumber = 0;
}

void InitialDelayManager::RecordLastPacket(const TavroRtcRTPHeader& rtp_info,
                                           uint32_t receive_timestamp, PacketType type) {
  last_packet_type_ = type;
  last_receive_ts_ = receive_timestamp;
  last_packet_rtp_info_ = rtp_info;
}

void InitialDelayManager::UpdatePlayoutTimestamp(const RTPHeader& header, int sample_rate_hz) {
  playout_timestamp_ = header.timestamp - static_cast<uint32_t>(
                                              static_cast<int64_t>(sample_rate_hz) *
                                              initial_delay_ms_ / 1000);
}

void InitialDelayManager::UpdateLastReceivedPacket(const TavroRtcRTPHeader& rtp_info,
                                                   uint32_t receive_timestamp, PacketType type,
                                                   bool new_codec, int sample_rate_hz,
                                                   SyncStream* sync_stream) {
  if (!sync_stream) return;
  sync_stream->num_packets = 0;
  if (type == kIgnoredPacket) return;
  if (!new_codec && type == kAudioPacket &&
      rtp_info.header.payloadType != audio_payload_type_ && audio_payload_type_ != 255) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, -1,
               "InitialDelayManager: audio payload type %d without a codec change",
               rtp_info.header.payloadType);
  }
  const RTPHeader& last = last_packet_rtp_info_.header;
  if (last_packet_type_ != kNoPacketType &&
      !IsNewer(rtp_info.header.sequenceNumber, last.sequenceNumber)) {
    return;
  }
  if (new_codec || last.payloadType == 255) {
    timestamp_step_ = 0;
    audio_payload_type_ = type == kAudioPacket ? rtp_info.header.payloadType : 255;
    RecordLastPacket(rtp_info, receive_timestamp, type);
    buffered_audio_ms_ = 0;
    buffering_ = true;
    UpdatePlayoutTimestamp(rtp_info.header, sample_rate_hz);
    return;
  }
  const uint32_t step = last_packet_type_ == kNoPacketType
                            ? 0
                            : rtp_info.header.timestamp - last.timestamp;
  if (buffering_ && sample_rate_hz > 0) {
    buffered_audio_ms_ += static_cast<int>(step * 1000u / static_cast<uint32_t>(sample_rate_hz));
    UpdatePlayoutTimestamp(rtp_info.header, sample_rate_hz);
    if (buffered_audio_ms_ >= initial_delay_ms_) buffering_ = false;
  }
  const uint16_t seq = rtp_info.header.sequenceNumber;
  if (seq != static_cast<uint16_t>(last.sequenceNumber + 1)) {
    const uint16_t packet_gap = static_cast<uint16_t>(seq - last.sequenceNumber - 1);
    const int count = last_packet_type_ == kSyncFillPacket ? packet_gap - 1 : packet_gap - 2;
    if (count > 0 && audio_payload_type_ != 255) {
      if (timestamp_step_ == 0) timestamp_step_ = step / (packet_gap + 1u);
      sync_stream->num_packets = count;
      sync_stream->ts_step = timestamp_step_;
      sync_stream->rtp_info = rtp_info;
      sync_stream->rtp_info.header.payloadType = audio_payload_type_;
      sync_stream->rtp_info.header.sequenceNumber = static_cast<uint16_t>(seq - (count + 1));
      sync_stream->rtp_info.header.timestamp =
          rtp_info.header.timestamp - timestamp_step_ * static_cast<uint32_t>(count + 1);
      sync_stream->receive_ts =
          receive_timestamp - timestamp_step_ * static_cast<uint32_t>(count + 1);
    }
    RecordLastPacket(rtp_info, receive_timestamp, type);
    return;
  }
  if (last_packet_type_ == kAudioPacket) timestamp_step_ = step;
  RecordLastPacket(rtp_info, receive_timestamp, type);
}

void InitialDelayManager::LatePackets(uint32_t timestamp_now, SyncStream* sync_stream) {
  if (!sync_stream) return;
  sync_stream->num_packets = 0;
  if (timestamp_step_ == 0 || last_packet_type_ == kNoPacketType ||
      last_packet_type_ == kComfortNoisePacket || audio_payload_type_ == 255) {
    return;
  }
  const int late = static_cast<int>((timestamp_now - last_receive_ts_) / timestamp_step_);
  if (late < late_packet_threshold_) return;
  int inc, count;
  if (last_packet_type_ == kSyncFillPacket) {
    inc = 1;
    count = late;
  } else {
    inc = 2;
    count = late - 1;
  }
  if (count <= 0) return;
  sync_stream->num_packets = count;
  sync_stream->rtp_info = last_packet_rtp_info_;
  sync_stream->rtp_info.header.sequenceNumber =
      static_cast<uint16_t>(last_packet_rtp_info_.header.sequenceNumber + inc);
  sync_stream->rtp_info.header.timestamp =
      last_packet_rtp_info_.header.timestamp + timestamp_step_ * static_cast<uint32_t>(inc);
  sync_stream->rtp_info.header.payloadType = audio_payload_type_;
  sync_stream->receive_ts = last_receive_ts_ + timestamp_step_ * static_cast<uint32_t>(inc);
  sync_stream->ts_step = timestamp_step_;

  const int k = inc + count - 1;
  last_packet_rtp_info_.header.sequenceNumber =
      static_cast<uint16_t>(last_packet_rtp_info_.header.sequenceNumber + k);
  last_packet_rtp_info_.header.timestamp += static_cast<uint32_t>(k) * timestamp_step_;
  last_packet_rtp_info_.header.payloadType = audio_payload_type_;
  last_receive_ts_ += static_cast<uint32_t>(k) * timestamp_step_;
  last_packet_type_ = kSyncFillPacket;
}

bool InitialDelayManager::GetPlayoutTimestamp(uint32_t* playout_timestamp) {
  if (!buffering_) return false;
  if (playout_timestamp) *playout_timestamp = playout_timestamp_;
  return true;
}

}  // namespace acm2
}  // namespace TavroRTC
