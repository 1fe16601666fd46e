#include "modules/video_coding/main/source/codec_database.h"

#include <atomic>
#include <cassert>
#include <cstring>

#include "modules/utility/interface/codec_mode.h"
#include "modules/video_coding/codecs/h264/include/software_avc_decoder.h"
#include "modules/video_coding/codecs/vp8/include/vp8_decoder_impl.h"
#include "modules/video_coding/codecs/vp8/include/vp8_encoder_impl.h"
#include "modules/video_coding/main/source/vcm_parameters.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

std::atomic<VCMCodecDataBase::EncoderCreator> g_encoder_creator{nullptr};

const VCMResolution kResolutions[] = {
    {22, "QCIF", 176, 144, 176 * 144},     {31, "HCIF", 264, 216, 264 * 216},
    {39, "QVGA", 320, 240, 320 * 240},     {48, "CIF", 352, 288, 352 * 288},
    {55, "TVR", 512, 320, 512 * 320},      {61, "HVGA", 480, 360, 480 * 360},
    {70, "NHD", 640, 360, 640 * 360},      {77, "VGA", 640, 480, 640 * 480},
    {82, "QFULLHD", 960, 540, 960 * 540},  {90, "WHD", 1280, 720, 1280 * 720},
    {97, "FULLHD,", 1920, 1080, 1920 * 1080}, {-1, "Null", 0, 0, 0},
};

int IntParameterOr0(const Config* config, const char* key) {
  int value = 0;
  if (!vcm::ReadIntParameter(config, key, &value)) value = 0;
  return value;
}

void SetH26xDefaults(const Config* config, VideoCodec* s) {
  s->minFramerate = 255;
  s->targetFramerate = 255;
  s->codecSpecific.H264.profile = 0;
  s->codecSpecific.H264.frameDroppingOn = true;
  s->codecSpecific.H264.keyFrameInterval = IntParameterOr0(config, "che.video.keyFrameInterval");
  s->qpMax = 255;
  s->qpMin = 255;
  s->vqcValue = -1;
}

bool SameSimulcastStream(const SimulcastStream& a, const SimulcastStream& b) {
  return a.width == b.width && a.height == b.height &&
         a.numberOfTemporalLayers == b.numberOfTemporalLayers && a.maxBitrate == b.maxBitrate &&
         a.targetBitrate == b.targetBitrate && a.minBitrate == b.minBitrate && a.qpMax == b.qpMax;
}

bool SameVp8Settings(const VideoCodecVP8& a, const VideoCodecVP8& b) {
  return a.pictureLossIndicationOn == b.pictureLossIndicationOn &&
         a.feedbackModeOn == b.feedbackModeOn && a.complexity == b.complexity &&
         a.resilience == b.resilience && a.numberOfTemporalLayers == b.numberOfTemporalLayers &&
         a.denoisingOn == b.denoisingOn && a.errorConcealmentOn == b.errorConcealmentOn &&
         a.automaticResizeOn == b.automaticResizeOn && a.frameDroppingOn == b.frameDroppingOn &&
         a.keyFrameInterval == b.keyFrameInterval;
}

bool SameH26xSettings(const VideoCodecH264& a, const VideoCodecH264& b) {
  return a.profile == b.profile && a.frameDroppingOn == b.frameDroppingOn &&
         a.keyFrameInterval == b.keyFrameInterval &&
         memcmp(a.reserved, b.reserved, sizeof a.reserved) == 0;
}

}  // namespace

VCMDecoderMapItem::VCMDecoderMapItem(const VideoCodec& s, int cores, bool requireKey)
    : settings(new VideoCodec(s)), numberOfCores(cores), requireKeyFrame(requireKey) {}

void VCMCodecDataBase::SetEncoderCreator(EncoderCreator creator) { g_encoder_creator = creator; }

VCMCodecDataBase::EncoderCreator VCMCodecDataBase::InstalledEncoderCreator() { return g_encoder_creator.load(); }

VCMCodecDataBase::VCMCodecDataBase(const Config* config, int32_t id) : config_(config), id_(id) {
  memset(&sendCodec_, 0, sizeof sendCodec_);
  memset(&receiveCodec_, 0, sizeof receiveCodec_);
  externalTextureInput_ = ExternalTextureInput();
}

VCMCodecDataBase::~VCMCodecDataBase() {
  ClearSender();
  ClearReceiver();
}

bool VCMCodecDataBase::Codec(const Config* config, int listId, VideoCodec* settings) {
  if (settings == nullptr || listId < 0 || listId >= CodecCount()) return false;
  memset(settings, 0, sizeof *settings);
  settings->startBitrate = 200;
  settings->maxBitrate = 0;
  settings->minBitrate = 30;
  settings->maxFramerate = 15;
  settings->width = static_cast<uint16_t>(IntParameterOr0(config, "che.video.default_codec_width"));
  settings->height =
      static_cast<uint16_t>(IntParameterOr0(config, "che.video.default_codec_height"));
  switch (listId) {
    case 0: {
      strncpy(settings->plName, "VP8", kPayloadNameSize - 1);
      settings->codecType = kVideoCodecVP8;
      settings->plType = 100;
      VideoCodecVP8& vp8 = settings->codecSpecific.VP8;
      vp8.resilience = 1;
      vp8.numberOfTemporalLayers = 1;
      vp8.denoisingOn = true;
      vp8.keyFrameInterval = 10;
      settings->qpMax = 63;
      return true;
    }
    case 1:
      strncpy(settings->plName, "H264", kPayloadNameSize - 1);
      settings->codecType = kVideoCodecH264;
      settings->plType = 107;
      SetH26xDefaults(config, settings);
      return true;
    default:
      strncpy(settings->plName, "H265", kPayloadNameSize - 1);
      settings->codecType = kVideoCodecH265;
      settings->plType = 109;
      settings->width = 640;
      settings->height = 360;
      SetH26xDefaults(config, settings);
      return true;
  }
}

bool VCMCodecDataBase::Codec(const Config* config, VideoCodecType codecType,
                             VideoCodec* settings) {
  for (int i = 0; i < CodecCount(); ++i) {
    if (Codec(config, i, settings) && settings->codecType == codecType) return true;
  }
  return false;
}

bool VCMCodecDataBase::Resolution(int index, VCMResolution* resolution) {
  if (resolution == nullptr || index < 0 || index >= ResolutionCount()) return false;
  *resolution = kResolutions[index];
  return true;
}

void VCMCodecDataBase::ClearSender() {
  ptrEncoder_.reset();
  ownedEncoder_.reset();
  periodicKeyFrames_ = false;
}

bool VCMCodecDataBase::ExternalTextureInput() const {
  return vcm::ParameterIsTrue(config_, "che.video.enable_external_texture_input");
}

bool VCMCodecDataBase::SetSendCodec(const VideoCodec* sendCodec, int numberOfCores,
                                    int maxPayloadSize,
                                    VCMEncodedFrameCallback* encodedFrameCallback) {
  if (sendCodec == nullptr || numberOfCores <= 0 || sendCodec->plType == 0 ||
      sendCodec->startBitrate > 1000000 || sendCodec->codecType == kVideoCodecUnknown ||
      encodedFrameCallback == nullptr) {
    return false;
  }
  if (maxPayloadSize <= 0) maxPayloadSize = 1440;
  bool reset = pendingEncoderReset_;
  if (numberOfCores != numberOfCores_ || maxPayloadSize != maxPayloadSize_) {
    numberOfCores_ = numberOfCores;
    maxPayloadSize_ = maxPayloadSize;
    reset = true;
  }
  VideoCodec copy = *sendCodec;
  if (copy.maxBitrate == 0) {
    const uint32_t pixels = static_cast<uint32_t>(copy.width) * copy.height;
    copy.maxBitrate = pixels > 307200 ? 900 : pixels < 76800 ? 360 : 540;
  }
  if (copy.startBitrate > copy.maxBitrate) copy.startBitrate = copy.maxBitrate;
  // No hardware encoder probe answers yes here.
  copy.hardwareEncoding = 0;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_, "Hardware encoding %s",
             copy.hardwareEncoding ? "true" : "false");
  const bool texture = ExternalTextureInput();
  if (copy.hardwareEncoding != sendCodec_.hardwareEncoding || texture != externalTextureInput_) {
    externalTextureInput_ = texture;
    reset = true;
  }
  if (!reset && copy.maxFramerate == sendCodec_.maxFramerate) {
    reset = NeedsEncoderRebuild(copy);
  } else {
    reset = true;
  }
  sendCodec_ = copy;
  if (!reset) {
    encodedFrameCallback->SetPayloadType(sendCodec_.plType);
    return ptrEncoder_ && ptrEncoder_->RegisterEncodeCallback(encodedFrameCallback) >= 0;
  }

  bool haveIndices = false;
  int32_t oldBig = -1, oldSmall = -1;
  if (ptrEncoder_ && !IsEvpCodecMode()) {
    oldBig = ptrEncoder_->BigStreamUniqueFrameIndex();
    oldSmall = ptrEncoder_->SmallStreamUniqueFrameIndex();
    haveIndices = true;
  }
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_, "last unique frame idx: %d - %d", oldBig,
             oldSmall);
  ptrEncoder_.reset();
  ownedEncoder_.reset();
  currentEncIsExternal_ = false;

  if (externalEncoder_ && sendCodec_.plType == externalPayloadType_) {
    ptrEncoder_.reset(new VCMEncoderHandle(externalEncoder_, internalSource_));
    currentEncIsExternal_ = true;
  } else {
    EncoderCreator creator = g_encoder_creator.load();
    VideoEncoder* encoder = creator ? creator(config_, sendCodec_) : nullptr;
    // VP8 is the engine's own; other codecs need an installed creator.
    if (encoder == nullptr && !creator && sendCodec_.codecType == kVideoCodecVP8) {
      encoder = new VP8EncoderImpl();
    }
    if (encoder == nullptr) {
      Trace::Add(kTraceError, kTraceVideoCoding, id_, "Failed to create encoder: %s.",
                 sendCodec_.plName);
      return false;
    }
    ownedEncoder_.reset(encoder);
    ptrEncoder_.reset(new VCMEncoderHandle(encoder));
  }
  encodedFrameCallback->SetPayloadType(sendCodec_.plType);
  if (ptrEncoder_->InitEncode(&sendCodec_, numberOfCores_, static_cast<uint32_t>(maxPayloadSize_)) <
      0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Failed to initialize encoder: %s.",
               sendCodec_.plName);
    ptrEncoder_.reset();
    ownedEncoder_.reset();
    return false;
  }
  if (ptrEncoder_->RegisterEncodeCallback(encodedFrameCallback) < 0) {
    ptrEncoder_.reset();
    ownedEncoder_.reset();
    return false;
  }
  if (haveIndices) {
    const int32_t big = oldBig == lastBigUniqueFrameIdx_ ? oldBig : oldBig + 100;
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_, "set last big unique frame idx: %d", big);
    ptrEncoder_->SetBigStreamUniqueFrameIndex(big);
    const int32_t small = oldSmall == lastSmallUniqueFrameIdx_ ? oldSmall : oldSmall + 100;
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_, "set last small unique frame idx: %d",
               small);
    ptrEncoder_->SetSmallStreamUniqueFrameIndex(small);
  } else {
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_, "dont need to increase unique frame idx");
  }
  lastBigUniqueFrameIdx_ = ptrEncoder_->BigStreamUniqueFrameIndex();
  lastSmallUniqueFrameIdx_ = ptrEncoder_->SmallStreamUniqueFrameIndex();
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_, "the init unique frame idx: %d - %d",
             lastBigUniqueFrameIdx_, lastSmallUniqueFrameIdx_);
  ptrEncoder_->SetPeriodicKeyFrames(periodicKeyFrames_);
  pendingEncoderReset_ = false;
  return true;
}

bool VCMCodecDataBase::NeedsEncoderRebuild(const VideoCodec& n) const {
  if (!ptrEncoder_) return true;
  const VideoCodec& c = sendCodec_;
  if (n.codecType != c.codecType || strncmp(n.plName, c.plName, kPayloadNameSize) != 0 ||
      n.plType != c.plType || n.width != c.width || n.height != c.height ||
      n.maxBitrate != c.maxBitrate || n.minBitrate != c.minBitrate || n.qpMax != c.qpMax ||
      n.numberOfSimulcastStreams != c.numberOfSimulcastStreams || n.mode != c.mode ||
      n.lowWidth != c.lowWidth || n.lowHeight != c.lowHeight ||
      n.lowFramerate != c.lowFramerate || n.lowBitrate != c.lowBitrate ||
      n.extra_options != c.extra_options) {
    return true;
  }
  switch (n.codecType) {
    case kVideoCodecVP8:
      if (!SameVp8Settings(n.codecSpecific.VP8, c.codecSpecific.VP8)) return true;
      break;
    case kVideoCodecH264:
    case kVideoCodecH265:
      if (!SameH26xSettings(n.codecSpecific.H264, c.codecSpecific.H264)) return true;
      break;
    default:
      return true;
  }
  for (int i = 0; i < n.numberOfSimulcastStreams && i < kMaxSimulcastStreams; ++i) {
    if (!SameSimulcastStream(n.simulcastStream[i], c.simulcastStream[i])) return true;
  }
  return false;
}

bool VCMCodecDataBase::SendCodec(VideoCodec* currentSendCodec) const {
  Trace::Add(kTraceApiCall, kTraceVideoCoding, id_, "SendCodec");
  if (!ptrEncoder_ || currentSendCodec == nullptr) return false;
  *currentSendCodec = sendCodec_;
  return true;
}

VideoCodecType VCMCodecDataBase::SendCodecKind() const {
  Trace::Add(kTraceApiCall, kTraceVideoCoding, id_, "SendCodec type");
  return ptrEncoder_ ? sendCodec_.codecType : kVideoCodecUnknown;
}

void VCMCodecDataBase::AddExternalEncoder(VideoEncoder* externalEncoder, uint8_t payloadType,
                                          bool internalSource) {
  externalEncoder_ = externalEncoder;
  externalPayloadType_ = payloadType;
  internalSource_ = internalSource;
  pendingEncoderReset_ = true;
}

bool VCMCodecDataBase::DeregisterExternalEncoder(uint8_t payloadType, bool* wasSendCodec) {
  assert(wasSendCodec);
  *wasSendCodec = false;
  if (externalPayloadType_ != payloadType) return false;
  if (sendCodec_.plType == payloadType) {
    ptrEncoder_.reset();
    memset(&sendCodec_, 0, sizeof sendCodec_);
    currentEncIsExternal_ = false;
    *wasSendCodec = true;
  }
  externalPayloadType_ = 0;
  externalEncoder_ = nullptr;
  internalSource_ = false;
  return true;
}

VCMEncoderHandle* VCMCodecDataBase::GetEncoder() { return ptrEncoder_.get(); }

bool VCMCodecDataBase::EnablePeriodicKeyFrames(bool enable) {
  periodicKeyFrames_ = enable;
  if (ptrEncoder_) return ptrEncoder_->SetPeriodicKeyFrames(enable) == 0;
  return true;
}

bool VCMCodecDataBase::AddReceiveCodec(const VideoCodec* receiveCodec, int numberOfCores,
                                       bool requireKeyFrame) {
  if (receiveCodec == nullptr || numberOfCores < 0) return false;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_,
             "Codec: %s, Payload type %d, Height %d, Width %d, Bitrate %d,Framerate %d.",
             receiveCodec->plName, receiveCodec->plType, receiveCodec->height,
             receiveCodec->width, receiveCodec->startBitrate, receiveCodec->maxFramerate);
  RemoveReceiveCodec(receiveCodec->plType);
  if (receiveCodec->codecType == kVideoCodecUnknown) return false;
  decMap_[receiveCodec->plType].reset(
      new VCMDecoderMapItem(*receiveCodec, numberOfCores, requireKeyFrame));
  return true;
}

bool VCMCodecDataBase::RemoveReceiveCodec(uint8_t payloadType) {
  auto it = decMap_.find(payloadType);
  if (it == decMap_.end()) return false;
  decMap_.erase(it);
  if (receiveCodec_.plType == payloadType) {
    memset(&receiveCodec_, 0, sizeof receiveCodec_);
    currentDecIsExternal_ = false;
  }
  return true;
}

bool VCMCodecDataBase::ReceiveCodec(VideoCodec* currentReceiveCodec) const {
  assert(currentReceiveCodec);
  if (!ptrDecoder_ || currentReceiveCodec == nullptr) return false;
  *currentReceiveCodec = receiveCodec_;
  return true;
}

VideoCodecType VCMCodecDataBase::ReceiveCodecKind() const {
  return ptrDecoder_ ? receiveCodec_.codecType : kVideoCodecUnknown;
}

void VCMCodecDataBase::AddExternalDecoder(VideoDecoder* externalDecoder, uint8_t payloadType,
                                          bool internalRenderTiming) {
  RemoveExternalDecoder(payloadType);
  decExternalMap_[payloadType].reset(
      new VCMExtDecoderMapItem{externalDecoder, payloadType, internalRenderTiming});
}

bool VCMCodecDataBase::RemoveExternalDecoder(uint8_t payloadType) {
  auto it = decExternalMap_.find(payloadType);
  if (it == decExternalMap_.end()) return false;
  if (ptrDecoder_ && receiveCodec_.plType == payloadType) {
    ReleaseDecoder(ptrDecoder_);
    ptrDecoder_ = nullptr;
    memset(&receiveCodec_, 0, sizeof receiveCodec_);
  }
  RemoveReceiveCodec(payloadType);
  decExternalMap_.erase(it);
  return true;
}

VCMGenericDecoder* VCMCodecDataBase::GetDecoder(uint8_t payloadType,
                                                VCMDecodeDoneCallback* decodedFrameCallback) {
  if (payloadType == 0 || (ptrDecoder_ && payloadType == receiveCodec_.plType)) return ptrDecoder_;
  if (ptrDecoder_) {
    // Another codec from here on: the old stream's held-back pictures first.
    ptrDecoder_->Drain();
    ReleaseDecoder(ptrDecoder_);
    ptrDecoder_ = nullptr;
    memset(&receiveCodec_, 0, sizeof receiveCodec_);
  }
  ptrDecoder_ = CreateAndInitDecoder(payloadType, &receiveCodec_, &currentDecIsExternal_);
  if (!ptrDecoder_) return nullptr;
  if (ptrDecoder_->RegisterDecodeCompleteCallback(decodedFrameCallback) < 0) {
    ReleaseDecoder(ptrDecoder_);
    ptrDecoder_ = nullptr;
    memset(&receiveCodec_, 0, sizeof receiveCodec_);
    return nullptr;
  }
  return ptrDecoder_;
}

VCMGenericDecoder* VCMCodecDataBase::ReCreateDecoder(uint8_t payloadType,
                                                     VCMDecodeDoneCallback* callback) {
  if (ptrDecoder_) {
    ReleaseDecoder(ptrDecoder_);
    ptrDecoder_ = nullptr;
  }
  memset(&receiveCodec_, 0, sizeof receiveCodec_);
  return GetDecoder(payloadType, callback);
}

VideoDecoder* VCMCodecDataBase::CreateDecoder(VideoCodecType type) const {
  switch (type) {
    case kVideoCodecVP8:
      return new VP8DecoderImpl();
    case kVideoCodecH264:
    case kVideoCodecH265:
      // No hardware decoder exists here.
      return new SoftwareAvcDecoder(type == kVideoCodecH264 ? 1 : 2);
    default:
      return nullptr;
  }
}

const VCMDecoderMapItem* VCMCodecDataBase::FindDecoderItem(uint8_t payloadType) const {
  auto it = decMap_.find(payloadType);
  return it == decMap_.end() ? nullptr : it->second.get();
}

const VCMExtDecoderMapItem* VCMCodecDataBase::FindExternalDecoderItem(uint8_t payloadType) const {
  auto it = decExternalMap_.find(payloadType);
  return it == decExternalMap_.end() ? nullptr : it->second.get();
}

VCMGenericDecoder* VCMCodecDataBase::CreateAndInitDecoder(uint8_t payloadType,
                                                          VideoCodec* newCodec,
                                                          bool* external) const {
  assert(newCodec && external);
  const VCMDecoderMapItem* item = FindDecoderItem(payloadType);
  if (item == nullptr) {
    TAVRO_TRACE_DROPS("unknown payload types", kTraceError, kTraceVideoCoding, id_, "Unknown payload type: %u",
                      payloadType);
    return nullptr;
  }
  VCMGenericDecoder* decoder = nullptr;
  if (const VCMExtDecoderMapItem* ext = FindExternalDecoderItem(payloadType)) {
    decoder = new VCMGenericDecoder(ext->externalDecoderInstance, id_, true);
    *external = true;
  } else if (VideoDecoder* codec = CreateDecoder(item->settings->codecType)) {
    decoder = new VCMGenericDecoder(codec, id_, false);
    *external = false;
  }
  if (decoder == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "CreateDecoder %p failed for payload type: %u",
               static_cast<void*>(decoder), payloadType);
    return nullptr;
  }
  if (decoder->InitDecode(item->settings.get(), item->numberOfCores) < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_,
               "InitDecode %p failed for payload type: %u settings %p cores %d",
               static_cast<void*>(decoder), payloadType, static_cast<void*>(item->settings.get()),
               item->numberOfCores);
    ReleaseDecoder(decoder);
    return nullptr;
  }
  *newCodec = *item->settings;
  return decoder;
}

VCMGenericDecoder* VCMCodecDataBase::CloneDecoder() {
  if (!ptrDecoder_) return nullptr;
  VideoDecoder* copy = ptrDecoder_->CopyCodec();
  if (copy == nullptr) return nullptr;
  return new VCMGenericDecoder(copy, id_, false);
}

void VCMCodecDataBase::CopyDecoder(const VCMGenericDecoder& decoder) {
  VideoDecoder* copy = const_cast<VCMGenericDecoder&>(decoder).CopyCodec();
  if (copy == nullptr) return;
  VCMDecodeDoneCallback* callback = ptrDecoder_ ? ptrDecoder_->Callback() : nullptr;
  if (ptrDecoder_) ReleaseDecoder(ptrDecoder_);
  ptrDecoder_ = new VCMGenericDecoder(copy, id_, false);
  currentDecIsExternal_ = false;
  if (callback) {
    const int32_t result = ptrDecoder_->RegisterDecodeCompleteCallback(callback);
    assert(result >= 0);
    (void)result;
  }
}

void VCMCodecDataBase::ReleaseDecoder(VCMGenericDecoder* decoder) const {
  if (decoder == nullptr) return;
  decoder->Release();
  if (!decoder->External()) delete decoder->Decoder();
  delete decoder;
}

bool VCMCodecDataBase::RendersOnSchedule() const {
  const VCMExtDecoderMapItem* ext = FindExternalDecoderItem(receiveCodec_.plType);
  return ext == nullptr ? true : ext->internalRenderTiming;
}

void VCMCodecDataBase::ClearReceiver() {
  if (ptrDecoder_) {
    ReleaseDecoder(ptrDecoder_);
    ptrDecoder_ = nullptr;
  }
  memset(&receiveCodec_, 0, sizeof receiveCodec_);
  currentDecIsExternal_ = false;
  decMap_.clear();
  decExternalMap_.clear();
}

}  // namespace TavroRTC
