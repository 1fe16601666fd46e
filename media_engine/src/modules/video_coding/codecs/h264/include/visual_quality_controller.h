// A stream's quality controller as the H.264 encoder wrapper drives it: fills
// the encoder's configuration from the stream's settings, tracks the frame
// rates, and keeps the resolution ladder at the settings' size (this build
// has no ladder of smaller sizes).
#pragma once

#include <cstdint>

#include "modules/video_coding/codecs/h264/include/avc_encoder.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"

namespace TavroRTC {

struct Config;

class VisualQualityController {
 public:
  VisualQualityController() { Reset(); }
  void Reset();
  // Fills `config` when the stream starts or its settings change; true then.
  bool CheckInitialize(bool hardware, int width, int height, AvcEncoderConfig* config,
                       const Config* context, const VideoCodec& settings, int streamIndex,
                       bool lowMark);
  // Modes 2048 and 2049 are screen content.
  void SetRateControlMode(AvcEncoderConfig* config, int32_t mode);
  void SetEncoderHandle(void* handle) { encoderHandle_ = handle; }
  void UpdateQuality(const EncoderFrameInfo& info);
  void NotifyResize() { ++resizeNotices_; }
  void SetFrameRate(int32_t fps);

  VqcInfo& info() { return info_; }
  EncoderFrameInfo& frameInfo() { return frameInfo_; }
  // -1 = none; reading through TakeRequestedFrameRate resets it.
  float TakeRequestedFrameRate();
  void RequestFrameRate(float fps) { requestedFrameRate_ = fps; }
  float currentFrameRate() const { return currentFrameRate_; }
  void set_currentFrameRate(float fps) { currentFrameRate_ = fps; }
  int32_t targetFrameRate() const { return targetFrameRate_; }
  void set_targetFrameRate(int32_t fps) { targetFrameRate_ = fps; }
  void set_frameRate(int32_t fps) { info_.frameRate = fps; }
  int32_t ladderWidth() const { return ladderWidth_; }
  int32_t ladderHeight() const { return ladderHeight_; }
  int32_t trackedQp() const { return trackedQp_; }
  void* encoderHandle() const { return encoderHandle_; }
  int32_t resizeNotices() const { return resizeNotices_; }
  int32_t lastFrameRateSet() const { return lastFrameRateSet_; }

 private:
  VqcInfo info_;
  EncoderFrameInfo frameInfo_;
  float requestedFrameRate_ = -1;
  float currentFrameRate_ = 0;
  int32_t targetFrameRate_ = 0;
  int32_t ladderWidth_ = 0;
  int32_t ladderHeight_ = 0;
  int32_t trackedQp_ = 0;
  int32_t contentType_ = kAvcContentCamera;
  uint32_t settingsBitrate_ = 0;
  int32_t settingsFrameRate_ = 0;
  void* encoderHandle_ = nullptr;
  int32_t resizeNotices_ = 0;
  int32_t lastFrameRateSet_ = -1;
  bool initialised_ = false;
};

}  // namespace TavroRTC
