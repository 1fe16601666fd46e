// Filters of the call manager's packet and frame chains. A filter answers 0
// to pass a packet on and any other value to take it (the chain stops).
#pragma once

#include <cstdint>

#include "rtc_sdk/src/common/media_records.h"

namespace tavro {
namespace rtc {

class ICallReporter;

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

// The application's observer of sent and received media packets (the
// engine's public interface).
class IPacketObserver;

// The application's packet observer (or the packet encryption) applied by
// the media engine adapter on its own threads.
class IPacketObserverFilter : public AudioPacketFilter, public VideoPacketFilter {
 public:
  // Turns the counters into the reporter's event counters and resets them.
  virtual void reportStats(ICallReporter* reporter) = 0;
};

class IFrameObserverFilter : public AudioFrameFilter {
 public:
  virtual void reportFrameStats(ICallReporter* reporter) = 0;
};

}  // namespace rtc
}  // namespace tavro
