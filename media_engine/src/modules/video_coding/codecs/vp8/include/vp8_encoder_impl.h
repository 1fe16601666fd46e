// The media engine's VP8 encoder over libvpx: a main encoder at the codec
// size and, when asked for, a half-size low-bitrate encoder whose frames go
// to the same sink as stream 1; reference selection from receiver feedback;
// a raw I420 test file that replaces the input pictures. In the engine's
// custom mode the wrapper also limits the frame rate and applies the size
// steps that the codec proposes through a rate-control exchange block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_coding/codecs/vp8/include/temporal_layers.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

struct vpx_codec_ctx;
struct vpx_codec_enc_cfg;
struct vpx_image;
struct VideoDenoiser;

namespace TavroRTC {

class Clock;

// What the wrapper and the custom-mode codec share in each encoder context.
// The stock libvpx knows nothing of it: the codec's side is emulated by the
// wrapper (see VP8EncoderImpl::EmulateCodecSide).
struct Vp8ExchangeBlock {
  static constexpr int kMaxValues = 16;
  static constexpr int kLimiterHistory = 72;
  static constexpr int kLadderSize = 4;

  int32_t valueA = 0;
  int32_t observerValue = 0;
  int32_t values[kMaxValues] = {};
  int32_t valueCount = 0;
  uint32_t targetBitrateKbps = 0;
  int32_t width = 0;
  int32_t height = 0;
  double targetFrameRate = 12.0;
  int64_t lastAcceptedMs = -1;
  bool frameRateLimiter = false;
  int32_t frameNumber = 0;
  int32_t frameCounter2 = 0;
  int32_t frameCounter3 = 0;
  int32_t isLowContext = 0;
  int32_t alternateFrame = 0;
  int32_t frameDropped = 0;
  int32_t perFrameReset = 0;
  int32_t perFrameValue = 0;
  int32_t frameComplete = -1;
  int32_t completeFrameNumber = 0;
  int64_t completeTimeMs = 0;
  int32_t firstFrameMarker = -1;
  int32_t frameTypeMarker = -1;
  int32_t savedFrameComplete = -1;
  int32_t resolutionStep = 0;
  uint32_t historyTime[kLimiterHistory] = {};
  uint32_t historyInterval[kLimiterHistory] = {};
  int32_t ladderWidth[kLadderSize] = {};
  int32_t ladderHeight[kLadderSize] = {};
  float ladderFloor[kLadderSize] = {};
  float ladderRate[kLadderSize] = {};
  float startFrameRate = 0.0f;
};

class VP8EncoderImpl : public VideoEncoder {
 public:
  // libvpx's flag that hands each partition out as its own packet.
  static constexpr long kOutputPartitionFlag = 0x20000;

  // customMode: the engine's custom mode (read from the process-wide
  // codec-mode flag at each InitEncode when not given). The clock (the
  // system's when null) times the limiter and the statistics.
  explicit VP8EncoderImpl(Clock* clock = nullptr);
  VP8EncoderImpl(Clock* clock, bool customMode);
  ~VP8EncoderImpl() override;
  VP8EncoderImpl(const VP8EncoderImpl&) = delete;
  VP8EncoderImpl& operator=(const VP8EncoderImpl&) = delete;

  int32_t InitEncode(const VideoCodec* codec, int32_t numberOfCores,
                     uint32_t maxPayloadSize) override;
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                 const std::vector<VideoFrameType>* frameTypes) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t packetLoss, int rttMs) override;
  int32_t SetRates(uint32_t kbps, uint32_t frameRate) override;
  int32_t SetRateUpdate(const VideoRateUpdate& update) override;
  using VideoEncoder::GetEncoderStatistics;
  int32_t GetEncoderStatistics(int32_t* values, int count) override;
  void SetBackChannelManager(BcManager* manager) override { frameObserver_ = manager; }
  void SetSizeChangeObserver(VideoSizeChangeObserver* observer) override { sizeObserver_ = observer; }
  int32_t StartReadingFromFile(const char* path) override;
  int32_t StopReadingFromFile() override;

  bool CustomMode() const { return customMode_; }
  bool LowStreamOn() const { return lowStream_; }
  int TokenPartitions() const { return tokenPartitions_; }
  // The exchange blocks (tests play the codec's part through them).
  Vp8ExchangeBlock* MainBlock() { return &blocks_[0]; }
  Vp8ExchangeBlock* LowBlock() { return &blocks_[1]; }

  // Where the values of GetEncoderStatistics go in its record.
  enum StatisticsIndex {
    kStatAverageValue = 3,
    kStatEncodeTimeMs = 4,
    kStatCalls = 5,
    kStatSkipped = 6,
    kStatKeyFrames = 7,
    kStatMaxIntervalMs = 8,
    kStatFrames = 13,
  };

 private:
  class ReferenceFrameSelector;

  int64_t NowMs() const;
  bool LimiterSkips(Vp8ExchangeBlock* block, int64_t nowMs) const;
  static void PushHistory(Vp8ExchangeBlock* block, int64_t nowMs);
  void PrepareCustomBlock(Vp8ExchangeBlock* block);
  void EmulateCodecSide(Vp8ExchangeBlock* block);
  void ApplyResolutionStep(Vp8ExchangeBlock* block);
  bool ReadTestPicture(I420VideoFrame* picture, int* result);
  int32_t GetEncodedPartitions(const I420VideoFrame& picture, bool skipped,
                               const CodecSpecificInfo* info, bool low);
  void PopulateCodecSpecific(CodecSpecificInfo* info, bool keyFrame, bool droppable,
                             uint32_t timestamp);

  Clock* clock_;
  bool customModeGiven_;
  bool customMode_;
  BcManager* frameObserver_ = nullptr;
  EncodedImage encodedImage_;
  std::vector<uint8_t> encodedBuffer_;
  EncodedImageCallback* sink_ = nullptr;
  VideoCodec codec_{};
  bool inited_ = false;
  uint16_t pictureId_ = 0;
  bool feedbackMode_ = false;
  int cpuSpeed_ = -6;
  uint32_t maxIntraTarget_ = 0;
  int tokenPartitions_ = 0;
  std::unique_ptr<ReferenceFrameSelector> selector_;
  std::unique_ptr<TemporalLayers> temporalLayers_;
  std::unique_ptr<vpx_codec_ctx> encoders_[2];
  std::unique_ptr<vpx_codec_enc_cfg> configs_[2];
  vpx_image* raw_[2] = {nullptr, nullptr};
  Vp8ExchangeBlock blocks_[2];
  uint16_t inputWidth_ = 0;
  uint16_t inputHeight_ = 0;
  VideoSizeChangeObserver* sizeObserver_ = nullptr;
  std::unique_ptr<CriticalSectionWrapper> fileLock_;
  FILE* testFile_ = nullptr;
  bool testSourceActive_ = false;
  int fileWidth_ = 0;
  int fileHeight_ = 0;
  I420VideoFrame testPicture_;
  // Small pictures are cleaned by the 3-D denoiser before they are encoded;
  // the context follows the size of the pictures it cleans.
  const I420VideoFrame* Denoised(const I420VideoFrame& picture);
  void ReleaseDenoiser();
  VideoDenoiser* denoiser_ = nullptr;
  I420VideoFrame denoised_;
  // Statistics of the period, reset when read.
  int32_t encodeTimeMs_ = 0;
  int32_t calls_ = 0;
  int32_t skipped_ = 0;
  int32_t frames_ = 0;
  int32_t keyFrames_ = 0;
  int32_t valueSum_ = 0;
  int32_t maxIntervalMs_ = 0;
  int64_t lastHandedMs_ = 0;
  bool lowStream_ = false;
  bool fullFrameToggle_ = false;
  int64_t durationAccumulator_ = 0;
  RTPFragmentationHeader fragmentation_;
};

}  // namespace TavroRTC
