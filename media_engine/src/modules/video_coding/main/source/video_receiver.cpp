#include "modules/video_coding/main/source/video_receiver.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "ICMFile.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/vbfec/bc_manager.h"
#include "modules/video_coding/codecs/avcodec/parser_h264.h"
#include "modules/video_coding/codecs/avcodec/parser_h265.h"
#include "modules/video_coding/main/source/packet.h"
#include "modules/video_coding/main/source/vcm_parameters.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace vcm {
namespace {

constexpr int kSeiCapacity = 1024;
constexpr int kLiveEngineMode = 1;
// The first-frame lines' module.
constexpr TraceModule kTraceModule19 = static_cast<TraceModule>(19);

int32_t TraceId(int32_t id) { return Trace::InstanceId(id, 1); }

}  // namespace

ProcessTimer::ProcessTimer(Clock* clock, int64_t periodMs)
    : clock_(clock), periodMs_(periodMs), latestMs_(clock->TimeInMilliseconds()) {}

int64_t ProcessTimer::TimeUntilProcess() const {
  const int64_t left = periodMs_ - (clock_->TimeInMilliseconds() - latestMs_);
  return left < 0 ? 0 : left;
}

void ProcessTimer::Processed() { latestMs_ = clock_->TimeInMilliseconds(); }

// A whole received frame that owns a copy of its payload.
class VideoReceiver::WholeFrame : public VCMEncodedFrame {
 public:
  // False when the payload cannot be held.
  bool Fill(const uint8_t* payload, uint32_t length, const TavroRtcRTPHeader& rtp, int64_t nowMs,
            int32_t streamType) {
    if (length > 0) {
      if (EnsureCapacity(length) < 0) return false;
      memcpy(buffer, payload, length);
    }
    this->length = length;
    const RTPVideoHeader& video = rtp.type.Video;
    width = video.width;
    height = video.height;
    timestamp = rtp.header.timestamp;
    capture_time_ms_ = 0;
    frame_type = kDeltaFrame;
    complete_frame = true;
    rotation = rtp.header.extension.videoRotation * 90;
    render_time_ms = nowMs;
    payload_type_ = rtp.header.payloadType;
    stream_type_ = streamType;
    codec_specific_ = VCMCodecSpecificInfo{};
    switch (video.codec) {
      case kRtpVideoH264:
      case kRtpVideoH265:
        codec_specific_.codecType = video.codec == kRtpVideoH264 ? kVcmCodecH264 : kVcmCodecH265;
        codec_specific_.h26x.frameNumber = static_cast<int32_t>(video.codecHeader.H26x.frame_number);
        codec_specific_.h26x.referenceFrameNumber =
            static_cast<int32_t>(video.codecHeader.H26x.reference_frame_number);
        break;
      case kRtpVideoVp8:
        // VP8 frames are decoded and handed over like the packet path's.
        codec_specific_.codecType = kVcmCodecVp8;
        codec_specific_.vp8.pictureId = video.codecHeader.VP8.pictureId;
        codec_specific_.vp8.nonReference = video.codecHeader.VP8.nonReference;
        if (video.codecHeader.VP8.temporalIdx != kNoTemporalIdx) {
          codec_specific_.vp8.temporalIdx = video.codecHeader.VP8.temporalIdx;
        }
        if (rtp.frameType == kVideoFrameKey) frame_type = kKeyFrame;
        break;
      default:
        codec_specific_.codecType = kVcmCodecNone;
        break;
    }
    codec_ = codec_specific_.codecType;
    return true;
  }
};

VideoReceiver::VideoReceiver(const Config* config, int32_t id, Clock* clock, EventFactory*)
    : config_(config),
      id_(id),
      clock_(clock),
      processCrit_(CriticalSectionWrapper::CreateCriticalSection()),
      receiveCrit_(CriticalSectionWrapper::CreateCriticalSection()),
      timing_(clock, id, 1),
      dualTiming_(clock, id, 2, &timing_),
      receiver_(&timing_, clock, id, 1, true),
      dualReceiver_(&dualTiming_, clock, id, 2, false),
      decodedFrameCallback_(&timing_, clock),
      dualDecodedFrameCallback_(&dualTiming_, clock),
      codecDataBase_(config, id),
      receiveStatsTimer_(clock, 1000),
      retransmissionTimer_(clock, 10),
      keyRequestTimer_(clock, 500),
      _parser(new ParserH264()),
      _parser_shadow(new ParserH264()) {
  assert(clock_);
}

VideoReceiver::~VideoReceiver() {
  if (dualDecoder_) codecDataBase_.ReleaseDecoder(dualDecoder_);
}

bool VideoReceiver::LiveMode() const { return EngineMode(config_) == kLiveEngineMode; }

bool VideoReceiver::ParameterIsTrue(const char* key) const {
  return vcm::ParameterIsTrue(config_, key);
}

int32_t VideoReceiver::InitializeReceiver() {
  CriticalSectionScoped receive(receiveCrit_.get());
  CriticalSectionScoped process(processCrit_.get());
  int32_t result = receiver_.Initialize();
  const int32_t dual = dualReceiver_.Initialize();
  if (result >= 0) result = dual;
  codecDataBase_.ClearReceiver();
  timing_.Reset();
  decoder_ = nullptr;
  decodedFrameCallback_.SetUserReceiveCallback(nullptr);
  receiverInited_ = true;
  frameTypeCallback_ = nullptr;
  receiveStatsCallback_ = nullptr;
  decoderTimingCallback_ = nullptr;
  packetRequestCallback_ = nullptr;
  keyRequestMode_ = 0;
  bcSetOnDecoder_ = false;
  return result < 0 ? result : 0;
}

int32_t VideoReceiver::AddReceiveCodec(const VideoCodec* receiveCodec, int32_t numberOfCores,
                                       bool requireKeyFrame) {
  CriticalSectionScoped receive(receiveCrit_.get());
  if (receiveCodec == nullptr) return kVCMParameterError;
  return codecDataBase_.AddReceiveCodec(receiveCodec, numberOfCores, requireKeyFrame) ? 0 : -1;
}

int32_t VideoReceiver::AddExternalDecoder(VideoDecoder* externalDecoder, uint8_t payloadType,
                                          bool internalRenderTiming) {
  CriticalSectionScoped receive(receiveCrit_.get());
  if (externalDecoder == nullptr) {
    decoder_ = nullptr;
    return codecDataBase_.RemoveExternalDecoder(payloadType) ? 0 : -1;
  }
  codecDataBase_.AddExternalDecoder(externalDecoder, payloadType, internalRenderTiming);
  return 0;
}

int32_t VideoReceiver::RegisterReceiveCallback(VCMReceiveCallback* receiveCallback) {
  CriticalSectionScoped receive(receiveCrit_.get());
  decodedFrameCallback_.SetUserReceiveCallback(receiveCallback);
  return 0;
}

int32_t VideoReceiver::RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* cb) {
  CriticalSectionScoped process(processCrit_.get());
  receiveStatsCallback_ = cb;
  return 0;
}

int32_t VideoReceiver::RegisterDecoderTimingCallback(VCMDecoderTimingCallback* cb) {
  CriticalSectionScoped process(processCrit_.get());
  decoderTimingCallback_ = cb;
  return 0;
}

int32_t VideoReceiver::RegisterFrameTypeCallback(VCMFrameTypeCallback* cb) {
  CriticalSectionScoped process(processCrit_.get());
  frameTypeCallback_ = cb;
  return 0;
}

int32_t VideoReceiver::SetNackRequestCallback(VCMPacketRequestCallback* cb) {
  CriticalSectionScoped process(processCrit_.get());
  packetRequestCallback_ = cb;
  return 0;
}

int32_t VideoReceiver::SetRenderBufferCallback(VCMRenderBufferSizeCallback* cb) {
  CriticalSectionScoped process(processCrit_.get());
  renderBufferCallback_ = cb;
  return 0;
}

int32_t VideoReceiver::CurrentReceiveCodec(VideoCodec* currentReceiveCodec) const {
  CriticalSectionScoped receive(receiveCrit_.get());
  if (currentReceiveCodec == nullptr) return kVCMParameterError;
  return codecDataBase_.ReceiveCodec(currentReceiveCodec) ? 0 : -1;
}

VideoCodecType VideoReceiver::CurrentReceiveCodecType() const {
  CriticalSectionScoped receive(receiveCrit_.get());
  return codecDataBase_.ReceiveCodecKind();
}

int32_t VideoReceiver::SetRtt(uint32_t rtt) {
  receiver_.SetRtt(rtt);
  return 0;
}

int32_t VideoReceiver::SetMinPlayoutDelay(uint32_t minPlayoutDelayMs) {
  if (minPlayoutDelayMs > 5000) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(id_),
               "set video delay beyond 5000: %d for user %d", static_cast<int>(minPlayoutDelayMs),
               id_);
    return -1;
  }
  timing_.SetMinPlayoutDelay(minPlayoutDelayMs);
  return 0;
}

int32_t VideoReceiver::SetMaxPlayoutDelay(uint32_t maxPlayoutDelayMs) {
  timing_.SetMaxPlayoutDelay(maxPlayoutDelayMs);
  return 0;
}

int32_t VideoReceiver::SetRenderDelay(uint32_t timeMs) {
  timing_.SetRenderDelay(timeMs);
  return 0;
}

int32_t VideoReceiver::TargetDelayMs() const { return static_cast<int32_t>(timing_.TargetDelayMs()); }

int32_t VideoReceiver::ReceivedFrameCount(uint32_t* deltaFrames, uint32_t* keyFrames) const {
  if (deltaFrames == nullptr || keyFrames == nullptr) return kVCMParameterError;
  receiver_.ReceivedFrameCount(deltaFrames, keyFrames);
  return 0;
}

uint32_t VideoReceiver::DiscardedPacketCount() const {
  return static_cast<uint32_t>(receiver_.DiscardedPacketCount());
}

void VideoReceiver::SetErrorMode(int32_t errorMode) {
  receiver_.SetErrorMode(static_cast<VCMErrorTolerance>(errorMode));
}

void VideoReceiver::SetNackSettings(size_t maxNackListSize, int maxPacketAgeToNack,
                                    int maxIncompleteTimeMs) {
  if (maxNackListSize != 0) {
    CriticalSectionScoped receive(receiveCrit_.get());
    CriticalSectionScoped process(processCrit_.get());
    maxNackListSize_ = static_cast<uint16_t>(maxNackListSize);
  }
  receiver_.SetNackSettings(maxNackListSize, maxPacketAgeToNack, maxIncompleteTimeMs);
  dualReceiver_.SetNackSettings(maxNackListSize, maxPacketAgeToNack, maxIncompleteTimeMs);
}

int VideoReceiver::SetMinDelay(uint32_t desiredDelayMs) { return receiver_.SetMinDelay(desiredDelayMs); }

void VideoReceiver::SetFeskMode(bool enable) { feskMode_ = enable; }

void VideoReceiver::SetNetworkDelayHint(int32_t a, int32_t b) { timing_.SetDelayHint(a, b); }

void VideoReceiver::SetBcManager(BcManager* manager) {
  CriticalSectionScoped receive(receiveCrit_.get());
  bcManager_ = manager;
  bcSetOnDecoder_ = false;
}

void VideoReceiver::EnableReCreateFlag() {
  reCreateFlag_ = true;
  Trace::Add(kTraceStateInfo, kTraceVideoCoding, TraceId(id_), "%s", "EnableReCreateFlag");
}

int32_t VideoReceiver::DecoderPassThrough(int32_t) { return 0; }

void VideoReceiver::SetStreamObserver(VCMStreamObserver* observer) {
  CriticalSectionScoped receive(receiveCrit_.get());
  observer_ = observer;
}

void VideoReceiver::NoteUnreadablePayload() {
  if (unreadableTold_.exchange(true)) return;
  Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(id_),
             "uid %u: video payload not of the form of its codec, its packets are refused",
             static_cast<uint32_t>(id_));
  CriticalSectionScoped receive(receiveCrit_.get());
  if (file_) file_->onVideoPayloadUnreadable();
}

void VideoReceiver::SetICMFile(ICMFile* file) {
  CriticalSectionScoped receive(receiveCrit_.get());
  file_ = file;
}

int32_t VideoReceiver::SetVideoProtection(VCMVideoProtection videoProtection, bool enable) {
  receiver_.SetErrorMode(kToleranceNone);
  dualReceiver_.SetErrorMode(kToleranceNone);
  CriticalSectionScoped receive(receiveCrit_.get());
  switch (videoProtection) {
    case kProtectionNack:
    case kProtectionNackReceiver:
      if (enable) {
        receiver_.SetNackMode(kNackOn, -1, -1);
      } else {
        receiver_.SetNackMode(kNackOff, -1, -1);
      }
      break;
    case kProtectionDualDecoder:
      if (enable) {
        receiver_.SetNackMode(kNackOn, 0, 0);
        dualReceiver_.SetNackMode(kNackOn, -1, -1);
        receiver_.SetErrorMode(kToleranceAll);
      } else {
        dualReceiver_.SetNackMode(kNackOff, -1, -1);
      }
      break;
    case kProtectionNackFEC:
      if (enable) {
        receiver_.SetNackMode(kNackOn, 20, -1);
        receiver_.SetErrorMode(kToleranceNone);
      } else {
        receiver_.SetNackMode(kNackOff, -1, -1);
      }
      break;
    case kProtectionKeyOnLoss: {
      CriticalSectionScoped process(processCrit_.get());
      if (enable) {
        keyRequestMode_ = 2;
        receiver_.SetErrorMode(kToleranceAll);
      } else if (keyRequestMode_ == 2) {
        keyRequestMode_ = 0;
      } else {
        return kVCMParameterError;
      }
      break;
    }
    case kProtectionKeyOnKeyLoss: {
      CriticalSectionScoped process(processCrit_.get());
      if (enable) {
        keyRequestMode_ = 1;
      } else if (keyRequestMode_ == 1) {
        keyRequestMode_ = 0;
      } else {
        return kVCMParameterError;
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

int32_t VideoReceiver::SetReceiverRobustnessMode(int32_t robustnessMode, int32_t decodeErrorMode) {
  CriticalSectionScoped receive(receiveCrit_.get());
  switch (robustnessMode) {
    case 0:
      receiver_.SetNackMode(kNackOff, -1, -1);
      dualReceiver_.SetNackMode(kNackOff, -1, -1);
      keyRequestMode_ = decodeErrorMode == 0 ? 2 : 0;
      break;
    case 1:
      receiver_.SetNackMode(kNackOn, -1, -1);
      dualReceiver_.SetNackMode(kNackOff, -1, -1);
      keyRequestMode_ = 0;
      break;
    case 2:
    case 4:
      // Not supported; the only caller passes 0.
      return kVCMParameterError;
    case 3:
      if (decodeErrorMode == 0) return kVCMParameterError;
      receiver_.SetNackMode(kNackOn, 0, 0);
      dualReceiver_.SetNackMode(kNackOn, -1, -1);
      keyRequestMode_ = 0;
      break;
    default:
      break;
  }
  receiver_.SetErrorMode(static_cast<VCMErrorTolerance>(decodeErrorMode));
  dualReceiver_.SetErrorMode(kToleranceNone);
  return 0;
}

int32_t VideoReceiver::HandleInsertResult(int32_t result) {
  if (result == 4) {
    RequestKeyFrame();
    resetDecoderPending_ = true;
  } else if (result == 5) {
    // Frames stay undecodable: the sender repairs them with a key frame
    // whether or not it runs in intra-request mode.
    RequestKeyFrame();
  } else if (result < 0) {
    return result;
  }
  return 0;
}

int32_t VideoReceiver::ReceivePayload(const uint8_t* payload, uint32_t payloadLength,
                                      const TavroRtcRTPHeader& rtpInfo, int32_t streamType) {
  const RTPVideoHeader& video = rtpInfo.type.Video;
  if (codecTypeSeen_ && video.codec != lastCodecType_) {
    TAVRO_TRACE_DROPS("codec changes", kTraceWarning, kTraceVideoCoding, TraceId(id_),
                      "VideoReceiver: codec type changed should be processed by video engine!!");
  }
  codecTypeSeen_ = true;
  lastCodecType_ = video.codec;
  lastStreamType_ = streamType;
  if (rtpInfo.frameType == kVideoFrameKey) KeyFrameArrived();
  // Requests are sent with other locks held; the file object is told here.
  if (unansweredToTell_.load() >= 0) {
    CriticalSectionScoped receive(receiveCrit_.get());
    const int waited = unansweredToTell_.exchange(-1);
    if (waited >= 0 && file_) file_->onKeyFrameUnanswered(static_cast<unsigned int>(waited));
  }

  if (IsEvpCodecMode()) {
    WholeFrame frame;
    if (!frame.Fill(payload, payload ? payloadLength : 0, rtpInfo, clock_->TimeInMilliseconds(),
                    streamType)) {
      return kVCMGeneralError;
    }
    // Under the receive lock like the packet path: a reset on another
    // thread must not free the decoder in use.
    CriticalSectionScoped receive(receiveCrit_.get());
    if (observer_) observer_->OnFrameCount(static_cast<uint32_t>(id_), 1, 0);
    return DecodeFrame(frame);
  }

  VCMPacket packet(payload, payload ? payloadLength : 0, rtpInfo);
  packet.streamType = streamType;
  packet.codec = kVcmCodecNone;
  packet.completeNALU = kNaluComplete;
  packet.insertStartCode = false;
  const bool first = video.isFirstPacket;
  const bool marker = rtpInfo.header.markerBit;
  switch (video.codec) {
    case kRtpVideoVp8:
      packet.codec = kVcmCodecVp8;
      packet.completeNALU = first ? (marker ? kNaluComplete : kNaluStart)
                                  : (marker ? kNaluEnd : kNaluIncomplete);
      break;
    case kRtpVideoH264:
      packet.codec = kVcmCodecH264;
      if (rtpInfo.packetizationVersion >= 10) {
        packet.insertStartCode = first;
        packet.completeNALU = first ? (marker ? kNaluComplete : kNaluStart)
                                    : (marker ? kNaluEnd : kNaluIncomplete);
      } else if (first) {
        packet.completeNALU = video.codecHeader.H26x.complete_unit ? kNaluComplete : kNaluStart;
      } else {
        packet.completeNALU = video.codecHeader.H26x.complete_unit
                                  ? kNaluComplete
                                  : (marker ? kNaluEnd : kNaluIncomplete);
      }
      break;
    case kRtpVideoH265:
      packet.codec = kVcmCodecH265;
      packet.insertStartCode = first;
      packet.completeNALU = first ? (marker ? kNaluComplete : kNaluStart)
                                  : (marker ? kNaluEnd : kNaluIncomplete);
      break;
    default:
      packet.completeNALU = kNaluComplete;
      break;
  }
  if (dualReceiver_.State() != kPassive) {
    const int32_t result = HandleInsertResult(dualReceiver_.InsertPacket(packet));
    if (result < 0) return result;
  }
  const int32_t result = HandleInsertResult(receiver_.InsertPacket(packet));
  return result < 0 ? result : 0;
}

void VideoReceiver::UpdateParser(const VCMEncodedFrame& frame, bool shadow) {
  std::unique_ptr<ParserH26X>& parser = shadow ? _parser_shadow : _parser;
  const int32_t kind = frame.CodecSpecific().codecType;
  if (parser && parser->CodecType() == kind) return;
  if (kind == kVcmCodecH264) {
    parser.reset(new ParserH264());
    TAVRO_TRACE_DROPS("parser resets", kTraceError, kTraceVideoCoding, TraceId(id_),
                      shadow ? "_parser_shadow reset to H264 parser" : "_parser reset to H264 parser");
  } else if (kind == kVcmCodecH265) {
    parser.reset(shadow ? new ParserH265(1) : new ParserH265());
    Trace::Add(kTraceError, kTraceVideoCoding, TraceId(id_),
               shadow ? "_parser_shadow reset to H265 parser" : "_parser reset to H265 parser");
  }
}

VCMGenericDecoder* VideoReceiver::GetOrReCreateDecoder(uint8_t payloadType,
                                                       VCMDecodeDoneCallback* callback) {
  VCMGenericDecoder* decoder = codecDataBase_.GetDecoder(payloadType, callback);
  if (decoder && reCreateFlag_ && codecDataBase_.ReceiveCodecKind() == kVideoCodecH265 &&
      decoder->IsHardware() != codecDataBase_.UseH265HardwareDecoder()) {
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, TraceId(id_), "%s, ReCreateDecoder",
               "GetOrReCreateDecoder");
    reCreateFlag_ = false;
    return ReCreateDecoder(payloadType, callback);
  }
  return decoder;
}

VCMGenericDecoder* VideoReceiver::ReCreateDecoder(uint8_t payloadType,
                                                  VCMDecodeDoneCallback* callback) {
  Trace::Add(kTraceError, kTraceVideoCoding, TraceId(id_), "%s", "ReCreateDecoder");
  receiver_.Initialize();
  timing_.Reset();
  _parser->ResetDpb();
  _parser_shadow->ResetDpb();
  lastCheckedFrameNumber_ = 0;
  bcSetOnDecoder_ = false;
  decoder_ = nullptr;
  return codecDataBase_.ReCreateDecoder(payloadType, callback);
}

void VideoReceiver::IntraRequestRule(int32_t result, bool missingReference) {
  if (lastDecodeFailureMs_ == -1) return;
  const int64_t elapsed = clock_->TimeInMilliseconds() - lastDecodeFailureMs_;
  const bool early = missingReference ? (!_parser->IsIntraOnly() && elapsed > 300)
                                      : (result == -40 && elapsed > 300);
  if (early) {
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, TraceId(id_),
               missingReference ? "Do not received I frame yet, Intra Request for uid (%u)"
                                : "For bcm uninit err, Intra Request for uid (%u)",
               static_cast<uint32_t>(id_));
  } else if (elapsed > 2000) {
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, TraceId(id_),
               "For other decode err, Intra Request for uid (%u)", static_cast<uint32_t>(id_));
  } else {
    return;
  }
  if (RequestKeyFrame() == 0) lastDecodeFailureMs_ = -1;
}

int32_t VideoReceiver::DecodeFrame(VCMEncodedFrame& frame) {
  const bool live = LiveMode();
  const bool renderOnSchedule = codecDataBase_.RendersOnSchedule();
  decoder_ = GetOrReCreateDecoder(frame.PayloadType(), &decodedFrameCallback_);
  if (renderOnSchedule != codecDataBase_.RendersOnSchedule()) timing_.ResetDecodeTimeFilter();
  if (decoder_ == nullptr) return kVCMNoCodecRegistered;
  decoder_->SetId(id_);
  if (live && frame.StreamType() != lastStreamId_) {
    Trace::Add(kTraceStateInfo, kTraceModule19, TraceId(id_),
               "[selwick] Decoded 1st frame from stream %d.\n", frame.StreamType());
    lastStreamId_ = frame.StreamType();
  }
  UpdateParser(frame, false);
  const VCMCodecSpecificInfo& codec = frame.CodecSpecific();
  const int32_t kind = codec.codecType;
  const bool h26x = kind == kVcmCodecH264 || kind == kVcmCodecH265;
  const int32_t frameNumber = codec.h26x.frameNumber;
  if (h26x) {
    if (!_parser->CheckFrame(frame.Buffer(), static_cast<int>(frame.Length()),
                             static_cast<uint32_t>(frameNumber),
                             static_cast<uint32_t>(codec.h26x.referenceFrameNumber))) {
      Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(id_),
                 "Failed to decode frame %u, ref %d not found, cur %d, uid (%u)", frame.TimeStamp(),
                 static_cast<int>(_parser->DeclaredReferenceId()), frameNumber,
                 static_cast<uint32_t>(id_));
      if (observer_) observer_->OnDecodeFailure(static_cast<uint32_t>(id_), 1);
      if (!live && bcManager_) bcManager_->OnDecodingResult(id_, false, -1, frameNumber);
      if (lastDecodeFailureMs_ == -1) lastDecodeFailureMs_ = clock_->TimeInMilliseconds();
      if (live && intraRequestMode_) {
        RequestKeyFrame();
        return kVCMGeneralError;
      }
      // A sender out of intra-request mode still repairs a lost reference
      // when asked: spaced by the rule rather than waiting for its next key frame.
      IntraRequestRule(kVCMGeneralError, true);
      return kVCMGeneralError;
    }
    frame.SetParsedH26xInfo(_parser->CodecType(), _parser->LastPoc(),
                            _parser->MaxNumReorderFrames(), _parser->IsPocReset() != 0);
    if (!_parser->AllSlicesDecodable()) frame.SetRenderTime(-1);
  }

  uint8_t sei[kSeiCapacity];
  const int seiLength = _parser->TakeSeiPayload(sei, kSeiCapacity, 101);
  if (seiLength > 0) {
    if (VCMReceiveCallback* callback = decodedFrameCallback_.UserReceiveCallback()) {
      callback->ReceivedSEI(sei, seiLength, static_cast<uint32_t>(id_), frame.TimeStamp());
    }
  }

  if (file_) {
    if (h26x) {
      if (!live && bcManager_) bcManager_->OnDecodingResult(id_, false, 0, frameNumber);
      const int length = _parser->TakeSeiPayload(sei, kSeiCapacity, 100);
      if (length > 0) file_->onDecodeVideoSEI(reinterpret_cast<const char*>(sei), length);
      const VFrameInfo info{_parser->FirstSliceType(),
                            frameNumber,
                            static_cast<unsigned int>(_parser->PictureWidth()),
                            static_cast<unsigned int>(_parser->PictureHeight()),
                            frame.rotation,
                            0,
                            ParameterIsTrue("che.audio.new_avsync_method") ? senderFlag_.load() : 0};
      file_->onDecodeVideo(frame.TimeStamp(), frame.PayloadType(), frame.buffer, frame.Length(),
                           info);
    } else if (kind == kVcmCodecVp8) {
      const VFrameInfo info{frame.FrameTypeOfImage() == kKeyFrame ? 2 : 0,
                            static_cast<int>(codec.vp8.pictureId),  // sign-extended
                            frame.width,
                            frame.height,
                            frame.rotation,
                            0,
                            0};
      file_->onDecodeVideo(frame.TimeStamp(), frame.PayloadType(), frame.buffer, frame.Length(),
                           info);
    }
  }

  if (!bcSetOnDecoder_ && bcManager_) {
    decoder_->SetBcManager(live ? nullptr : bcManager_);
    bcSetOnDecoder_ = true;
  }

  int32_t result = 0;
  if (!recordingParameter_.isTrue(vcm::ParameterCollection(config_))) {
    result = decoder_->Decode(frame, clock_->TimeInMilliseconds());
  } else if (file_ && observer_) {
    const int width = h26x ? _parser->PictureWidth() : static_cast<int>(frame.width);
    const int height = h26x ? _parser->PictureHeight() : static_cast<int>(frame.height);
    if (width > 0 && height > 0) observer_->OnFrameRecorded(static_cast<uint32_t>(id_), width, height);
  }
  if (observer_) {
    observer_->OnDecodeResult(static_cast<uint32_t>(id_), result, decoder_->TakeDecodeTimeMs(),
                              _parser->SliceQp(), decoder_->IsHardware());
  }

  bool failureLogging = false;
  if (result >= 0 || result == -12) {
    lastDecodeFailureMs_ = -1;
    if (result == -12) {
      failureLogging = true;
    } else if (result == 2) {
      result = RequestSLI(decodedFrameCallback_.LastReceivedPictureID() + 1);
    }
  } else {
    if (lastDecodeFailureMs_ == -1) lastDecodeFailureMs_ = clock_->TimeInMilliseconds();
    failureLogging = true;
  }
  if (failureLogging) {
    const int32_t referenceId = h26x ? codec.h26x.referenceFrameNumber : -1;
    TAVRO_TRACE_DROPS("failed decodes", kTraceWarning, kTraceVideoCoding, TraceId(id_),
                      "Failed to decode frame %u, return error code is %d uid (%u), cur_id %d, ref_id %d, "
                      "codec type %d",
                      frame.TimeStamp(), result, static_cast<uint32_t>(id_), frameNumber, referenceId, kind);
    const uint64_t sliId = decodedFrameCallback_.LastReceivedPictureID() + 1;
    if (intraRequestMode_ && live) {
      RequestKeyFrame();
      if (result == -12) return RequestSLI(sliId);
    } else {
      if (result == -12) return RequestSLI(sliId);
      IntraRequestRule(result, false);
    }
  }

  if (!frame.Complete() || frame.MissingFrame()) {
    CriticalSectionScoped process(processCrit_.get());
    if (keyRequestMode_ == 2 || (keyRequestMode_ == 1 && frame.FrameTypeOfImage() == kKeyFrame)) {
      result = 0;
    }
  }
  return result;
}

int32_t VideoReceiver::Decode(uint16_t maxWaitMs) {
  bool renderTiming;
  {
    CriticalSectionScoped receive(receiveCrit_.get());
    if (!receiverInited_) return kVCMUninitialized;
    if (!codecDataBase_.HasReceiveCodecs()) return kVCMNoCodecRegistered;
    renderTiming = codecDataBase_.RendersOnSchedule();
  }
  std::unique_lock<std::mutex> order(decodeOrder_, std::defer_lock);
  int64_t nextRenderTimeMs = 0;
  VCMEncodedFrame* frame;
  if (dualReceiver_.State() != kReceiving && dualReceiver_.NackMode() == kNackOn) {
    frame = receiver_.NextFrameForDecode(maxWaitMs, &nextRenderTimeMs, renderTiming,
                                         &dualReceiver_, &order);
    if (dualReceiver_.State() == kReceiving) {
      CriticalSectionScoped receive(receiveCrit_.get());
      if (dualDecoder_) codecDataBase_.ReleaseDecoder(dualDecoder_);
      dualDecoder_ = codecDataBase_.CloneDecoder();
      if (dualDecoder_) {
        dualDecoder_->RegisterDecodeCompleteCallback(&dualDecodedFrameCallback_);
      } else {
        dualReceiver_.Reset();
      }
    }
  } else {
    frame = receiver_.NextFrameForDecode(maxWaitMs, &nextRenderTimeMs, renderTiming, nullptr,
                                         &order);
  }
  if (frame == nullptr) return kVCMFrameNotReady;
  CriticalSectionScoped receive(receiveCrit_.get());
  timing_.MoveCurrentDelay(frame->RenderTimeMs(), clock_->TimeInMilliseconds());
  const int32_t result = DecodeFrame(*frame);
  receiver_.ReleaseFrame(frame);
  return result;
}

void VideoReceiver::CheckShadow(const VCMEncodedFrame& frame, int16_t waitMs) {
  UpdateParser(frame, true);
  lastCheckedFrameNumber_ = static_cast<uint32_t>(frame.CodecSpecific().h26x.frameNumber);
  const bool passed = _parser_shadow->CheckFrame(
      frame.Buffer(), static_cast<int>(frame.Length()), lastCheckedFrameNumber_,
      static_cast<uint32_t>(frame.CodecSpecific().h26x.referenceFrameNumber));
  if (bcManager_) {
    bcManager_->OnDecodingResult2(static_cast<uint32_t>(id_), lastCheckedFrameNumber_, false,
                                  passed ? 0 : -1, static_cast<uint16_t>(waitMs));
  }
}

int32_t VideoReceiver::DecodeLiveFrame(uint16_t maxWaitMs) {
  {
    CriticalSectionScoped receive(receiveCrit_.get());
    if (!receiverInited_) return kVCMUninitialized;
    if (!codecDataBase_.HasReceiveCodecs()) return kVCMNoCodecRegistered;
  }
  if (resetDecoderPending_) {
    ResetDecoder();
    resetDecoderPending_ = false;
  }
  {
    CriticalSectionScoped receive(receiveCrit_.get());
    receiver_.SetBackChannelMode(skarFeedback_);
  }
  if (skarFeedback_) {
    int16_t waitMs = 0;
    if (receiver_.jitter_buffer()->CopyFrameAfterNumber(
            &shadowFrame_, &waitMs, static_cast<int32_t>(lastCheckedFrameNumber_)) &&
        shadowFrame_.Length() > 0) {
      CheckShadow(shadowFrame_, waitMs);
    }
  }
  int64_t renderTimeMs = 0;
  int16_t waitMs = 0;
  std::unique_lock<std::mutex> order(decodeOrder_, std::defer_lock);
  int64_t dueInMs = 0;
  VCMEncodedFrame* frame =
      receiver_.NextLiveFrame(maxWaitMs, &renderTimeMs, &waitMs, &order, &dueInMs);
  liveFrameDueInMs_.store(frame == nullptr ? dueInMs : 0);
  if (frame == nullptr) return kVCMFrameNotReady;
  if (skarFeedback_ && bcManager_ && frame->Length() > 0 &&
      static_cast<uint32_t>(frame->CodecSpecific().h26x.frameNumber) > lastCheckedFrameNumber_) {
    CheckShadow(*frame, waitMs);
  }
  uint32_t arrived = 0, dropped = 0;
  receiver_.TakeFrameCounters(&arrived, &dropped);
  CriticalSectionScoped receive(receiveCrit_.get());
  if (observer_) observer_->OnFrameCount(static_cast<uint32_t>(id_), dropped + 1, dropped);
  const int32_t result = DecodeFrame(*frame);
  receiver_.ReleaseFrame(frame);
  return result;
}

int32_t VideoReceiver::DecodeDualFrame(uint16_t maxWaitMs) {
  CriticalSectionScoped receive(receiveCrit_.get());
  if (dualReceiver_.State() != kReceiving || dualReceiver_.NackMode() != kNackOn) return 0;
  dualReceiver_.SetErrorMode(kToleranceNone);
  int64_t dummyRenderTime = 0;
  VCMEncodedFrame* dualFrame = dualReceiver_.NextFrameForDecode(maxWaitMs, &dummyRenderTime);
  int32_t result = 0;
  if (dualFrame != nullptr && dualDecoder_ != nullptr) {
    Trace::Add(kTraceStream, kTraceVideoCoding, TraceId(id_), "Decoding frame %u with dual decoder",
               dualFrame->TimeStamp());
    result = dualDecoder_->Decode(*dualFrame, clock_->TimeInMilliseconds());
    if (result != 0) {
      TAVRO_TRACE_DROPS("failed decodes", kTraceWarning, kTraceVideoCoding, TraceId(id_),
                        "Failed to decode frame with dual decoder");
      dualReceiver_.ReleaseFrame(dualFrame);
      return kVCMDualDecodeFailed;
    }
    if (dualReceiver_.DualCaughtUp(dualFrame, &receiver_)) {
      Trace::Add(kTraceStateInfo, kTraceVideoCoding, TraceId(id_), "Dual decoder caught up");
      codecDataBase_.CopyDecoder(*dualDecoder_);
      codecDataBase_.ReleaseDecoder(dualDecoder_);
      dualDecoder_ = nullptr;
      decoder_ = nullptr;
    }
    result = 1;
  }
  if (dualFrame) dualReceiver_.ReleaseFrame(dualFrame);
  return result;
}

int32_t VideoReceiver::ResetDecoder() {
  CriticalSectionScoped receive(receiveCrit_.get());
  if (decoder_ != nullptr) {
    receiver_.Initialize();
    timing_.Reset();
    decoder_->Reset();
    _parser->ResetDpb();
    _parser_shadow->ResetDpb();
    lastCheckedFrameNumber_ = 0;
  }
  if (dualReceiver_.State() != kPassive) dualReceiver_.Initialize();
  if (dualDecoder_) {
    codecDataBase_.ReleaseDecoder(dualDecoder_);
    dualDecoder_ = nullptr;
  }
  return 0;
}

int32_t VideoReceiver::DecodeHeldFrames() {
  {
    CriticalSectionScoped receive(receiveCrit_.get());
    if (!receiverInited_ || !codecDataBase_.HasReceiveCodecs()) return 0;
  }
  int32_t decoded = 0;
  std::unique_lock<std::mutex> order(decodeOrder_, std::defer_lock);
  while (VCMEncodedFrame* frame = receiver_.NextHeldFrame(&order)) {
    CriticalSectionScoped receive(receiveCrit_.get());
    if (observer_) observer_->OnFrameCount(static_cast<uint32_t>(id_), 1, 0);
    DecodeFrame(*frame);
    receiver_.ReleaseFrame(frame);
    ++decoded;
    order.unlock();
  }
  // Nothing follows these frames: what the decoder holds back for
  // reordering is the stream's last.
  CriticalSectionScoped receive(receiveCrit_.get());
  if (decoder_ != nullptr) decoder_->Drain();
  return decoded;
}

void VideoReceiver::EndDecodeWaits() {
  receiver_.EndWaits();
  dualReceiver_.EndWaits();
}

int32_t VideoReceiver::ResetReceiveState() {
  CriticalSectionScoped receive(receiveCrit_.get());
  receiver_.Reset();
  timing_.Reset();
  return 0;
}

int32_t VideoReceiver::RequestKeyFrame() {
  if (bcManager_ == nullptr) return 0;
  // Every request is spaced by the live interval in every mode: a lost
  // reference or a stalled buffer asks on each packet otherwise.
  int interval = 0;
  if (!ReadIntParameter(config_, "che.video.min_intra_request_interval", &interval)) interval = 0;
  const int64_t now = clock_->TimeInMilliseconds();
  // A receiver that stopped asking was answered (or needs nothing any more).
  if (now - lastIntraRequestMs_ > 2 * kUnansweredRetryMs) KeyFrameArrived();
  const int64_t asking = unansweredSinceMs_;
  if (asking >= 0 && now - asking >= kUnansweredKeyFrameMs) {
    if (!unansweredReported_.exchange(true)) {
      Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(id_),
                 "No key frame from uid %u after %d ms of requests; asking every %d ms",
                 static_cast<uint32_t>(id_), static_cast<int>(now - asking),
                 kUnansweredRetryMs);
      unansweredToTell_ = static_cast<int>(now - asking);
    }
    interval = std::max(interval, kUnansweredRetryMs);
  }
  if (now - lastIntraRequestMs_ <= interval) return 0;
  lastIntraRequestMs_ = now;
  if (asking < 0) unansweredSinceMs_ = now;
  bcManager_->RequestIntraFrame(static_cast<uint32_t>(id_), false);
  return 0;
}

void VideoReceiver::KeyFrameArrived() {
  unansweredSinceMs_ = -1;
  unansweredReported_ = false;
}

int32_t VideoReceiver::RequestSLI(uint64_t pictureId) {
  CriticalSectionScoped process(processCrit_.get());
  if (frameTypeCallback_ != nullptr) {
    const int32_t result = frameTypeCallback_->SliceLossIndicationRequest(pictureId);
    if (result < 0) {
      Trace::Add(kTraceError, kTraceVideoCoding, TraceId(id_), "Failed to request key frame");
      return result;
    }
    return 0;
  }
  Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(id_),
             "No frame type request callback registered");
  return kVCMRequestSliNotSent;
}

int32_t VideoReceiver::BuildNackList(uint16_t* nackList, uint16_t* size) {
  uint16_t length = 0;
  int32_t result = 0;
  if (receiver_.NackMode() == kNackOn) result = receiver_.BuildNackList(nackList, *size, &length);
  if (result == 0 && length == 0 && dualReceiver_.State() != kPassive) {
    result = dualReceiver_.BuildNackList(nackList, *size, &length);
  }
  *size = length;
  if (result == 1) {
    Trace::Add(kTraceError, kTraceVideoCoding, TraceId(id_), "Out of memory");
    *size = 0;
    return kVCMNackListTooLong;
  }
  if (result == 2) {
    CriticalSectionScoped process(processCrit_.get());
    TAVRO_TRACE_DROPS("key frame requests", kTraceWarning, kTraceVideoCoding, TraceId(id_),
                      "Failed to get NACK list, requesting key frame");
    return RequestKeyFrame();
  }
  return 0;
}

int32_t VideoReceiver::Process() {
  int32_t returnValue = 0;
  if (receiveStatsTimer_.TimeUntilProcess() == 0) {
    receiveStatsTimer_.Processed();
    CriticalSectionScoped process(processCrit_.get());
    if (receiveStatsCallback_) {
      uint32_t bitrate = 0, frameRate = 0;
      receiver_.ReceiveStatistics(&bitrate, &frameRate);
      receiveStatsCallback_->OnReceiveStatisticsUpdate(bitrate, frameRate);
    }
    if (decoderTimingCallback_) {
      int decode = 0, maxDecode = 0, current = 0, target = 0, jitter = 0, minPlayout = 0,
          render = 0;
      timing_.GetTimings(&decode, &maxDecode, &current, &target, &jitter, &minPlayout, &render);
      decoderTimingCallback_->OnDecoderTiming(decode, maxDecode, current, target, jitter,
                                              minPlayout, render);
    }
    if (renderBufferCallback_) renderBufferCallback_->RenderBufferSizeMs(receiver_.RenderBufferSizeMs());
  }
  if (keyRequestTimer_.TimeUntilProcess() == 0) keyRequestTimer_.Processed();
  if (retransmissionTimer_.TimeUntilProcess() == 0) {
    retransmissionTimer_.Processed();
    CriticalSectionScoped process(processCrit_.get());
    if (packetRequestCallback_ != nullptr && maxNackListSize_ > 0) {
      std::vector<uint16_t> nackList(maxNackListSize_);
      uint16_t length = maxNackListSize_;
      const int32_t result = BuildNackList(nackList.data(), &length);
      if (result != 0 && returnValue == 0) returnValue = result;
      if (length > 0) packetRequestCallback_->ResendPackets(nackList.data(), length);
    }
  }
  return returnValue;
}

int32_t VideoReceiver::TimeUntilNextProcess() {
  int64_t next = receiveStatsTimer_.TimeUntilProcess();
  if (keyRequestTimer_.TimeUntilProcess() < next) next = keyRequestTimer_.TimeUntilProcess();
  if (receiver_.NackMode() != kNackOff || dualReceiver_.NackMode() != kNackOff) {
    if (retransmissionTimer_.TimeUntilProcess() < next) next = retransmissionTimer_.TimeUntilProcess();
  }
  return static_cast<int32_t>(next);
}

}  // namespace vcm
}  // namespace TavroRTC
