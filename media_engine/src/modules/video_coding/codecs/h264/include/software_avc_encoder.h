// One H.264 stream of the encoder wrapper over the C encoder functions:
// opens and reopens the encoder, picks its preset and screen scenario, hands
// it rate and feedback information before every frame, adds the private SEI
// messages and the frame index, splits the result into NAL fragments and
// keeps statistics.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/video_coding/codecs/avcodec/parser_h264.h"
#include "modules/video_coding/codecs/h264/include/avc_encoder.h"
#include "chat_engine/parameter_access.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"

namespace TavroRTC {

struct Config;

// The nineteen C functions an encoder object calls.
struct AvcEncoderFunctions {
  AvcEncoderHandle* (*initAvcEncoder)(AvcEncoderConfig*);
  int32_t (*encodeOneAvcFrame)(AvcEncoderHandle*, const AvcRawPicture*, uint8_t*);
  int32_t (*releaseAvcEncoder)(AvcEncoderHandle*);
  int32_t (*setAvcEncComplexity)(AvcEncoderHandle*, int32_t);
  int32_t (*setAvcEncFeedbackInfo)(AvcEncoderHandle*, const AvcEncFeedbackEntries*, int32_t,
                                   int32_t);
  int32_t (*setAvcEncSpsId)(AvcEncoderHandle*, int32_t);
  int32_t (*setAvcEncUniqueFrameIdx)(AvcEncoderHandle*, int32_t);
  int32_t (*setAvcEncKeyFrameInterval)(AvcEncoderHandle*, int32_t);
  int32_t (*setAvcEncRcParameters)(AvcEncoderHandle*, int32_t, int32_t);
  int32_t (*setAvcEncVqcInfo)(AvcEncoderHandle*, int32_t, int32_t, int32_t);
  int32_t (*setAvcEncScreenSharingParameters)(AvcEncoderHandle*, int32_t, int32_t);
  int32_t (*setAvcEncKeyFrame)(AvcEncoderHandle*, int32_t);
  int32_t (*getAvcEncUniqueFrameIdx)(AvcEncoderHandle*);
  int32_t (*getAvcEncFrameType)(AvcEncoderHandle*);
  int32_t (*getAvcEncConnectionState)(AvcEncoderHandle*);
  int32_t (*getAvcEncQp)(AvcEncoderHandle*);
  int32_t (*getAvcEncSkip)(AvcEncoderHandle*);
  int32_t (*getAvcEncFrameContentInfo)(AvcEncoderHandle*);
  float (*getAvcEncVbvRatio)(AvcEncoderHandle*);

  // Every entry a stub answering 0.
  static AvcEncoderFunctions Stubs();
  // The service program's own functions.
  static AvcEncoderFunctions Library();
};

class SoftwareAvcEncoder : public VideoEncoder {
 public:
  static constexpr int kMaxPendingFeedback = 32;

  // context: engine parameters and application mode (not owned, may be null).
  SoftwareAvcEncoder(const Config* context, int32_t streamIndex);
  SoftwareAvcEncoder(const Config* context, int32_t streamIndex,
                     const AvcEncoderFunctions& functions);
  ~SoftwareAvcEncoder() override;
  SoftwareAvcEncoder(const SoftwareAvcEncoder&) = delete;
  SoftwareAvcEncoder& operator=(const SoftwareAvcEncoder&) = delete;

  int32_t InitEncode(const VideoCodec* settings, int32_t numberOfCores,
                     uint32_t maxPayloadSize) override;
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* codecSpecificInfo,
                 const std::vector<VideoFrameType>* frameTypes) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t packetLoss, int rtt) override;
  int32_t SetRates(uint32_t newBitRateKbit, uint32_t frameRate) override;
  int32_t SetTargetBitrate(uint32_t kbps) override;
  int32_t SetContentMode(int32_t mode) override;
  int32_t SetExtraSei(const uint8_t* data, uint32_t length) override;
  int32_t GetEncoderInfo(EncoderFrameInfo* info) override;
  int32_t SetVqcInfo(const VqcInfo& info) override;
  AvcEncoderConfig* GetConfig() override { return &config_; }
  using VideoEncoder::GetEncoderStatistics;
  int32_t GetEncoderStatistics(AvcEncoderStatistics* stats) override;
  void SetBackChannelManager(BcManager* manager) override { backChannel_ = manager; }
  int32_t SetRateParameters(const EncoderRateParameters* params) override;
  int32_t GetUniqueFrameIndex() const { return uniqueFrameIndex_; }
  void SetUniqueFrameIndex(int32_t index) { uniqueFrameIndex_ = index; }
  int32_t BigStreamUniqueFrameIndex() override { return uniqueFrameIndex_; }
  void SetBigStreamUniqueFrameIndex(int32_t index) override { uniqueFrameIndex_ = index; }

  // Read by the tests.
  bool is_open() const { return handle_ != nullptr; }
  int32_t failure() const { return failure_; }
  int32_t target_bitrate_kbps() const { return targetBitrateKbps_; }
  const std::vector<int32_t>& pending_feedback() const { return pendingFeedback_; }
  int32_t last_qp() const { return lastQp_; }

 private:
  void Open();
  // 0 accept, -1 refuse.
  int32_t ResizeDecision(const I420VideoFrame& frame);
  int32_t IntParameter(const char* key, int32_t fallback) const;
  bool ParameterOn(const char* key) const;

  const Config* context_;
  // Read per frame: a change reopens the encoder.
  tavro::media::ParameterReader profileParameter_{"che.video.h264Profile"};
  bool initialised_ = false;
  EncodedImage encodedImage_;
  std::vector<uint8_t> outputBuffer_;
  EncodedImageCallback* callback_ = nullptr;
  AvcEncoderHandle* handle_ = nullptr;
  AvcEncoderConfig config_{};
  AvcRawPicture rawImage_{};
  int32_t streamIndex_;
  AvcEncoderFunctions fn_;
  BcManager* backChannel_ = nullptr;
  std::vector<int32_t> pendingFeedback_;
  int32_t longTermCount_ = 0;
  int32_t targetBitrateKbps_ = 0;
  int32_t acknowledgeState_ = 0;
  int32_t lastQp_ = 0;
  int32_t uniqueFrameIndex_ = -1;
  int32_t lastEncodedSize_ = 0;
  // Statistics.
  int32_t framesOffered_ = 0;
  int32_t framesWithQp_ = 0;
  int64_t qpSum_ = 0;
  int32_t skippedFrames_ = 0;
  int32_t keyFrames_ = 0;
  int64_t totalEncodeMs_ = 0;
  int64_t minEncodeMs_ = 0;
  int64_t maxEncodeMs_ = 0;
  int32_t qualityFrames_ = 1;
  int32_t goodFrames_ = 0;
  int32_t badFrames_ = 0;
  int64_t scoreSum_ = 0;
  int32_t failure_ = 0;
  ParserH264 rewriter_;
  std::vector<uint8_t> rawBitstream_;
  int32_t controllerFrameRate_ = 0;
  int32_t configuredFrameRate_ = 0;
};

}  // namespace TavroRTC
