#include "modules/rtp_rtcp/source/rtp_receiver_impl.h"

#include <cstdio>
#include <cstring>

#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

class NullFeedback : public RtpFeedback {
 public:
  int32_t OnInitializeDecoder(int32_t, int8_t, const char[kRtpPayloadNameSize], int, uint8_t,
                              uint32_t) override {
    return 0;
  }
  void OnIncomingSSRCChanged(int32_t, uint32_t) override {}
  void OnIncomingCSRCChanged(int32_t, uint32_t, bool) override {}
  void ResetStatistics(uint32_t) override {}
};

class NullData : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t*, uint16_t, const TavroRtcRTPHeader*) override {
    return 0;
  }
  bool OnRecoveredPacket(const uint8_t*, size_t) override { return true; }
};

class NullAudioFeedback : public RtpAudioFeedback {
 public:
  void OnPlayTelephoneEvent(int32_t, uint8_t, uint16_t, uint8_t) override {}
};

}  // namespace

RtpFeedback* NullRtpFeedback() {
  static NullFeedback feedback;
  return &feedback;
}

RtpData* NullRtpData() {
  static NullData data;
  return &data;
}

RtpAudioFeedback* NullRtpAudioFeedback() {
  static NullAudioFeedback feedback;
  return &feedback;
}

RtpReceiver* RtpReceiver::CreateVideoReceiver(int32_t id, Clock* clock, RtpData* incoming_payload_callback,
                                              RtpFeedback* incoming_messages_callback,
                                              RTPPayloadRegistry* rtp_payload_registry) {
  if (!incoming_payload_callback) incoming_payload_callback = NullRtpData();
  if (!incoming_messages_callback) incoming_messages_callback = NullRtpFeedback();
  return new RtpReceiverImpl(id, clock, NullRtpAudioFeedback(), incoming_messages_callback,
                             rtp_payload_registry, new RTPReceiverVideo(incoming_payload_callback));
}

RtpReceiver* RtpReceiver::CreateAudioReceiver(int32_t id, Clock* clock,
                                              RtpAudioFeedback* incoming_audio_feedback,
                                              RtpData* incoming_payload_callback,
                                              RtpFeedback* incoming_messages_callback,
                                              RTPPayloadRegistry* rtp_payload_registry) {
  if (!incoming_audio_feedback) incoming_audio_feedback = NullRtpAudioFeedback();
  if (!incoming_payload_callback) incoming_payload_callback = NullRtpData();
  if (!incoming_messages_callback) incoming_messages_callback = NullRtpFeedback();
  return new RtpReceiverImpl(
      id, clock, incoming_audio_feedback, incoming_messages_callback, rtp_payload_registry,
      new RTPReceiverAudio(id, incoming_payload_callback, incoming_audio_feedback));
}

RtpReceiverImpl::RtpReceiverImpl(int32_t id, Clock* clock, RtpAudioFeedback*,
                                 RtpFeedback* incoming_messages_callback,
                                 RTPPayloadRegistry* rtp_payload_registry,
                                 RTPReceiverStrategy* rtp_media_receiver)
    : clock_(clock),
      rtp_payload_registry_(rtp_payload_registry),
      rtp_media_receiver_(rtp_media_receiver),
      id_(id),
      cb_rtp_feedback_(incoming_messages_callback),
      critical_section_rtp_receiver_(CriticalSectionWrapper::CreateCriticalSection()) {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RtpReceiverImpl");
}

RtpReceiverImpl::~RtpReceiverImpl() {
  for (int i = 0; i < num_csrcs_; ++i) {
    cb_rtp_feedback_->OnIncomingCSRCChanged(id_, current_remote_csrc_[i], false);
  }
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~RtpReceiverImpl");
}

RtpVideoCodecTypes RtpReceiverImpl::VideoCodecType() const {
  PayloadUnion media_specific;
  rtp_media_receiver_->GetLastMediaSpecificPayload(&media_specific);
  return media_specific.Video.videoCodecType;
}

TelephoneEventHandler* RtpReceiverImpl::GetTelephoneEventHandler() {
  return rtp_media_receiver_->GetTelephoneEventHandler();
}

int32_t RtpReceiverImpl::RegisterReceivePayload(const char payload_name[kRtpPayloadNameSize],
                                                int8_t payload_type, uint32_t frequency,
                                                uint8_t channels, uint32_t rate) {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  bool created_new_payload = false;
  const int32_t result = rtp_payload_registry_->RegisterReceivePayload(
      payload_name, payload_type, frequency, channels, rate, &created_new_payload);
  if (created_new_payload &&
      rtp_media_receiver_->OnNewPayloadTypeCreated(payload_name, payload_type, frequency) != 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s failed to register payload", "RegisterReceivePayload");
    return -1;
  }
  return result;
}

int32_t RtpReceiverImpl::DeRegisterReceivePayload(int8_t payload_type) {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return rtp_payload_registry_->DeRegisterReceivePayload(payload_type);
}

int RtpReceiverImpl::NackMethod() const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return nack_method_;
}

void RtpReceiverImpl::SetNackMethod(int method) {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  nack_method_ = method;
}

uint32_t RtpReceiverImpl::SSRC() const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return ssrc_;
}

int32_t RtpReceiverImpl::CSRCs(uint32_t array_of_csrcs[kRtpCsrcSize]) const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  TAVRO_CHECK_LE(num_csrcs_, kRtpCsrcSize);
  if (num_csrcs_ > 0) std::memcpy(array_of_csrcs, current_remote_csrc_, sizeof(uint32_t) * num_csrcs_);
  return num_csrcs_;
}

int32_t RtpReceiverImpl::Energy(uint8_t array_of_energy[kRtpCsrcSize]) const {
  return rtp_media_receiver_->Energy(array_of_energy);
}

uint32_t RtpReceiverImpl::Timestamp() const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return last_received_timestamp_;
}

int32_t RtpReceiverImpl::LastReceivedTimeMs() const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return static_cast<int32_t>(last_received_frame_time_ms_);
}

bool RtpReceiverImpl::HaveReceivedFrame() const { return last_receive_time_ != 0; }

bool RtpReceiverImpl::IncomingRtpPacket(const RTPHeader& rtp_header,
                                        const IncomingPayloadInfo* payload_info,
                                        PayloadUnion payload_specific, bool in_order,
                                        int64_t arrival_time_ms) {
  uint8_t* payload = payload_info ? payload_info->payload : nullptr;
  const uint16_t payload_length =
      payload_info ? static_cast<uint16_t>(payload_info->payload_length & 0xFFFF) : 0;
  const int8_t first_payload_byte = payload_length > 0 ? static_cast<int8_t>(payload[0]) : 0;
  CheckSSRCChanged(rtp_header);
  bool is_red = false;
  bool should_reset_statistics = false;
  if (CheckPayloadChanged(rtp_header, first_payload_byte, &is_red, &payload_specific,
                          &should_reset_statistics) == -1) {
    if (payload_length <= rtp_header.paddingLength) return true;  // padding only
    unknown_payload_types_.Add(kTraceWarning, kTraceRtpRtcp, id_, "%s received invalid payloadtype",
                               "IncomingRtpPacket");
    return false;
  }
  if (should_reset_statistics) cb_rtp_feedback_->ResetStatistics(ssrc_);

  TavroRtcRTPHeader header{};
  header.header = rtp_header;
  header.arrivalTimeMs = arrival_time_ms;
  CheckCSRC(header);
  if (payload_info) {
    header.transport.peerVersion = payload_info->peer_version;
    // The coding module reads the sender's packetisation from here: the same
    // version that chose the depacketiser above it.
    header.packetizationVersion = payload_info->peer_version;
    header.transport.packetPosition = payload_info->packet_position;
    header.transport.tailLength = payload_info->tail_length;
    header.transport.groupLength = payload_info->group_length;
    header.transport.receiveMode = payload_info->receive_mode;
    header.transport.transportFlag = payload_info->transport_flag;
    switch (payload_info->frame_kind) {
      case 0:
      case 3:
        header.frameType = kVideoFrameKey;
        break;
      case 1:
        header.frameType = kVideoFrameDelta;
        break;
      case 2:
        header.frameType = kVideoFrameB;
        break;
      default:
        break;
    }
  }
  bool is_first_packet_in_frame = false;
  {
    CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
    if (!HaveReceivedFrame()) {
      is_first_packet_in_frame = true;
    } else {
      is_first_packet_in_frame =
          static_cast<int>(last_received_sequence_number_) + 1 == rtp_header.sequenceNumber &&
          last_received_timestamp_ != rtp_header.timestamp;
    }
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (rtp_media_receiver_->ParsePacket(&header, payload_specific, is_red, payload, payload_length, now_ms,
                                       is_first_packet_in_frame) < 0) {
    return false;
  }
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  last_receive_time_ = now_ms;
  last_received_payload_length_ = static_cast<uint16_t>(payload_length - rtp_header.paddingLength);
  if (in_order) {
    if (last_received_timestamp_ != rtp_header.timestamp) {
      last_received_timestamp_ = rtp_header.timestamp;
      last_received_frame_time_ms_ = now_ms;
    }
    last_received_sequence_number_ = rtp_header.sequenceNumber;
  }
  return true;
}

void RtpReceiverImpl::CheckSSRCChanged(const RTPHeader& rtp_header) {
  bool new_ssrc = false;
  bool taken = false;
  bool re_initialize_decoder = false;
  uint32_t old_ssrc = 0;
  char payload_name[kRtpPayloadNameSize] = {};
  uint8_t channels = 1;
  uint32_t rate = 0;
  {
    CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
    const int8_t last_received_payload_type = rtp_payload_registry_->last_received_payload_type();
    if (ssrc_ != rtp_header.ssrc || (last_received_payload_type == -1 && ssrc_ == 0)) {
      new_ssrc = true;
      old_ssrc = ssrc_;
      last_received_timestamp_ = 0;
      last_received_sequence_number_ = 0;
      last_received_frame_time_ms_ = 0;
      taken = true;
      if (ssrc_ != 0 && rtp_header.payloadType == last_received_payload_type) {
        const RtpUtility::Payload* payload = nullptr;
        if (rtp_payload_registry_->PayloadOfType(rtp_header.payloadType, &payload)) {
          re_initialize_decoder = true;
          std::snprintf(payload_name, sizeof payload_name, "%.*s", kRtpPayloadNameSize - 1, payload->name);
          if (payload->audio) {
            channels = payload->typeSpecific.Audio.channels;
            rate = payload->typeSpecific.Audio.rate;
          }
        } else {
          taken = false;  // unknown payload: the new SSRC is not taken over
        }
      }
      if (taken) ssrc_ = rtp_header.ssrc;
    }
  }
  if (!new_ssrc) return;
  cb_rtp_feedback_->ResetStatistics(old_ssrc);
  if (!taken) return;
  cb_rtp_feedback_->OnIncomingSSRCChanged(id_, rtp_header.ssrc);
  if (re_initialize_decoder &&
      cb_rtp_feedback_->OnInitializeDecoder(id_, static_cast<int8_t>(rtp_header.payloadType), payload_name,
                                            rtp_header.payload_type_frequency, channels, rate) == -1) {
    unknown_payload_types_.Add(kTraceError, kTraceRtpRtcp, id_,
                               "Failed to create decoder for payload type:%d", rtp_header.payloadType);
  }
}

int32_t RtpReceiverImpl::CheckPayloadChanged(const RTPHeader& rtp_header, int8_t first_payload_byte,
                                             bool* is_red, PayloadUnion* specific_payload,
                                             bool* should_reset_statistics) {
  bool re_initialize_decoder = false;
  char payload_name[kRtpPayloadNameSize] = {};
  int8_t payload_type = static_cast<int8_t>(rtp_header.payloadType);
  *should_reset_statistics = false;
  {
    CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
    const int8_t last_received_payload_type = rtp_payload_registry_->last_received_payload_type();
    if (payload_type == last_received_payload_type) {
      rtp_media_receiver_->GetLastMediaSpecificPayload(specific_payload);
      *is_red = false;
      return 0;
    }
    if (rtp_payload_registry_->red_payload_type() == payload_type) {
      *is_red = true;
      payload_type = static_cast<int8_t>(first_payload_byte & 0x7f);
      if (rtp_payload_registry_->red_payload_type() == payload_type) return -1;  // RED in RED
      if (payload_type == last_received_payload_type) {
        rtp_media_receiver_->GetLastMediaSpecificPayload(specific_payload);
        return 0;
      }
    } else {
      *is_red = false;
    }
    bool should_discard_changes = false;
    rtp_media_receiver_->CheckPayloadChanged(payload_type, specific_payload, should_reset_statistics,
                                             &should_discard_changes);
    if (should_discard_changes) {
      *is_red = false;
      return 0;
    }
    const RtpUtility::Payload* payload = nullptr;
    if (!rtp_payload_registry_->PayloadOfType(static_cast<uint8_t>(payload_type), &payload)) return -1;
    std::snprintf(payload_name, sizeof payload_name, "%.*s", kRtpPayloadNameSize - 1, payload->name);
    rtp_payload_registry_->set_last_received_payload_type(payload_type);
    re_initialize_decoder = true;
    rtp_media_receiver_->SetLastMediaSpecificPayload(payload->typeSpecific);
    rtp_media_receiver_->GetLastMediaSpecificPayload(specific_payload);
    if (!payload->audio) {
      if (rtp_payload_registry_->CheckMediaPayloadType(payload_type)) re_initialize_decoder = false;
    }
    if (re_initialize_decoder) *should_reset_statistics = true;
  }
  if (re_initialize_decoder &&
      rtp_media_receiver_->InvokeOnInitializeDecoder(cb_rtp_feedback_, id_, payload_type, payload_name,
                                                     *specific_payload) == -1) {
    return -1;
  }
  return 0;
}

void RtpReceiverImpl::CheckCSRC(const TavroRtcRTPHeader& rtp_header) {
  int32_t num_csrcs_diff = 0;
  uint32_t old_remote_csrc[kRtpCsrcSize];
  uint8_t old_num_csrcs = 0;
  {
    CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
    if (!rtp_media_receiver_->ShouldReportCsrcChanges(rtp_header.header.payloadType)) return;
    old_num_csrcs = num_csrcs_;
    if (old_num_csrcs > 0) std::memcpy(old_remote_csrc, current_remote_csrc_, num_csrcs_ * sizeof(uint32_t));
    const uint8_t num_csrcs = rtp_header.header.numCSRCs;
    if (num_csrcs > 0 && num_csrcs <= kRtpCsrcSize) {
      std::memcpy(current_remote_csrc_, rtp_header.header.arrOfCSRCs, num_csrcs * sizeof(uint32_t));
    }
    if (num_csrcs > 0 || old_num_csrcs > 0) {
      num_csrcs_diff = num_csrcs - old_num_csrcs;
      num_csrcs_ = num_csrcs;
    } else {
      return;
    }
  }
  bool have_called_callback = false;
  for (uint8_t i = 0; i < rtp_header.header.numCSRCs; ++i) {
    const uint32_t csrc = rtp_header.header.arrOfCSRCs[i];
    bool found = false;
    for (uint8_t j = 0; j < old_num_csrcs; ++j) {
      if (csrc == old_remote_csrc[j]) {
        found = true;
        break;
      }
    }
    if (!found && csrc) {
      have_called_callback = true;
      cb_rtp_feedback_->OnIncomingCSRCChanged(id_, csrc, true);
    }
  }
  for (uint8_t i = 0; i < old_num_csrcs; ++i) {
    const uint32_t csrc = old_remote_csrc[i];
    bool found = false;
    for (uint8_t j = 0; j < rtp_header.header.numCSRCs; ++j) {
      if (csrc == rtp_header.header.arrOfCSRCs[j]) {
        found = true;
        break;
      }
    }
    if (!found && csrc) {
      have_called_callback = true;
      cb_rtp_feedback_->OnIncomingCSRCChanged(id_, csrc, false);
    }
  }
  if (!have_called_callback) {
    if (num_csrcs_diff > 0) {
      cb_rtp_feedback_->OnIncomingCSRCChanged(id_, 0, true);
    } else if (num_csrcs_diff < 0) {
      cb_rtp_feedback_->OnIncomingCSRCChanged(id_, 0, false);
    }
  }
}

}  // namespace TavroRTC
