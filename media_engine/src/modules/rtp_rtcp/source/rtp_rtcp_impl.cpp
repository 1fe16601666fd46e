#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include <algorithm>
#include <limits>

#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "modules/video_coding/interface/video_codec.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/logging.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr uint16_t kMaxTransferUnit = 1400;
constexpr int kMaxNackEntries = 253;

RtpRtcp::Config WithClock(const RtpRtcp::Config& config) {
  RtpRtcp::Config copy = config;
  if (!copy.clock) copy.clock = Clock::SystemClockInstance();
  return copy;
}

}  // namespace

RtpRtcp* RtpRtcp::Create(const Config& config) { return new ModuleRtpRtcpImpl(WithClock(config)); }

ModuleRtpRtcpImpl::ModuleRtpRtcpImpl(const Config& config)
    : rtp_sender_(config.id, config.audio, config.newAvSyncMethod, config.clock, config.transport,
                  config.audioFeedback ? config.audioFeedback : NullRtpAudioFeedback(),
                  config.pacedSender, config.bcManager),
      rtcp_sender_(config.id, config.audio, config.clock, config.rtcpReceiveStatistics),
      rtcp_receiver_(config.id, config.clock, this),
      clock_(config.clock),
      id_(config.id),
      audio_(config.audio),
      last_process_time_(config.clock->TimeInMilliseconds()),
      last_rtt_process_time_(last_process_time_),
      remote_bitrate_(config.remoteBitrateEstimator),
      rtt_observer_(config.rttObserver),
      default_module_(config.defaultModule) {
  if (default_module_) default_module_->RegisterChildModule(this);
  rtcp_receiver_.RegisterRtcpObservers(config.keyFrameRequestObserver, config.rtcpBandwidthObserver,
                                       config.rtcpInfoObserver);
  rtcp_sender_.RegisterSendTransport(config.transport);
  const uint32_t ssrc = rtp_sender_.SSRC();
  rtcp_sender_.SetSSRC(ssrc);
  SetRtcpReceiverSsrcs(ssrc);
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s created", "ModuleRtpRtcpImpl");
}

ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl() {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~ModuleRtpRtcpImpl");
  {
    std::lock_guard<std::mutex> lock(child_lock_);
    TAVRO_CHECK(child_modules_.empty());
  }
  if (default_module_) default_module_->DeRegisterChildModule(this);
}

void ModuleRtpRtcpImpl::RegisterChildModule(ModuleRtpRtcpImpl* module) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterChildModule(module:0x%x)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)));
  std::lock_guard<std::mutex> lock(child_lock_);
  std::lock_guard<std::mutex> feedback(feedback_lock_);
  child_modules_.push_back(module);
}

void ModuleRtpRtcpImpl::DeRegisterChildModule(ModuleRtpRtcpImpl* module) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "DeRegisterChildModule(module:0x%x)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)));
  std::lock_guard<std::mutex> lock(child_lock_);
  std::lock_guard<std::mutex> feedback(feedback_lock_);
  auto it = std::find(child_modules_.begin(), child_modules_.end(), module);
  if (it != child_modules_.end()) child_modules_.erase(it);
}

bool ModuleRtpRtcpImpl::HasChildren() const {
  std::lock_guard<std::mutex> lock(child_lock_);
  return !child_modules_.empty();
}

int32_t ModuleRtpRtcpImpl::TimeUntilNextProcess() {
  return static_cast<int32_t>(last_process_time_ + 5 - clock_->TimeInMilliseconds());
}

int32_t ModuleRtpRtcpImpl::Process() {
  const int64_t now = clock_->TimeInMilliseconds();
  last_process_time_ = now;
  // A distributor's RTCP bookkeeping is its children's.
  if (!HasChildren()) ProcessOwnRtcp(now);
  if (rtcp_receiver_.UpdateRTCPReceiveInformationTimers()) rtcp_receiver_.UpdateTMMBR();
  return 0;
}

void ModuleRtpRtcpImpl::ProcessOwnRtcp(int64_t now) {
  if (rtcp_sender_.Sending()) {
    if (rtcp_receiver_.LastReceivedReceiverReport() > last_rtt_process_time_ &&
        now > last_rtt_process_time_ + 999) {
      last_rtt_process_time_ = now;
      std::vector<RTCPReportBlock> blocks;
      rtcp_receiver_.StatisticsReceived(&blocks);
      uint16_t max_rtt = 0;
      for (const RTCPReportBlock& block : blocks) {
        uint16_t rtt = 0;
        rtcp_receiver_.RTT(block.remoteSSRC, &rtt, nullptr, nullptr, nullptr);
        max_rtt = std::max(max_rtt, rtt);
      }
      if (rtt_observer_ && max_rtt != 0) rtt_observer_->OnRoundTripTime(max_rtt);
    }
    const int64_t interval = audio_ ? 5000 : 1000;
    if (rtcp_receiver_.RtcpRrTimeout(interval)) {
      TAVRO_LOG(LS_WARNING) << "Process" << ": " << "Timeout: No RTCP RR received.";
    } else if (rtcp_receiver_.RtcpRrSequenceNumberTimeout(interval)) {
      TAVRO_LOG(LS_WARNING) << "Process" << ": "
                      << "Timeout: No increase in RTCP RR extended highest sequence number.";
    }
    if (remote_bitrate_ && rtcp_sender_.TMMBR()) {
      std::vector<unsigned int> ssrcs;
      unsigned int bitrate = 0;
      if (remote_bitrate_->LatestEstimate(&ssrcs, &bitrate)) {
        if (!ssrcs.empty()) bitrate /= static_cast<unsigned int>(ssrcs.size());
        rtcp_sender_.SetTargetBitrate(bitrate);
      }
    }
  }
  if (rtcp_sender_.TimeToSendRTCPReport()) rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpFlagReport);
}

int32_t ModuleRtpRtcpImpl::IncomingRtcpPacket(const uint8_t* packet, uint16_t length) {
  if (length == 8) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "IncomingRtcpPacket invalid length");
    return 0;
  }
  if (!packet || length == 0 || (packet[0] >> 6) != 2) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "IncomingRtcpPacket invalid RTP version");
    return 0;
  }
  RTCPUtility::RTCPParserV2 parser(packet, length, true);
  if (!parser.IsValid()) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "IncomingRtcpPacket invalid RTCP packet");
    return -1;
  }
  RTCPHelp::RTCPPacketInformation info;
  const int32_t result = rtcp_receiver_.IncomingRTCPPacket(info, &parser);
  if (result != 0) return result;
  rtcp_receiver_.TriggerCallbacksFromRTCPPacket(info);
  return 0;
}

void ModuleRtpRtcpImpl::SetRemoteSSRC(uint32_t ssrc) {
  rtcp_sender_.SetRemoteSSRC(ssrc);
  rtcp_receiver_.SetRemoteSSRC(ssrc);
  if (ssrc != rtp_sender_.SSRC() || collision_detected_) return;
  collision_detected_ = true;
  const uint32_t new_ssrc = rtp_sender_.GenerateNewSSRC();
  if (new_ssrc == 0) return;
  if (rtcp_sender_.Status() != kRtcpOff) SendRTCP(kRtcpFlagBye);
  rtcp_sender_.SetSSRC(new_ssrc);
  SetRtcpReceiverSsrcs(new_ssrc);
}

int32_t ModuleRtpRtcpImpl::SetMaxTransferUnit(uint16_t size) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetMaxTransferUnit(%u)", size);
  if (size > kMaxTransferUnit) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Invalid in argument to SetMaxTransferUnit(%u)", size);
    return -1;
  }
  return rtp_sender_.SetMaxPayloadLength(static_cast<uint16_t>(size - packet_overhead_), packet_overhead_);
}

int32_t ModuleRtpRtcpImpl::SetTransportOverhead(bool tcp, bool ipv6, uint8_t authentication_overhead) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_,
             "SetTransportOverhead(TCP:%d, IPV6:%d authentication_overhead:%u)", tcp ? 1 : 0,
             ipv6 ? 1 : 0, authentication_overhead);
  uint16_t overhead = ipv6 ? 48 : 28;
  if (tcp) overhead = static_cast<uint16_t>(overhead + 12);
  overhead = static_cast<uint16_t>(overhead + authentication_overhead);
  if (overhead == packet_overhead_) return 0;
  const int length = rtp_sender_.MaxPayloadLength() + packet_overhead_ - overhead;
  packet_overhead_ = overhead;
  return rtp_sender_.SetMaxPayloadLength(static_cast<uint16_t>(length), overhead);
}

uint16_t ModuleRtpRtcpImpl::MaxPayloadLength() const { return rtp_sender_.MaxPayloadLength(); }

uint16_t ModuleRtpRtcpImpl::MaxDataPayloadLength() const {
  uint16_t m = RTPSender::kDefaultMaxPayloadLength;
  {
    std::lock_guard<std::mutex> lock(child_lock_);
    for (const ModuleRtpRtcpImpl* child : child_modules_) {
      if (child) m = std::min(m, child->MaxDataPayloadLength());
    }
  }
  return std::min<uint16_t>(m, rtp_sender_.MaxDataPayloadLength());
}

int32_t ModuleRtpRtcpImpl::SetREMBStatus(bool enable) { return rtcp_sender_.SetREMBStatus(enable); }

int32_t ModuleRtpRtcpImpl::SetREMBData(uint32_t bitrate, const std::vector<uint32_t>& ssrcs) {
  return rtcp_sender_.SetREMBData(bitrate, static_cast<uint8_t>(ssrcs.size()), ssrcs.data());
}

int32_t ModuleRtpRtcpImpl::SetStartTimestamp(uint32_t timestamp) {
  rtcp_sender_.SetStartTimestamp(timestamp);
  rtp_sender_.SetStartTimestamp(timestamp, true);
  return 0;
}

uint32_t ModuleRtpRtcpImpl::StartTimestamp() { return rtp_sender_.StartTimestamp(); }

int32_t ModuleRtpRtcpImpl::SetGenericFECStatus(bool enable, uint8_t redPayloadType,
                                               uint8_t fecPayloadType, int method) {
  return rtp_sender_.SetGenericFECStatus(enable, redPayloadType, fecPayloadType, method);
}

int32_t ModuleRtpRtcpImpl::GenericFECStatus(bool* enable, uint8_t* red, uint8_t* fec,
                                            int* method) const {
  bool child_fec = false;
  {
    std::lock_guard<std::mutex> lock(child_lock_);
    for (const ModuleRtpRtcpImpl* child : child_modules_) {
      bool on = false;
      uint8_t r = 0, f = 0;
      int m = 0;
      if (child && child->GenericFECStatus(&on, &r, &f, &m) == 0 && on) {
        child_fec = true;
        break;
      }
    }
  }
  const int32_t result = rtp_sender_.GenericFECStatus(enable, red, fec, method);
  if (child_fec && enable) *enable = true;
  return result;
}

int32_t ModuleRtpRtcpImpl::RegisterSendRtpHeaderExtension(int type, uint8_t id) {
  return rtp_sender_.RegisterRtpHeaderExtension(static_cast<RTPExtensionType>(type), id);
}

int32_t ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(int type) {
  return rtp_sender_.DeregisterRtpHeaderExtension(static_cast<RTPExtensionType>(type));
}

void ModuleRtpRtcpImpl::SetVideoRotation(int quarterTurns) { rtp_sender_.SetVideoRotation(quarterTurns); }

int32_t ModuleRtpRtcpImpl::SetStorePacketsStatus(bool enable, uint16_t numberToStore) {
  rtp_sender_.SetStorePacketsStatus(enable, numberToStore);
  return 0;
}

bool ModuleRtpRtcpImpl::StorePackets() const { return rtp_sender_.StorePackets(); }

void ModuleRtpRtcpImpl::SetPacedSenderStatus(bool on) { rtp_sender_.SetPacedSenderStatus(on); }

void ModuleRtpRtcpImpl::SetPacedSenderMode(int mode) { rtp_sender_.SetPacedSenderMode(mode); }

void ModuleRtpRtcpImpl::VideoSendRate(uint32_t* rate) {
  if (rate) *rate = rtp_sender_.VideoBitrateSent();
}

int32_t ModuleRtpRtcpImpl::RTT(uint32_t remoteSSRC, int64_t* rtt, int64_t* avgRTT, int64_t* minRTT,
                               int64_t* maxRTT) {
  uint16_t values[4] = {0, 0, 0, 0};
  const int32_t result = rtcp_receiver_.RTT(remoteSSRC, &values[0], &values[1], &values[2], &values[3]);
  if (rtt) *rtt = result == 0 ? values[0] : -1;
  if (avgRTT) *avgRTT = result == 0 ? values[1] : -1;
  if (minRTT) *minRTT = result == 0 ? values[2] : -1;
  if (maxRTT) *maxRTT = result == 0 ? values[3] : -1;
  return result;
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const char* name, int8_t payload_type,
                                               uint32_t frequency, uint8_t channels, int32_t rate) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_,
             "RegisterSendPayload(pl_name:%s pl_type:%d frequency:%u)", name, payload_type, frequency);
  return rtp_sender_.RegisterPayload(name, payload_type, frequency, channels,
                                     rate < 0 ? 0u : static_cast<uint32_t>(rate));
}

int32_t ModuleRtpRtcpImpl::RegisterSendVideoPayload(const char* name, int8_t payload_type,
                                                    uint32_t max_bitrate, int simulcast_streams) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterSendPayload(pl_name:%s pl_type:%d)",
             name, payload_type);
  simulcast_ = simulcast_streams > 1;
  return rtp_sender_.RegisterPayload(name, payload_type, 90000, 0, max_bitrate);
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const VideoCodec& codec) {
  return RegisterSendVideoPayload(codec.plName, static_cast<int8_t>(codec.plType), codec.maxBitrate,
                                  codec.numberOfSimulcastStreams);
}

int32_t ModuleRtpRtcpImpl::DeRegisterSendPayload(int8_t payload_type) {
  return rtp_sender_.DeRegisterSendPayload(payload_type);
}

uint16_t ModuleRtpRtcpImpl::SequenceNumber() const { return rtp_sender_.SequenceNumber(); }

int32_t ModuleRtpRtcpImpl::SetSequenceNumber(uint16_t sequence_number) {
  rtp_sender_.SetSequenceNumber(sequence_number);
  return 0;
}

uint32_t ModuleRtpRtcpImpl::SSRC() const { return rtp_sender_.SSRC(); }

int32_t ModuleRtpRtcpImpl::SetSSRC(uint32_t ssrc) {
  rtp_sender_.SetSSRC(ssrc);
  rtcp_sender_.SetSSRC(ssrc);
  SetRtcpReceiverSsrcs(ssrc);
  return 0;
}

int32_t ModuleRtpRtcpImpl::CSRCs(uint32_t* csrcs) const { return rtp_sender_.CSRCs(csrcs); }

int32_t ModuleRtpRtcpImpl::SetCSRCs(const uint32_t* csrcs, uint8_t count) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCSRCs(arr_length:%d)", count);
  {
    std::lock_guard<std::mutex> lock(child_lock_);
    if (!child_modules_.empty()) {
      for (ModuleRtpRtcpImpl* child : child_modules_) {
        if (child) child->SetCSRCs(csrcs, count);
      }
      return 0;
    }
  }
  for (uint8_t i = 0; i < count; ++i) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "\tidx:%d CSRC:%u", i, csrcs[i]);
  }
  rtcp_sender_.SetCSRCs(csrcs, count);
  rtp_sender_.SetCSRCs(csrcs, count);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetCSRCStatus(bool include) {
  rtcp_sender_.SetCSRCStatus(include);
  rtp_sender_.SetCSRCStatus(include);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetRTXSendStatus(int mode, bool set_ssrc, uint32_t ssrc) {
  rtp_sender_.SetRTXStatus(mode, set_ssrc, ssrc);
  return 0;
}

int32_t ModuleRtpRtcpImpl::RTXSendStatus(int* mode, uint32_t* ssrc, int* payload_type) const {
  rtp_sender_.RTXStatus(mode, ssrc, payload_type);
  return 0;
}

void ModuleRtpRtcpImpl::SetRtxSendPayloadType(int payload_type) {
  rtp_sender_.SetRtxPayloadType(payload_type);
}

int32_t ModuleRtpRtcpImpl::SetSendingStatus(bool sending) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_,
             sending ? "SetSendingStatus(sending)" : "SetSendingStatus(stopped)");
  if (sending == rtcp_sender_.Sending()) return 0;
  if (rtcp_sender_.SetSendingStatus(GetFeedbackState(), sending) != 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed to send RTCP BYE");
  }
  collision_detected_ = false;
  rtp_sender_.SetSendingStatus(sending);
  if (sending) rtcp_sender_.SetStartTimestamp(rtp_sender_.StartTimestamp());
  const uint32_t ssrc = rtp_sender_.SSRC();
  rtcp_sender_.SetSSRC(ssrc);
  SetRtcpReceiverSsrcs(ssrc);
  return 0;
}

bool ModuleRtpRtcpImpl::Sending() const { return rtcp_sender_.Sending(); }

int32_t ModuleRtpRtcpImpl::SetSendingMediaStatus(bool sending) {
  rtp_sender_.SetSendingMediaStatus(sending);
  return 0;
}

bool ModuleRtpRtcpImpl::SendingMedia() const {
  std::lock_guard<std::mutex> lock(child_lock_);
  if (child_modules_.empty()) return rtp_sender_.SendingMedia();
  for (const ModuleRtpRtcpImpl* child : child_modules_) {
    if (child && child->rtp_sender_.SendingMedia()) return true;
  }
  return false;
}

int32_t ModuleRtpRtcpImpl::SetTargetSendBitrate(const std::vector<uint32_t>& stream_bitrates) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetTargetSendBitrate: %ld streams",
             static_cast<long>(stream_bitrates.size()));
  {
    std::lock_guard<std::mutex> lock(child_lock_);
    if (!child_modules_.empty()) {
      if (simulcast_) {
        // Each sending child takes the next stream's rate.
        size_t i = 0;
        for (ModuleRtpRtcpImpl* child : child_modules_) {
          if (i >= stream_bitrates.size()) break;
          if (child && child->rtp_sender_.SendingMedia()) {
            child->rtp_sender_.SetTargetSendBitrate(stream_bitrates[i++]);
          }
        }
        return 0;
      }
      if (stream_bitrates.size() != 1) return -1;
      for (ModuleRtpRtcpImpl* child : child_modules_) {
        if (child) child->rtp_sender_.SetTargetSendBitrate(stream_bitrates[0]);
      }
      return 0;
    }
  }
  // Without child modules this one sender carries every simulcast stream, so
  // its target is their sum; an empty list leaves the target as it was.
  if (stream_bitrates.empty()) return -1;
  uint64_t total = 0;
  for (uint32_t bps : stream_bitrates) total += bps;
  rtp_sender_.SetTargetSendBitrate(
      static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max())));
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetFecParameters(const FecProtectionParams* delta_params,
                                            const FecProtectionParams* key_params) {
  {
    std::lock_guard<std::mutex> lock(child_lock_);
    if (!child_modules_.empty()) {
      for (ModuleRtpRtcpImpl* child : child_modules_) {
        if (child) child->SetFecParameters(delta_params, key_params);
      }
      return 0;
    }
  }
  return rtp_sender_.SetFecParameters(delta_params, key_params);
}

int32_t ModuleRtpRtcpImpl::SetH264PacketizationMode(bool enable) {
  return rtp_sender_.SetH264PacketizationMode(enable);
}

int32_t ModuleRtpRtcpImpl::SetKeyFrameRequestMethod(int method) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetKeyFrameRequestMethod(method:%u)", method);
  key_frame_req_method_ = method;
  return 0;
}

int32_t ModuleRtpRtcpImpl::RequestKeyFrame() {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RequestKeyFrame");
  switch (key_frame_req_method_) {
    case kKeyFrameReqFirRtp:
      return rtp_sender_.SendRTPIntraRequest();
    case kKeyFrameReqPliRtcp:
      return SendRTCP(kRtcpFlagPli);
    case kKeyFrameReqFirRtcp:
      return SendRTCP(kRtcpFlagFir);
    default:
      return -1;
  }
}

int32_t ModuleRtpRtcpImpl::SendRTCP(uint32_t rtcp_packet_type) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendRTCP(0x%x)", rtcp_packet_type);
  return rtcp_sender_.SendRTCP(GetFeedbackState(), rtcp_packet_type);
}

int32_t ModuleRtpRtcpImpl::SetRTCPStatus(RTCPMethod method) { return rtcp_sender_.SetRTCPStatus(method); }

uint16_t ModuleRtpRtcpImpl::AverageRtt() const {
  uint16_t avg = 0;
  if (rtcp_receiver_.RTT(rtcp_receiver_.RemoteSSRC(), nullptr, &avg, nullptr, nullptr) != 0) return 0;
  return avg;
}

int32_t ModuleRtpRtcpImpl::SendNACK(const uint16_t* nack_list, uint16_t size) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendNACK(size:%u)", size);
  // An empty list has no last entry to read.
  if (!nack_list || size == 0) return 0;
  const uint16_t rtt = AverageRtt();
  const int64_t wait_time = rtt == 0 ? 100 : 5 + (3 * rtt) / 2;
  const int64_t now = clock_->TimeInMilliseconds();
  int start = 0;
  if (now - wait_time > static_cast<int64_t>(nack_last_time_sent_full_)) {
    nack_last_time_sent_full_ = static_cast<uint32_t>(now);
  } else {
    if (nack_last_seq_number_sent_ == nack_list[size - 1]) return 0;
    for (int i = 0; i < size; ++i) {
      if (nack_list[i] == nack_last_seq_number_sent_) {
        start = i + 1;
        break;
      }
    }
  }
  const int count = std::min(static_cast<int>(size) - start, kMaxNackEntries);
  nack_last_seq_number_sent_ = nack_list[start + count - 1];
  return rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpFlagNack, count, nack_list + start);
}

uint32_t ModuleRtpRtcpImpl::PacketCountSent() const { return rtp_sender_.Packets(); }

uint32_t ModuleRtpRtcpImpl::ByteCountSent() const { return rtp_sender_.Bytes(); }

void ModuleRtpRtcpImpl::BitrateSent(uint32_t* total, uint32_t* video, uint32_t* fec,
                                    uint32_t* nack) const {
  {
    std::lock_guard<std::mutex> lock(feedback_lock_);
    if (!child_modules_.empty()) {
      uint32_t* outs[4] = {total, video, fec, nack};
      for (uint32_t* out : outs) {
        if (out) *out = 0;
      }
      for (const ModuleRtpRtcpImpl* child : child_modules_) {
        if (!child) continue;
        uint32_t v[4] = {0, 0, 0, 0};
        child->BitrateSent(&v[0], &v[1], &v[2], &v[3]);
        for (int i = 0; i < 4; ++i) {
          if (outs[i]) *outs[i] = std::max(*outs[i], v[i]);
        }
      }
      return;
    }
  }
  if (total) *total = rtp_sender_.BitrateSent();
  if (video) *video = rtp_sender_.VideoBitrateSent();
  if (fec) *fec = rtp_sender_.FecOverheadRate();
  if (nack) *nack = rtp_sender_.NackOverheadRate();
}

int32_t ModuleRtpRtcpImpl::SendOutgoingData(FrameType frame_type, int8_t payload_type,
                                            uint32_t time_stamp, int64_t capture_time_ms,
                                            const uint8_t* payload_data, uint32_t payload_size,
                                            const RTPFragmentationHeader* fragmentation,
                                            const RTPVideoHeader* rtp_video_header,
                                            int32_t frame_number, int stream_selector) {
  {
    std::lock_guard<std::mutex> lock(child_lock_);
    if (!child_modules_.empty()) {
      return SendToChildren(frame_type, payload_type, time_stamp, capture_time_ms, payload_data,
                            payload_size, fragmentation, rtp_video_header);
    }
  }
  rtcp_sender_.SetLastRtpTime(time_stamp, capture_time_ms);
  if (rtcp_sender_.TimeToSendRTCPReport(frame_type == kVideoFrameKey)) {
    rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpFlagReport);
  }
  return rtp_sender_.SendOutgoingData(frame_type, payload_type, time_stamp, capture_time_ms,
                                      payload_data, payload_size, fragmentation, nullptr,
                                      rtp_video_header ? &rtp_video_header->codecHeader : nullptr,
                                      frame_number, stream_selector);
}

int32_t ModuleRtpRtcpImpl::SendToChildren(FrameType frame_type, int8_t payload_type,
                                          uint32_t time_stamp, int64_t capture_time_ms,
                                          const uint8_t* payload_data, uint32_t payload_size,
                                          const RTPFragmentationHeader* fragmentation,
                                          const RTPVideoHeader* rtp_video_header) {
  if (simulcast_) {
    if (!rtp_video_header) return -1;
    // The n-th sending child carries simulcast stream n.
    const int n = rtp_video_header->simulcastIdx;
    auto it = child_modules_.begin();
    unsigned passed = 0;
    for (int sending = 0; sending < n; ++it, ++passed) {
      if (it == child_modules_.end()) return -1;
      if (*it && (*it)->SendingMedia()) ++sending;
    }
    for (; it != child_modules_.end(); ++it, ++passed) {
      if (*it && (*it)->SendingMedia()) break;
    }
    if (it == child_modules_.end()) return -1;
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendOutgoingData(SimulcastIdx:%u size:%u, ssrc:0x%x)",
               passed, payload_size, (*it)->SSRC());
    return (*it)->SendOutgoingData(frame_type, payload_type, time_stamp, capture_time_ms, payload_data,
                                   payload_size, fragmentation, rtp_video_header, -1, 0);
  }
  int32_t result = -1;
  for (ModuleRtpRtcpImpl* child : child_modules_) {
    if (child && child->SendingMedia()) {
      result = child->SendOutgoingData(frame_type, payload_type, time_stamp, capture_time_ms,
                                       payload_data, payload_size, fragmentation, rtp_video_header,
                                       -1, 0);
    }
  }
  return result;
}

bool ModuleRtpRtcpImpl::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number,
                                         int64_t capture_time_ms) {
  {
    std::lock_guard<std::mutex> lock(child_lock_);
    if (!child_modules_.empty()) {
      for (ModuleRtpRtcpImpl* child : child_modules_) {
        if (child && child->rtp_sender_.SendingMedia() && child->rtp_sender_.SSRC() == ssrc) {
          return child->rtp_sender_.TimeToSendPacket(sequence_number, capture_time_ms);
        }
      }
      return true;
    }
  }
  if (!rtp_sender_.SendingMedia() || ssrc != rtp_sender_.SSRC()) return true;
  return rtp_sender_.TimeToSendPacket(sequence_number, capture_time_ms);
}

int ModuleRtpRtcpImpl::TimeToSendPadding(int bytes) {
  {
    std::lock_guard<std::mutex> lock(child_lock_);
    if (!child_modules_.empty()) {
      for (ModuleRtpRtcpImpl* child : child_modules_) {
        if (child && child->rtp_sender_.SendingMedia()) return child->rtp_sender_.TimeToSendPadding(bytes);
      }
      return 0;
    }
  }
  if (!rtp_sender_.SendingMedia()) return 0;
  return rtp_sender_.TimeToSendPadding(bytes);
}

uint32_t ModuleRtpRtcpImpl::SendTimeOfSendReport(uint32_t lastSR) {
  return rtcp_sender_.SendTimeOfSendReport(lastSR);
}

void ModuleRtpRtcpImpl::SetTmmbn(const TMMBRSet* boundingSet) {
  rtcp_sender_.SetTMMBN(boundingSet, rtp_sender_.MaxConfiguredBitrateVideo() / 1000);
}

void ModuleRtpRtcpImpl::OnRequestSendReport() { SendRTCP(kRtcpFlagSr); }

void ModuleRtpRtcpImpl::OnReceivedNACK(const std::list<uint16_t>& nackSequenceNumbers) {
  if (!rtp_sender_.StorePackets() || nackSequenceNumbers.empty()) return;
  rtp_sender_.OnReceivedNACK(nackSequenceNumbers, AverageRtt());
}

void ModuleRtpRtcpImpl::SetRtcpReceiverSsrcs(uint32_t main_ssrc) {
  std::set<uint32_t> ssrcs{main_ssrc};
  int mode = 0;
  uint32_t rtx_ssrc = 0;
  int payload_type = 0;
  rtp_sender_.RTXStatus(&mode, &rtx_ssrc, &payload_type);
  if (mode != kRtxOff) ssrcs.insert(rtx_ssrc);
  rtcp_receiver_.SetSsrcs(main_ssrc, ssrcs);
}

RTCPSender::FeedbackState ModuleRtpRtcpImpl::GetFeedbackState() {
  RTCPSender::FeedbackState state;
  state.send_payload_type = static_cast<uint8_t>(rtp_sender_.PayloadType());
  state.frequency_hz = static_cast<uint32_t>(rtp_sender_.SendPayloadFrequency());
  state.packets_sent = rtp_sender_.Packets();
  state.media_bytes_sent = rtp_sender_.Bytes();
  state.send_bitrate = rtp_sender_.BitrateSent();
  state.module = this;
  return state;
}

}  // namespace TavroRTC

namespace TavroRTC {

RTCPMethod ModuleRtpRtcpImpl::RTCP() const { return rtcp_sender_.Status(); }

int32_t ModuleRtpRtcpImpl::SetCNAME(const char* cname) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCNAME(%s)", cname ? cname : "");
  return rtcp_sender_.SetCNAME(cname);
}

int32_t ModuleRtpRtcpImpl::CNAME(char cname[RTCPUtility::kRtcpCnameSize]) {
  return rtcp_sender_.CNAME(cname);
}

int32_t ModuleRtpRtcpImpl::RemoteCNAME(uint32_t remote_ssrc,
                                       char cname[RTCPUtility::kRtcpCnameSize]) const {
  return rtcp_receiver_.CNAME(remote_ssrc, cname);
}

int32_t ModuleRtpRtcpImpl::AddMixedCNAME(uint32_t ssrc, const char* cname) {
  return rtcp_sender_.AddMixedCNAME(ssrc, cname);
}

int32_t ModuleRtpRtcpImpl::RemoveMixedCNAME(uint32_t ssrc) { return rtcp_sender_.RemoveMixedCNAME(ssrc); }

int32_t ModuleRtpRtcpImpl::RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                                     uint32_t* rtcp_arrival_time_secs,
                                     uint32_t* rtcp_arrival_time_frac,
                                     uint32_t* rtcp_timestamp) const {
  return rtcp_receiver_.RemoteNTP(received_ntp_secs, received_ntp_frac, rtcp_arrival_time_secs,
                                  rtcp_arrival_time_frac, rtcp_timestamp);
}

int32_t ModuleRtpRtcpImpl::ResetRTT(uint32_t remote_ssrc) { return rtcp_receiver_.ResetRTT(remote_ssrc); }

int32_t ModuleRtpRtcpImpl::SetRtt(uint16_t rtt) { return rtcp_receiver_.SetRTT(rtt); }

int32_t ModuleRtpRtcpImpl::SendRTCPReferencePictureSelection(uint64_t picture_id) {
  return rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpFlagRpsi, 0, nullptr, false, picture_id);
}

int32_t ModuleRtpRtcpImpl::SendRTCPSliceLossIndication(uint8_t picture_id) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendRTCPSliceLossIndication (picture_id:%d)",
             picture_id);
  return rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpFlagSli, 0, nullptr, false, picture_id);
}

int32_t ModuleRtpRtcpImpl::ResetSendDataCountersRTP() {
  rtp_sender_.ResetDataCounters();
  return 0;
}

int32_t ModuleRtpRtcpImpl::DataCountersRTP(uint32_t* bytes_sent, uint32_t* packets_sent) const {
  if (bytes_sent) *bytes_sent = rtp_sender_.Bytes();
  if (packets_sent) *packets_sent = rtp_sender_.Packets();
  return 0;
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const {
  return rtcp_receiver_.StatisticsReceived(receive_blocks);
}

int32_t ModuleRtpRtcpImpl::AddRTCPReportBlock(uint32_t ssrc, const RTCPReportBlock* report_block) {
  return rtcp_sender_.AddExternalReportBlock(ssrc, report_block);
}

int32_t ModuleRtpRtcpImpl::RemoveRTCPReportBlock(uint32_t ssrc) {
  return rtcp_sender_.RemoveExternalReportBlock(ssrc);
}

int32_t ModuleRtpRtcpImpl::SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name,
                                                          const uint8_t* data, uint16_t length) {
  return rtcp_sender_.SetApplicationSpecificData(sub_type, name, data, length);
}

int32_t ModuleRtpRtcpImpl::SetRTCPVoIPMetrics(const RTCPVoIPMetric* metrics) {
  return rtcp_sender_.SetRTCPVoIPMetrics(metrics);
}

bool ModuleRtpRtcpImpl::REMB() const { return rtcp_sender_.REMB(); }
bool ModuleRtpRtcpImpl::IJ() const { return rtcp_sender_.IJ(); }
int32_t ModuleRtpRtcpImpl::SetIJStatus(bool enable) { return rtcp_sender_.SetIJStatus(enable); }
bool ModuleRtpRtcpImpl::TMMBR() const { return rtcp_sender_.TMMBR(); }
int32_t ModuleRtpRtcpImpl::SetTMMBRStatus(bool enable) { return rtcp_sender_.SetTMMBRStatus(enable); }

int32_t ModuleRtpRtcpImpl::BoundingSet(bool* tmmbr_owner, TMMBRSet* bounding_set) {
  return rtcp_receiver_.BoundingSet(tmmbr_owner, bounding_set);
}

int ModuleRtpRtcpImpl::SelectiveRetransmissions() const { return rtp_sender_.SelectiveRetransmissions(); }

int ModuleRtpRtcpImpl::SetSelectiveRetransmissions(uint8_t settings) {
  return rtp_sender_.SetSelectiveRetransmissions(settings);
}

int32_t ModuleRtpRtcpImpl::SetCameraDelay(int32_t delay_ms) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCameraDelay(%d)", delay_ms);
  {
    std::lock_guard<std::mutex> lock(child_lock_);
    if (!child_modules_.empty()) {
      for (ModuleRtpRtcpImpl* child : child_modules_) {
        if (child) child->SetCameraDelay(delay_ms);
      }
      return 0;
    }
  }
  return rtcp_sender_.SetCameraDelay(delay_ms);
}

int32_t ModuleRtpRtcpImpl::SetAudioPacketSize(uint16_t packet_size_samples) {
  return rtp_sender_.SetAudioPacketSize(packet_size_samples);
}

bool ModuleRtpRtcpImpl::SendTelephoneEventActive(int8_t* telephone_event) const {
  return rtp_sender_.SendTelephoneEventActive(telephone_event);
}

int32_t ModuleRtpRtcpImpl::SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_,
             "SendTelephoneEventOutband(key:%u, time_ms:%u, level:%u)", key, time_ms, level);
  return rtp_sender_.SendTelephoneEvent(key, time_ms, level);
}

int32_t ModuleRtpRtcpImpl::SetSendREDPayloadType(int8_t payload_type) {
  return rtp_sender_.SetRED(payload_type);
}

int32_t ModuleRtpRtcpImpl::SendREDPayloadType(int8_t* payload_type) const {
  return rtp_sender_.RED(payload_type);
}

int32_t ModuleRtpRtcpImpl::SetRTPAudioLevelIndicationStatus(bool enable, uint8_t id) {
  return rtp_sender_.SetAudioLevelIndicationStatus(enable, id);
}

int32_t ModuleRtpRtcpImpl::GetRTPAudioLevelIndicationStatus(bool* enable, uint8_t* id) const {
  return rtp_sender_.AudioLevelIndicationStatus(enable, id);
}

int32_t ModuleRtpRtcpImpl::SetAudioLevel(uint8_t level_d_bov) { return rtp_sender_.SetAudioLevel(level_d_bov); }

int8_t ModuleRtpRtcpImpl::SendPayloadType() const { return rtp_sender_.PayloadType(); }

int ModuleRtpRtcpImpl::CurrentSendFrequencyHz() const { return rtp_sender_.SendPayloadFrequency(); }

RtpVideoCodecTypes ModuleRtpRtcpImpl::VideoCodecType() const { return rtp_sender_.VideoCodecType(); }

void ModuleRtpRtcpImpl::VideoBitrateSentLong(uint32_t* rate) const {
  if (rate) *rate = rtp_sender_.VideoBitrateSentLong();
}

}  // namespace TavroRTC
