#include "modules/video_coding/main/source/video_coding_impl.h"

#include <cjson/cJSON.h>
#include <libyuv/planar_functions.h>

#include <atomic>
#include <cassert>
#include <cstddef>

#include "common_video/interface/i420_video_frame.h"
#include "modules/utility/interface/json_text.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

class OwnEventFactory : public EventFactory {
 public:
  EventWrapper* CreateEvent() override { return EventWrapper::Create(); }
};

// Copies the picture at even size with its metadata.
void CopyPicture(const I420VideoFrame& source, I420VideoFrame* copy) {
  const int w = source.width() & ~1;
  const int h = source.height() & ~1;
  copy->CreateEmptyFrame(w, h, source.stride(kYPlane), source.stride(kUPlane),
                         source.stride(kVPlane));
  libyuv::CopyPlane(source.buffer(kYPlane), source.stride(kYPlane), copy->buffer(kYPlane),
                    copy->stride(kYPlane), w, h);
  libyuv::CopyPlane(source.buffer(kUPlane), source.stride(kUPlane), copy->buffer(kUPlane),
                    copy->stride(kUPlane), w / 2, h / 2);
  libyuv::CopyPlane(source.buffer(kVPlane), source.stride(kVPlane), copy->buffer(kVPlane),
                    copy->stride(kVPlane), w / 2, h / 2);
  copy->CopyStamps(source);
}

}  // namespace

struct VideoCodingModuleImpl::QueuedFrame {
  I420VideoFrame picture;
  std::unique_ptr<VideoContentMetrics> contentMetrics;
  std::unique_ptr<CodecSpecificInfo> codecSpecificInfo;
};

VideoCodingModule* VideoCodingModule::Create(const Config* config, int32_t id) {
  if (creator_) return creator_(config, id);
  return new VideoCodingModuleImpl(config, id, Clock::SystemClockInstance(), new OwnEventFactory(),
                                   true);
}

void VideoCodingModule::Destroy(VideoCodingModule* module) { delete module; }

uint8_t VideoCodingModule::NumberOfCodecs() { return VCMCodecDataBase::CodecCount(); }

int32_t VideoCodingModule::Codec(const Config* config, uint8_t listId, VideoCodec* codec) {
  if (codec == nullptr) return kVCMParameterError;
  return VCMCodecDataBase::Codec(config, listId, codec) ? 0 : -1;
}

int32_t VideoCodingModule::Codec(const Config* config, VideoCodecType codecType,
                                 VideoCodec* codec) {
  if (codec == nullptr) return kVCMParameterError;
  return VCMCodecDataBase::Codec(config, codecType, codec) ? 0 : -1;
}

uint8_t VideoCodingModule::NumberOfResolutions() { return VCMCodecDataBase::ResolutionCount(); }

int32_t VideoCodingModule::Resolution(uint8_t index, uint16_t* width, uint16_t* height) {
  VCMResolution r;
  if (width == nullptr || height == nullptr || !VCMCodecDataBase::Resolution(index, &r)) return -1;
  *width = r.width;
  *height = r.height;
  return 0;
}

VideoCodingModuleImpl::VideoCodingModuleImpl(const Config* config, int32_t id, Clock* clock,
                                             EventFactory* eventFactory, bool ownEventFactory)
    : sender_(new vcm::VideoSender(config, id, clock)),
      receiver_(new vcm::VideoReceiver(config, id, clock, eventFactory)),
      ownEventFactory_(ownEventFactory ? eventFactory : nullptr),
      frameEvent_(EventWrapper::Create()),
      queueCrit_(CriticalSectionWrapper::CreateCriticalSection()) {}

VideoCodingModuleImpl::~VideoCodingModuleImpl() {
  StopEncodeThread();
  frameEvent_.reset();
  sender_.reset();
  receiver_.reset();
  ownEventFactory_.reset();
}

int32_t VideoCodingModuleImpl::TimeUntilNextProcess() {
  if (!sender_ || !receiver_) return 1000;
  const int32_t s = sender_->TimeUntilNextProcess();
  const int32_t r = receiver_->TimeUntilNextProcess();
  assert(s >= 0 && r >= 0);
  return s < r ? s : r;
}

int32_t VideoCodingModuleImpl::Process() {
  if (!sender_ || !receiver_) return -1;
  const int32_t s = sender_->Process();
  const int32_t r = receiver_->Process();
  return s != 0 ? s : r;
}

int32_t VideoCodingModuleImpl::InitializeSender() {
  return sender_ ? sender_->InitializeSender() : -1;
}

int32_t VideoCodingModuleImpl::RegisterSendCodec(const VideoCodec* sendCodec,
                                                 uint32_t numberOfCores, uint32_t maxPayloadSize) {
  StartEncodeThread();
  return sender_ ? sender_->RegisterSendCodec(sendCodec, numberOfCores, maxPayloadSize) : -1;
}

int32_t VideoCodingModuleImpl::SendCodec(VideoCodec* currentSendCodec) const {
  return sender_ ? sender_->SendCodec(currentSendCodec) : -1;
}

VideoCodecType VideoCodingModuleImpl::CurrentSendCodecType() const {
  return sender_ ? sender_->SendCodecType() : kVideoCodecUnknown;
}

int32_t VideoCodingModuleImpl::AddExternalEncoder(VideoEncoder* externalEncoder,
                                                  uint8_t payloadType, bool internalSource) {
  return sender_ ? sender_->AddExternalEncoder(externalEncoder, payloadType, internalSource) : -1;
}

int32_t VideoCodingModuleImpl::SetEncoderRates(uint32_t bitrateKbps, uint32_t frameRate) {
  return sender_ ? sender_->SetEncoderRates(bitrateKbps, frameRate) : -1;
}

int32_t VideoCodingModuleImpl::SetMaxBitrate(uint32_t bitrateBps) {
  return sender_ ? sender_->SetMaxBitrate(bitrateBps) : -1;
}

int32_t VideoCodingModuleImpl::Bitrate(uint32_t* bitrate) const {
  return sender_ ? sender_->Bitrate(bitrate) : -1;
}

int32_t VideoCodingModuleImpl::FrameRate(uint32_t* frameRate) const {
  return sender_ ? sender_->FrameRate(frameRate) : -1;
}

int32_t VideoCodingModuleImpl::SetRtt(uint32_t rtt) { return receiver_ ? receiver_->SetRtt(rtt) : -1; }

int32_t VideoCodingModuleImpl::RegisterTransportCallback(VCMPacketizationCallback* transport) {
  return sender_ ? sender_->RegisterTransportCallback(transport) : -1;
}

int32_t VideoCodingModuleImpl::SetVideoProtection(VCMVideoProtection videoProtection, bool enable) {
  if (!sender_ || !receiver_) return -1;
  const int32_t s = sender_->SetVideoProtection(videoProtection, enable);
  const int32_t r = receiver_->SetVideoProtection(videoProtection, enable);
  return s != 0 ? s : r;
}

std::shared_ptr<VideoCodingModuleImpl::QueuedFrame> VideoCodingModuleImpl::TakeSpareFrame() {
  // A spare still shown by a caller's frame must keep its bytes; the others
  // take the next picture, so a stream of pictures of one size allocates
  // nothing per picture.
  for (size_t i = spareFrames_.size(); i-- > 0;) {
    if (spareFrames_[i].use_count() != 1) continue;
    // The last viewer's reads are done before its reference went.
    std::atomic_thread_fence(std::memory_order_acquire);
    std::shared_ptr<QueuedFrame> spare = std::move(spareFrames_[i]);
    spareFrames_.erase(spareFrames_.begin() + static_cast<std::ptrdiff_t>(i));
    return spare;
  }
  return std::make_shared<QueuedFrame>();
}

void VideoCodingModuleImpl::Enqueue(std::shared_ptr<QueuedFrame> queued) {
  frameQueue_.push_back(std::move(queued));
  if (frameQueue_.size() > kMaxQueuedFrames) {
    if (spareFrames_.size() < kMaxQueuedFrames) spareFrames_.push_back(std::move(frameQueue_.front()));
    frameQueue_.pop_front();
  }
}

int32_t VideoCodingModuleImpl::AddVideoFrame(const I420VideoFrame& videoFrame,
                                             const VideoContentMetrics* contentMetrics,
                                             const CodecSpecificInfo* codecSpecificInfo) {
  {
    CriticalSectionScoped queue(queueCrit_.get());
    std::shared_ptr<QueuedFrame> queued = TakeSpareFrame();
    CopyPicture(videoFrame, &queued->picture);
    if (contentMetrics) {
      queued->contentMetrics.reset(new VideoContentMetrics(*contentMetrics));
    } else {
      queued->contentMetrics.reset();
    }
    if (codecSpecificInfo) {
      queued->codecSpecificInfo.reset(new CodecSpecificInfo(*codecSpecificInfo));
    } else {
      queued->codecSpecificInfo.reset();
    }
    Enqueue(std::move(queued));
  }
  frameEvent_->Set();
  return 0;
}

int32_t VideoCodingModuleImpl::HandOverVideoFrame(I420VideoFrame* videoFrame) {
  if (!videoFrame) return -1;
  // Only a picture the copy would take whole, in the layout a shared frame
  // keeps, is handed over: a whole canvas is not copied per picture.
  const bool whole = videoFrame->texture_handle() == nullptr && !videoFrame->IsZeroSize() &&
                     videoFrame->width() % 2 == 0 && videoFrame->height() % 2 == 0 &&
                     videoFrame->stride(kYPlane) % 16 == 0;
  if (!whole) return AddVideoFrame(*videoFrame, nullptr, nullptr);
  {
    CriticalSectionScoped queue(queueCrit_.get());
    std::shared_ptr<QueuedFrame> queued = TakeSpareFrame();
    I420VideoFrame& picture = queued->picture;
    picture.SwapFrame(videoFrame);
    // The caller's frame goes on showing its picture, now the queue's (read
    // through a const view: a writable one would copy shared bytes).
    const I420VideoFrame& taken = picture;
    if (videoFrame->ShareFrame(taken.width(), taken.height(), taken.buffer(kYPlane),
                               taken.stride(kYPlane), taken.buffer(kUPlane), taken.stride(kUPlane),
                               taken.buffer(kVPlane), taken.stride(kVPlane), queued) != 0) {
      // Not shown: the caller gets its picture back and the queue a copy.
      picture.SwapFrame(videoFrame);
      CopyPicture(*videoFrame, &picture);
    }
    videoFrame->CopyStamps(picture);
    queued->contentMetrics.reset();
    queued->codecSpecificInfo.reset();
    Enqueue(std::move(queued));
  }
  frameEvent_->Set();
  return 0;
}

size_t VideoCodingModuleImpl::QueuedFrames() const {
  CriticalSectionScoped queue(queueCrit_.get());
  return frameQueue_.size();
}

size_t VideoCodingModuleImpl::SpareFrames() const {
  CriticalSectionScoped queue(queueCrit_.get());
  return spareFrames_.size();
}

int32_t VideoCodingModuleImpl::StartEncodeThread() {
  StopEncodeThread();
  encodeThread_.reset(ThreadWrapper::CreateThread([this] { return EncodeThreadProcess(); },
                                                  kHighPriority, "VideoEncodeThread"));
  if (!encodeThread_) {
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "%s: No thread", "StartEncodeThread");
    return -1;
  }
  unsigned int threadId = 0;
  if (!encodeThread_->Start(threadId)) {
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "%s: Could not start send thread",
               "StartEncodeThread");
    return -1;
  }
  return 0;
}

void VideoCodingModuleImpl::StopEncodeThread() {
  {
    CriticalSectionScoped queue(queueCrit_.get());
    frameQueue_.clear();
    spareFrames_.clear();
  }
  if (!encodeThread_) return;
  std::unique_ptr<ThreadWrapper> thread;
  {
    CriticalSectionScoped queue(queueCrit_.get());
    thread = std::move(encodeThread_);
  }
  thread->ClearAlive();
  frameEvent_->Set();
  if (!thread->Stop()) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "%s: Not able to stop thread, leaking",
               "StopEncodeThread");
    thread.release();
  }
}

bool VideoCodingModuleImpl::EncodeThreadProcess() {
  std::shared_ptr<QueuedFrame> frame;
  {
    CriticalSectionScoped queue(queueCrit_.get());
    if (!encodeThread_) return false;
    if (!frameQueue_.empty()) {
      frame = std::move(frameQueue_.front());
      frameQueue_.pop_front();
    }
  }
  if (!frame) {
    // A queued picture or the stop sets the event.
    frameEvent_->Wait(kEventInfinite);
    return true;
  }
  sender_->AddVideoFrame(frame->picture, frame->contentMetrics.get(),
                         frame->codecSpecificInfo.get());
  CriticalSectionScoped queue(queueCrit_.get());
  if (spareFrames_.size() < kMaxQueuedFrames) spareFrames_.push_back(std::move(frame));
  return true;
}

int32_t VideoCodingModuleImpl::IntraFrameRequest(int streamIndex) {
  return sender_ ? sender_->IntraFrameRequest(streamIndex) : -1;
}

int32_t VideoCodingModuleImpl::QuerySentFrames(uint32_t* frameCount) const {
  return sender_ ? sender_->QuerySentFrames(frameCount) : -1;
}

int32_t VideoCodingModuleImpl::InitializeReceiver() {
  return receiver_ ? receiver_->InitializeReceiver() : -1;
}

int32_t VideoCodingModuleImpl::AddReceiveCodec(const VideoCodec* receiveCodec,
                                               int32_t numberOfCores, bool requireKeyFrame) {
  return receiver_ ? receiver_->AddReceiveCodec(receiveCodec, numberOfCores, requireKeyFrame) : -1;
}

int32_t VideoCodingModuleImpl::AddExternalDecoder(VideoDecoder* externalDecoder,
                                                  uint8_t payloadType, bool internalRenderTiming) {
  return receiver_
             ? receiver_->AddExternalDecoder(externalDecoder, payloadType, internalRenderTiming)
             : -1;
}

int32_t VideoCodingModuleImpl::RegisterReceiveCallback(VCMReceiveCallback* receiveCallback) {
  return receiver_ ? receiver_->RegisterReceiveCallback(receiveCallback) : -1;
}

int32_t VideoCodingModuleImpl::RegisterReceiveStatisticsCallback(
    VCMReceiveStatisticsCallback* receiveStats) {
  return receiver_ ? receiver_->RegisterReceiveStatisticsCallback(receiveStats) : -1;
}

int32_t VideoCodingModuleImpl::RegisterDecoderTimingCallback(
    VCMDecoderTimingCallback* decoderTiming) {
  return receiver_ ? receiver_->RegisterDecoderTimingCallback(decoderTiming) : -1;
}

int32_t VideoCodingModuleImpl::RegisterFrameTypeCallback(VCMFrameTypeCallback* frameTypeCallback) {
  return receiver_ ? receiver_->RegisterFrameTypeCallback(frameTypeCallback) : -1;
}

int32_t VideoCodingModuleImpl::SetNackRequestCallback(VCMPacketRequestCallback* callback) {
  return receiver_ ? receiver_->SetNackRequestCallback(callback) : -1;
}

int32_t VideoCodingModuleImpl::Decode(uint16_t maxWaitMs) {
  return receiver_ ? receiver_->Decode(maxWaitMs) : -1;
}

int32_t VideoCodingModuleImpl::SetRenderBufferCallback(VCMRenderBufferSizeCallback* callback) {
  return receiver_ ? receiver_->SetRenderBufferCallback(callback) : -1;
}

int32_t VideoCodingModuleImpl::DecodeDualFrame(uint16_t maxWaitMs) {
  return receiver_ ? receiver_->DecodeDualFrame(maxWaitMs) : -1;
}

int32_t VideoCodingModuleImpl::ResetDecoder() { return receiver_ ? receiver_->ResetDecoder() : -1; }

int32_t VideoCodingModuleImpl::ResetReceiveState() {
  return receiver_ ? receiver_->ResetReceiveState() : -1;
}

void VideoCodingModuleImpl::EndDecodeWaits() {
  if (receiver_) receiver_->EndDecodeWaits();
}

int32_t VideoCodingModuleImpl::DecodeHeldFrames() {
  return receiver_ ? receiver_->DecodeHeldFrames() : -1;
}

int32_t VideoCodingModuleImpl::CurrentReceiveCodec(VideoCodec* currentReceiveCodec) const {
  return receiver_ ? receiver_->CurrentReceiveCodec(currentReceiveCodec) : -1;
}

VideoCodecType VideoCodingModuleImpl::CurrentReceiveCodecType() const {
  return receiver_ ? receiver_->CurrentReceiveCodecType() : kVideoCodecUnknown;
}

int32_t VideoCodingModuleImpl::ReceivePayload(const uint8_t* payload, uint32_t payloadLength,
                                              const TavroRtcRTPHeader& rtpInfo,
                                              int32_t streamType) {
  return receiver_ ? receiver_->ReceivePayload(payload, payloadLength, rtpInfo, streamType) : -1;
}

int32_t VideoCodingModuleImpl::SetMinPlayoutDelay(uint32_t ms) {
  return receiver_ ? receiver_->SetMinPlayoutDelay(ms) : -1;
}

int32_t VideoCodingModuleImpl::SetMaxPlayoutDelay(uint32_t ms) {
  return receiver_ ? receiver_->SetMaxPlayoutDelay(ms) : -1;
}

int32_t VideoCodingModuleImpl::SetRenderDelay(uint32_t ms) {
  return receiver_ ? receiver_->SetRenderDelay(ms) : -1;
}

int32_t VideoCodingModuleImpl::TargetDelayMs() const {
  return receiver_ ? receiver_->TargetDelayMs() : 0;
}

int32_t VideoCodingModuleImpl::ReceivedFrameCount(uint32_t* deltaFrames, uint32_t* keyFrames) const {
  return receiver_ ? receiver_->ReceivedFrameCount(deltaFrames, keyFrames) : 0;
}

uint32_t VideoCodingModuleImpl::DiscardedPacketCount() const {
  return receiver_ ? receiver_->DiscardedPacketCount() : 0;
}

int32_t VideoCodingModuleImpl::SetReceiverRobustnessMode(int32_t robustnessMode,
                                                         int32_t decodeErrorMode) {
  return receiver_ ? receiver_->SetReceiverRobustnessMode(robustnessMode, decodeErrorMode) : -1;
}

void VideoCodingModuleImpl::SetErrorMode(int32_t errorMode) {
  if (receiver_) receiver_->SetErrorMode(errorMode);
}

void VideoCodingModuleImpl::SetNackSettings(size_t maxNackListSize, int maxPacketAgeToNack,
                                            int maxIncompleteTimeMs) {
  if (receiver_) receiver_->SetNackSettings(maxNackListSize, maxPacketAgeToNack, maxIncompleteTimeMs);
}

int VideoCodingModuleImpl::SetMinDelay(uint32_t desiredDelayMs) {
  return receiver_ ? receiver_->SetMinDelay(desiredDelayMs) : -1;
}

void VideoCodingModuleImpl::SetStreamObserver(VCMStreamObserver* observer) {
  if (!sender_ || !receiver_) return;
  sender_->SetStreamObserver(observer);
  receiver_->SetStreamObserver(observer);
}

void VideoCodingModuleImpl::SetICMFile(ICMFile* file) {
  if (!sender_ || !receiver_) return;
  sender_->SetICMFile(file);
  receiver_->SetICMFile(file);
}

void VideoCodingModuleImpl::SetBcManager(BcManager* manager) {
  if (receiver_) receiver_->SetBcManager(manager);
}

void VideoCodingModuleImpl::ClearBcManagerState() {
  if (sender_) sender_->ClearBcManagerState();
}

int32_t VideoCodingModuleImpl::GetEncoderStatistics(VCMEncoderStatistics* statistics) {
  return sender_ ? sender_->GetEncoderStatistics(statistics) : -1;
}

void VideoCodingModuleImpl::SetSendBcManager(BcManager* manager) {
  if (sender_) sender_->SetBcManager(manager);
}

int32_t VideoCodingModuleImpl::DecodeLiveFrame(uint16_t maxWaitMs) {
  return receiver_ ? receiver_->DecodeLiveFrame(maxWaitMs) : -1;
}

int64_t VideoCodingModuleImpl::LiveFrameDueInMs() const {
  return receiver_ ? receiver_->LiveFrameDueInMs() : 0;
}

int32_t VideoCodingModuleImpl::DecoderPassThrough(int32_t value) {
  return receiver_ ? receiver_->DecoderPassThrough(value) : 0;
}

void VideoCodingModuleImpl::SetNetworkDelayHint(int32_t a, int32_t b) {
  if (receiver_) receiver_->SetNetworkDelayHint(a, b);
}

void VideoCodingModuleImpl::SetSenderFlag(uint8_t flag) {
  if (receiver_) receiver_->SetSenderFlag(flag);
}

void VideoCodingModuleImpl::NoteUnreadablePayload() {
  if (receiver_) receiver_->NoteUnreadablePayload();
}

void VideoCodingModuleImpl::SetIntraRequestMode(bool enable) {
  if (receiver_) receiver_->SetIntraRequestMode(enable);
}

void VideoCodingModuleImpl::SetSkarFeedback(bool enable) {
  if (receiver_) receiver_->SetSkarFeedback(enable);
}

void VideoCodingModuleImpl::SetFeskMode(bool enable) {
  if (receiver_) receiver_->SetFeskMode(enable);
}

void VideoCodingModuleImpl::EnableReCreateFlag() {
  if (receiver_) receiver_->EnableReCreateFlag();
}

std::string VideoCodingModuleImpl::ToJson() {
  cJSON* json = cJSON_CreateObject();
  AddJsonTextMember(json, "data", DataRecorder::ToJson());
  if (sender_) AddJsonTextMember(json, "sender", sender_->ToJson());
  return TakeJsonText(json);
}

}  // namespace TavroRTC
