// The H.264 encoder of the video coding module: every captured frame goes to
// a high stream at the settings' size and rate and, while the caller asks for
// more than one stream, to a low stream (a cropped, box-scaled copy at a low
// rate and bitrate). Each stream has its software encoder, quality controller
// and frame decimator; the high stream also follows the real input rate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common_video/interface/i420_video_frame.h"
#include "modules/video_coding/codecs/h264/include/software_avc_encoder.h"
#include "modules/video_coding/codecs/h264/include/visual_quality_controller.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_processing/main/source/frame_decimator.h"

namespace TavroRTC {

struct Config;

class EncoderWrapper : public VideoEncoder {
 public:
  // Null for H.265 (no encoder of that kind here). codecModeFlag: the codec
  // was chosen through the live-role indexes (low stream sized as outside
  // live mode).
  static EncoderWrapper* Create(const Config* context, bool codecModeFlag,
                                const VideoCodec& settings);
  // The coding module's encoder creator for H.264 and H.265 settings (null
  // for other kinds), with the process-wide live-role codec flag.
  static VideoEncoder* CreateEncoder(const Config* context, const VideoCodec& settings);
  ~EncoderWrapper() override;
  EncoderWrapper(const EncoderWrapper&) = delete;
  EncoderWrapper& operator=(const EncoderWrapper&) = delete;

  int32_t InitEncode(const VideoCodec* settings, int32_t numberOfCores,
                     uint32_t maxPayloadSize) override;
  // 0 switched or already in use; -1 for a missing encoder (every hardware one).
  int32_t SwitchEncoder(bool useHardware, int32_t stream);
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* codecSpecificInfo,
                 const std::vector<VideoFrameType>* frameTypes) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t packetLoss, int rtt) override;
  int32_t SetRates(uint32_t newBitRateKbit, uint32_t frameRate) override;
  int32_t SetTargetBitrate(uint32_t kbps) override;
  int32_t SetFrameRate(uint32_t fps) override;
  int32_t SetContentMode(int32_t mode) override;
  int32_t SetExtraSei(const uint8_t* data, uint32_t length) override;
  void SetEncoderHandle(void* handle) override;
  using VideoEncoder::GetEncoderStatistics;
  int32_t GetEncoderStatistics(AvcEncoderStatistics* statistics) override;
  void SetBackChannelManager(BcManager* manager) override;
  int32_t SetRateParameters(const EncoderRateParameters* params) override;
  int32_t BigStreamUniqueFrameIndex() override;
  void SetBigStreamUniqueFrameIndex(int32_t index) override;
  int32_t SmallStreamUniqueFrameIndex() override;
  void SetSmallStreamUniqueFrameIndex(int32_t index) override;
  int32_t GetStreamQualityInfo(int32_t* out, int32_t stream) override;
  // The high stream's controller decides.
  bool QualityControlsFrameRate() override { return highController_.FrameRateControl(); }

  // Read by the tests.
  const VideoCodec& high_settings() const { return highSettings_; }
  const VideoCodec& low_settings() const { return lowSettings_; }
  float low_bitrate_scale() const { return lowBitrateScale_; }
  SoftwareAvcEncoder* high_encoder() { return currentHigh_; }
  SoftwareAvcEncoder* low_encoder() { return currentLow_; }
  VisualQualityController& high_controller() { return highController_; }
  VisualQualityController& low_controller() { return lowController_; }
  const I420VideoFrame& low_frame() const { return lowFrame_; }
  int32_t current_frame_rate() const { return currentFrameRate_; }

 private:
  EncoderWrapper(const Config* context, SoftwareAvcEncoder* softwareHigh,
                 SoftwareAvcEncoder* softwareLow, bool codecModeFlag);
  void DeriveLowStream();
  void PrepareController(int stream, const I420VideoFrame& picture);
  void UpdateController(int stream);
  void CheckInputRate();
  void CropAndScale(const I420VideoFrame& frame);
  bool ParameterOn(const char* key) const;
  int32_t ReinitEncoder(SoftwareAvcEncoder* encoder, const VideoCodec& settings);

  const Config* context_;
  std::unique_ptr<SoftwareAvcEncoder> softwareHigh_;
  std::unique_ptr<SoftwareAvcEncoder> hardwareHigh_;
  std::unique_ptr<SoftwareAvcEncoder> softwareLow_;
  std::unique_ptr<SoftwareAvcEncoder> hardwareLow_;
  SoftwareAvcEncoder* currentHigh_;
  SoftwareAvcEncoder* currentLow_;
  bool hardware_ = false;
  bool hardware_low_ = false;
  bool codecModeFlag_;
  I420VideoFrame lowFrame_;
  VisualQualityController highController_;
  VisualQualityController lowController_;
  FrameDecimator highDecimator_;
  FrameDecimator lowDecimator_;
  VideoCodec highSettings_{};
  VideoCodec lowSettings_{};
  float lowBitrateScale_ = 1.0f;
  int32_t lastLowBitrate_ = 0;
  int32_t lastReferenceBitrate_ = -1;
  int32_t numberOfCores_ = 1;
  uint32_t maxPayloadSize_ = 0;
  uint8_t lowEnabledBefore_ = 0xFF;
  bool lowEnabled_ = false;
  EncodedImageCallback* callback_ = nullptr;
  BcManager* backChannel_ = nullptr;
  int32_t frameIntervalMs_ = 0;
  int64_t lastRenderTimeMs_ = -1;
  int64_t lastRateCheckMs_ = -1;
  int32_t currentFrameRate_ = -1;
};

}  // namespace TavroRTC
