#include "modules/rtp_rtcp/source/rtp_sender_video.h"

#include <algorithm>
#include <cstring>

#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/utility/interface/rate_statistics.h"
#include "modules/vbfec/fec_encoder.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr int kVideoBufferSize = RTPSender::kPacketBufferSize;
constexpr int kMaxPacketsPerFrame = 255;
constexpr uint8_t kGenericParityPayloadType = 44;
constexpr uint8_t kH264ParityPayloadType = 45;
constexpr uint8_t kH265ParityPayloadType = 47;
constexpr int kUlpfecHeaderOverhead = 18;
const PacketInformation kVideoFrameless{};

bool IsKeyFrame(FrameType type) { return type == kVideoFrameKey || type == kVideoFrameFESK; }

void ResetParams(FecProtectionParams* params) {
  params->fec_rate = 0;
  params->use_uep_protection = false;
  params->max_fec_frames = 1;
  params->fec_mask_type = kFecMaskRandom;
}

int TooManyPackets(int32_t id, int count) {
  Trace::Add(kTraceError, kTraceRtpRtcp, id, "FATAL: PktsCnt=%d", count);
  return -1;
}

}  // namespace

RTPSenderVideo::RTPSenderVideo(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender,
                               BcManager* bc_manager)
    : id_(id),
      rtp_sender_(rtp_sender),
      send_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      codec_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      fec_(id),
      producer_fec_(&fec_),
      fec_encoder_(new FecEncoder(bc_manager)),
      fec_encoder2_(new FecEncoder(bc_manager)),
      stats_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      clock_(clock),
      fec_bitrate_(new RateStatistics(1000, 8000.0f)),
      video_bitrate_(new RateStatistics(1000, 8000.0f)),
      video_bitrate_long_(new RateStatistics(2000, 8000.0f)),
      bc_manager_(bc_manager) {
  ResetParams(&delta_fec_params_);
  ResetParams(&key_fec_params_);
  if (bc_manager_) {
    bc_manager_->SetRtpSenderVideo(this);
    bc_manager_->SetMessageSender(this);
  }
}

RTPSenderVideo::~RTPSenderVideo() {
  if (bc_manager_) {
    bc_manager_->SetMessageSender(nullptr);
    bc_manager_->SetRtpSenderVideo(nullptr);
  }
}

int32_t RTPSenderVideo::SendBackChannelMessage(uint32_t target, const uint8_t* data,
                                               uint16_t length) {
  rtp_sender_->SendMessageToNetwork(target, data, length);
  return length;
}

bool RTPSenderVideo::IntParameter(const char* key, int* value) const {
  return bc_manager_ != nullptr && bc_manager_->IntParameter(key, value);
}

bool RTPSenderVideo::BoolParameter(const char* key, bool fallback) const {
  (void)fallback;
  return bc_manager_ != nullptr && bc_manager_->ParameterOn(key);
}

int32_t RTPSenderVideo::RegisterVideoPayload(const char* name, int8_t payload_type,
                                             uint32_t max_bitrate, RtpUtility::Payload** payload) {
  CriticalSectionScoped cs(codec_crit_.get());
  RtpVideoCodecTypes type = kRtpVideoGeneric;
  if (RtpUtility::StringCompare(name, "VP8", 3)) {
    type = kRtpVideoVp8;
  } else if (RtpUtility::StringCompare(name, "H264", 4)) {
    type = kRtpVideoH264;
  } else if (RtpUtility::StringCompare(name, "H265", 4)) {
    type = kRtpVideoH265;
  }
  (void)payload_type;
  RtpUtility::Payload* created = new RtpUtility::Payload;
  std::memset(created, 0, sizeof(*created));
  std::strncpy(created->name, name, kRtpPayloadNameSize - 1);
  created->audio = false;
  created->typeSpecific.Video.videoCodecType = type;
  created->typeSpecific.Video.maxRate = max_bitrate;
  *payload = created;
  return 0;
}

void RTPSenderVideo::SetVideoCodecType(RtpVideoCodecTypes type) {
  CriticalSectionScoped cs(codec_crit_.get());
  video_type_ = type;
}

RtpVideoCodecTypes RTPSenderVideo::VideoCodecType() const { return video_type_; }

int32_t RTPSenderVideo::SetGenericFECStatus(bool enable, uint8_t payload_type_red,
                                            uint8_t payload_type_fec, int fec_method) {
  CriticalSectionScoped cs(send_crit_.get());
  fec_enabled_ = enable;
  payload_type_red_ = payload_type_red;
  payload_type_fec_ = payload_type_fec;
  fec_method_ = fec_method;
  ResetParams(&delta_fec_params_);
  ResetParams(&key_fec_params_);
  return 0;
}

int32_t RTPSenderVideo::GenericFECStatus(bool* enable, uint8_t* payload_type_red,
                                         uint8_t* payload_type_fec, int* fec_method) const {
  CriticalSectionScoped cs(send_crit_.get());
  *enable = fec_enabled_;
  *payload_type_red = payload_type_red_;
  *payload_type_fec = payload_type_fec_;
  *fec_method = fec_method_;
  return 0;
}

int32_t RTPSenderVideo::SetFecParameters(const FecProtectionParams* delta_params,
                                         const FecProtectionParams* key_params) {
  TAVRO_CHECK(delta_params != nullptr) << "delta_params";
  TAVRO_CHECK(key_params != nullptr) << "key_params";
  CriticalSectionScoped cs(send_crit_.get());
  delta_fec_params_ = *delta_params;
  key_fec_params_ = *key_params;
  delta_fec_params_.fec_rate = std::min(delta_fec_params_.fec_rate, 255);
  key_fec_params_.fec_rate = std::min(key_fec_params_.fec_rate, 255);
  delta_fec_params_.use_uep_protection = false;
  key_fec_params_.use_uep_protection = false;
  return 0;
}

uint16_t RTPSenderVideo::FECPacketOverhead() const {
  if (!fec_enabled_) return 0;
  if (fec_method_ == 0 || fec_method_ == 1) {
    return static_cast<uint16_t>(kUlpfecHeaderOverhead + rtp_sender_->RTPHeaderLength() - 11);
  }
  if (fec_method_ == 2) return h264_packetizer_ ? 2 : 1;
  return 0;
}

int RTPSenderVideo::SelectiveRetransmissions() const {
  CriticalSectionScoped cs(send_crit_.get());
  return retransmission_settings_;
}

int RTPSenderVideo::SetSelectiveRetransmissions(uint8_t settings) {
  CriticalSectionScoped cs(send_crit_.get());
  retransmission_settings_ = settings;
  return 0;
}

uint32_t RTPSenderVideo::VideoBitrateSent() const {
  CriticalSectionScoped cs(stats_crit_.get());
  return video_bitrate_->Rate(clock_->TimeInMilliseconds());
}

uint32_t RTPSenderVideo::VideoBitrateSentLong() const {
  CriticalSectionScoped cs(stats_crit_.get());
  return video_bitrate_long_->Rate(clock_->TimeInMilliseconds());
}

uint32_t RTPSenderVideo::FecOverheadRate() const {
  CriticalSectionScoped cs(stats_crit_.get());
  return fec_bitrate_->Rate(clock_->TimeInMilliseconds());
}

void RTPSenderVideo::CountVideo(int bytes) {
  CriticalSectionScoped cs(stats_crit_.get());
  const int64_t now = clock_->TimeInMilliseconds();
  video_bitrate_->Update(static_cast<uint64_t>(bytes), now);
  video_bitrate_long_->Update(static_cast<uint64_t>(bytes), now);
}

void RTPSenderVideo::CountFec(int bytes) {
  CriticalSectionScoped cs(stats_crit_.get());
  fec_bitrate_->Update(static_cast<uint64_t>(bytes), clock_->TimeInMilliseconds());
}

int RTPSenderVideo::FrameFecMethod(int stream_selector) const {
  if (!fec_enabled_ || stream_selector != 0) return 0;
  return fec_method_ < 1 ? 1 : fec_method_;
}

const FecProtectionParams* RTPSenderVideo::FrameParams(bool key) const {
  return key ? &key_fec_params_ : &delta_fec_params_;
}

void RTPSenderVideo::TraceFecRate(const char* function) {
  const int64_t now = clock_->TimeInMilliseconds();
  int64_t& last = std::strcmp(function, "TrackViewSendVideo") == 0 ? last_trackview_trace_ms_
                                                                    : last_fec_trace_ms_;
  if (now - last <= 1000) return;
  last = now;
  Trace::Add(kTraceQuality, kTraceRtpRtcp, id_, "%s video fec_kbps = %u", function,
             FecOverheadRate() / 1024);
}

int32_t RTPSenderVideo::SendVideo(RtpVideoCodecTypes codec_type, FrameType frame_type,
                                  int8_t payload_type, uint32_t capture_timestamp,
                                  int64_t capture_time_ms, const uint8_t* payload, uint32_t size,
                                  const RTPFragmentationHeader* fragmentation,
                                  const void* codec_info, const RTPVideoTypeHeader* rtp_type_header,
                                  int32_t frame_number, int stream_selector) {
  (void)codec_info;
  int dynamic = 0;
  const bool dynamic_pacing = IntParameter("che.video.set_dynamic_paced_sender_enabled", &dynamic) &&
                              dynamic == 1;
  rtp_sender_->SetPacedRateMultiplier(dynamic_pacing && bc_manager_
                                          ? bc_manager_->GetPacingMultiplier()
                                          : 100.0f);
  int pacing_target = 0;
  if (bc_manager_) {
    bc_manager_->SetActualSendRate(VideoBitrateSent() + FecOverheadRate());
    pacing_target = bc_manager_->GetPacingTarget();
  }
  rtp_sender_->UpdatePacedBitrate(pacing_target > 0 ? pacing_target : 200, 0, 0);

  FrameArgs f{frame_type,  payload_type, capture_timestamp, capture_time_ms, payload,
              size,        fragmentation, rtp_type_header,  frame_number,    stream_selector,
              -1};
  if (IsEvpCodecMode()) return TrackViewSendVideo(f);
  if (size == 0 || payload == nullptr) return -1;

  int32_t result;
  switch (codec_type) {
    case kRtpVideoGeneric:
      result = SendGeneric(f);
      break;
    case kRtpVideoVp8:
      f.codec_tag = 0;
      result = SendVP8(f);
      break;
    case kRtpVideoH264:
      f.codec_tag = 1;
      rtp_sender_->SetFrameIdExtension(rtp_type_header ? rtp_type_header->H26x.frame_id : 0);
      result = h264_packetizer_ ? SendH26x(f, kRtpVideoH264) : SendGeneric(f);
      TraceFecRate("SendVideo");
      break;
    case kRtpVideoH265:
      f.codec_tag = 2;
      rtp_sender_->SetFrameIdExtension(rtp_type_header ? rtp_type_header->H26x.frame_id : 0);
      result = SendH26x(f, kRtpVideoH265);
      TraceFecRate("SendVideo");
      break;
    default:
      TAVRO_CHECK(false) << "unknown video codec kind";
      return -1;
  }
  return result <= 0 ? result : 0;
}

int32_t RTPSenderVideo::TrackViewSendVideo(const FrameArgs& f) {
  if (f.size == 0 || f.payload == nullptr) return -1;
  int level = bc_manager_ ? bc_manager_->GetFecLevel() : 0;
  FecEncoder* encoder = f.stream_selector == 0 ? fec_encoder_.get() : fec_encoder2_.get();
  if (f.stream_selector != 0 && f.payload_type == 107) level = 0;
  int k = 0;
  const int total = encoder->EncodeFrame(f.payload, static_cast<int>(f.size),
                                         rtp_sender_->MaxPayloadLength(), f.capture_timestamp, &k,
                                         static_cast<uint32_t>(f.frame_number), level);
  if (total > kMaxPacketsPerFrame) return TooManyPackets(id_, total);
  TraceFecRate("TrackViewSendVideo");
  int8_t payload_type = f.payload_type;
  if (payload_type == 100) payload_type = 36;
  if (payload_type == 107) payload_type = 40;

  for (int i = 0; i < total; ++i) {
    uint8_t buffer[kVideoBufferSize];
    const int length = encoder->GetPacket(buffer, i);
    if (length <= 0) continue;
    PacketInformation info{f.frame_type, f.frame_number, total, i, f.stream_selector, 0, -1};
    bool handed_over;
    if (f.stream_selector == 0 && paced_path_) {
      const int h = rtp_sender_->BuildRTPheader(buffer, payload_type, i == 0, f.capture_timestamp,
                                                f.capture_time_ms, true, true, 0);
      if (h <= 0 || h > length) continue;
      handed_over = rtp_sender_->SendToNetwork(buffer, length - h, h, f.capture_time_ms,
                                               kDontRetransmit, 2, info) == 0;
    } else {
      buffer[1] = static_cast<uint8_t>((buffer[1] & 0x80) | (payload_type & 0x7F));
      handed_over = rtp_sender_->SendPacketToNetwork(buffer, static_cast<uint16_t>(length), info);
    }
    if (handed_over && f.stream_selector == 0) {
      if (i < k) {
        CountVideo(length);
      } else {
        CountFec(length);
      }
    }
  }
  return 0;
}

int32_t RTPSenderVideo::SendGeneric(const FrameArgs& f) {
  TAVRO_CHECK(f.frame_type == kVideoFrameKey || f.frame_type == kVideoFrameDelta ||
              f.frame_type == kVideoFrameB || f.frame_type == kVideoFrameFESK)
      << "frame_type == kVideoFrameKey || frame_type == kVideoFrameDelta || frame_type == "
         "kVideoFrameB || frame_type == kVideoFrameFESK";
  const bool key = IsKeyFrame(f.frame_type);
  const int h = rtp_sender_->RTPHeaderLength();
  const uint16_t room = static_cast<uint16_t>(rtp_sender_->MaxPayloadLength() - FECPacketOverhead() - h - 1);
  if (room == 0) return -1;
  const int n = static_cast<int>((f.size + room - 1) / room);
  const int per_packet = static_cast<int>((f.size + n - 1) / n);
  TAVRO_CHECK(per_packet <= room) << "payload_length <= max_length";
  uint8_t generic_header = key ? 3 : 2;

  int method;
  int fec_count = 0;
  int total = n;
  int k = n;
  {
    CriticalSectionScoped cs(send_crit_.get());
    producer_fec_.SetFecParameters(FrameParams(key), 0);
    method = FrameFecMethod(f.stream_selector);
    if (method == 1) {
      fec_count = producer_fec_.PredictFecPackets(n);
      total = n + fec_count;
    } else if (method == 2) {
      const int rate = key_fec_params_.fec_rate;
      const int level = rate > 2 ? std::min(256 / (rate - 2), 3) : 0;
      if (!fec_encoder_) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s could not get fec encoder", "SendGeneric");
        method = 0;
      } else {
        total = fec_encoder_->EncodeFramePlain(f.payload, static_cast<int>(f.size), room, &k, level);
        fec_count = total - k;
        if (fec_count > 127 || total <= 0) {
          Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s could not encode too much fec pkgs %d",
                     "SendGeneric", fec_count);
          if (total > kMaxPacketsPerFrame) return TooManyPackets(id_, total);
          method = 0;
          fec_count = 0;
          total = n;
          k = n;
        }
      }
    }
  }
  if (total > kMaxPacketsPerFrame) return TooManyPackets(id_, total);

  const int8_t payload_type = method != 2 && f.payload_type == 107 ? 127 : f.payload_type;
  if (method != 2) {
    uint32_t left = f.size;
    const uint8_t* data = f.payload;
    int index = 0;
    while (left > 0) {
      const int payload_length = static_cast<int>(std::min<uint32_t>(per_packet, left));
      uint8_t packet[kVideoBufferSize];
      const bool last = left == static_cast<uint32_t>(payload_length);
      if (rtp_sender_->BuildRTPheader(packet, payload_type, last, f.capture_timestamp,
                                      f.capture_time_ms, true, true, f.stream_selector) != h) {
        return -1;
      }
      packet[h] = generic_header;
      generic_header &= static_cast<uint8_t>(~2);
      std::memcpy(packet + h + 1, data, static_cast<size_t>(payload_length));
      PacketInformation info{f.frame_type, f.frame_number, total, index, f.stream_selector,
                             fec_count, f.codec_tag};
      if (method == 1) {
        const int sent = SendVideoPacketAsRed(packet, payload_length + 1, h, f.capture_time_ms,
                                              kAllowRetransmission, true, info);
        index += sent > 0 ? sent : 1;
      } else {
        if (SendVideoPacket(packet, payload_length + 1, h, f.capture_time_ms, kAllowRetransmission,
                            info) != 0) {
          return -1;
        }
        ++index;
      }
      data += payload_length;
      left -= static_cast<uint32_t>(payload_length);
    }
    return 0;
  }

  for (int i = 0; i < total; ++i) {
    uint8_t packet[kVideoBufferSize];
    const bool source = i < k;
    if (rtp_sender_->BuildRTPheader(packet, source ? payload_type : kGenericParityPayloadType,
                                    source && i == k - 1, f.capture_timestamp, f.capture_time_ms,
                                    true, true, f.stream_selector) != h) {
      return -1;
    }
    int header_bytes;
    if (source) {
      packet[h] = generic_header;
      header_bytes = 1;
    } else {
      packet[h] = static_cast<uint8_t>(fec_count);
      packet[h + 1] = generic_header;
      header_bytes = 2;
    }
    if (source) generic_header &= static_cast<uint8_t>(~2);
    if (h + header_bytes + fec_encoder_->packet_length() > kVideoBufferSize) return -1;
    const int chunk = fec_encoder_->GetPacket(packet + h + header_bytes, i);
    PacketInformation info{f.frame_type, f.frame_number, total, i, f.stream_selector, fec_count,
                           f.codec_tag};
    if (SendVideoPacket(packet, header_bytes + chunk, h, f.capture_time_ms, kAllowRetransmission,
                        info) != 0) {
      return -1;
    }
    if (!source) CountFec(h + header_bytes + chunk);
  }
  return 0;
}

int32_t RTPSenderVideo::SendVP8(const FrameArgs& f) {
  TAVRO_CHECK(f.type_header != nullptr) << "rtpTypeHdr";
  const int h = rtp_sender_->RTPHeaderLength();
  RtpFormatVp8 packetizer(f.payload, f.size, f.type_header->VP8, rtp_sender_->MaxDataPayloadLength());
  StorageType storage = kAllowRetransmission;
  bool ulpfec;
  {
    CriticalSectionScoped cs(send_crit_.get());
    const uint8_t temporal = f.type_header->VP8.temporalIdx;
    if (temporal == 0) {
      storage = (retransmission_settings_ & 2) ? kAllowRetransmission : kDontRetransmit;
    } else if (temporal != kNoTemporalIdx) {
      storage = (retransmission_settings_ & 4) ? kAllowRetransmission : kDontRetransmit;
    }
    producer_fec_.SetFecParameters(FrameParams(IsKeyFrame(f.frame_type)), 0);
    ulpfec = FrameFecMethod(f.stream_selector) != 0;
  }
  bool last = false;
  int packet_count = 0;
  int fec_count = 0;
  int index = 0;
  while (!last) {
    uint8_t packet[kVideoBufferSize];
    int payload_bytes = 0;
    int packets_left = 0;
    if (packetizer.NextPacket(packet + h, &payload_bytes, &last, &packets_left) < 0) return -1;
    if (index == 0) {
      packet_count = packets_left + 1;
      if (ulpfec) {
        CriticalSectionScoped cs(send_crit_.get());
        fec_count = producer_fec_.PredictFecPackets(packet_count);
      }
      if (packet_count + fec_count > kMaxPacketsPerFrame) {
        return TooManyPackets(id_, packet_count + fec_count);
      }
    }
    rtp_sender_->BuildRTPheader(packet, f.payload_type, last, f.capture_timestamp,
                                f.capture_time_ms, true, true, f.stream_selector);
    PacketInformation info{f.frame_type, f.frame_number, packet_count + fec_count, index,
                           f.stream_selector, fec_count, f.codec_tag};
    int32_t result;
    if (ulpfec) {
      result = SendVideoPacketAsRed(packet, payload_bytes, h, f.capture_time_ms, storage, true, info);
      index += result > 0 ? result : 1;
      result = result > 0 ? 0 : -1;
    } else {
      result = SendVideoPacket(packet, payload_bytes, h, f.capture_time_ms, storage, info);
      ++index;
    }
    if (result != 0) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_,
                 "RTPSenderVideo::SendVP8 failed to send packet number %d",
                 rtp_sender_->SequenceNumber());
    }
  }
  return 0;
}

int32_t RTPSenderVideo::SendH26x(const FrameArgs& f, RtpVideoCodecTypes kind) {
  const char* name = kind == kRtpVideoH264 ? "RTPSenderVideo::SendH264" : "RTPSenderVideo::SendH265";
  if (f.size == 0) return -1;
  const uint8_t payload_type = static_cast<uint8_t>(f.payload_type);
  if (last_payload_type_ != 255 && last_payload_type_ != payload_type) {
    // Retransmission never mixes codecs.
    rtp_sender_->ClearPacketHistory();
  }
  last_payload_type_ = payload_type;
  const bool key = kind == kRtpVideoH265 ? f.frame_type == kVideoFrameKey : IsKeyFrame(f.frame_type);

  std::unique_ptr<RtpPacketizer> packetizer(
      RtpPacketizer::Create(kind, rtp_sender_->MaxDataPayloadLength(), f.type_header, f.frame_type));
  if (!packetizer) return -1;
  StorageType storage;
  int method;
  int key_rate;
  {
    CriticalSectionScoped cs(send_crit_.get());
    producer_fec_.SetFecParameters(FrameParams(key), 0);
    storage = packetizer->StorageKind();
    method = FrameFecMethod(f.stream_selector);
    key_rate = key_fec_params_.fec_rate;
  }
  const int h = rtp_sender_->RTPHeaderLength();
  const bool fixed_fec = BoolParameter("che.video.fixed_fec_enable", true);
  int max_fixed_level = 0;
  IntParameter("che.video.max_fixed_fec_level", &max_fixed_level);

  if (method == 2 && !fec_encoder_) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s could not get fec encoder", name);
    method = 0;
  }
  if (method == 2) {
    const int raw = key_rate > 2 ? 256 / (key_rate - 2) : 0;
    const int group = raw > 0 && raw <= max_fixed_level ? raw : 0;
    packetizer->SetPayloadData(f.payload, f.size, group, f.fragmentation);
    const int n = packetizer->PacketCount();
    int level = raw;
    if (!fixed_fec && level > 3) level = 3;
    if (fixed_fec && level > max_fixed_level) level = max_fixed_level;
    const int fec_count = FecEncoder::FecPacketCount(n, level);
    if (n + fec_count > kMaxPacketsPerFrame) return TooManyPackets(id_, n + fec_count);
    const int total = n + fec_count;
    int symbol = 0;
    for (int i = 0; i < n; ++i) {
      uint8_t* buffer = fec_encoder_->GetBuffer(i);
      if (!buffer) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s failed to get data buffer frn %d", name,
                   f.frame_number);
        return -1;
      }
      std::memset(buffer, 0, kVideoBufferSize);
      size_t payload_bytes = 0;
      bool last = false;
      if (!packetizer->NextPacket(buffer + 2 + h, &payload_bytes, &last)) return -1;
      buffer[0] = static_cast<uint8_t>(payload_bytes & 0xFF);
      buffer[1] = static_cast<uint8_t>(payload_bytes >> 8);
      rtp_sender_->BuildRTPheader(buffer + 2, f.payload_type, i == n - 1, f.capture_timestamp,
                                  f.capture_time_ms, true, true, f.stream_selector);
      PacketInformation info{f.frame_type, f.frame_number, total, i, f.stream_selector, fec_count,
                             f.codec_tag};
      if (SendVideoPacket(buffer + 2, static_cast<int>(payload_bytes), h, f.capture_time_ms,
                          storage, info) != 0) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s failed to send packet number %d", name,
                   rtp_sender_->SequenceNumber());
      }
      symbol = std::max(symbol, static_cast<int>(payload_bytes) + 2);
    }
    if (fec_count > 0) {
      // Each media buffer holds, at h .. h + s - 1, its length and payload.
      for (int i = 0; i < n; ++i) {
        uint8_t* buffer = fec_encoder_->GetBuffer(i);
        buffer[h] = buffer[0];
        buffer[h + 1] = buffer[1];
      }
      if (fec_encoder_->EncodeRange(n, fec_count, symbol, h) < 0) return 0;
      const uint8_t parity_type = kind == kRtpVideoH264 ? kH264ParityPayloadType : kH265ParityPayloadType;
      for (int j = 0; j < fec_count; ++j) {
        uint8_t* buffer = fec_encoder_->GetBuffer(n + j);
        if (!buffer) return -1;
        rtp_sender_->BuildRTPheader(buffer, static_cast<int8_t>(parity_type), false,
                                    f.capture_timestamp, f.capture_time_ms, true, true,
                                    f.stream_selector);
        PacketInformation info{f.frame_type, f.frame_number, total, n + j, f.stream_selector,
                               fec_count, f.codec_tag};
        if (SendVideoPacket(buffer, symbol, h, f.capture_time_ms, storage, info) == 0) {
          CountFec(symbol + h);
        }
      }
    }
    return 0;
  }

  packetizer->SetPayloadData(f.payload, f.size, 0, f.fragmentation);
  const int n = packetizer->PacketCount();
  int fec_count = 0;
  if (method == 1) {
    CriticalSectionScoped cs(send_crit_.get());
    fec_count = producer_fec_.PredictFecPackets(n);
  }
  if (n + fec_count > kMaxPacketsPerFrame) return TooManyPackets(id_, n + fec_count);
  int index = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t buffer[kVideoBufferSize];
    std::memset(buffer, 0, sizeof(buffer));
    size_t payload_bytes = 0;
    bool last = false;
    if (!packetizer->NextPacket(buffer + h, &payload_bytes, &last)) return -1;
    rtp_sender_->BuildRTPheader(buffer, f.payload_type, i == n - 1, f.capture_timestamp,
                                f.capture_time_ms, true, true, f.stream_selector);
    PacketInformation info{f.frame_type, f.frame_number, n + fec_count, index, f.stream_selector,
                           fec_count, f.codec_tag};
    int32_t result;
    if (method == 1) {
      const int sent = SendVideoPacketAsRed(buffer, static_cast<int>(payload_bytes), h,
                                            f.capture_time_ms, storage,
                                            packetizer->ProtectionKind() == 1, info);
      index += sent > 0 ? sent : 1;
      result = sent > 0 ? 0 : -1;
    } else {
      result = SendVideoPacket(buffer, static_cast<int>(payload_bytes), h, f.capture_time_ms,
                               storage, info);
      ++index;
    }
    if (result != 0) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s failed to send packet number %d", name,
                 rtp_sender_->SequenceNumber());
    }
  }
  return 0;
}

int32_t RTPSenderVideo::SendVideoPacket(uint8_t* packet, int payload_length, int header_length,
                                        int64_t capture_time_ms, StorageType storage,
                                        const PacketInformation& info) {
  const int32_t result = rtp_sender_->SendToNetwork(packet, payload_length, header_length,
                                                    capture_time_ms, storage, 2, info);
  if (result == 0 && info.streamSelector == 0 &&
      info.packetIndex < info.packetCount - info.fecCount) {
    CountVideo(payload_length + header_length);
  }
  return result;
}

int32_t RTPSenderVideo::SendVideoPacketAsRed(uint8_t* packet, int payload_length,
                                             int header_length, int64_t capture_time_ms,
                                             StorageType storage, bool protect,
                                             const PacketInformation& info) {
  std::unique_ptr<RedPacket> red;
  std::vector<std::unique_ptr<RedPacket>> fec_packets;
  StorageType fec_storage;
  {
    CriticalSectionScoped cs(send_crit_.get());
    red.reset(producer_fec_.BuildRedPacket(packet, static_cast<size_t>(payload_length),
                                           static_cast<size_t>(header_length), payload_type_red_));
    if (protect) {
      producer_fec_.AddRtpPacketAndGenerateFec(packet, static_cast<size_t>(payload_length),
                                               static_cast<size_t>(header_length));
    }
    const int count = producer_fec_.NumAvailableFecPackets();
    if (count > 0) {
      const uint16_t first = rtp_sender_->AllocateSequenceNumbers(static_cast<uint16_t>(count),
                                                                  info.streamSelector);
      fec_packets = producer_fec_.GetFecPackets(payload_type_red_, payload_type_fec_, first,
                                                static_cast<size_t>(header_length));
      TAVRO_CHECK(static_cast<int>(fec_packets.size()) == count)
          << "num_fec_packets == fec_packets.size()";
    }
    fec_storage = (retransmission_settings_ & 1) ? kAllowRetransmission : kDontRetransmit;
  }
  PacketInformation media_info = info;
  media_info.codecTag = -1;
  int sent = 0;
  if (rtp_sender_->SendToNetwork(red->data(), static_cast<int>(red->length()) - header_length,
                                 header_length, capture_time_ms, storage, 2, media_info) == 0) {
    CountVideo(static_cast<int>(red->length()));
  }
  ++sent;
  for (size_t j = 0; j < fec_packets.size(); ++j) {
    PacketInformation fec_info = media_info;
    fec_info.packetIndex = info.packetIndex + 1 + static_cast<int>(j);
    const RedPacket& fec = *fec_packets[j];
    if (rtp_sender_->SendToNetwork(fec.data(), static_cast<int>(fec.length()) - header_length,
                                   header_length, capture_time_ms, fec_storage, 2, fec_info) == 0) {
      CountFec(static_cast<int>(fec.length()));
    }
    ++sent;
  }
  return sent;
}

int32_t RTPSenderVideo::SendRTPIntraRequest() {
  uint8_t data[8] = {0x80, 0xC0, 0x00, 0x01, 0, 0, 0, 0};
  RtpUtility::WriteUWord32(data + 4, rtp_sender_->SSRC());
  return rtp_sender_->SendToNetwork(data, 0, 8, -1, kDontStore, 2, kVideoFrameless);
}

}  // namespace TavroRTC
