// Turns the service's recording options into the codec graphs of a session:
// the main graph (encoder over recorder), the optional secondary MP3 graph
// and the optional snapshot graph (video decoder over snapshot capturer).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core_service/codec/AVCapturer.h"
#include "core_service/codec/AVFacades.h"
#include "core_service/codec/AVRecoder.h"

namespace tavro {
namespace base {
class ConfigManager;
}  // namespace base

namespace Corvel2 {

// What the service's event handler copies out of its settings for the
// graphs. Trigger mode and service mode are different things and stay apart.
struct GraphSettings {
  std::string recording_dir;
  int32_t segmentDuration = 0;    // seconds; 0 or less: one file per stream
  uint32_t chunk_time_span = 0;   // not 0: files are cut by split controls
  bool audio_only = false;
  bool video_only = false;
  int32_t mixedVideoAudio = 0;    // MIXED_AV_CODEC_TYPE
  uint32_t triggerMode = 0;       // 0 automatic, 1 manual
  uint32_t serviceMode = 0;       // 0 recording, 1 server, 2 IoT
  int32_t frame_rate = 15;        // of the mixed picture
  int32_t bitrate_kbps = 500;
  uint32_t audioSampleRate = 0;   // of the secondary recorder
  std::string secondaryRecorder = "off";
  std::string audioOnlyRecorder = "off";
  uint32_t decode_video = 0;      // VIDEO_FORMAT_TYPE; 3, 4, 5 take snapshots
  uint32_t capture_interval = 5;  // seconds between snapshots
  int32_t avSyncType = 2;         // 0: media stamped at arrival
};

VideoConfig mainVideoConfig(const GraphSettings& s);
AudioConfig mainAudioConfig(const GraphSettings& s);
RecorderConfig mainRecorderConfig(const GraphSettings& s);
VideoConfig secondaryVideoConfig(const GraphSettings& s);
AudioConfig secondaryAudioConfig(const GraphSettings& s);
RecorderConfig secondaryRecorderConfig(const GraphSettings& s);

bool wantsMainGraph(const GraphSettings& s);
bool wantsSecondaryGraph(const GraphSettings& s);
bool wantsSnapshotGraph(const GraphSettings& s);

// The graphs of one session. Built at construction; cleanup (or
// destruction) tears them down, which closes every file, and must only run
// once no per-user stream pushes into them any more.
class CodecGraphs {
 public:
  // config_manager becomes the codec graph's log (until destruction, which
  // puts the previous one back) and the recorders' information-file owner;
  // capture_handler receives the snapshots.
  CodecGraphs(const GraphSettings& settings, base::ConfigManager* config_manager,
              AVCapturerHandler* capture_handler, RecorderClock clock = RecorderClock());
  ~CodecGraphs();
  CodecGraphs(const CodecGraphs&) = delete;
  CodecGraphs& operator=(const CodecGraphs&) = delete;

  // Snapshot graph, then main, then secondary.
  void cleanup();

  // Top facades the per-user streams' dispatchers are given; null when the
  // graph was not built. After cleanup they stay but hold no node.
  IAVEncoder* mainEncoder() const { return encoder_.get(); }
  IAVEncoder* secondaryEncoder() const { return secondary_encoder_.get(); }
  IAVDecoder* snapshotDecoder() const { return decoder_.get(); }

 private:
  std::unique_ptr<IAVEncoder> buildRecording(const VideoConfig& video, const AudioConfig& audio,
                                             const RecorderConfig& recorder,
                                             base::ConfigManager* config_manager,
                                             bool trigger_mode, const RecorderClock& clock);

  base::ConfigManager* previous_log_ = nullptr;
  base::ConfigManager* own_log_ = nullptr;
  std::string snapshot_dir_;
  std::unique_ptr<IAVEncoder> encoder_;
  std::unique_ptr<IAVEncoder> secondary_encoder_;
  std::unique_ptr<IAVDecoder> decoder_;
};

}  // namespace Corvel2
}  // namespace tavro
