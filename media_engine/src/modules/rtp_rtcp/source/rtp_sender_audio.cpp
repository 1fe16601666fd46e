#include "modules/rtp_rtcp/source/rtp_sender_audio.h"

#include <cstring>

#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {
namespace {
const PacketInformation kAudioFrameless{};
constexpr int kAudioBufferSize = RTPSender::kPacketBufferSize;
}  // namespace

DtmfEventQueue::DtmfEventQueue() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}
DtmfEventQueue::~DtmfEventQueue() = default;

int16_t DtmfEventQueue::AddDtmf(uint8_t key, uint16_t length_ms, uint8_t level) {
  CriticalSectionScoped cs(lock_.get());
  if (count_ >= kMaxEvents) return -1;
  keys_[count_] = key;
  lengths_[count_] = length_ms;
  levels_[count_] = level;
  ++count_;
  return 0;
}

int8_t DtmfEventQueue::NextDtmf(uint8_t* key, uint16_t* length_ms, uint8_t* level) {
  CriticalSectionScoped cs(lock_.get());
  if (count_ == 0) return -1;
  *key = keys_[0];
  *length_ms = lengths_[0];
  *level = levels_[0];
  for (int i = 1; i < count_; ++i) {
    keys_[i - 1] = keys_[i];
    lengths_[i - 1] = lengths_[i];
    levels_[i - 1] = levels_[i];
  }
  --count_;
  return 0;
}

bool DtmfEventQueue::DtmfPending() {
  CriticalSectionScoped cs(lock_.get());
  return count_ > 0;
}

void DtmfEventQueue::ResetDtmf() {
  CriticalSectionScoped cs(lock_.get());
  count_ = 0;
}

RTPSenderAudio::RTPSenderAudio(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender)
    : id_(id),
      clock_(clock),
      rtp_sender_(rtp_sender),
      feedback_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      send_audio_crit_(CriticalSectionWrapper::CreateCriticalSection()) {}

RTPSenderAudio::~RTPSenderAudio() = default;

int32_t RTPSenderAudio::SetAudioFeedback(RtpAudioFeedback* feedback) {
  CriticalSectionScoped cs(feedback_crit_.get());
  audio_feedback_ = feedback;
  return 0;
}

void RTPSenderAudio::SetAudioFrequency(uint32_t frequency) {
  CriticalSectionScoped cs(send_audio_crit_.get());
  frequency_ = frequency;
}

uint32_t RTPSenderAudio::AudioFrequency() const {
  CriticalSectionScoped cs(send_audio_crit_.get());
  return frequency_;
}

int32_t RTPSenderAudio::SetAudioPacketSize(uint16_t packet_size_samples) {
  CriticalSectionScoped cs(send_audio_crit_.get());
  packet_size_samples_ = packet_size_samples;
  return 0;
}

int32_t RTPSenderAudio::RegisterAudioPayload(const char* name, int8_t payload_type,
                                             uint32_t frequency, uint8_t channels, uint32_t rate,
                                             RtpUtility::Payload** payload) {
  CriticalSectionScoped cs(send_audio_crit_.get());
  if (RtpUtility::StringCompare(name, "cn", 2)) {
    switch (frequency) {
      case 8000:
        cngnb_payload_type_ = payload_type;
        break;
      case 16000:
        cngwb_payload_type_ = payload_type;
        break;
      case 32000:
        cngswb_payload_type_ = payload_type;
        break;
      case 48000:
        cngfb_payload_type_ = payload_type;
        break;
      default:
        return -1;
    }
  } else if (RtpUtility::StringCompare(name, "telephone-event", 15)) {
    dtmf_payload_type_ = payload_type;
    return 0;
  }
  RtpUtility::Payload* created = new RtpUtility::Payload;
  std::memset(created, 0, sizeof(*created));
  std::strncpy(created->name, name, kRtpPayloadNameSize - 1);
  created->audio = true;
  created->typeSpecific.Audio.frequency = frequency;
  created->typeSpecific.Audio.channels = channels;
  created->typeSpecific.Audio.rate = rate;
  *payload = created;
  return 0;
}

bool RTPSenderAudio::SendTelephoneEventActive(uint8_t* key) const {
  if (dtmf_event_is_on_) {
    *key = dtmf_key_;
    return true;
  }
  if (clock_->TimeInMilliseconds() - dtmf_time_last_sent_ < 100) {
    *key = dtmf_key_;
    return true;
  }
  *key = 255;
  return false;
}

int32_t RTPSenderAudio::SetAudioLevelIndicationStatus(bool enable, uint8_t id) {
  if (enable && (id < 1 || id > 14)) return -1;
  CriticalSectionScoped cs(send_audio_crit_.get());
  include_audio_level_indication_ = enable;
  audio_level_indication_id_ = id;
  return 0;
}

int32_t RTPSenderAudio::AudioLevelIndicationStatus(bool* enable, uint8_t* id) const {
  CriticalSectionScoped cs(send_audio_crit_.get());
  *enable = include_audio_level_indication_;
  *id = audio_level_indication_id_;
  return 0;
}

int32_t RTPSenderAudio::SetAudioLevel(uint8_t level_d_bov) {
  if (level_d_bov > 127) return -1;
  CriticalSectionScoped cs(send_audio_crit_.get());
  audio_level_dbov_ = level_d_bov;
  return 0;
}

int32_t RTPSenderAudio::SetRED(int8_t payload_type) {
  if (payload_type < -1) return -1;
  red_payload_type_ = payload_type;
  return 0;
}

int32_t RTPSenderAudio::RED(int8_t* payload_type) const {
  if (red_payload_type_ == -1) return -1;
  *payload_type = red_payload_type_;
  return 0;
}

int32_t RTPSenderAudio::SendTelephoneEvent(uint8_t key, uint16_t length_ms, uint8_t level) {
  if (dtmf_payload_type_ < 0) return -1;
  return AddDtmf(key, length_ms, level);
}

bool RTPSenderAudio::MarkerBit(FrameType frame_type, int8_t payload_type) {
  CriticalSectionScoped cs(send_audio_crit_.get());
  if (last_payload_type_ != payload_type) {
    const int8_t cn[4] = {cngnb_payload_type_, cngwb_payload_type_, cngswb_payload_type_,
                          cngfb_payload_type_};
    for (int8_t type : cn) {
      if (type >= 0 && type == payload_type) return false;
    }
  }
  const bool changed = last_payload_type_ != payload_type;
  if (frame_type == kAudioFrameCN) {
    inband_vad_active_ = true;
    return last_payload_type_ >= 0 ? changed : false;
  }
  if (last_payload_type_ < 0) return true;
  if (inband_vad_active_) {
    inband_vad_active_ = false;
    return true;
  }
  return changed;
}

int32_t RTPSenderAudio::SendAudio(FrameType frame_type, int8_t payload_type,
                                  uint32_t capture_timestamp, const uint8_t* payload_data,
                                  uint16_t payload_size,
                                  const RTPFragmentationHeader* fragmentation) {
  const uint16_t max_length = rtp_sender_->MaxPayloadLength();
  const int64_t now_ms = clock_->TimeInMilliseconds();

  if (!dtmf_event_is_on_ && DtmfPending()) {
    bool started = false;
    uint8_t key = 0;
    uint16_t length_ms = 0;
    uint8_t level = 0;
    {
      CriticalSectionScoped cs(send_audio_crit_.get());
      if (now_ms - dtmf_time_last_sent_ > 100) {
        dtmf_timestamp_ = capture_timestamp;
        if (NextDtmf(&key, &length_ms, &level) >= 0) {
          dtmf_event_first_packet_sent_ = false;
          dtmf_event_is_on_ = true;
          dtmf_key_ = key;
          dtmf_level_ = level;
          dtmf_length_samples_ = (frequency_ / 1000) * length_ms;
          started = true;
        }
      }
    }
    if (started) {
      CriticalSectionScoped cs(feedback_crit_.get());
      if (audio_feedback_) audio_feedback_->OnPlayTelephoneEvent(id_, key, length_ms, level);
    }
  }

  {
    send_audio_crit_->Enter();
    if (dtmf_event_is_on_) {
      if (frame_type == kFrameEmpty &&
          capture_timestamp - dtmf_timestamp_last_sent_ < packet_size_samples_) {
        send_audio_crit_->Leave();
        return 0;
      }
      dtmf_timestamp_last_sent_ = capture_timestamp;
      const uint32_t duration = capture_timestamp - dtmf_timestamp_;
      bool ended = false;
      if (duration >= dtmf_length_samples_) {
        ended = true;
        dtmf_event_is_on_ = false;
        dtmf_time_last_sent_ = now_ms;
      } else if (duration == 0) {
        send_audio_crit_->Leave();
        return 0;
      }
      const uint32_t event_timestamp = dtmf_timestamp_;
      if (duration <= 0xFFFF) {
        const bool marker = !dtmf_event_first_packet_sent_;
        dtmf_event_first_packet_sent_ = true;
        send_audio_crit_->Leave();
        return SendTelephoneEventPacket(ended, event_timestamp, static_cast<uint16_t>(duration),
                                        marker);
      }
      dtmf_length_samples_ -= 0xFFFF;
      dtmf_timestamp_ = capture_timestamp;
      send_audio_crit_->Leave();
      SendTelephoneEventPacket(ended, event_timestamp, 0xFFFF, false);
      return SendTelephoneEventPacket(ended, capture_timestamp,
                                      static_cast<uint16_t>(duration - 0xFFFF), false);
    }
    send_audio_crit_->Leave();
  }

  if (payload_size == 0 || payload_data == nullptr) return frame_type == kFrameEmpty ? 0 : -1;

  const bool marker = MarkerBit(frame_type, payload_type);
  uint8_t buffer[kAudioBufferSize];
  int32_t header_length;
  uint16_t timestamp_offset = 0;
  const int8_t red = red_payload_type_;
  const bool multi_fragment = fragmentation && fragmentation->fragmentationVectorSize > 1;
  if (red >= 0 && multi_fragment && !marker) {
    const uint32_t previous = rtp_sender_->Timestamp();
    header_length = rtp_sender_->BuildRTPheader(buffer, red, false, capture_timestamp, now_ms,
                                                true, true, 0);
    timestamp_offset = static_cast<uint16_t>(rtp_sender_->Timestamp() - previous);
  } else {
    header_length = rtp_sender_->BuildRTPheader(buffer, payload_type, marker, capture_timestamp,
                                                now_ms, true, true, 0);
  }
  if (header_length <= 0) return -1;

  int payload_length = 0;
  {
    CriticalSectionScoped cs(send_audio_crit_.get());
    if (include_audio_level_indication_) {
      buffer[0] |= 0x10;
      uint8_t* at = buffer + header_length;
      at[0] = 0xBE;
      at[1] = 0xDE;
      at[2] = 0x00;
      at[3] = 0x01;
      at[4] = static_cast<uint8_t>(audio_level_indication_id_ << 4);
      at[5] = static_cast<uint8_t>((frame_type == kAudioFrameSpeech ? 0x80 : 0x00) + audio_level_dbov_);
      at[6] = 0;
      at[7] = 0;
      header_length += 8;
    }
    enum Form { kPlain, kSingle, kTwo } form = kPlain;
    const bool fragments = fragmentation && fragmentation->fragmentationVectorSize > 0;
    if (red >= 0) {
      if (!fragments) {
        form = kPlain;
      } else if (fragmentation->fragmentationVectorSize == 1 || marker || timestamp_offset > 0x3FFF) {
        form = kSingle;
      } else if (fragmentation->fragmentationVectorSize != 2 ||
                 fragmentation->fragmentationLength[1] > 1023) {
        return -1;
      } else {
        form = kTwo;
      }
    } else {
      form = fragments ? kSingle : kPlain;
    }
    // The block headers count in the room check, so the buffer never overruns.
    const int block_header = form == kTwo ? 5 : form == kSingle ? 1 : 0;
    if (max_length < header_length + block_header + payload_size) return -1;
    uint8_t* at = buffer + header_length;
    if (form == kPlain) {
      std::memcpy(at, payload_data, payload_size);
      payload_length = payload_size;
    } else if (form == kSingle) {
      const uint32_t length0 = fragmentation->fragmentationLength[0];
      if (fragmentation->fragmentationOffset[0] + length0 > payload_size) return -1;
      at[0] = static_cast<uint8_t>(fragmentation->fragmentationPlType[0] & 0x7F);
      std::memcpy(at + 1, payload_data + fragmentation->fragmentationOffset[0], length0);
      header_length += 1;
      payload_length = static_cast<int>(length0);
    } else {
      const uint32_t length0 = fragmentation->fragmentationLength[0];
      const uint32_t length1 = fragmentation->fragmentationLength[1];
      if (fragmentation->fragmentationOffset[0] + length0 > payload_size ||
          fragmentation->fragmentationOffset[1] + length1 > payload_size) {
        return -1;
      }
      at[0] = static_cast<uint8_t>(0x80 | fragmentation->fragmentationPlType[1]);
      RtpUtility::WriteUWord24(at + 1, (static_cast<uint32_t>(timestamp_offset) << 10) | length1);
      at[4] = static_cast<uint8_t>(fragmentation->fragmentationPlType[0] & 0x7F);
      std::memcpy(at + 5, payload_data + fragmentation->fragmentationOffset[1], length1);
      std::memcpy(at + 5 + length1, payload_data + fragmentation->fragmentationOffset[0], length0);
      header_length += 5;
      payload_length = static_cast<int>(length0 + length1);
    }
    last_payload_type_ = payload_type;
  }
  return rtp_sender_->SendToNetwork(buffer, payload_length, header_length, -1,
                                    kAllowRetransmission, 0, kAudioFrameless);
}

int32_t RTPSenderAudio::SendTelephoneEventPacket(bool ended, uint32_t dtmf_timestamp,
                                                 uint16_t duration, bool marker) {
  int8_t payload_type;
  uint8_t key;
  uint8_t level;
  {
    CriticalSectionScoped cs(send_audio_crit_.get());
    payload_type = dtmf_payload_type_;
    key = dtmf_key_;
    level = dtmf_level_;
  }
  const int repeats = ended ? 3 : 1;
  int32_t result = 0;
  for (int i = 0; i < repeats; ++i) {
    uint8_t buffer[kAudioBufferSize];
    // Built outside the audio lock: the header takes the sender's lock.
    if (rtp_sender_->BuildRTPheader(buffer, payload_type, marker, dtmf_timestamp,
                                    clock_->TimeInMilliseconds(), true, true, 0) < 0) {
      return -1;
    }
    buffer[0] &= 0xE0;
    buffer[12] = key;
    buffer[13] = static_cast<uint8_t>((ended ? 0x80 : 0x00) | level);
    RtpUtility::WriteUWord16(buffer + 14, duration);
    result = rtp_sender_->SendToNetwork(buffer, 4, 12, -1, kAllowRetransmission, 0, kAudioFrameless);
    if (result != 0) break;
  }
  return result;
}

}  // namespace TavroRTC
