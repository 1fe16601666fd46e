// The receive-path filter bases of the call layer's chains. A filter returns
// 0 to pass a packet on and any other value to take it.
#pragma once

#include "rtc_sdk/src/common/media_records.h"

namespace tavro {
namespace rtc {

class AudioPacketFilter {
 public:
  virtual ~AudioPacketFilter() = default;
  virtual int onFilterAudioPacket(audio_packet_t& packet) = 0;
};

class AudioFrameFilter {
 public:
  virtual ~AudioFrameFilter() = default;
  virtual int onFilterAudioFrame(SAudioFrame& frame) = 0;
};

class VideoPacketFilter {
 public:
  virtual ~VideoPacketFilter() = default;
  virtual int onFilterVideoPacket(video_packet_t& packet) = 0;
};

class BroadcastPacketFilter {
 public:
  virtual ~BroadcastPacketFilter() = default;
  virtual int onFilterBroadcastPacket(broadcast_packet_t& packet) = 0;
};

class DataStreamPacketFilter {
 public:
  virtual ~DataStreamPacketFilter() = default;
  virtual int onFilterDataStreamPacket(data_stream_packet_t& packet) = 0;
  virtual int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& packet) = 0;
};

}  // namespace rtc
}  // namespace tavro
