#include "modules/video_coding/codecs/h264/include/software_avc_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "chat_engine/engine_seams.h"
#include "chat_engine/parameter_access.h"
#include "common_video/libyuv/include/video_conversion.h"
#include "modules/utility/interface/engine_config.h"
#include "modules/vbfec/bc_manager.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

template <typename R, typename... A>
R Zero(A...) {
  return R(0);
}

tavro::config::IParameterCollection* CollectionOf(const Config* config) {
  return config != nullptr && config->context != nullptr ? config->context->parameters : nullptr;
}

// Engine mode 1 is the live application mode.
int ApplicationModeOf(const Config* config) {
  return tavro::media::collectionEngineMode(CollectionOf(config));
}

constexpr int32_t kPresetRate60 = 1280 * 720 * 60;
constexpr int32_t kPresetRate30 = 1280 * 720 * 30;
constexpr int32_t kSmallArea = 57600;

}  // namespace

AvcEncoderFunctions AvcEncoderFunctions::Stubs() {
  AvcEncoderFunctions f;
  f.initAvcEncoder = Zero<AvcEncoderHandle*, AvcEncoderConfig*>;
  f.encodeOneAvcFrame = Zero<int32_t, AvcEncoderHandle*, const AvcRawPicture*, uint8_t*>;
  f.releaseAvcEncoder = Zero<int32_t, AvcEncoderHandle*>;
  f.setAvcEncComplexity = Zero<int32_t, AvcEncoderHandle*, int32_t>;
  f.setAvcEncFeedbackInfo =
      Zero<int32_t, AvcEncoderHandle*, const AvcEncFeedbackEntries*, int32_t, int32_t>;
  f.setAvcEncSpsId = Zero<int32_t, AvcEncoderHandle*, int32_t>;
  f.setAvcEncUniqueFrameIdx = Zero<int32_t, AvcEncoderHandle*, int32_t>;
  f.setAvcEncKeyFrameInterval = Zero<int32_t, AvcEncoderHandle*, int32_t>;
  f.setAvcEncRcParameters = Zero<int32_t, AvcEncoderHandle*, int32_t, int32_t>;
  f.setAvcEncVqcInfo = Zero<int32_t, AvcEncoderHandle*, int32_t, int32_t, int32_t>;
  f.setAvcEncScreenSharingParameters = Zero<int32_t, AvcEncoderHandle*, int32_t, int32_t>;
  f.setAvcEncKeyFrame = Zero<int32_t, AvcEncoderHandle*, int32_t>;
  f.getAvcEncUniqueFrameIdx = Zero<int32_t, AvcEncoderHandle*>;
  f.getAvcEncFrameType = Zero<int32_t, AvcEncoderHandle*>;
  f.getAvcEncConnectionState = Zero<int32_t, AvcEncoderHandle*>;
  f.getAvcEncQp = Zero<int32_t, AvcEncoderHandle*>;
  f.getAvcEncSkip = Zero<int32_t, AvcEncoderHandle*>;
  f.getAvcEncFrameContentInfo = Zero<int32_t, AvcEncoderHandle*>;
  f.getAvcEncVbvRatio = Zero<float, AvcEncoderHandle*>;
  return f;
}

AvcEncoderFunctions AvcEncoderFunctions::Library() {
  AvcEncoderFunctions f;
  f.initAvcEncoder = ::initAvcEncoder;
  f.encodeOneAvcFrame = ::encodeOneAvcFrame;
  f.releaseAvcEncoder = ::releaseAvcEncoder;
  f.setAvcEncComplexity = ::setAvcEncComplexity;
  f.setAvcEncFeedbackInfo = ::setAvcEncFeedbackInfo;
  f.setAvcEncSpsId = ::setAvcEncSpsId;
  f.setAvcEncUniqueFrameIdx = ::setAvcEncUniqueFrameIdx;
  f.setAvcEncKeyFrameInterval = ::setAvcEncKeyFrameInterval;
  f.setAvcEncRcParameters = ::setAvcEncRcParameters;
  f.setAvcEncVqcInfo = ::setAvcEncVqcInfo;
  f.setAvcEncScreenSharingParameters = ::setAvcEncScreenSharingParameters;
  f.setAvcEncKeyFrame = ::setAvcEncKeyFrame;
  f.getAvcEncUniqueFrameIdx = ::getAvcEncUniqueFrameIdx;
  f.getAvcEncFrameType = ::getAvcEncFrameType;
  f.getAvcEncConnectionState = ::getAvcEncConnectionState;
  f.getAvcEncQp = ::getAvcEncQp;
  f.getAvcEncSkip = ::getAvcEncSkip;
  f.getAvcEncFrameContentInfo = ::getAvcEncFrameContentInfo;
  f.getAvcEncVbvRatio = ::getAvcEncVbvRatio;
  return f;
}

SoftwareAvcEncoder::SoftwareAvcEncoder(const Config* context, int32_t streamIndex)
    : SoftwareAvcEncoder(context, streamIndex, AvcEncoderFunctions::Library()) {}

SoftwareAvcEncoder::SoftwareAvcEncoder(const Config* context, int32_t streamIndex,
                                       const AvcEncoderFunctions& functions)
    : context_(context), streamIndex_(streamIndex), fn_(AvcEncoderFunctions::Stubs()) {
  config_.contentType = kAvcContentCamera;
  fn_ = functions;
}

SoftwareAvcEncoder::~SoftwareAvcEncoder() { Release(); }

int32_t SoftwareAvcEncoder::IntParameter(const char* key, int32_t fallback) const {
  int value = 0;
  return tavro::media::readIntParameter(CollectionOf(context_), key, &value) ? value : fallback;
}

bool SoftwareAvcEncoder::ParameterOn(const char* key) const {
  bool on = false;
  if (tavro::media::readBoolParameter(CollectionOf(context_), key, &on)) return on;
  return IntParameter(key, 0) != 0;
}

int32_t SoftwareAvcEncoder::InitEncode(const VideoCodec* settings, int32_t numberOfCores,
                                       uint32_t maxPayloadSize) {
  (void)numberOfCores;
  (void)maxPayloadSize;
  if (settings == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, streamIndex_, "%s Bad parameters", "InitEncode");
    return kVideoCodecErrParameter;
  }
  const int32_t released = Release();
  if (released < 0) return released;
  const size_t frameBytes = CalcBufferSize(kI420, settings->width, settings->height);
  outputBuffer_.assign(frameBytes + 4004, 0);
  rawBitstream_.assign(static_cast<size_t>(settings->width) * settings->height * 3 / 2 + 4096, 0);
  targetBitrateKbps_ = static_cast<int32_t>(settings->startBitrate);
  configuredFrameRate_ = settings->maxFramerate;
  acknowledgeState_ = 0;
  pendingFeedback_.clear();
  longTermCount_ = 0;
  initialised_ = true;
  return kVideoCodecOk;
}

void SoftwareAvcEncoder::Open() {
  rewriter_.ResetDpb();
  rewriter_.SetTargetWidth(config_.width);
  rewriter_.SetTargetHeight(config_.height);
  if (handle_ != nullptr) {
    fn_.releaseAvcEncoder(handle_);
    handle_ = nullptr;
  }
  config_.profile = IntParameter("che.video.h264Profile", 0);
  config_.rcMethod = IntParameter("che.video.rcMethod", 0) != 0 ? 3 : 2;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, streamIndex_, "Encoder rc method %d",
             config_.rcMethod);
  // The controller may configure a larger picture than the settings had:
  // the encoder writes up to its own size into rawBitstream.
  if (initialised_ && config_.width > 0 && config_.height > 0) {
    const size_t raw = static_cast<size_t>(config_.width) * config_.height * 3 / 2 + 4096;
    if (rawBitstream_.size() < raw) rawBitstream_.resize(raw);
    const size_t out = CalcBufferSize(kI420, config_.width, config_.height) + 4004;
    if (outputBuffer_.size() < out) outputBuffer_.resize(out);
  }
  handle_ = fn_.initAvcEncoder(&config_);
  if (handle_ == nullptr) failure_ = 1;
  const double pixelRate =
      static_cast<double>(config_.width) * config_.height * static_cast<double>(config_.frameRate);
  int32_t preset = kAvcComplexityHigh;
  if (pixelRate >= kPresetRate60) {
    preset = kAvcComplexityLow;
  } else if (pixelRate >= kPresetRate30) {
    preset = kAvcComplexityMedium;
  }
  fn_.setAvcEncComplexity(handle_, preset);
  if (config_.width * config_.height < kSmallArea) {
    fn_.setAvcEncComplexity(handle_, kAvcComplexityHigh);
  }
}

int32_t SoftwareAvcEncoder::ResizeDecision(const I420VideoFrame& frame) {
  if (streamIndex_ == 1) return 0;
  if (config_.width == frame.width() && config_.height == frame.height()) {
    if (rawImage_.width > 0 && rawImage_.height > 0 &&
        (rawImage_.width != frame.width() || rawImage_.height != frame.height())) {
      Open();
    }
    return 0;
  }
  Trace::Add(kTraceWarning, kTraceVideoCoding, streamIndex_,
             "%s changed,skip wxh [%d,%d],config wxh [%d,%d],raw wxh[%d,%d]\n", "resizeDecision",
             frame.width(), frame.height(), config_.width, config_.height, rawImage_.width,
             rawImage_.height);
  return -1;
}

int32_t SoftwareAvcEncoder::Encode(const I420VideoFrame& frame,
                                   const CodecSpecificInfo* codecSpecificInfo,
                                   const std::vector<VideoFrameType>* frameTypes) {
  (void)codecSpecificInfo;
  ++framesOffered_;
  if (!initialised_) return kVideoCodecUninitialized;
  if (frame.IsZeroSize()) return kVideoCodecErrParameter;
  if (callback_ == nullptr) return kVideoCodecUninitialized;

  int profile = 0;
  if (!profileParameter_.readInt(CollectionOf(context_), &profile)) profile = 0;
  if (handle_ == nullptr || config_.profile != profile) Open();
  const bool keyRequested =
      frameTypes != nullptr && !frameTypes->empty() && (*frameTypes)[0] == kKeyFrame;
  if (ResizeDecision(frame) < 0) return kVideoCodecError;

  rawImage_.planeY = frame.buffer(kYPlane);
  rawImage_.planeU = frame.buffer(kUPlane);
  rawImage_.planeV = frame.buffer(kVPlane);
  rawImage_.strideY = frame.stride(kYPlane);
  rawImage_.strideU = frame.stride(kUPlane);
  rawImage_.strideV = frame.stride(kVPlane);
  rawImage_.width = frame.width();
  rawImage_.height = frame.height();
  if (rawImage_.planeY == nullptr || rawImage_.planeU == nullptr || rawImage_.planeV == nullptr ||
      rawImage_.strideY < rawImage_.width) {
    Trace::Add(kTraceError, kTraceVideoCoding, streamIndex_,
               "raw_image_plane err,yuv addr[%x,%x,%x],stride width(%d,%d)",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(rawImage_.planeY)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(rawImage_.planeU)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(rawImage_.planeV)),
               rawImage_.strideY, rawImage_.width);
    return kVideoCodecError;
  }

  const bool feedbackMode = config_.mode == kAvcModeFeedback;
  if (feedbackMode) {
    AvcEncFeedbackEntries entries{};
    entries.count = static_cast<int32_t>(pendingFeedback_.size());
    std::copy(pendingFeedback_.begin(), pendingFeedback_.end(), entries.entries);
    fn_.setAvcEncFeedbackInfo(handle_, &entries, longTermCount_ + 1, acknowledgeState_ == 0 ? 1 : 0);
  }
  fn_.setAvcEncKeyFrame(handle_, keyRequested ? 1 : 0);
  fn_.setAvcEncRcParameters(handle_, targetBitrateKbps_, controllerFrameRate_);
  if (config_.contentType == kAvcContentScreen) {
    const int32_t subclass = IntParameter("che.video.screen_sharing_subclass", 0);
    const int32_t scenario = subclass == 1   ? kAvcScenarioMotion
                             : subclass == 2 ? kAvcScenarioDetail
                                             : kAvcScenarioMixed;
    config_.screenScenario = scenario;
    fn_.setAvcEncScreenSharingParameters(handle_, kAvcContentScreen, scenario);
  }
  Clock* clock = Clock::SystemClockInstance();
  const int64_t t0 = clock->TimeInMilliseconds();
  rawImage_.captureTimeMs = t0;
  fn_.setAvcEncUniqueFrameIdx(handle_, uniqueFrameIndex_ + 1);

  int32_t size = fn_.encodeOneAvcFrame(handle_, &rawImage_, rawBitstream_.data());
  if (size < 0) {
    failure_ = 2;
    Trace::Add(kTraceError, kTraceVideoCoding, streamIndex_, "Reopen Encoder due to Failure.");
    Open();
    return kVideoCodecError;
  }
  uniqueFrameIndex_ = fn_.getAvcEncUniqueFrameIdx(handle_);
  const int32_t encoderType = fn_.getAvcEncFrameType(handle_);
  const VideoFrameType frameType = (encoderType == 1 || encoderType == 2) ? kKeyFrame
                                   : encoderType == kAvcFrameTypeScheduled ? kLongTermRefFrame
                                                                           : kDeltaFrame;
  RTPFragmentationHeader fragmentation;
  if (size > 0) {
    if (rewriter_.ParseFrame(rawBitstream_.data(), size) != 0) {
      Trace::Add(kTraceError, kTraceVideoCoding, streamIndex_, "Parse Encoded Frame Failure.");
      return kVideoCodecError;
    }
    const uint8_t* sei = nullptr;
    uint32_t seiLength = 0;
    if (streamIndex_ == 0 && rewriter_.FirstSliceType() == kSliceI) {
      callback_->UserDataSei(&sei, &seiLength);
      rewriter_.SetSeiPayload(sei, seiLength, kSeiKeyFramePayload);
    }
    const bool referenceSwitch = !(!ParameterOn("che.video.ref_sei") &&
                                   ApplicationModeOf(context_) != 0 &&
                                   ParameterOn("che.video.web_h264_interop_enable"));
    callback_->FrameSei(&sei, &seiLength, frame.timestamp(), frameType, streamIndex_);
    rewriter_.SetSeiPayload(sei, seiLength, kSeiFramePayload);
    const int32_t rewritten = rewriter_.RewriteFrame(
        outputBuffer_.data(), static_cast<uint32_t>(outputBuffer_.size()), rawBitstream_.data(),
        static_cast<uint32_t>(size), static_cast<uint32_t>(uniqueFrameIndex_), referenceSwitch);
    if (rewritten < 0) {
      Trace::Add(kTraceError, kTraceVideoCoding, streamIndex_, "Parse Encoded Frame Failure.");
      return kVideoCodecError;
    }
    size = rewritten;
    rewriter_.SplitNalUnits(outputBuffer_.data(), size);
    const int units = rewriter_.NalUnitCount();
    fragmentation.VerifyAndAllocateFragmentationHeader(static_cast<size_t>(units));
    for (int i = 0; i < units; ++i) {
      fragmentation.fragmentationOffset[i] = rewriter_.NalUnitOffset(static_cast<uint32_t>(i));
      fragmentation.fragmentationLength[i] = rewriter_.NalUnitLength(static_cast<uint32_t>(i));
      fragmentation.fragmentationTimeDiff[i] = 0;
      fragmentation.fragmentationPlType[i] = 0;
    }
  }
  lastEncodedSize_ = size;
  if (streamIndex_ == 0) {
    const int64_t spent = clock->TimeInMilliseconds() - t0;
    totalEncodeMs_ += spent;
    if (minEncodeMs_ == 0 || spent < minEncodeMs_) minEncodeMs_ = spent;
    maxEncodeMs_ = std::max(maxEncodeMs_, spent);
  }
  if (feedbackMode) {
    acknowledgeState_ = fn_.getAvcEncConnectionState(handle_);
    pendingFeedback_.clear();
  }
  if (size == 0) {
    if (streamIndex_ == 0) ++skippedFrames_;
    return kVideoCodecOk;
  }
  if (streamIndex_ == 0) {
    lastQp_ = fn_.getAvcEncQp(handle_);
    qpSum_ += lastQp_;
    ++framesWithQp_;
    if (backChannel_ != nullptr) {
      const uint64_t value = (static_cast<uint64_t>(static_cast<uint32_t>(frameType)) << 32) |
                             static_cast<uint32_t>(uniqueFrameIndex_);
      backChannel_->OnEncoderStatus(streamIndex_, value, feedbackMode ? acknowledgeState_ != 0 : true);
    }
  }
  if (frameType == kKeyFrame) ++keyFrames_;
  encodedImage_.frame_type = frameType;
  encodedImage_.timestamp = frame.timestamp();
  encodedImage_.render_time_ms = frame.render_time_ms();
  encodedImage_.width = static_cast<uint32_t>(frame.width());
  encodedImage_.height = static_cast<uint32_t>(frame.height());
  encodedImage_.rotation = frame.rotation();
  encodedImage_.buffer = outputBuffer_.data();
  encodedImage_.length = static_cast<size_t>(size);
  encodedImage_.size = outputBuffer_.size();
  encodedImage_.complete_frame = true;
  CodecSpecificInfo info;
  info.codecType = kVideoCodecH264;
  info.uniqueFrameIndex = uniqueFrameIndex_;
  info.rewriterValue = rewriter_.slice_count();
  callback_->Encoded(encodedImage_, &info, &fragmentation, static_cast<uint32_t>(uniqueFrameIndex_),
                     streamIndex_);
  return kVideoCodecOk;
}

int32_t SoftwareAvcEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return kVideoCodecOk;
}

int32_t SoftwareAvcEncoder::Release() {
  if (handle_ != nullptr) {
    fn_.releaseAvcEncoder(handle_);
    handle_ = nullptr;
  }
  outputBuffer_.clear();
  outputBuffer_.shrink_to_fit();
  rawBitstream_.clear();
  rawBitstream_.shrink_to_fit();
  initialised_ = false;
  return kVideoCodecOk;
}

int32_t SoftwareAvcEncoder::SetChannelParameters(uint32_t packetLoss, int rtt) {
  (void)packetLoss;
  (void)rtt;
  return kVideoCodecOk;
}

int32_t SoftwareAvcEncoder::SetRates(uint32_t newBitRateKbit, uint32_t frameRate) {
  (void)frameRate;
  return SetTargetBitrate(newBitRateKbit);
}

int32_t SoftwareAvcEncoder::SetTargetBitrate(uint32_t kbps) {
  targetBitrateKbps_ = static_cast<int32_t>(kbps);
  return kVideoCodecOk;
}

int32_t SoftwareAvcEncoder::SetContentMode(int32_t mode) {
  config_.contentType = (mode == 2048 || mode == 2049) ? kAvcContentScreen : kAvcContentCamera;
  return kVideoCodecOk;
}

int32_t SoftwareAvcEncoder::SetExtraSei(const uint8_t* data, uint32_t length) {
  rewriter_.SetSeiPayload(data, length, kSeiKeyFramePayload);
  return kVideoCodecOk;
}

int32_t SoftwareAvcEncoder::SetVqcInfo(const VqcInfo& info) {
  controllerFrameRate_ = info.frameRate;
  fn_.setAvcEncVqcInfo(handle_, info.vbvSkipSwitch, info.maxVbvSkips, info.qpMax);
  return kVideoCodecOk;
}

int32_t SoftwareAvcEncoder::GetEncoderInfo(EncoderFrameInfo* info) {
  if (info == nullptr) return kVideoCodecErrParameter;
  info->qp = fn_.getAvcEncQp(handle_);
  const int32_t content = fn_.getAvcEncFrameContentInfo(handle_);
  info->contentChanged = content & 0xFF;
  info->contentClass = (content >> 16) & 0xFF;
  info->frameType = fn_.getAvcEncFrameType(handle_);
  info->skip = fn_.getAvcEncSkip(handle_);
  if (info->skip != 0) info->contentChanged = 0;
  info->vbvRatio = fn_.getAvcEncVbvRatio(handle_);
  info->width = rawImage_.width;
  info->height = rawImage_.height;
  info->targetBitrateKbps = targetBitrateKbps_;
  info->encodedSize = lastEncodedSize_;
  info->reserved1 = 0;
  info->reserved2 = 0;
  if (streamIndex_ == 1) return kVideoCodecOk;

  const int32_t configured = configuredFrameRate_ == 0 ? 1 : configuredFrameRate_;
  const double g = configuredFrameRate_ == 0 ? 15.0 : 15.0 / configured;
  const int32_t j = static_cast<int32_t>(controllerFrameRate_ * g);
  ++qualityFrames_;
  const int32_t qp = info->qp;
  if (qp + 4 * j <= 50) ++goodFrames_;
  if (qp + j > 51) ++badFrames_;
  double k = 1.0;
  if (qp > 45) {
    k = 0.0;
  } else if (qp >= 20) {
    const double d = (qp - 20) * 0.04;
    k = 1.0 - d * d;
  }
  double l = 0.0;
  if (j > 14) {
    l = 1.0;
  } else if (j >= 4) {
    l = (j - 4) * 0.1;
  }
  const int32_t score = static_cast<int32_t>(std::sqrt(l) * k * 100.0 + 0.5);
  scoreSum_ += score;
  info->averageScore = static_cast<int32_t>(scoreSum_ / qualityFrames_);
  info->goodShare = static_cast<int32_t>(static_cast<int64_t>(goodFrames_) * 10000 / qualityFrames_);
  info->badShare = static_cast<int32_t>(static_cast<int64_t>(badFrames_) * 10000 / qualityFrames_);
  return kVideoCodecOk;
}

int32_t SoftwareAvcEncoder::GetEncoderStatistics(AvcEncoderStatistics* stats) {
  if (!initialised_) return kVideoCodecError;
  if (stats == nullptr) return kVideoCodecErrParameter;
  stats->framesOffered = framesOffered_;
  stats->skippedFrames = skippedFrames_;
  stats->framesWithQp = framesWithQp_;
  stats->keyFrames = keyFrames_;
  stats->totalEncodeMs = static_cast<int32_t>(totalEncodeMs_);
  stats->minEncodeMs = static_cast<int32_t>(minEncodeMs_);
  stats->maxEncodeMs = static_cast<int32_t>(maxEncodeMs_);
  if (framesWithQp_ > 0) {
    stats->averageQp = static_cast<int32_t>(qpSum_ / framesWithQp_);
  } else {
    stats->averageQp = 0;
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, streamIndex_, "%s encoded 0 frames ",
               "GetEncoderStatistics");
  }
  stats->qualityFrames = qualityFrames_;
  stats->goodFrames = goodFrames_;
  stats->badFrames = badFrames_;
  stats->scoreSum = static_cast<int32_t>(scoreSum_);
  qpSum_ = 0;
  framesWithQp_ = 0;
  framesOffered_ = 0;
  skippedFrames_ = 0;
  keyFrames_ = 0;
  totalEncodeMs_ = minEncodeMs_ = maxEncodeMs_ = 0;
  return kVideoCodecOk;
}

int32_t SoftwareAvcEncoder::SetRateParameters(const EncoderRateParameters* params) {
  if (params == nullptr) return kVideoCodecErrParameter;
  targetBitrateKbps_ = params->targetBitrateKbps;
  if (streamIndex_ != 0) return kVideoCodecOk;
  longTermCount_ = params->longTermCount;
  acknowledgeState_ = params->acknowledgeState;
  const int32_t added = params->feedbackEntries != nullptr ? std::max(0, params->feedbackCount) : 0;
  if (added == 0) return kVideoCodecOk;
  const int32_t* entries = params->feedbackEntries;
  if (added >= kMaxPendingFeedback) {
    pendingFeedback_.assign(entries + (added - kMaxPendingFeedback), entries + added);
    return kVideoCodecOk;
  }
  const int32_t existing = static_cast<int32_t>(pendingFeedback_.size());
  if (existing + added > kMaxPendingFeedback) pendingFeedback_.resize(kMaxPendingFeedback - added);
  pendingFeedback_.insert(pendingFeedback_.end(), entries, entries + added);
  return kVideoCodecOk;
}

}  // namespace TavroRTC
