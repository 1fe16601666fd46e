#include "modules/video_coding/codecs/h264/include/software_avc_decoder.h"

#include "modules/vbfec/bc_manager.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

// Serialises every decoder open of the process; made before any decoder
// exists and kept for the process's life.
CriticalSectionWrapper* const g_decoder_init_lock = CriticalSectionWrapper::CreateCriticalSection();

constexpr uint32_t kFourCcH264 = 0x48323634;  // 'H','2','6','4'
constexpr uint32_t kFourCcHevc = 0x48455643;  // 'H','E','V','C'

constexpr AvcDecoderFunctions kLibraryFunctions = {initAvcDecoder, decodeOneAvcFrame,
                                                   releaseAvcDecoder, holdAvcPicture,
                                                   drainAvcDecoder, decodeAvcFrameAt};

}  // namespace

SoftwareAvcDecoder::SoftwareAvcDecoder(int32_t codecType)
    : SoftwareAvcDecoder(codecType, kLibraryFunctions) {}

SoftwareAvcDecoder::SoftwareAvcDecoder(int32_t codecType, const AvcDecoderFunctions& functions)
    : initFunction_(functions.init),
      decodeFunction_(functions.decode),
      releaseFunction_(functions.release),
      holdFunction_(functions.hold),
      drainFunction_(functions.drain),
      decodeAtFunction_(functions.decodeAt),
      codecType_(codecType) {}

SoftwareAvcDecoder::~SoftwareAvcDecoder() { Release(); }

int32_t SoftwareAvcDecoder::InitDecode(const VideoCodec* codecSettings, int32_t numberOfCores) {
  if (codecSettings == nullptr) return kVideoCodecErrParameter;
  CriticalSectionScoped lock(g_decoder_init_lock);
  if (codecSettings != &settings_) settings_ = *codecSettings;
  const int32_t released = Release();
  if (released < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, uid_, "%s Release failed settings %p cores %d",
               "InitDecode", static_cast<const void*>(codecSettings), numberOfCores);
    return released;
  }
  handle_ = initFunction_(codecType_ == kVideoCodecH265 ? kFourCcHevc : kFourCcH264);
  if (handle_ == nullptr) {
    // Nothing opened: stay uninitialised so Decode answers -7, not a crash.
    Trace::Add(kTraceError, kTraceVideoCoding, uid_, "%s open failed settings %p cores %d",
               "InitDecode", static_cast<const void*>(codecSettings), numberOfCores);
    return kVideoCodecError;
  }
  initialised_ = true;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, uid_, "Finish init decoder.");
  return kVideoCodecOk;
}

int32_t SoftwareAvcDecoder::Decode(const EncodedImage& inputImage, bool /*missingFrames*/,
                                   const RTPFragmentationHeader* /*fragmentation*/,
                                   const CodecSpecificInfo* codecSpecificInfo,
                                   int64_t renderTimeMs) {
  if (inputImage.buffer == nullptr) return kVideoCodecErrParameter;
  if (callback_ == nullptr) return kVideoCodecUninitialized;
  if (inputImage.length == 0) return kVideoCodecErrParameter;
  if (!inputImage.complete_frame) return kVideoCodecErrParameter;
  if (!initialised_) return kVideoCodecUninitialized;
  // The wrapper takes an int32 size.
  if (inputImage.length > static_cast<size_t>(INT32_MAX)) return kVideoCodecErrParameter;

  const int32_t frameIndex = codecSpecificInfo != nullptr ? codecSpecificInfo->uniqueFrameIndex : -1;
  Clock* clock = Clock::SystemClockInstance();
  const int64_t start = clock->TimeInMilliseconds();
  const int32_t size = static_cast<int32_t>(inputImage.length);
  const int32_t result =
      decodeAtFunction_ ? decodeAtFunction_(handle_, inputImage.buffer, size, inputImage.timestamp,
                                            &lastPicture_)
                        : decodeFunction_(handle_, inputImage.buffer, size, &lastPicture_);
  decodeTimeMs_ += static_cast<int32_t>(clock->TimeInMilliseconds() - start);

  if (result < 0) {
    // A failed call leaves lastPicture_ as the last decoded picture.
    if (backChannel_ != nullptr)
      backChannel_->OnDecodingResult(uid_, lastPicture_.pictureType == 1, -1, frameIndex);
    return kVideoCodecError;
  }
  if (result == 0 || lastPicture_.intact != 1) return kVideoCodecNoOutput;
  if (renderTimeMs < 0) return kVideoCodecNoOutput;

  return Deliver(inputImage.timestamp, inputImage.rotation, &frameIndex);
}

int32_t SoftwareAvcDecoder::Deliver(uint32_t decodedFrom, int32_t rotation,
                                    const int32_t* reportedIndex) {
  const int height = lastPicture_.height;
  const int chromaRows = (height + 1) / 2;
  // The library's own planes, held, rather than a copy: whoever keeps or
  // writes the picture gets its own (the frame's planes are read-only).
  const std::shared_ptr<const void> held = holdFunction_ ? holdFunction_(handle_) : nullptr;
  if ((held == nullptr ||
       decodedFrame_.ShareFrame(lastPicture_.width, height, lastPicture_.planeY,
                                lastPicture_.strideY, lastPicture_.planeU, lastPicture_.strideU,
                                lastPicture_.planeV, lastPicture_.strideV, held) < 0) &&
      decodedFrame_.CreateFrame(lastPicture_.strideY * height, lastPicture_.planeY,
                                lastPicture_.strideU * chromaRows, lastPicture_.planeU,
                                lastPicture_.strideV * chromaRows, lastPicture_.planeV,
                                lastPicture_.width, height, lastPicture_.strideY,
                                lastPicture_.strideU, lastPicture_.strideV) < 0) {
    return kVideoCodecMemory;
  }
  if (backChannel_ != nullptr && reportedIndex != nullptr)
    backChannel_->OnDecodingResult(uid_, lastPicture_.pictureType == 1, 0, *reportedIndex);
  // Where the stream reorders, the picture is not the unit's just fed.
  const bool own = decodeAtFunction_ != nullptr && lastPicture_.presentationTime >= 0;
  decodedFrame_.set_timestamp(own ? static_cast<uint32_t>(lastPicture_.presentationTime)
                                  : decodedFrom);
  decodedFrame_.set_rotation(rotation);
  lastTimestamp_ = decodedFrom;
  lastRotation_ = rotation;
  deliveredAny_ = true;
  callback_->DecodedFrom(uid_, decodedFrame_, decodedFrom);
  return kVideoCodecOk;
}

int32_t SoftwareAvcDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  callback_ = callback;
  return kVideoCodecOk;
}

int32_t SoftwareAvcDecoder::Release() {
  if (handle_ != nullptr) {
    releaseFunction_(handle_);
    handle_ = nullptr;
  }
  initialised_ = false;
  deliveredAny_ = false;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, uid_, "Destroy decoder.");
  return kVideoCodecOk;
}

int32_t SoftwareAvcDecoder::Reset() {
  if (!initialised_) return kVideoCodecUninitialized;
  // A failed reopen is passed on: the caller must know no decoder is left.
  return InitDecode(&settings_, 1);
}

int32_t SoftwareAvcDecoder::SetCodecConfigParameters(const uint8_t*, int32_t) {
  return kVideoCodecOk;
}

int32_t SoftwareAvcDecoder::SetUid(int32_t uid) {
  uid_ = uid;
  return kVideoCodecOk;
}

void SoftwareAvcDecoder::SetBackChannelManager(BcManager* manager) { backChannel_ = manager; }

int32_t SoftwareAvcDecoder::TakeDecodeTimeMs() {
  const int32_t taken = decodeTimeMs_;
  decodeTimeMs_ = 0;
  return taken;
}

int32_t SoftwareAvcDecoder::Flush() {
  if (!initialised_ || drainFunction_ == nullptr || callback_ == nullptr) return kVideoCodecOk;
  while (drainFunction_(handle_, &lastPicture_) == 1) {
    // Nothing was ever shown (every render time negative): neither are these.
    if (lastPicture_.intact != 1 || !deliveredAny_) continue;
    if (Deliver(lastTimestamp_, lastRotation_, nullptr) < 0) return kVideoCodecMemory;
  }
  return kVideoCodecOk;
}

}  // namespace TavroRTC
