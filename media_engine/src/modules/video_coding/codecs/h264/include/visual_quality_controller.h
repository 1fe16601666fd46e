// Steers the H.264 software encoder while it runs: fills the encoder's
// configuration from the codec record and the "che.video." parameters at
// each initialisation, then after every frame smooths the QP, moves the
// frame rate between a floor and the target, and steps the picture size down
// or up a ladder of up to 16 sizes through the encoder's resize operation.
#pragma once

#include <cstdint>

#include "modules/utility/interface/engine_config.h"
#include "modules/video_coding/codecs/h264/include/avc_encoder.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_coding/interface/video_codec.h"

namespace TavroRTC {

class Clock;

// The values the controller writes into the encoder wrapper's configuration.
struct VqcEncoderConfig {
  int32_t mode = 0;
  int32_t structure = 0;
  int32_t scenario = 0;
  int32_t scenarioSubtype = 0;
  int32_t complexity = 0;
  int32_t bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
  float frameRate = 0;
  float minFrameRate = 0;
  float startFrameRate = 0;
  int32_t maxQp = 0;
  int32_t minQp = 0;
  int32_t rateControlMethod = 0;
  int32_t frameRateControl = 0;
  int32_t autoResizeLevel = 0;
  int32_t streamAndIndex = 0;
  int32_t keyFrameInterval = 0;
  int32_t broadcastMode = 0;
  int32_t frameSizeLimit = 0;
  int32_t distance = 0;
};

// The encoder's resize operation; the answer is passed back.
class VqcEncoderHandle {
 public:
  virtual ~VqcEncoderHandle() = default;
  virtual int Resize(int width, int height, int ladderIndex, float frameRate) = 0;
};

class VisualQualityController {
 public:
  static constexpr int kLadderSize = 16;
  static constexpr int kQpHistory = 8;

  // The clock times the hold periods of the new ladder (the system's when null).
  explicit VisualQualityController(Clock* clock = nullptr);

  void Reset();
  int SetEncoderHandle(VqcEncoderHandle* handle);
  int SetRateControlMode(int mode);
  // True when cfg was (re)filled.
  bool CheckInitialize(int preference, int width, int height, VqcEncoderConfig* cfg,
                       const Config* config, const VideoCodec* codec, int streamNo, int keepSize);
  int SetFrameRate(int fps);
  void UpdateQuality();
  int NotifyResize();

  // The H.264 encoder wrapper's calls. It asks on every frame, so the
  // controller (re)initialises only for a first call or other settings, and
  // then fills the encoder's own record; true then.
  bool CheckInitialize(bool hardware, int width, int height, AvcEncoderConfig* config,
                       const Config* context, const VideoCodec& settings, int streamIndex,
                       bool lowMark);
  // Also sets the record's content type (513 screen, else 512).
  int SetRateControlMode(AvcEncoderConfig* config, int mode);
  // Writes the frame statistics from the encoder's record, then updates
  // (skipped frames carry no QP).
  void UpdateQuality(const EncoderFrameInfo& info);
  // A fixed frame rate set from outside (the caller's frame interval).
  void ForceFrameRate(int fps);
  // What the encoder gets before each frame: the output frame rate and QP maximum.
  VqcInfo& info() { return info_; }
  EncoderFrameInfo& frameInfo() { return frameInfo_; }
  // -1 = none; taking it resets it.
  float TakeRequestedFrameRate();
  void RequestFrameRate(float fps) { requestedFrameRate_ = fps; }
  // The last value handed to SetFrameRate, valid or not (-1 = none).
  int32_t LastFrameRateSet() const { return lastFrameRateSet_; }
  static int EstimateBaseBitrate(int width, int height, int fps, int codecType);

  // Written by the encoder wrapper before each UpdateQuality.
  struct FrameStatistics {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitrateKbps = 0;
    int32_t qp = 0;
    float scene = 0;
    int32_t level = 0;
  } stats;
  int32_t minWidth = 0;
  int32_t minHeight = 0;

  // Read back by the encoder wrapper.
  int32_t OutputFrameRate() const { return outputFrameRate_; }
  bool FrameRateAboveFloor() const { return aboveFloor_; }
  int32_t RateControlState() const { return rateControlState_; }
  int32_t QpMax() const { return qpMax_; }
  int32_t LadderWidth() const { return ladderIndex_ >= 0 ? ladderWidth_[ladderIndex_] : 0; }
  int32_t LadderHeight() const { return ladderIndex_ >= 0 ? ladderHeight_[ladderIndex_] : 0; }

  // For tests and the wrapper's logs.
  int32_t LadderWidthAt(int i) const { return ladderWidth_[i]; }
  int32_t LadderHeightAt(int i) const { return ladderHeight_[i]; }
  int32_t LadderIndex() const { return ladderIndex_; }
  float TargetFrameRate() const { return target_; }
  float FloorFrameRate() const { return floor_; }
  float ReferenceFrameRate() const { return reference_; }
  float CurrentFrameRate() const { return current_; }
  float SmoothedQp() const { return smoothedQp_; }
  int32_t FrameCount() const { return frameCount_; }
  int32_t ResizeDecision() const { return resizeDecision_; }
  bool FrameRateControl() const { return frameRateControl_; }

 private:
  void BuildClassicLadder(int width, int height);
  void BuildNewLadder(int width, int height);
  void NewLadderRules(float floorBase);
  int ReadInt(const char* key, int* value) const;
  // An absent or unreadable key reads as 0.
  double ReadDouble(const char* key) const;
  bool IsTrue(const char* key) const;

  Clock* clock_;
  const Config* config_ = nullptr;
  VqcEncoderHandle* encoder_ = nullptr;
  float target_ = 0;
  float floor_ = 0;
  float reference_ = 0;
  float current_ = 0;
  float rateAtResize_ = -1.0f;
  int32_t currentRounded_ = 0;
  float qpHistory_[kQpHistory] = {};
  float smoothedQp_ = 0;
  int32_t frameCount_ = 0;
  float th24_ = 0, th25_ = 0, th26_ = 0, th27_ = 0, th28_ = 0;
  float qpMaxFloat_ = 0;
  int32_t scenario_ = 0;
  int32_t resizeDecision_ = 0;
  int32_t autoResize_ = 0;
  bool frameRateControl_ = false;
  int32_t qpMax_ = 0;
  int32_t ladderWidth_[kLadderSize] = {};
  int32_t ladderHeight_[kLadderSize] = {};
  int32_t ladderIndex_ = -1;
  int32_t rateControlMethod_ = -1;
  int32_t rateControlField_ = 1;
  int32_t preference_ = 0;
  int32_t codecType_ = 1;
  bool newLadder_ = false;
  float frameRateOverride_ = 0;
  int64_t lowSinceMs_ = 0;
  int64_t highSinceMs_ = 0;
  bool disabled_ = false;
  int32_t engineMode_ = 0;
  int32_t outputFrameRate_ = 1;
  bool aboveFloor_ = false;
  int32_t rateControlState_ = 1;
  // The H.264 encoder wrapper's side.
  void RefreshInfo();
  VqcInfo info_;
  EncoderFrameInfo frameInfo_;
  VqcEncoderConfig record_;
  bool recordFilled_ = false;
  uint16_t settingsWidth_ = 0;
  uint16_t settingsHeight_ = 0;
  uint32_t settingsBitrate_ = 0;
  uint8_t settingsFrameRate_ = 0;
  float requestedFrameRate_ = -1;
  int32_t lastFrameRateSet_ = -1;
};

}  // namespace TavroRTC
