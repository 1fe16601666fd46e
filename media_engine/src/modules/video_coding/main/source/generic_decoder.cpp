#include "modules/video_coding/main/source/generic_decoder.h"

#include "modules/vbfec/bc_manager.h"
#include "modules/video_coding/main/source/encoded_frame.h"
#include "modules/video_coding/main/source/timing.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

VCMDecodeDoneCallback::VCMDecodeDoneCallback(VCMTiming* timing, Clock* clock)
    : lock_(CriticalSectionWrapper::CreateCriticalSection()),
      clock_(clock),
      timing_(timing),
      timestampMap_(32) {}

VCMDecodeDoneCallback::~VCMDecodeDoneCallback() = default;

void VCMDecodeDoneCallback::SetUserReceiveCallback(VCMReceiveCallback* receiveCallback) {
  CriticalSectionScoped guard(lock_.get());
  receiveCallback_ = receiveCallback;
}

VCMReceiveCallback* VCMDecodeDoneCallback::UserReceiveCallback() {
  CriticalSectionScoped guard(lock_.get());
  return receiveCallback_;
}

int32_t VCMDecodeDoneCallback::Decoded(int32_t streamId, I420VideoFrame& decodedImage) {
  return DecodedFrom(streamId, decodedImage, decodedImage.timestamp());
}

int32_t VCMDecodeDoneCallback::DecodedFrom(int32_t streamId, I420VideoFrame& decodedImage,
                                           uint32_t decodedFrom) {
  const VCMFrameInformation* info;
  VCMReceiveCallback* callback;
  bool drained = false;
  {
    CriticalSectionScoped guard(lock_.get());
    info = static_cast<VCMFrameInformation*>(timestampMap_.Pop(decodedFrom));
    if (info == nullptr && drainInfo_ != nullptr) {
      info = drainInfo_;
      drained = true;
    }
    callback = receiveCallback_;
  }
  if (info == nullptr) return -1;
  decodedImage.set_frame_type(info->frameType);
  decodedImage.set_stream_index(info->streamType);
  decodedImage.set_held_back(drained);
  // A drained picture took no decode time of its own.
  if (!drained) {
    timing_->StopDecodeTimer(decodedFrom, info->decodeStartTimeMs,
                             clock_->TimeInMilliseconds());
  }
  if (callback != nullptr) {
    decodedImage.set_render_time_ms(info->renderTimeMs);
    const int32_t result = callback->FrameToRender(static_cast<uint32_t>(streamId), decodedImage);
    if (result < 0) {
      Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "Render callback returned error: %d",
                 result);
    }
  }
  return 0;
}

int32_t VCMDecodeDoneCallback::ReceivedDecodedReferenceFrame(uint64_t pictureId) {
  VCMReceiveCallback* callback = UserReceiveCallback();
  return callback ? callback->ReceivedDecodedReferenceFrame(pictureId) : -1;
}

int32_t VCMDecodeDoneCallback::ReceivedDecodedFrame(uint64_t pictureId) {
  VCMReceiveCallback* callback;
  {
    CriticalSectionScoped guard(lock_.get());
    lastReceivedPictureID_ = pictureId;
    callback = receiveCallback_;
  }
  if (callback) callback->ReceivedDecodedFrame(pictureId);
  return 0;
}

uint64_t VCMDecodeDoneCallback::LastReceivedPictureID() const {
  CriticalSectionScoped guard(lock_.get());
  return lastReceivedPictureID_;
}

int32_t VCMDecodeDoneCallback::Map(uint32_t timestamp, VCMFrameInformation* frameInfo) {
  CriticalSectionScoped guard(lock_.get());
  return timestampMap_.Add(timestamp, frameInfo);
}

int32_t VCMDecodeDoneCallback::Pop(uint32_t timestamp) {
  CriticalSectionScoped guard(lock_.get());
  return timestampMap_.Pop(timestamp) == nullptr ? -1 : 0;
}

void VCMDecodeDoneCallback::SetDrainInformation(const VCMFrameInformation* frameInfo) {
  CriticalSectionScoped guard(lock_.get());
  drainInfo_ = frameInfo;
}

VCMGenericDecoder::VCMGenericDecoder(VideoDecoder* decoder, int32_t id, bool isExternal)
    : id_(id), decoder_(decoder), isExternal_(isExternal) {}

VCMGenericDecoder::~VCMGenericDecoder() = default;

int32_t VCMGenericDecoder::InitDecode(const VideoCodec* settings, int32_t numberOfCores) {
  if (settings) codecType_ = settings->codecType;
  return decoder_->InitDecode(settings, numberOfCores);
}

namespace {
// The decoder's view of the frame's codec-specific part.
CodecSpecificInfo DecoderInfoOf(const VCMEncodedFrame& frame) {
  CodecSpecificInfo info;
  const VCMCodecSpecificInfo& c = frame.CodecSpecific();
  switch (c.codecType) {
    case 0:
      info.codecType = kVideoCodecVP8;
      info.vp8.nonReference = c.vp8.nonReference;
      info.vp8.pictureId = c.vp8.pictureId;
      info.vp8.temporalIdx = c.vp8.temporalIdx;
      info.vp8.layerSync = c.vp8.layerSync;
      info.vp8.keyIdx = c.vp8.keyIdx;
      break;
    case 1:
      info.codecType = kVideoCodecH264;
      break;
    case 2:
      info.codecType = kVideoCodecH265;
      break;
    default:
      break;
  }
  return info;
}

int32_t FrameNumberOf(const VCMEncodedFrame& frame) {
  const VCMCodecSpecificInfo& c = frame.CodecSpecific();
  return c.codecType == 0 ? c.vp8.pictureId : c.h26x.frameNumber;
}
}  // namespace

int32_t VCMGenericDecoder::Decode(const VCMEncodedFrame& frame, int64_t nowMs) {
  VCMFrameInformation& slot = frameInfos_[nextFrameInfoIdx_];
  slot.decodeStartTimeMs = nowMs;
  slot.renderTimeMs = frame.RenderTimeMs();
  slot.frameType = frame.FrameTypeOfImage();
  slot.streamType = frame.StreamType();
  if (callback_) callback_->Map(frame.TimeStamp(), &slot);
  Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "Decoding timestamp %u", frame.TimeStamp());
  nextFrameInfoIdx_ = (nextFrameInfoIdx_ + 1) % kFrameInfoSlots;
  lastFrameInfo_ = slot;
  decodedAny_ = true;
  const CodecSpecificInfo info = DecoderInfoOf(frame);
  const int32_t result = decoder_->Decode(frame, frame.MissingFrame(), &frame.FragmentationHeader(),
                                          &info, frame.RenderTimeMs());
  if (result != 0) {
    if (bcManager_) bcManager_->OnDecodingResult(id_, false, result, FrameNumberOf(frame));
    if (callback_) callback_->Pop(frame.TimeStamp());
  }
  return result;
}

int32_t VCMGenericDecoder::RegisterDecodeCompleteCallback(VCMDecodeDoneCallback* callback) {
  callback_ = callback;
  return decoder_->RegisterDecodeCompleteCallback(callback);
}

int32_t VCMGenericDecoder::Release() { return decoder_->Release(); }

int32_t VCMGenericDecoder::Reset() {
  // The pictures held back for reordering were decoded whole: shown before
  // the decoder starts afresh.
  Drain();
  return decoder_->Reset();
}

void VCMGenericDecoder::Drain() {
  if (callback_ == nullptr || !decodedAny_) return;
  callback_->SetDrainInformation(&lastFrameInfo_);
  decoder_->Flush();
  callback_->SetDrainInformation(nullptr);
}

void VCMGenericDecoder::SetId(int32_t id) {
  id_ = id;
  decoder_->SetUid(id);
}

void VCMGenericDecoder::SetBcManager(BcManager* manager) {
  bcManager_ = manager;
  decoder_->SetBackChannelManager(manager);
}

}  // namespace TavroRTC
