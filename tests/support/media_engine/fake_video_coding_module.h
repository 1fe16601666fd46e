// A video coding module for the video engine's tests. Receive side: Decode
// and DecodeLiveFrame hand an injected I420 picture to the registered
// receive callback on the calling thread; without one they wait up to the
// given time and answer 3 (no frame ready). Send side: every picture yields
// one encoded frame through the registered transport and a 21-value
// statistics record. Every other operation is logged as "vcm:<name>".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common_video/interface/i420_video_frame.h"
#include "media_engine/fake_video_coding_module_recorder.h"
#include "modules/utility/interface/data_recorder.h"
#include "modules/video_coding/interface/video_codec.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"

namespace tavro {
namespace me_test {

// Also a profiling source, as the real module is.
class FakeVideoCodingModule : public FakeVideoCodingModuleRecorder, public TavroRTC::DataRecorder {
 public:
  // id: the remote uid of a receive module, the engine id of the send one.
  // Without a log the calls go to the module's own one.
  explicit FakeVideoCodingModule(uint32_t id = 0, EngineCallLog* log = nullptr)
      : FakeVideoCodingModuleRecorder(log ? log : &own_log_), id_(id) {}

  // Makes VideoCodingModule::Create answer a new fake with the given id,
  // logging into log and listed in made; a null log uninstalls it.
  static void InstallCreator(EngineCallLog* log, std::vector<FakeVideoCodingModule*>* made);

  uint32_t id() const { return id_; }

  // Receive side.
  int32_t RegisterReceiveCallback(TavroRTC::VCMReceiveCallback* callback) override;
  // Copies the picture; the next Decode or DecodeLiveFrame delivers it.
  void InjectDecodedFrame(const TavroRTC::I420VideoFrame& frame);
  int32_t Decode(uint16_t maxWaitMs) override;
  int32_t DecodeLiveFrame(uint16_t maxWaitMs) override;
  // Ends the wait of a Decode or DecodeLiveFrame at once, and every later one.
  void EndDecodeWaits() override;

  // Send side.
  // Keeps the transport; logged, and answers as the recorder is told.
  int32_t RegisterTransportCallback(TavroRTC::VCMPacketizationCallback* transport) override;
  // Kept for the test to call; the recorder logs and answers.
  int32_t RegisterQMCallback(TavroRTC::VCMQMSettingsCallback* settings) override {
    qm_settings = settings;
    return FakeVideoCodingModuleRecorder::RegisterQMCallback(settings);
  }
  TavroRTC::VCMQMSettingsCallback* qm_settings = nullptr;
  // The encoded frame is the picture's luma, row by row: a key frame (3)
  // every key_frame_interval pictures, starting with the first.
  int32_t AddVideoFrame(const TavroRTC::I420VideoFrame& frame,
                        const TavroRTC::VideoContentMetrics* contentMetrics = nullptr,
                        const TavroRTC::CodecSpecificInfo* codecSpecificInfo = nullptr) override;
  // -1 for null; value[0] (the error count) is reset when read.
  int32_t GetEncoderStatistics(TavroRTC::VCMEncoderStatistics* statistics) override;
  int key_frame_interval = 30;
  int32_t encode_errors = 0;
  // The encoder's error index of the statistics record ("enc 20").
  int32_t encoder_error_index = 0;
  // The send side's rules: the send codec SendCodec answers, whether video is
  // suspended, and what protection, estimates and key-frame requests came in.
  int32_t SendCodec(TavroRTC::VideoCodec* codec) const override {
    const int32_t result = FakeVideoCodingModuleRecorder::SendCodec(codec);
    if (result == 0 && codec) *codec = send_codec;
    return result;
  }
  // The type of the encoder that runs: the send codec's unless a test set
  // another (-1).
  TavroRTC::VideoCodecType CurrentSendCodecType() const override {
    FakeVideoCodingModuleRecorder::CurrentSendCodecType();
    return running_codec_type >= 0 ? static_cast<TavroRTC::VideoCodecType>(running_codec_type)
                                   : send_codec.codecType;
  }
  int running_codec_type = -1;
  bool IsVideoSuspended() const override {
    FakeVideoCodingModuleRecorder::IsVideoSuspended();
    return suspended;
  }
  int32_t SetVideoProtection(TavroRTC::VCMVideoProtection method, bool enable) override {
    protections.emplace_back(static_cast<int>(method), enable);
    return FakeVideoCodingModuleRecorder::SetVideoProtection(method, enable);
  }
  int32_t SetProtectionCallback(TavroRTC::VCMProtectionCallback* callback) override {
    protection_callback = callback;
    return FakeVideoCodingModuleRecorder::SetProtectionCallback(callback);
  }
  int32_t SetNetworkConditions(uint32_t bandwidth, uint8_t loss, uint32_t rtt) override {
    network_conditions.push_back(bandwidth);
    return FakeVideoCodingModuleRecorder::SetNetworkConditions(bandwidth, loss, rtt);
  }
  int32_t RegisterSendCodec(const TavroRTC::VideoCodec* codec, uint32_t cores,
                            uint32_t maxPayload) override {
    if (codec) registered.push_back(*codec);
    return FakeVideoCodingModuleRecorder::RegisterSendCodec(codec, cores, maxPayload);
  }
  int32_t SetMinPlayoutDelay(uint32_t delayMs) override {
    min_playout_delays.push_back(delayMs);
    return FakeVideoCodingModuleRecorder::SetMinPlayoutDelay(delayMs);
  }
  int32_t SetMaxPlayoutDelay(uint32_t delayMs) override {
    max_playout_delays.push_back(delayMs);
    return FakeVideoCodingModuleRecorder::SetMaxPlayoutDelay(delayMs);
  }
  int32_t SetMaxBitrate(uint32_t bitrateBps) override {
    max_bitrates.push_back(bitrateBps);
    return FakeVideoCodingModuleRecorder::SetMaxBitrate(bitrateBps);
  }
  int32_t SetEncoderRates(uint32_t bitrateKbps, uint32_t frameRate) override {
    encoder_frame_rates.push_back(frameRate);
    return FakeVideoCodingModuleRecorder::SetEncoderRates(bitrateKbps, frameRate);
  }
  int32_t SetEncoderContentMode(int32_t mode) override {
    content_modes.push_back(mode);
    return FakeVideoCodingModuleRecorder::SetEncoderContentMode(mode);
  }
  std::vector<int32_t> content_modes;
  int32_t IntraFrameRequest(int streamIndex) override {
    intra_requests.push_back(streamIndex);
    return FakeVideoCodingModuleRecorder::IntraFrameRequest(streamIndex);
  }
  // Whether the encoder's quality control steers the frame rate.
  bool QualityControlsFrameRate() override {
    FakeVideoCodingModuleRecorder::QualityControlsFrameRate();
    return quality_controls_frame_rate;
  }
  int32_t SetExtraSei(const uint8_t* data, uint32_t length) override {
    sei_texts.emplace_back(reinterpret_cast<const char*>(data), length);
    return FakeVideoCodingModuleRecorder::SetExtraSei(data, length);
  }
  std::vector<std::string> sei_texts;
  TavroRTC::VideoCodec send_codec{};
  bool suspended = false;
  bool quality_controls_frame_rate = false;
  std::vector<std::pair<int, bool>> protections;
  TavroRTC::VCMProtectionCallback* protection_callback = nullptr;
  std::vector<uint32_t> network_conditions;
  std::vector<int> intra_requests;
  std::vector<uint32_t> max_bitrates;
  std::vector<uint32_t> encoder_frame_rates;
  std::vector<uint32_t> min_playout_delays;
  std::vector<uint32_t> max_playout_delays;
  // Every send codec registered, in order (send_codec stays as the test set it).
  std::vector<TavroRTC::VideoCodec> registered;
  // The last picture handed to the encoder: its size and packed luma.
  void LastInput(int* width, int* height, std::vector<uint8_t>* luma) {
    std::lock_guard<std::mutex> lock(mutex_);
    *width = last_width_;
    *height = last_height_;
    *luma = last_luma_;
  }

 private:
  int32_t DeliverNext(uint16_t maxWaitMs);

  EngineCallLog own_log_;
  const uint32_t id_;
  std::mutex mutex_;
  int last_width_ = 0;
  int last_height_ = 0;
  std::vector<uint8_t> last_luma_;
  std::condition_variable cv_;
  bool waits_ended_ = false;
  std::deque<std::unique_ptr<TavroRTC::I420VideoFrame>> decoded_;
  TavroRTC::VCMReceiveCallback* callback_ = nullptr;
  TavroRTC::VCMPacketizationCallback* transport_ = nullptr;
  uint32_t frames_encoded_ = 0;
  int64_t bytes_encoded_ = 0;
};

}  // namespace me_test
}  // namespace tavro
