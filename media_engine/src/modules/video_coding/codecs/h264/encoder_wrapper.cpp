#include "modules/video_coding/codecs/h264/include/encoder_wrapper.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>

#include "chat_engine/engine_seams.h"
#include "chat_engine/parameter_access.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/utility/interface/engine_config.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr int kApplicationModeLive = 1;
constexpr int kDefaultLowFrameRate = 5;

tavro::config::IParameterCollection* ParametersOf(const Config* config) {
  return config != nullptr && config->context != nullptr ? config->context->parameters : nullptr;
}

int RoundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }
int RoundDownEven(double value) { return static_cast<int>(value) / 2 * 2; }

struct LiveRow {
  double ratio;
  int width;
  int height;
  int bitrate;
};
constexpr LiveRow kLiveRows[] = {
    {0.5625, 192, 108, 50}, {0.75, 160, 120, 45}, {1.0, 160, 160, 68},
    {1.33, 120, 160, 45},   {1.78, 108, 192, 50},
};

}  // namespace

EncoderWrapper* EncoderWrapper::Create(const Config* context, bool codecModeFlag,
                                       const VideoCodec& settings) {
  std::unique_ptr<SoftwareAvcEncoder> high(new SoftwareAvcEncoder(context, 0));
  std::unique_ptr<SoftwareAvcEncoder> low(new SoftwareAvcEncoder(context, 1));
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1,
             "EncoderWrapper::Create hardware_ = %d, hardware_low_ = %d", 0, 0);
  if (settings.codecType == kVideoCodecH265) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, -1,
               "EncoderWrapper::Create no hevc hw encoder fallback.");
    return nullptr;
  }
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "low stream codec type = %d", 1);
  return new EncoderWrapper(context, high.release(), low.release(), codecModeFlag);
}

VideoEncoder* EncoderWrapper::CreateEncoder(const Config* context, const VideoCodec& settings) {
  if (settings.codecType != kVideoCodecH264 && settings.codecType != kVideoCodecH265) return nullptr;
  return Create(context, IsLiveRoleCodecMode(), settings);
}

EncoderWrapper::EncoderWrapper(const Config* context, SoftwareAvcEncoder* softwareHigh,
                               SoftwareAvcEncoder* softwareLow, bool codecModeFlag)
    : context_(context),
      softwareHigh_(softwareHigh),
      softwareLow_(softwareLow),
      currentHigh_(softwareHigh),
      currentLow_(softwareLow),
      codecModeFlag_(codecModeFlag) {
  highController_.Reset();
  lowController_.Reset();
}

EncoderWrapper::~EncoderWrapper() = default;

bool EncoderWrapper::ParameterOn(const char* key) const {
  bool on = false;
  if (tavro::media::readBoolParameter(ParametersOf(context_), key, &on)) return on;
  int value = 0;
  return tavro::media::readIntParameter(ParametersOf(context_), key, &value) && value != 0;
}

void EncoderWrapper::DeriveLowStream() {
  const int W = highSettings_.width;
  const int H = highSettings_.height;
  int w = 0;
  int h = 0;
  int bitrate = 0;
  if (codecModeFlag_ || ProcessApplicationMode() != kApplicationModeLive) {
    if (W > 0 && H > 0) {
      if (std::max(W, H) <= 639) {
        w = RoundUp(static_cast<int>((W / 2.0) * 0.9), 4);
        h = RoundUp(H * w / W, 2);
        w = std::max(w, 64);
        h = std::max(h, 64);
      } else if (H < W) {
        w = 288;
        h = RoundUp(H * 288 / W, 2);
      } else {
        h = 288;
        w = RoundUp(W * 288 / H, 4);
      }
      const double fps = highSettings_.maxFramerate > 0 ? highSettings_.maxFramerate : 1;
      const double factor = std::pow(static_cast<double>(w) / W, 1.5) * std::pow(5.0 / fps, 0.75);
      bitrate = static_cast<int>(highSettings_.maxBitrate * std::max(0.1, factor));
    }
  } else {
    const double r = W > 0 ? static_cast<double>(H) / W : 1.0;
    bool matched = false;
    for (const LiveRow& row : kLiveRows) {
      if (std::fabs(r - row.ratio) < 0.1) {
        w = row.width;
        h = row.height;
        bitrate = row.bitrate;
        matched = true;
        break;
      }
    }
    if (!matched) {
      w = r > 1 ? RoundDownEven(160 / r) : 160;
      h = r < 1 ? RoundDownEven(160 * r) : 160;
      bitrate = 68;
    }
  }
  if (highSettings_.lowWidth != 0) w = highSettings_.lowWidth;
  if (highSettings_.lowHeight != 0) h = highSettings_.lowHeight;
  if (highSettings_.lowBitrate != 0) bitrate = static_cast<int>(highSettings_.lowBitrate);
  const int fps = highSettings_.lowFramerate != 0 ? highSettings_.lowFramerate : kDefaultLowFrameRate;
  lowSettings_.width = static_cast<uint16_t>(w);
  lowSettings_.height = static_cast<uint16_t>(h);
  lowSettings_.startBitrate = lowSettings_.maxBitrate = static_cast<uint32_t>(bitrate);
  lowSettings_.minFramerate = lowSettings_.maxFramerate = lowSettings_.targetFramerate =
      static_cast<uint8_t>(fps);
  lowSettings_.plTypeFlag = 1;
  lowSettings_.lowStreamFlag = 1;
  lowSettings_.vqcValue = 0;
}

int32_t EncoderWrapper::InitEncode(const VideoCodec* settings, int32_t numberOfCores,
                                   uint32_t maxPayloadSize) {
  if (settings == nullptr) return kVideoCodecErrParameter;
  highSettings_ = *settings;
  highSettings_.controllerMode = 0;
  lowSettings_ = highSettings_;
  lowSettings_.codecType = kVideoCodecH264;
  numberOfCores_ = numberOfCores;
  maxPayloadSize_ = maxPayloadSize;
  lowEnabledBefore_ = 0xFF;
  DeriveLowStream();

  lastRateCheckMs_ = -1;
  currentFrameRate_ = -1;
  const int w = lowSettings_.width;
  const int h = lowSettings_.height;
  lowFrame_.CreateEmptyFrame(w, h, w, w / 2, w / 2);

  lowBitrateScale_ = 1.0f;
  lastLowBitrate_ = static_cast<int32_t>(lowSettings_.maxBitrate);
  const int W = highSettings_.width;
  const int H = highSettings_.height;
  if (W != 0 && H != 0) {
    lowBitrateScale_ = std::min(1.0f, static_cast<float>(w * h) / static_cast<float>(W * H));
  }
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "low bit rate limit %u",
             static_cast<unsigned>(highSettings_.maxBitrate * lowBitrateScale_));

  for (FrameDecimator* d : {&highDecimator_, &lowDecimator_}) {
    d->Reset();
    d->EnableDecimation(true);
  }
  highDecimator_.SetTargetRate(highSettings_.maxFramerate);
  lowDecimator_.SetTargetRate(lowSettings_.maxFramerate);

  const int32_t high = currentHigh_->InitEncode(&highSettings_, numberOfCores_, maxPayloadSize_);
  if (high < 0) return high;
  return currentLow_->InitEncode(&lowSettings_, numberOfCores_, maxPayloadSize_);
}

int32_t EncoderWrapper::ReinitEncoder(SoftwareAvcEncoder* encoder, const VideoCodec& settings) {
  encoder->Release();
  const int32_t init = encoder->InitEncode(&settings, numberOfCores_, maxPayloadSize_);
  return init + encoder->RegisterEncodeCompleteCallback(callback_);
}

int32_t EncoderWrapper::SwitchEncoder(bool useHardware, int32_t stream) {
  if (stream > 1 || stream < 0) return -1;
  std::unique_ptr<SoftwareAvcEncoder>& slot =
      stream == 0 ? (useHardware ? hardwareHigh_ : softwareHigh_)
                  : (useHardware ? hardwareLow_ : softwareLow_);
  if (!slot) return -1;
  bool& hardware = stream == 0 ? hardware_ : hardware_low_;
  SoftwareAvcEncoder*& current = stream == 0 ? currentHigh_ : currentLow_;
  if (hardware == useHardware) return 0;
  const int32_t index = current->GetUniqueFrameIndex();
  current = slot.get();
  hardware = useHardware;
  const int32_t result = ReinitEncoder(current, stream == 0 ? highSettings_ : lowSettings_);
  current->SetUniqueFrameIndex(index);
  if (stream == 0 && useHardware && result < 0) {
    current = softwareHigh_.get();
    hardware = false;
    highSettings_.hardwareEncoding = 0;
  }
  return result;
}

void EncoderWrapper::PrepareController(int stream, const I420VideoFrame& picture) {
  SoftwareAvcEncoder* encoder = stream == 0 ? currentHigh_ : currentLow_;
  VisualQualityController& controller = stream == 0 ? highController_ : lowController_;
  controller.CheckInitialize(stream == 0 ? hardware_ : hardware_low_, picture.width(),
                             picture.height(), encoder->GetConfig(), context_,
                             stream == 0 ? highSettings_ : lowSettings_, stream,
                             picture.texture_id() != 0);
  if (stream != 0) {
    encoder->SetVqcInfo(controller.info());
    return;
  }
  int32_t interval = frameIntervalMs_;
  if (interval == 0) {
    const float rate = controller.TakeRequestedFrameRate();
    if (!(rate > 0.5f)) {
      encoder->SetVqcInfo(controller.info());
      return;
    }
    interval = static_cast<int32_t>(1000 / rate);
  }
  controller.ForceFrameRate((interval / 2 + 1000) / interval);
  encoder->SetVqcInfo(controller.info());
}

void EncoderWrapper::UpdateController(int stream) {
  SoftwareAvcEncoder* encoder = stream == 0 ? currentHigh_ : currentLow_;
  VisualQualityController& controller = stream == 0 ? highController_ : lowController_;
  EncoderFrameInfo& info = controller.frameInfo();
  encoder->GetEncoderInfo(&info);
  controller.UpdateQuality(info);
  controller.NotifyResize();
}

void EncoderWrapper::CheckInputRate() {
  const int64_t now = TickTime::MillisecondTimestamp();
  if (lastRateCheckMs_ == -1) {
    lastRateCheckMs_ = now;
    return;
  }
  if (now - lastRateCheckMs_ <= 999) return;
  lastRateCheckMs_ = now;
  const int32_t measured = static_cast<int32_t>(highDecimator_.InputRate());
  if (measured <= 0 || currentFrameRate_ <= 0 || measured == currentFrameRate_) return;
  const int32_t configured = highSettings_.maxFramerate;
  int32_t chosen = 0;
  if (configured <= 0 ||
      static_cast<double>(measured - configured) / configured > -0.15) {
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1,
               "actual input fps: %d no diff from setted fps: %d, set setted fps", measured,
               configured);
    chosen = configured;
  } else if (std::fabs(static_cast<double>(measured - currentFrameRate_)) / currentFrameRate_ >
             0.15) {
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1,
               "actual input fps: %d diff from last fps: %d, set actual fps", measured,
               currentFrameRate_);
    chosen = std::min(measured, configured);
  } else {
    return;
  }
  currentFrameRate_ = chosen;
  highController_.SetFrameRate(chosen);
}

void EncoderWrapper::CropAndScale(const I420VideoFrame& frame) {
  const int tw = lowFrame_.width();
  const int th = lowFrame_.height();
  const int sw = frame.width();
  const int sh = frame.height();
  const float a = static_cast<float>(sw) / static_cast<float>(sh);
  const float t = static_cast<float>(tw) / static_cast<float>(th);
  int x = 0;
  int y = 0;
  int rw = sw;
  int rh = sh;
  if (std::fabs(a - t) >= 0.1f) {
    if (a > t) {
      const int c = (sw - static_cast<int>(t * sh)) / 2 / 2 * 2;
      x = c;
      rw = sw - 2 * c;
    } else {
      const int c = (sh - static_cast<int>(sw / t)) / 2 / 2 * 2;
      y = c;
      rh = sh - 2 * c;
    }
  }
  const int sy = frame.stride(kYPlane);
  const int su = frame.stride(kUPlane);
  const int sv = frame.stride(kVPlane);
  libyuv::I420Scale(frame.buffer(kYPlane) + y * sy + x, sy,
                    frame.buffer(kUPlane) + (y / 2) * su + x / 2, su,
                    frame.buffer(kVPlane) + (y / 2) * sv + x / 2, sv, rw, rh,
                    lowFrame_.buffer(kYPlane), lowFrame_.stride(kYPlane),
                    lowFrame_.buffer(kUPlane), lowFrame_.stride(kUPlane),
                    lowFrame_.buffer(kVPlane), lowFrame_.stride(kVPlane), tw, th,
                    libyuv::kFilterBox);
}

int32_t EncoderWrapper::Encode(const I420VideoFrame& frame,
                               const CodecSpecificInfo* codecSpecificInfo,
                               const std::vector<VideoFrameType>* frameTypes) {
  PrepareController(0, frame);
  if (frame.render_time_ms() == lastRenderTimeMs_) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, -1,
               "current frame with same render ms(timestamp) as prev frame!!");
    return kVideoCodecOk;
  }
  lastRenderTimeMs_ = frame.render_time_ms();
  highDecimator_.RecordArrival();
  if (ParameterOn("che.video.setting_fr_auto_adjust")) CheckInputRate();

  const bool keyRequested =
      frameTypes != nullptr && !frameTypes->empty() && (*frameTypes)[0] == kKeyFrame;
  if (!highDecimator_.ShouldDrop() || keyRequested) {
    const int32_t result = currentHigh_->Encode(frame, codecSpecificInfo, frameTypes);
    if (result < 0) return result;
    UpdateController(0);
    if (frameIntervalMs_ != 0) {
      highController_.ForceFrameRate((frameIntervalMs_ / 2 + 1000) / frameIntervalMs_);
    }
    if (highController_.TargetFrameRate() >= 1) {
      highDecimator_.SetTargetRate(static_cast<uint32_t>(highController_.TargetFrameRate()));
    }
  }

  if (lowEnabled_ && lowEnabledBefore_ == 0) ReinitEncoder(currentLow_, lowSettings_);
  lowEnabledBefore_ = lowEnabled_ ? 1 : 0;

  lowDecimator_.RecordArrival();
  if (!lowEnabled_ || lowDecimator_.ShouldDrop()) return kVideoCodecOk;

  int32_t result = 0;
  if (frame.texture_id() != 0) {
    PrepareController(1, frame);
    result = currentLow_->Encode(frame, codecSpecificInfo, frameTypes);
  } else {
    if (lowFrame_.IsZeroSize()) return kVideoCodecOk;
    CropAndScale(frame);
    lowFrame_.set_render_time_ms(frame.render_time_ms());
    lowFrame_.set_timestamp(frame.timestamp());
    PrepareController(1, lowFrame_);
    result = currentLow_->Encode(lowFrame_, codecSpecificInfo, frameTypes);
  }
  if (result < 0) return result;
  UpdateController(1);
  return kVideoCodecOk;
}

int32_t EncoderWrapper::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return currentHigh_->RegisterEncodeCompleteCallback(callback) +
         currentLow_->RegisterEncodeCompleteCallback(callback);
}

int32_t EncoderWrapper::Release() {
  currentLow_->Release();
  return currentHigh_->Release();
}

int32_t EncoderWrapper::SetChannelParameters(uint32_t packetLoss, int rtt) {
  return currentHigh_->SetChannelParameters(packetLoss, rtt);
}

int32_t EncoderWrapper::SetRates(uint32_t newBitRateKbit, uint32_t frameRate) {
  SetTargetBitrate(newBitRateKbit);
  return frameRate > 0 ? SetFrameRate(frameRate) : kVideoCodecOk;
}

int32_t EncoderWrapper::SetTargetBitrate(uint32_t kbps) {
  return currentHigh_->SetTargetBitrate(kbps);
}

int32_t EncoderWrapper::SetFrameRate(uint32_t fps) {
  highSettings_.maxFramerate = static_cast<uint8_t>(std::min<uint32_t>(fps, 255));
  const int32_t rate = static_cast<int32_t>(fps);
  if (ParameterOn("che.video.setting_fr_auto_adjust")) {
    currentFrameRate_ = currentFrameRate_ < 0 ? rate : std::min(currentFrameRate_, rate);
    highController_.SetFrameRate(currentFrameRate_);
  } else {
    highController_.SetFrameRate(rate);
  }
  currentHigh_->SetVqcInfo(highController_.info());
  return kVideoCodecOk;
}

int32_t EncoderWrapper::SetContentMode(int32_t mode) {
  highController_.SetRateControlMode(currentHigh_->GetConfig(), mode);
  return kVideoCodecOk;
}

int32_t EncoderWrapper::SetExtraSei(const uint8_t* data, uint32_t length) {
  return currentHigh_->SetExtraSei(data, length);
}

// The controllers resize through a handle with a resize operation; an
// untyped one gives them none, so they keep the settings' size.
void EncoderWrapper::SetEncoderHandle(void* handle) { (void)handle; }

int32_t EncoderWrapper::GetEncoderStatistics(AvcEncoderStatistics* statistics) {
  return currentHigh_->GetEncoderStatistics(statistics);
}

void EncoderWrapper::SetBackChannelManager(BcManager* manager) {
  backChannel_ = manager;
  currentHigh_->SetBackChannelManager(manager);
}

int32_t EncoderWrapper::SetRateParameters(const EncoderRateParameters* params) {
  if (params == nullptr) return kVideoCodecErrParameter;
  lowEnabled_ = params->streamCount > 1;
  currentHigh_->SetRateParameters(params);
  frameIntervalMs_ = params->acknowledgeState != 0 ? 0 : params->frameIntervalMs;
  if (tavro::media::collectionEngineMode(ParametersOf(context_)) == kApplicationModeLive) {
    frameIntervalMs_ = 0;
  }
  if (params->referenceBitrateKbps > 0 && params->referenceBitrateKbps != lastReferenceBitrate_) {
    lastReferenceBitrate_ = params->referenceBitrateKbps;
    lowBitrateScale_ = std::max(lowBitrateScale_, static_cast<float>(lowSettings_.maxBitrate) /
                                                      static_cast<float>(params->referenceBitrateKbps));
  }
  const int32_t lowMax = static_cast<int32_t>(lowSettings_.maxBitrate);
  if (lowEnabled_ && ProcessApplicationMode() == kApplicationModeLive && lowMax > 20) {
    int rcMethod = 0;
    if (tavro::media::readIntParameter(ParametersOf(context_), "che.video.rcMethod", &rcMethod) &&
        rcMethod != 0) {
      int32_t low = std::min(static_cast<int32_t>(params->targetBitrateKbps * lowBitrateScale_), lowMax);
      low = std::max(low, 20);
      if (low != lastLowBitrate_) {
        lastLowBitrate_ = low;
        EncoderRateParameters lowParams;
        lowParams.kind = 1;
        lowParams.targetBitrateKbps = low;
        lowParams.referenceBitrateKbps = -1;
        lowParams.streamCount = 1;
        currentLow_->SetRateParameters(&lowParams);
      }
    }
  }
  return kVideoCodecOk;
}

int32_t EncoderWrapper::BigStreamUniqueFrameIndex() {
  return currentHigh_ != nullptr ? currentHigh_->GetUniqueFrameIndex() : -1;
}

void EncoderWrapper::SetBigStreamUniqueFrameIndex(int32_t index) {
  if (currentHigh_ != nullptr) currentHigh_->SetUniqueFrameIndex(index);
}

int32_t EncoderWrapper::SmallStreamUniqueFrameIndex() {
  return currentLow_ != nullptr ? currentLow_->GetUniqueFrameIndex() : -1;
}

void EncoderWrapper::SetSmallStreamUniqueFrameIndex(int32_t index) {
  if (currentLow_ != nullptr) currentLow_->SetUniqueFrameIndex(index);
}

int32_t EncoderWrapper::GetStreamQualityInfo(int32_t* out, int32_t stream) {
  if (out == nullptr || stream < 0 || stream > 1) return -1;
  VisualQualityController& controller = stream == 0 ? highController_ : lowController_;
  out[0] = controller.LadderWidth();
  out[1] = controller.LadderHeight();
  out[2] = static_cast<int32_t>(controller.SmoothedQp() + 0.5f);
  out[3] = controller.OutputFrameRate();
  out[4] = highSettings_.codecType;
  return 0;
}

}  // namespace TavroRTC
