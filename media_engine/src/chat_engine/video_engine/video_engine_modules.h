// The modules the video engine builds and owns, made through creators; the
// built-in set is installed from the start and a test may install its own.
// Coding modules come from VideoCodingModule::Create. A creator left empty
// leaves the module out; the engine then skips the steps that need it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "chat_engine/video_engine/receive_bitrate_estimator_holder.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"

namespace TavroRTC {
class BcEngineConfig;
class BcManager;
class CaptureDeviceInfo;
class ProcessThread;
class VideoProcessingModule;
class ViEPacker;
class ViEUnpacker;
class VideoCodingModule;
struct VideoCodec;
}  // namespace TavroRTC

namespace tavro {
namespace media {

struct VideoEngineModules {
  // The codec list's default settings by index (0 VP8, 1 H.264, 2 H.265);
  // false for an index the list lacks.
  std::function<bool(int index, TavroRTC::VideoCodec* codec)> codecSettings;
  // The packer of the engine's coding module, on the engine's process thread.
  std::function<std::unique_ptr<TavroRTC::ViEPacker>(int32_t engineId, TavroRTC::ProcessThread* thread,
                                                     TavroRTC::VideoCodingModule* codingModule)>
      createPacker;
  // uid 0 is the engine-wide unpacker; others are a remote user's own. The
  // engine's back-channel manager (null: none) outlives them.
  std::function<std::unique_ptr<TavroRTC::ViEUnpacker>(uint32_t uid, TavroRTC::BcManager* bc)>
      createUnpacker;
  // The engine's settings as the back channel reads them; borrowed.
  std::function<std::unique_ptr<TavroRTC::BcManager>(TavroRTC::BcEngineConfig* config)>
      createBcManager;
  std::function<std::unique_ptr<TavroRTC::RtpRtcp>(const TavroRTC::RtpRtcp::Config& config)>
      createRtpRtcp;
  std::function<std::unique_ptr<TavroRTC::VideoProcessingModule>()> createProcessingModule;
  // The camera list of the input manager; empty: the platform's.
  std::function<TavroRTC::CaptureDeviceInfo*()> createCameraList;
  // The two receive-side estimators the engine's holder switches between.
  TavroRTC::ReceiveBitrateEstimatorHolder::Factory createTimeOffsetEstimator;
  TavroRTC::ReceiveBitrateEstimatorHolder::Factory createAbsSendTimeEstimator;
};

// The built-in set: the codec list of the video coding module, the real
// receive side (the unpacker over RTP/RED/ULPFEC and the per-user FEC
// decoders), the back-channel manager, the processing module and the
// single-stream receive estimator, and the send side: the packer over the
// RTP/RTCP module with its paced sender.
VideoEngineModules builtInVideoEngineModules();

// Tests install their own for a scope and the built-in set again after it.
void setVideoEngineModules(const VideoEngineModules& modules);
const VideoEngineModules& videoEngineModules();

}  // namespace media
}  // namespace tavro
