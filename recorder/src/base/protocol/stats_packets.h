// Statistics from the service to the library.
// Fields are declared in wire order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/packer.h"
#include "base/protocol/message_uri.h"

namespace tavro {
namespace protocol {

struct recording_stats : base::packet {
  uint32_t duration = 0;
  uint32_t rxBytes = 0;
  uint32_t rxKBitRate = 0;
  uint32_t rxAudioKBitRate = 0;
  uint32_t rxVideoKBitRate = 0;
  uint32_t lastmileDelay = 0;
  uint32_t userCount = 0;
  double cpuAppUsage = 0.0;
  double cpuTotalUsage = 0.0;

  recording_stats() : base::packet(RECORDING_STATS) {}
  explicit recording_stats(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct remote_video_stats : base::packet {
  uint32_t uid = 0;
  int32_t delay = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t receivedBitrate = 0;
  int32_t decoderOutputFramRate = 0;
  int32_t rxStreamType = 0;  // 0 high, anything else low

  remote_video_stats() : base::packet(REMOTE_VIDEO_STATS_URI) {}
  explicit remote_video_stats(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct remote_audio_stats : base::packet {
  uint32_t uid = 0;
  int32_t quality = 0;
  int32_t networkTransportDelay = 0;
  int32_t jitterBufferDelay = 0;
  int32_t audioLossRate = 0;

  remote_audio_stats() : base::packet(REMOTE_AUDIO_STATS_URI) {}
  explicit remote_audio_stats(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct audio_volume_indication : base::packet {
  std::vector<uint32_t> uids;
  std::vector<uint32_t> volumes;  // volume of uids[i]

  audio_volume_indication() : base::packet(AUDIO_VOLUME_INDICATION) {}
  explicit audio_volume_indication(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct lastmile_quality : base::packet {
  int32_t quality = 0;

  lastmile_quality() : base::packet(LASTMILE_QUALITY_URI) {}
  explicit lastmile_quality(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

struct network_quality : base::packet {
  uint32_t uid = 0;
  int32_t txQuality = 0;
  int32_t rxQuality = 0;

  network_quality() : base::packet(NETWORK_QUALITY_URI) {}
  explicit network_quality(uint16_t u) : base::packet(u) {}
  void marshall(base::packer& p) const override;
  void unmarshall(base::unpacker& u) override;
};

}  // namespace protocol
}  // namespace tavro
