#include "modules/rtp_rtcp/source/rtp_receiver_strategy.h"

#include <cstring>
#include <memory>

#include "modules/rtp_rtcp/source/rtp_format.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_tracer.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

// Begin on entry and end on every exit, with the packet's number and time.
class ScopedParseEvent {
 public:
  ScopedParseEvent(const char* name, uint16_t seq, uint32_t timestamp) : name_(name) {
    static const unsigned char* category = EventTracer::CategoryEnabledFlag("tavrortc_rtp");
    category_ = category;
    if (*category_) {
      const char* names[2] = {"seqnum", "timestamp"};
      const unsigned char types[2] = {2, 2};  // unsigned integers
      const unsigned long long values[2] = {seq, timestamp};
      EventTracer::EmitTraceEvent('B', category_, name_, 0, 2, names, types, values, 0);
    }
  }
  ~ScopedParseEvent() {
    if (*category_) EventTracer::EmitTraceEvent('E', category_, name_, 0, 0, nullptr, nullptr, nullptr, 0);
  }

 private:
  const char* name_;
  const unsigned char* category_;
};

}  // namespace

RTPReceiverStrategy::RTPReceiverStrategy(RtpData* data_callback)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()), data_callback_(data_callback) {
  std::memset(&last_payload_, 0, sizeof(last_payload_));
}

RTPReceiverStrategy::~RTPReceiverStrategy() = default;

void RTPReceiverStrategy::GetLastMediaSpecificPayload(PayloadUnion* payload) const {
  CriticalSectionScoped cs(crit_sect_.get());
  *payload = last_payload_;
}

void RTPReceiverStrategy::SetLastMediaSpecificPayload(const PayloadUnion& payload) {
  CriticalSectionScoped cs(crit_sect_.get());
  last_payload_ = payload;
}

void RTPReceiverStrategy::CheckPayloadChanged(int8_t, PayloadUnion*, bool* should_reset_statistics,
                                              bool* should_discard_changes) {
  *should_reset_statistics = false;
  *should_discard_changes = false;
}

int RTPReceiverStrategy::Energy(uint8_t[kRtpCsrcSize]) const { return -1; }

// ---- video ----

RTPReceiverVideo::RTPReceiverVideo(RtpData* data_callback) : RTPReceiverStrategy(data_callback) {}

int32_t RTPReceiverVideo::InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id,
                                                    int8_t payload_type,
                                                    const char payload_name[kRtpPayloadNameSize],
                                                    const PayloadUnion&) const {
  if (callback->OnInitializeDecoder(id, payload_type, payload_name, 90000, 1, 0) == -1) {
    TAVRO_TRACE_DROPS("unknown payload types", kTraceError, kTraceRtpRtcp, id,
                      "Failed to create video decoder for payload type:%d", payload_type);
    return -1;
  }
  return 0;
}

int32_t RTPReceiverVideo::ParsePacket(TavroRtcRTPHeader* rtp_header,
                                      const PayloadUnion& specific_payload, bool, uint8_t* payload,
                                      uint16_t payload_length, int64_t, bool is_first_packet) {
  ScopedParseEvent event("Video::ParseRtp", rtp_header->header.sequenceNumber,
                         rtp_header->header.timestamp);
  RTPVideoHeader& video = rtp_header->type.Video;
  video.codec = specific_payload.Video.videoCodecType;
  TAVRO_CHECK_GE(payload_length, rtp_header->header.paddingLength);
  const uint16_t length = static_cast<uint16_t>(payload_length - rtp_header->header.paddingLength);
  if (length == 0) {
    return data_callback_->OnReceivedPayloadData(nullptr, 0, rtp_header) == 0 ? 0 : -1;
  }
  switch (video.codec) {
    case kRtpVideoGeneric:
      video.isFirstPacket = is_first_packet;
      return ReceiveGenericCodec(rtp_header, payload, length);
    case kRtpVideoVp8:
      return ReceiveVp8Codec(rtp_header, payload, length);
    case kRtpVideoH264:
      video.isFirstPacket = is_first_packet;
      if (rtp_header->transport.peerVersion < 10) {
        // The engine's own H.264 payload: a byte with the key and first-packet
        // bits only, then Annex B. Another first byte is a payload of another
        // form (RFC 6184 under this variant), which would only assemble into
        // frames no decoder reads.
        if ((payload[0] & ~0x03) != 0) {
          data_callback_->OnUnreadablePayload(*rtp_header);
          return -1;
        }
        return ReceiveGenericCodec(rtp_header, payload, length);
      }
      return ReceiveH26xCodec(rtp_header, kRtpVideoH264, payload, length);
    case kRtpVideoH265:
      video.isFirstPacket = is_first_packet;
      return ReceiveH26xCodec(rtp_header, kRtpVideoH265, payload, length);
    default:
      return -1;
  }
}

int32_t RTPReceiverVideo::ReceiveGenericCodec(TavroRtcRTPHeader* rtp_header, const uint8_t* payload,
                                              uint16_t length) {
  const uint8_t generic = payload[0];
  rtp_header->frameType = (generic & 0x01) ? kVideoFrameKey : kVideoFrameDelta;
  rtp_header->type.Video.isFirstPacket = (generic & 0x02) != 0;
  return data_callback_->OnReceivedPayloadData(payload + 1, static_cast<uint16_t>(length - 1),
                                               rtp_header) == 0
             ? 0
             : -1;
}

int32_t RTPReceiverVideo::ReceiveVp8Codec(TavroRtcRTPHeader* rtp_header, const uint8_t* payload,
                                          uint16_t length) {
  RtpUtility::VideoPayloadParser parser(0, payload, length, kRtpVideoVp8);
  RtpUtility::VideoPayloadInfo info{};
  if (!parser.Parse(info)) {
    refused_vp8_.Add(kTraceWarning, kTraceRtpRtcp, 0,
                     "VP8 payload of %u bytes refused (seq %u, ts %u): a damaged descriptor, or a key frame "
                     "without its start code and size",
                     static_cast<unsigned>(length), static_cast<unsigned>(rtp_header->header.sequenceNumber),
                     static_cast<unsigned>(rtp_header->header.timestamp));
    return -1;
  }
  if (info.dataLength == 0) return 0;
  rtp_header->frameType = info.frameType == 0 ? kVideoFrameKey : kVideoFrameDelta;
  RTPVideoHeader& video = rtp_header->type.Video;
  video.isFirstPacket = info.beginningOfPartition && info.partitionID == 0;
  RTPVideoHeaderVP8& vp8 = video.codecHeader.VP8;
  vp8.nonReference = info.nonReferenceFrame;
  vp8.pictureId = info.hasPictureID ? static_cast<int16_t>(info.pictureID) : kNoPictureId;
  vp8.tl0PicIdx = info.hasTl0PicIdx ? static_cast<int16_t>(info.tl0PicIdx) : kNoTl0PicIdx;
  vp8.temporalIdx = info.hasTID ? static_cast<uint8_t>(info.tID) : kNoTemporalIdx;
  vp8.layerSync = info.hasTID ? info.layerSync : false;
  vp8.keyIdx = info.hasKeyIdx ? info.keyIdx : kNoKeyIdx;
  vp8.partitionId = info.partitionID;
  vp8.beginningOfPartition = info.beginningOfPartition;
  video.width = static_cast<uint16_t>(info.frameWidth);
  video.height = static_cast<uint16_t>(info.frameHeight);
  if (info.frameType == 0) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, 0, "Decoder: got a rtp video frame %d x %d", info.frameWidth,
               info.frameHeight);
  }
  return data_callback_->OnReceivedPayloadData(info.data, info.dataLength, rtp_header) == 0 ? 0 : -1;
}

int32_t RTPReceiverVideo::ReceiveH26xCodec(TavroRtcRTPHeader* rtp_header, RtpVideoCodecTypes codec,
                                           uint8_t* payload, uint16_t length) {
  RTPVideoHeader& video = rtp_header->type.Video;
  const RtpTransportValues& t = rtp_header->transport;
  if (t.receiveMode >= 1 && t.packetPosition >= t.groupLength - t.tailLength) {
    // Tail packets of a group travel untouched.
    video.codec = codec;
    video.width = 0;
    video.height = 0;
    video.reserved = 0;
    video.isFirstPacket = false;
    return data_callback_->OnReceivedPayloadData(payload, length, rtp_header) == 0 ? 0 : -1;
  }
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(codec));
  RtpDepacketizer::ParsedPayload parsed;
  if (!depacketizer || !depacketizer->Parse(&parsed, payload, length, t.receiveMode == 3)) return -1;
  const int32_t unpacker_value = video.codecHeader.H26x.unpacker_value;
  video = parsed.video_header;
  video.codecHeader.H26x.unpacker_value = unpacker_value;
  video.reserved = 0;
  if (codec == kRtpVideoH265) rtp_header->frameType = parsed.frame_type;
  return data_callback_->OnReceivedPayloadData(parsed.payload, static_cast<uint16_t>(parsed.payload_length),
                                               rtp_header) == 0
             ? 0
             : -1;
}

int32_t RTPReceiverVideo::BuildRTPheader(const TavroRtcRTPHeader* rtp_header,
                                         uint8_t* data_buffer) const {
  const RTPHeader& h = rtp_header->header;
  data_buffer[0] = static_cast<uint8_t>(0x80 | (h.numCSRCs & 0x0F));
  data_buffer[1] = static_cast<uint8_t>((h.markerBit ? 0x80 : 0) | (h.payloadType & 0x7F));
  RtpUtility::WriteUWord16(data_buffer + 2, h.sequenceNumber);
  RtpUtility::WriteUWord32(data_buffer + 4, h.timestamp);
  RtpUtility::WriteUWord32(data_buffer + 8, h.ssrc);
  int32_t length = 12;
  for (int i = 0; i < h.numCSRCs && i < kRtpCsrcSize; ++i, length += 4) {
    RtpUtility::WriteUWord32(data_buffer + length, h.arrOfCSRCs[i]);
  }
  return length;
}

// ---- audio ----

RTPReceiverAudio::RTPReceiverAudio(int32_t id, RtpData* data_callback,
                                   RtpAudioFeedback* incoming_messages_callback)
    : RTPReceiverStrategy(data_callback), id_(id), cb_audio_feedback_(incoming_messages_callback) {
  last_payload_.Audio.channels = 1;
}

void RTPReceiverAudio::SetTelephoneEventForwardToDecoder(bool forward_to_decoder) {
  CriticalSectionScoped cs(crit_sect_.get());
  telephone_event_forward_to_decoder_ = forward_to_decoder;
}

bool RTPReceiverAudio::TelephoneEventForwardToDecoder() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return telephone_event_forward_to_decoder_;
}

bool RTPReceiverAudio::TelephoneEventPayloadType(int8_t payload_type) const {
  CriticalSectionScoped cs(crit_sect_.get());
  return telephone_event_payload_type_ == payload_type;
}

bool RTPReceiverAudio::CNGPayloadType(int8_t payload_type, uint32_t* frequency, bool* changed) {
  CriticalSectionScoped cs(crit_sect_.get());
  *changed = false;
  struct {
    int8_t type;
    uint32_t rate;
  } const kinds[] = {{cng_nb_payload_type_, 8000},
                     {cng_wb_payload_type_, 16000},
                     {cng_swb_payload_type_, 32000},
                     {cng_fb_payload_type_, 48000}};
  for (const auto& k : kinds) {
    if (k.type != -1 && payload_type == k.type) {
      *frequency = k.rate;
      if (cng_payload_type_ != -1 && cng_payload_type_ != payload_type) *changed = true;
      cng_payload_type_ = payload_type;
      return true;
    }
  }
  return false;
}

int RTPReceiverAudio::GetPayloadTypeFrequency() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return static_cast<int>(last_received_frequency_);
}

int RTPReceiverAudio::ProcessDeadOrAlive(uint16_t last_payload_length) const {
  return last_payload_length < 10 ? 1 : 0;
}

bool RTPReceiverAudio::ShouldReportCsrcChanges(uint8_t payload_type) const {
  return !TelephoneEventPayloadType(static_cast<int8_t>(payload_type));
}

int32_t RTPReceiverAudio::OnNewPayloadTypeCreated(const char payload_name[kRtpPayloadNameSize],
                                                  int8_t payload_type, uint32_t frequency) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (strlen(payload_name) == 15 && RtpUtility::StringCompare(payload_name, "telephone-event", 15)) {
    telephone_event_payload_type_ = payload_type;
  }
  if (RtpUtility::StringCompare(payload_name, "cn", 2)) {
    switch (frequency) {
      case 8000:
        cng_nb_payload_type_ = payload_type;
        break;
      case 16000:
        cng_wb_payload_type_ = payload_type;
        break;
      case 32000:
        cng_swb_payload_type_ = payload_type;
        break;
      case 48000:
        cng_fb_payload_type_ = payload_type;
        break;
      default:
        break;
    }
  }
  return 0;
}

int32_t RTPReceiverAudio::InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id,
                                                    int8_t payload_type,
                                                    const char payload_name[kRtpPayloadNameSize],
                                                    const PayloadUnion& specific_payload) const {
  if (callback->OnInitializeDecoder(id, payload_type, payload_name,
                                    static_cast<int>(specific_payload.Audio.frequency),
                                    specific_payload.Audio.channels,
                                    specific_payload.Audio.rate) == -1) {
    return -1;
  }
  return 0;
}

void RTPReceiverAudio::CheckPayloadChanged(int8_t payload_type, PayloadUnion* specific_payload,
                                           bool* should_reset_statistics, bool* should_discard_changes) {
  *should_discard_changes = false;
  *should_reset_statistics = false;
  if (TelephoneEventPayloadType(payload_type)) {
    *should_discard_changes = true;
    return;
  }
  bool changed = false;
  uint32_t frequency = 0;
  const bool cng = CNGPayloadType(payload_type, &frequency, &changed);
  if (cng) specific_payload->Audio.frequency = frequency;
  *should_reset_statistics = changed;
  if (cng) *should_discard_changes = true;
}

int RTPReceiverAudio::Energy(uint8_t array_of_energy[kRtpCsrcSize]) const {
  CriticalSectionScoped cs(crit_sect_.get());
  if (num_energy_ > 0) std::memcpy(array_of_energy, current_remote_energy_, num_energy_);
  return num_energy_;
}

int32_t RTPReceiverAudio::ParsePacket(TavroRtcRTPHeader* rtp_header,
                                      const PayloadUnion& specific_payload, bool is_red,
                                      uint8_t* payload, uint16_t payload_length, int64_t, bool) {
  ScopedParseEvent event("Audio::ParseRtp", rtp_header->header.sequenceNumber,
                         rtp_header->header.timestamp);
  RTPAudioHeader& audio = rtp_header->type.Audio;
  audio.numEnergy = rtp_header->header.numCSRCs;
  {
    CriticalSectionScoped cs(crit_sect_.get());
    num_energy_ = audio.numEnergy;
    if (audio.numEnergy > 0 && audio.numEnergy <= kRtpCsrcSize) {
      std::memcpy(current_remote_energy_, audio.arrOfEnergy, audio.numEnergy);
    }
  }
  if (payload_length < rtp_header->header.paddingLength) return -1;
  const uint16_t length = static_cast<uint16_t>(payload_length - rtp_header->header.paddingLength);
  if (length == 0) return 0;

  const int8_t pt = static_cast<int8_t>(rtp_header->header.payloadType);
  const bool telephone_event = TelephoneEventPayloadType(pt);
  if (telephone_event) {
    if (length % 4 != 0) return -1;
    const int events = length / 4 > 10 ? 10 : length / 4;
    CriticalSectionScoped cs(crit_sect_.get());
    for (int i = 0; i < events; ++i) {
      const uint8_t code = payload[4 * i];
      const bool end = (payload[4 * i + 1] & 0x80) != 0;
      if (telephone_events_.count(code)) {
        if (end) telephone_events_.erase(code);
      } else if (!end) {
        telephone_events_.insert(code);
      }
    }
  } else {
    CriticalSectionScoped cs(crit_sect_.get());
    last_received_frequency_ = specific_payload.Audio.frequency;
  }
  uint32_t frequency = 0;
  bool changed = false;
  if (CNGPayloadType(pt, &frequency, &changed)) {
    rtp_header->frameType = kAudioFrameCN;
    audio.isCNG = true;
  } else {
    rtp_header->frameType = kAudioFrameSpeech;
    audio.isCNG = false;
  }
  if (telephone_event) {
    CriticalSectionScoped cs(crit_sect_.get());
    if (!telephone_event_forward_to_decoder_) return 0;
    if (!telephone_events_.empty() && *telephone_events_.begin() >= 16) return 0;
  }
  if (is_red && !(payload[0] & 0x80)) {
    rtp_header->header.payloadType = payload[0];
    return data_callback_->OnReceivedPayloadData(payload + 1, static_cast<uint16_t>(length - 1),
                                                 rtp_header) == 0
               ? 0
               : -1;
  }
  audio.channel = specific_payload.Audio.channels;
  return data_callback_->OnReceivedPayloadData(payload, length, rtp_header) == 0 ? 0 : -1;
}

}  // namespace TavroRTC
