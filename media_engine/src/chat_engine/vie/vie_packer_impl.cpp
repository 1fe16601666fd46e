#include "chat_engine/vie/vie_packer_impl.h"

#include <algorithm>
#include <cstring>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/producer_fec.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_tracer.h"
#include "system_wrappers/interface/logging.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

class ScopedLock {
 public:
  explicit ScopedLock(CriticalSectionWrapper* lock) : lock_(lock) { lock_->Enter(); }
  ~ScopedLock() { lock_->Leave(); }

 private:
  CriticalSectionWrapper* lock_;
};

constexpr int32_t kPacerStartKbps = 2000;
constexpr float kPacerMultiplier = 1.6f;

}  // namespace

class ViEPackerImpl::BitrateAdapter : public BitrateObserver {
 public:
  explicit BitrateAdapter(ViEPackerImpl* owner) : owner_(owner) {}
  ~BitrateAdapter() override = default;
  void OnNetworkChanged(uint32_t bitrate, uint8_t fractionLost, uint32_t rtt) override {
    owner_->HandleNetworkEstimate(bitrate, fractionLost, rtt);
  }

 private:
  ViEPackerImpl* owner_;
};

class ViEPackerImpl::PacingAdapter : public PacedSender::Callback {
 public:
  explicit PacingAdapter(ViEPackerImpl* owner) : owner_(owner) {}
  ~PacingAdapter() override = default;
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequenceNumber, int64_t captureTimeMs) override {
    RtpRtcp* module = owner_->sendModule_;
    return module != nullptr && module->TimeToSendPacket(ssrc, sequenceNumber, captureTimeMs);
  }
  int TimeToSendPadding(int bytes) override {
    RtpRtcp* module = owner_->sendModule_;
    {
      ScopedLock lock(owner_->dataLock_.get());
      if (!owner_->paddingAllowed_) return 0;
    }
    return module != nullptr ? module->TimeToSendPadding(bytes) : 0;
  }

 private:
  ViEPackerImpl* owner_;
};

ViEPackerImpl::ViEPackerImpl(int32_t engineId, int32_t /*channelId*/, const Config* configuration,
                             ProcessThread* processThread, VideoCodingModule* codingModule)
    : engineId_(engineId),
      configuration_(configuration),
      callbackLock_(CriticalSectionWrapper::CreateCriticalSection()),
      dataLock_(CriticalSectionWrapper::CreateCriticalSection()),
      bitrateObserver_(new BitrateAdapter(this)),
      pacingAdapter_(new PacingAdapter(this)),
      pacer_(new PacedSender(pacingAdapter_.get(), kPacerStartKbps, kPacerMultiplier)),
      processThread_(processThread),
      codingModule_(codingModule) {
  Trace::Add(kTraceMemory, kTraceVideo, engineId_, "%s(engine_id: %d) 0x%p - Constructor",
             "ViEPacker", engineId_, static_cast<void*>(this));
}

ViEPackerImpl::~ViEPackerImpl() {
  Trace::Add(kTraceMemory, kTraceVideo, engineId_, "ViEPacker Destructor 0x%p, engine_id: %d",
             static_cast<void*>(this), engineId_);
  if (bandwidthController_ != nullptr) {
    bandwidthController_->RemoveBitrateObserver(bitrateObserver_.get());
  }
  if (processThread_ != nullptr && pacerRegistered_) {
    processThread_->UnregisterModule(pacer_.get());
    pacer_->SetWakeUp(nullptr);
  }
  ssrcStreams_.clear();
  lastIntraRequestMs_.clear();
}

void ViEPackerImpl::RegisterOwnSsrc() {
  if (sendModule_ == nullptr) return;
  const uint32_t ssrc = sendModule_->SSRC();
  ScopedLock lock(dataLock_.get());
  ssrcStreams_[ssrc] = 0;
}

int32_t ViEPackerImpl::Init() {
  if (processThread_ != nullptr) {
    if (processThread_->RegisterModule(pacer_.get()) != 0) {
      Trace::Add(kTraceError, kTraceVideo, engineId_, "%s RegisterModule failure", "Init");
      return -1;
    }
    pacerRegistered_ = true;
    // An idle pacer is not asked every 5 ms; work wakes the thread.
    ProcessThread* thread = processThread_;
    pacer_->SetWakeUp([thread] { thread->WakeUp(); });
  }
  if (sendModule_ == nullptr) return -1;
  for (VideoCodecType kind : {kVideoCodecH264, kVideoCodecH265, kVideoCodecVP8}) {
    VideoCodec codec{};
    if (VideoCodingModule::Codec(configuration_, kind, &codec) != 0) {
      Trace::Add(kTraceError, kTraceVideo, engineId_, "%s Codec failure", "Init");
      return -1;
    }
    {
      ScopedLock lock(dataLock_.get());
      paddingAllowed_ = codec.numberOfSimulcastStreams > 1;
    }
    if (sendModule_->RegisterSendPayload(codec) != 0) {
      Trace::Add(kTraceError, kTraceVideo, engineId_, "%s RegisterSendPayload failure", "Init");
      return -1;
    }
  }
  sendModule_->SetRTCPStatus(kRtcpCompound);
  // Receivers of our own stream ask for key frames by its SSRC.
  RegisterOwnSsrc();
  return 0;
}

int32_t ViEPackerImpl::SetSendCodec(const VideoCodec& codec, bool restart) {
  if (sendModule_ == nullptr) return -1;
  if (sendModule_->RegisterSendPayload(codec) != 0) {
    Trace::Add(kTraceError, kTraceVideo, engineId_, "Could register RTP module video payload");
    return -1;
  }
  sendPayloadType_ = static_cast<int8_t>(codec.plType);
  {
    ScopedLock lock(dataLock_.get());
    sendCodecTag_ = codec.codecType >= kVideoCodecVP8 && codec.codecType <= kVideoCodecH265
                        ? static_cast<int32_t>(codec.codecType)
                        : -1;
  }
  if (restart) sendModule_->SetSendingStatus(false);
  sendModule_->SetTargetSendBitrate(SplitStreamBitrates(codec.startBitrate * 1000, codec));
  {
    ScopedLock lock(dataLock_.get());
    paddingAllowed_ = codec.numberOfSimulcastStreams > 1;
  }
  if (!sendModule_->Sending() && sendModule_->SetSendingStatus(true) != 0) {
    Trace::Add(kTraceError, kTraceVideo, engineId_, "Could start RTP module sending");
    return -1;
  }
  if (bandwidthController_ != nullptr) {
    bandwidthController_->SetBitrateObserver(bitrateObserver_.get(), codec.startBitrate * 1000,
                                             codec.minBitrate * 1000, kMaxEstimateBps);
  }
  RegisterOwnSsrc();
  return 0;
}

void ViEPackerImpl::SetSendObserver(ViESendObserver* observer) {
  ScopedLock lock(dataLock_.get());
  sendObserver_ = observer;
}

bool ViEPackerImpl::ForwardEncoderSetting(int value) {
  return codingModule_ != nullptr && codingModule_->EncoderPassThroughC(value) == 0;
}

uint16_t ViEPackerImpl::MaxDataPayloadLength() {
  return sendModule_ != nullptr ? sendModule_->MaxDataPayloadLength() : 0;
}

std::vector<uint32_t> ViEPackerImpl::CsrcList(const uint32_t* csrcs, int count, uint32_t ownSsrc) {
  if (csrcs == nullptr || count <= 0) return {};
  if (count > kMaxCsrcs) {
    TAVRO_LOG(LS_WARNING) << "SetCSRCs: " << count << " sources, the first " << kMaxCsrcs
                          << " are used";
    count = kMaxCsrcs;
  }
  std::vector<uint32_t> list(csrcs, csrcs + count);
  for (uint32_t& c : list) {
    if (c == 1) c = ownSsrc;
  }
  return list;
}

int32_t ViEPackerImpl::SetCSRCs(const uint32_t* csrcs, int count) {
  Trace::Add(kTraceStream, kTraceVideo, engineId_, "%s: ", "SetCSRCs");
  if (count <= 0 || sendModule_ == nullptr) return 0;
  const std::vector<uint32_t> list = CsrcList(csrcs, count, sendModule_->SSRC());
  sendModule_->SetCSRCs(list.data(), static_cast<uint8_t>(list.size()));
  return 0;
}

ViEPackerImpl::Protection ViEPackerImpl::ChooseProtection(bool fec, bool nack, int fecMode) {
  if (!fec) return {nack ? 1 : 6, true};
  if (nack) return {5, true};
  return {fecMode == 2 ? 9 : 4, true};
}

int32_t ViEPackerImpl::RefreshProtection(bool nackEnabled) {
  if (sendModule_ == nullptr) return -1;
  bool fec = false;
  uint8_t redType = 0;
  uint8_t fecType = 0;
  int fecMode = 0;
  if (sendModule_->GenericFECStatus(&fec, &redType, &fecType, &fecMode) != 0) return -1;
  {
    ScopedLock lock(dataLock_.get());
    if (fec == fecEnabled_ && nackEnabled == nackEnabled_ && fecMode == fecMode_) return 0;
    fecEnabled_ = fec;
    nackEnabled_ = nackEnabled;
    fecMode_ = fecMode;
  }
  const Protection p = ChooseProtection(fec, nackEnabled, fecMode);
  if (codingModule_ != nullptr) {
    codingModule_->SetVideoProtection(static_cast<VCMVideoProtection>(p.method), p.enable);
    codingModule_->SetProtectionCallback(fec || nackEnabled ? this : nullptr);
  }
  return 0;
}

int ViEPackerImpl::ProtectionRequest(const FecProtectionParams* deltaParams,
                                     const FecProtectionParams* keyParams,
                                     uint32_t* sentVideoRateBps, uint32_t* sentNackRateBps,
                                     uint32_t* sentFecRateBps) {
  const FecProtectionParams none;
  const FecProtectionParams& d = deltaParams != nullptr ? *deltaParams : none;
  const FecProtectionParams& k = keyParams != nullptr ? *keyParams : none;
  Trace::Add(kTraceStream, kTraceVideo, engineId_,
             "%s, deltaFECRate: %u, key_fecrate: %u, delta_use_uep_protection: %d, "
             "key_use_uep_protection: %d, delta_max_fec_frames: %d, key_max_fec_frames: %d, "
             "delta_mask_type: %d, key_mask_type: %d, ",
             "ProtectionRequest", static_cast<unsigned>(d.fec_rate),
             static_cast<unsigned>(k.fec_rate), d.use_uep_protection ? 1 : 0,
             k.use_uep_protection ? 1 : 0, d.max_fec_frames, k.max_fec_frames,
             static_cast<int>(d.fec_mask_type), static_cast<int>(k.fec_mask_type));
  if (sendModule_ == nullptr) return 0;
  if (sendModule_->SetFecParameters(deltaParams, keyParams) != 0) {
    Trace::Add(kTraceError, kTraceVideo, engineId_, "%s: Could not update FEC parameters",
               "ProtectionRequest");
  }
  uint32_t video = 0, fec = 0, nack = 0;
  sendModule_->BitrateSent(nullptr, &video, &fec, &nack);
  if (sentVideoRateBps != nullptr) *sentVideoRateBps = video;
  if (sentFecRateBps != nullptr) *sentFecRateBps = fec;
  if (sentNackRateBps != nullptr) *sentNackRateBps = nack;
  return 0;
}

int32_t ViEPackerImpl::DeliverEncodedData(int frameType, int8_t payloadType, uint32_t timestamp,
                                          int64_t captureTimeMs, const uint8_t* payload,
                                          uint32_t size,
                                          const RTPFragmentationHeader* fragmentation,
                                          const RTPVideoHeader* videoHeader, int32_t frameNumber,
                                          int streamSelector) {
  {
    ScopedLock lock(dataLock_.get());
    lastFrameTimeMs_ = TickTime::MillisecondTimestamp();
  }
  if (sendModule_ == nullptr || !sendModule_->Sending()) return 0;
  return sendModule_->SendOutgoingData(static_cast<FrameType>(frameType), payloadType, timestamp,
                                       captureTimeMs, payload, size, fragmentation, videoHeader,
                                       frameNumber, streamSelector);
}

int32_t ViEPackerImpl::DeliverEncodedFrame(int frameType, uint32_t timestamp,
                                           int64_t captureTimeMs, const uint8_t* data,
                                           uint32_t length, int width, int height, int rotation,
                                           uint32_t frameNumber, int streamIndex) {
  (void)rotation;
  RTPVideoHeader header;
  std::memset(&header, 0, sizeof(header));
  header.width = static_cast<uint16_t>(width);
  header.height = static_cast<uint16_t>(height);
  header.simulcastIdx = static_cast<uint8_t>(streamIndex);
  int32_t tag = -1;
  {
    ScopedLock lock(dataLock_.get());
    tag = sendCodecTag_;
  }
  // Without codec information the header still names the send codec, and a
  // VP8 header says it carries no picture ids (zero would be a real id).
  switch (tag) {
    case kVideoCodecVP8: {
      header.codec = kRtpVideoVp8;
      RTPVideoHeaderVP8& vp8 = header.codecHeader.VP8;
      vp8.pictureId = kNoPictureId;
      vp8.tl0PicIdx = kNoTl0PicIdx;
      vp8.temporalIdx = kNoTemporalIdx;
      vp8.keyIdx = kNoKeyIdx;
      break;
    }
    case kVideoCodecH264:
      header.codec = kRtpVideoH264;
      header.codecHeader.H26x.frame_number = frameNumber;
      break;
    case kVideoCodecH265:
      header.codec = kRtpVideoH265;
      header.codecHeader.H26x.frame_number = frameNumber;
      break;
    default:
      break;
  }
  return DeliverEncodedData(frameType, sendPayloadType_, timestamp, captureTimeMs, data, length,
                            nullptr, &header, static_cast<int32_t>(frameNumber), streamIndex);
}

int32_t ViEPackerImpl::DeliverEncodedImage(int frameType, uint8_t payloadType, uint32_t timestamp,
                                           int64_t captureTimeMs, const uint8_t* data,
                                           uint32_t length,
                                           const RTPFragmentationHeader* fragmentation,
                                           const RTPVideoHeader* videoHeader,
                                           uint32_t frameNumber, int streamIndex, int width,
                                           int height, int rotation) {
  if (videoHeader == nullptr) {
    return DeliverEncodedFrame(frameType, timestamp, captureTimeMs, data, length, width, height,
                               rotation, frameNumber, streamIndex);
  }
  RTPVideoHeader header = *videoHeader;
  header.simulcastIdx = static_cast<uint8_t>(streamIndex);
  return DeliverEncodedData(frameType, static_cast<int8_t>(payloadType), timestamp, captureTimeMs,
                            data, length, fragmentation, &header,
                            static_cast<int32_t>(frameNumber), streamIndex);
}

int ViEPackerImpl::SendPacket(int channel, const RtpPacketInfo* packet) {
  (void)channel;
  ViESendObserver* observer = nullptr;
  int32_t codecTag = -1;
  {
    ScopedLock lock(dataLock_.get());
    observer = sendObserver_;
    codecTag = sendCodecTag_;
  }
  if (observer == nullptr || packet == nullptr) return 0;
  // Packets the module sends untagged (RED-wrapped, FEC) belong to the send
  // codec's frame; packets without a frame stay generic.
  RtpPacketInfo record = *packet;
  if (record.codecTag < 0 && record.frameNumber >= 0) record.codecTag = codecTag;
  return observer->SendPacketRecord(record);
}

int ViEPackerImpl::SendMessage(uint32_t target, const uint8_t* data, uint16_t length) {
  ViESendObserver* observer = nullptr;
  {
    ScopedLock lock(dataLock_.get());
    observer = sendObserver_;
  }
  return observer != nullptr ? observer->SendRtcp(target, data, length) : 0;
}

void ViEPackerImpl::OnReceivedIntraFrameRequest(uint32_t ssrc) {
  Trace::Add(kTraceStateInfo, kTraceVideo, engineId_, "%s", "OnReceivedIntraFrameRequest");
  static const unsigned char* category = EventTracer::CategoryEnabledFlag("tavrortc");
  if (*category) {
    EventTracer::EmitTraceEvent('I', category, "OnKeyFrameRequest", 0, 0, nullptr, nullptr,
                                nullptr, 0);
  }
  int32_t index = 0;
  {
    ScopedLock lock(dataLock_.get());
    auto stream = ssrcStreams_.find(ssrc);
    if (stream == ssrcStreams_.end()) {
      TAVRO_LOG(LS_ERROR) << "OnReceivedIntraFrameRequest" << ": " << "ssrc not found: " << ssrc
                          << ", map size " << ssrcStreams_.size();
      return;
    }
    index = stream->second;
    const int64_t now = TickTime::MillisecondTimestamp();
    auto last = lastIntraRequestMs_.find(ssrc);
    const int64_t lastMs = last == lastIntraRequestMs_.end() ? 0 : last->second;
    if (lastMs + kIntraRequestIntervalMs - 1 >= now) {
      Trace::Add(kTraceStream, kTraceVideo, engineId_, "%s: Not encoding new intra due to timing",
                 "OnReceivedIntraFrameRequest");
      return;
    }
    lastIntraRequestMs_[ssrc] = now;
  }
  if (codingModule_ != nullptr) codingModule_->IntraFrameRequest(index);
}

void ViEPackerImpl::HandleSliceLoss(uint32_t ssrc, uint8_t pictureId) {
  (void)ssrc;
  ScopedLock lock(dataLock_.get());
  sliceLossPictureId_ = pictureId;
  sliceLossReceived_ = true;
}

void ViEPackerImpl::HandleReferencePicture(uint32_t ssrc, uint64_t pictureId) {
  (void)ssrc;
  ScopedLock lock(dataLock_.get());
  referencePictureId_ = pictureId;
  referencePictureReceived_ = true;
}

void ViEPackerImpl::HandleLocalSsrcChange(uint32_t oldSsrc, uint32_t newSsrc) {
  ScopedLock lock(dataLock_.get());
  auto stream = ssrcStreams_.find(oldSsrc);
  if (stream == ssrcStreams_.end()) return;
  const int32_t index = stream->second;
  ssrcStreams_.erase(stream);
  ssrcStreams_[newSsrc] = index;
  auto last = lastIntraRequestMs_.find(oldSsrc);
  const int64_t lastMs = last == lastIntraRequestMs_.end() ? 0 : last->second;
  if (last != lastIntraRequestMs_.end()) lastIntraRequestMs_.erase(last);
  lastIntraRequestMs_[newSsrc] = lastMs;
}

std::vector<uint32_t> ViEPackerImpl::SplitStreamBitrates(uint32_t totalBps,
                                                         const VideoCodec& codec) {
  const int streams = std::min<int>(codec.numberOfSimulcastStreams, kMaxSimulcastStreams);
  if (streams == 0) return {totalBps};
  std::vector<uint32_t> split(static_cast<size_t>(streams), 0);
  uint32_t remaining = totalBps;
  for (int i = 0; i < streams && remaining > 0; ++i) {
    const uint32_t want = codec.simulcastStream[i].maxBitrate * 1000;
    split[static_cast<size_t>(i)] = std::min(want, remaining);
    remaining -= split[static_cast<size_t>(i)];
  }
  return split;
}

ViEPackerImpl::Padding ViEPackerImpl::PaddingFor(const VideoCodec& codec,
                                                 const std::vector<uint32_t>& split,
                                                 uint32_t estimateKbps, bool suspended,
                                                 int64_t lastFrameAgeMs) {
  Padding p{0, 0};
  const int streams = std::min<int>(codec.numberOfSimulcastStreams, kMaxSimulcastStreams);
  if (streams == 0) {
    p.maxPaddingKbps = codec.minBitrate;
    p.padUpToKbps = suspended ? codec.minBitrate : 0;
  } else {
    int last = -1;
    for (int i = 0; i < streams && i < static_cast<int>(split.size()); ++i) {
      if (split[static_cast<size_t>(i)] > 0) last = i;
    }
    if (last >= 0) {
      p.maxPaddingKbps = std::min((split[static_cast<size_t>(last)] + 500) / 1000,
                                  codec.simulcastStream[last].minBitrate);
    }
    p.padUpToKbps = codec.simulcastStream[streams - 1].minBitrate;
    for (int i = 0; i < streams - 1; ++i) p.padUpToKbps += codec.simulcastStream[i].targetBitrate;
    if (!suspended && streams == 1) p.padUpToKbps = 0;
  }
  p.padUpToKbps = std::min(p.padUpToKbps, estimateKbps);
  if (lastFrameAgeMs > kPaddingIdleMs) p.maxPaddingKbps = 0;
  return p;
}

void ViEPackerImpl::HandleNetworkEstimate(uint32_t bitrateBps, uint8_t fractionLost,
                                          int64_t rttMs) {
  if (IsEvpCodecMode() || codingModule_ == nullptr) return;
  codingModule_->SetNetworkConditions(bitrateBps, fractionLost, static_cast<uint32_t>(rttMs));
  const bool suspended = codingModule_->IsVideoSuspended();
  VideoCodec codec{};
  if (codingModule_->SendCodec(&codec) != 0) return;
  const std::vector<uint32_t> split = SplitStreamBitrates(bitrateBps, codec);
  const uint32_t estimateKbps = bitrateBps / 1000;
  Padding padding;
  {
    ScopedLock lock(dataLock_.get());
    padding = PaddingFor(codec, split, estimateKbps, suspended,
                         TickTime::MillisecondTimestamp() - lastFrameTimeMs_);
  }
  pacer_->UpdateBitrate(static_cast<int>(estimateKbps), static_cast<int>(padding.maxPaddingKbps),
                        static_cast<int>(padding.padUpToKbps));
  if (sendModule_ != nullptr) sendModule_->SetTargetSendBitrate(split);
  ScopedLock lock(dataLock_.get());
  videoSuspended_ = suspended;
}

void ViEPackerImpl::SetPacerActive(bool active) {
  if (active) {
    pacer_->Resume();
  } else {
    pacer_->Pause();
  }
}

int64_t ViEPackerImpl::PacerQueuingDelayMs() const { return pacer_->QueueAgeMs(); }

PacedSender::Callback* ViEPackerImpl::pacer_callback() { return pacingAdapter_.get(); }

std::map<uint32_t, int32_t> ViEPackerImpl::ssrc_streams() const {
  ScopedLock lock(dataLock_.get());
  return ssrcStreams_;
}

}  // namespace TavroRTC
