#include "modules/video_coding/codecs/h264/include/visual_quality_controller.h"

#include <algorithm>

#include "modules/video_coding/interface/video_codec.h"

namespace TavroRTC {

void VisualQualityController::Reset() {
  info_ = VqcInfo();
  frameInfo_ = EncoderFrameInfo();
  requestedFrameRate_ = -1;
  currentFrameRate_ = 0;
  targetFrameRate_ = 0;
  ladderWidth_ = ladderHeight_ = 0;
  trackedQp_ = 0;
  contentType_ = kAvcContentCamera;
  settingsBitrate_ = 0;
  settingsFrameRate_ = 0;
  initialised_ = false;
}

bool VisualQualityController::CheckInitialize(bool hardware, int width, int height,
                                              AvcEncoderConfig* config, const Config* context,
                                              const VideoCodec& settings, int streamIndex,
                                              bool lowMark) {
  (void)hardware;
  (void)context;
  (void)streamIndex;
  (void)lowMark;
  (void)width;
  (void)height;
  if (config == nullptr) return false;
  const int fps = settings.maxFramerate > 0 ? settings.maxFramerate : 15;
  if (initialised_ && ladderWidth_ == settings.width && ladderHeight_ == settings.height &&
      settingsBitrate_ == settings.maxBitrate && settingsFrameRate_ == fps) {
    return false;
  }
  initialised_ = true;
  ladderWidth_ = settings.width;
  ladderHeight_ = settings.height;
  settingsBitrate_ = settings.maxBitrate;
  settingsFrameRate_ = fps;
  const int32_t profile = config->profile;
  *config = AvcEncoderConfig{};
  config->profile = profile;
  config->mode = 0;
  config->structure = kAvcStructureIpppi;
  config->contentType = contentType_;
  config->denoiseSetting = kAvcDenoiseOff;
  config->bitrateKbps = static_cast<int32_t>(settings.startBitrate > 0 ? settings.startBitrate
                                                                       : settings.maxBitrate);
  config->width = settings.width;
  config->height = settings.height;
  config->maxFrameRate = static_cast<float>(fps);
  config->minFrameRate = 1;
  config->frameRate = static_cast<float>(fps);
  config->qpMax = settings.qpMax > 0 && settings.qpMax <= 51 ? settings.qpMax : 51;
  config->qpMin = settings.qpMin <= 51 && settings.qpMin < config->qpMax ? settings.qpMin : 0;
  config->rcMethod = 2;
  config->complexity = kAvcComplexityHigh;
  const int32_t keyInterval = settings.codecSpecific.H264.keyFrameInterval;
  config->keyFrameInterval = keyInterval > 0 ? keyInterval : 2;
  config->referenceCount = 1;
  config->maxReferences = 1;
  config->threads = 1;
  info_.frameRate = fps;
  info_.qpMax = config->qpMax;
  targetFrameRate_ = fps;
  currentFrameRate_ = static_cast<float>(fps);
  return true;
}

void VisualQualityController::SetRateControlMode(AvcEncoderConfig* config, int32_t mode) {
  contentType_ = (mode == 2048 || mode == 2049) ? kAvcContentScreen : kAvcContentCamera;
  if (config != nullptr) config->contentType = contentType_;
}

void VisualQualityController::UpdateQuality(const EncoderFrameInfo& info) {
  frameInfo_ = info;
  if (info.skip == 0) trackedQp_ = info.qp;
}

void VisualQualityController::SetFrameRate(int32_t fps) {
  lastFrameRateSet_ = fps;
  if (fps <= 0) return;
  info_.frameRate = fps;
  targetFrameRate_ = fps;
  currentFrameRate_ = static_cast<float>(fps);
}

float VisualQualityController::TakeRequestedFrameRate() {
  const float rate = requestedFrameRate_;
  requestedFrameRate_ = -1;
  return rate;
}

}  // namespace TavroRTC
