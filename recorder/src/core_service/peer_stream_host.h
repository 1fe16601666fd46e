// What a per-user stream needs of the service core, and what it reports
// back. The service's event handler implements both interfaces; tests put
// doubles in their place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/packer.h"
#include "core_service/legacy_codec/IMediaFile.h"
#include "core_service/legacy_codec/cfg_setting.h"
#include "core_service/monotonic_clock.h"

namespace tavro {
namespace base {
class ConfigManager;
}
namespace Corvel2 {
class IAVIO;
}

namespace recording {

class TimeStampTable;

struct AudioInfo {
  int32_t codec = 0;
  int32_t channels = 0;
};

// codec in the frame parser's numbering: 0 H.264, 1 VP8, 2 H.265.
struct VideoInfo {
  int32_t codec = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotation = 0;
};

// Stream starts, stops and format changes of one user; time_ms is UTC ms.
class IStreamEventHandler {
 public:
  virtual ~IStreamEventHandler() = default;
  virtual void onVideoStreamStart(unsigned int uid, long time_ms) = 0;
  virtual void onVideoStreamStop(unsigned int uid, long time_ms) = 0;
  virtual void onAudioStreamStart(unsigned int uid, long time_ms) = 0;
  virtual void onAudioStreamStop(unsigned int uid, long time_ms) = 0;
  virtual void onAudioInfoUpdated(unsigned int uid, const AudioInfo& info, long time_ms) = 0;
  virtual void onVideoInfoUpdated(unsigned int uid, const VideoInfo& info, long time_ms) = 0;
};

// The service settings a stream looks at; fixed for the session, so a
// stream reads them once when it is made.
struct PeerStreamSettings {
  bool mix = false;
  bool audio_only = false;
  bool video_only = false;
  uint32_t decode_audio = 0;  // 0 files, 1 AAC frames, 2 PCM frames
  uint32_t decode_video = 0;  // 0 files, 1 encoded frames, 2 YUV, 3..5 snapshots
  uint32_t capture_interval = 0;  // seconds
  bool live = false;
  std::string audioOnlyRecorder;
  int mix_fps = 15;  // the composed canvas's frame rate
};

// The three per-user writers a stream can hold.
enum class MediaFileKind { kMediaFile, kMediaFile2, kLegacyMediaFile };

class IPeerStreamHost {
 public:
  virtual ~IPeerStreamHost() = default;

  virtual PeerStreamSettings peerStreamSettings() const = 0;

  // Run state, read on every frame.
  virtual bool sessionActive() const = 0;
  virtual bool userJoined() const = 0;
  virtual bool hasUserAudio() const = 0;
  virtual void setHasUserAudio() = 0;
  virtual int audioBitrate() const = 0;
  virtual bool rtcEngineDebug() const = 0;
  virtual bool canRegisterAvTransportPacketObserver() const = 0;

  // Top facades of the graphs, null when not built. Read when a stream is
  // made; the host destroys them only after every stream stopped.
  virtual Corvel2::IAVIO* mainGraph() = 0;
  virtual Corvel2::IAVIO* secondaryGraph() = 0;
  virtual Corvel2::IAVIO* snapshotGraph() = 0;

  virtual TimeStampTable* videoTimeStampTable() = 0;
  virtual TimeStampTable* audioTimeStampTable() = 0;

  // Takes the packet whatever happens; false when the queue refused it.
  virtual bool pushPacket(std::unique_ptr<base::packet> packet) = 0;

  // One writer for the stream of uid; null when it cannot be made.
  // makeMediaFile (peer_stream_writers.h) makes the real ones.
  virtual std::shared_ptr<IMediaFile> createMediaFile(MediaFileKind kind, unsigned int uid,
                                                      base::ConfigManager& cfg_mgr,
                                                      CfgSetting& setting,
                                                      mediaFileLocker& locker) = 0;
};

// The stream's clocks: monotonic ms (also the synchroniser's) and UTC ms.
class PeerStreamClock : public MonotonicClock {
 public:
  virtual int64_t UtcNowMs() const = 0;

  // tavro::base::tick_ms and tavro::base::utc_now_ms.
  static const PeerStreamClock& System();
};

}  // namespace recording
}  // namespace tavro
