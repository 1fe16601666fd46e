#include "chat_engine/video_engine/video_engine_modules.h"

#include "chat_engine/vie/vie_packer_impl.h"
#include "chat_engine/vie/vie_unpacker.h"
#include "modules/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"
#include "modules/vbfec/bc_manager.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "system_wrappers/interface/clock.h"

namespace tavro {
namespace media {
namespace {

std::unique_ptr<TavroRTC::RemoteBitrateEstimator> SingleStreamEstimator(
    TavroRTC::RemoteBitrateObserver* observer, int, uint32_t) {
  if (!observer) return nullptr;
  return std::unique_ptr<TavroRTC::RemoteBitrateEstimator>(
      new TavroRTC::RemoteBitrateEstimatorSingleStream(
          observer, TavroRTC::Clock::SystemClockInstance()));
}

}  // namespace

VideoEngineModules builtInVideoEngineModules() {
  VideoEngineModules m;
  m.codecSettings = [](int index, TavroRTC::VideoCodec* codec) {
    if (index < 0 || index >= TavroRTC::VideoCodingModule::NumberOfCodecs()) return false;
    return TavroRTC::VideoCodingModule::Codec(nullptr, static_cast<uint8_t>(index), codec) == 0;
  };
  m.createUnpacker = [](uint32_t uid, TavroRTC::BcManager* bc) {
    return std::unique_ptr<TavroRTC::ViEUnpacker>(
        new TavroRTC::ViEUnpackerImpl(static_cast<int32_t>(uid), bc));
  };
  m.createPacker = [](int32_t engineId, TavroRTC::ProcessThread* thread,
                      TavroRTC::VideoCodingModule* codingModule) {
    return std::unique_ptr<TavroRTC::ViEPacker>(
        new TavroRTC::ViEPackerImpl(engineId, 0, nullptr, thread, codingModule));
  };
  m.createRtpRtcp = [](const TavroRTC::RtpRtcp::Config& config) {
    return std::unique_ptr<TavroRTC::RtpRtcp>(TavroRTC::RtpRtcp::Create(config));
  };
  m.createBcManager = [](TavroRTC::BcEngineConfig* config) {
    return std::unique_ptr<TavroRTC::BcManager>(new TavroRTC::BcManager(config));
  };
  m.createProcessingModule = [] {
    return std::unique_ptr<TavroRTC::VideoProcessingModule>(
        TavroRTC::VideoProcessingModule::Create(0));
  };
  // The only receive estimator built serves both of the holder's kinds.
  m.createTimeOffsetEstimator = &SingleStreamEstimator;
  m.createAbsSendTimeEstimator = &SingleStreamEstimator;
  return m;
}

}  // namespace media
}  // namespace tavro
