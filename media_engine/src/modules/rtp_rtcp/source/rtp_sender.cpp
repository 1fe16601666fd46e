#include "modules/rtp_rtcp/source/rtp_sender.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "modules/rtp_rtcp/source/paced_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "modules/rtp_rtcp/source/ssrc_database.h"
#include "modules/utility/interface/rate_statistics.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_tracer.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr int kMaxPaddingLength = 224;
constexpr int kNackBursts = 60;
constexpr int kVideoFrequency = 90000;

// Packets that belong to no frame.
const PacketInformation kFrameless{};

uint16_t RandomSequenceNumber() { return static_cast<uint16_t>(rand() / 65538); }

// Argument type codes of the trace-event hook.
constexpr unsigned char kUnsignedArgument = 2;
constexpr unsigned char kSignedArgument = 3;
constexpr unsigned char kStringArgument = 6;

// Looked up at each event, so a tracer installed later is seen.
const unsigned char* RtpCategory() { return EventTracer::CategoryEnabledFlag("tavrortc_rtp"); }

// An event of the RTP category with two integer arguments.
void RtpEvent(char phase, const char* name, const char* first, unsigned char first_type,
              long long first_value, const char* second, unsigned char second_type,
              long long second_value) {
  const unsigned char* category = RtpCategory();
  if (!category || !*category) return;
  const char* names[2] = {first, second};
  const unsigned char types[2] = {first_type, second_type};
  const unsigned long long values[2] = {static_cast<unsigned long long>(first_value),
                                        static_cast<unsigned long long>(second_value)};
  EventTracer::EmitTraceEvent(phase, category, name, 0, 2, names, types, values, 0);
}

// The send step of one frame ("Audio" or "Video"), keyed by its time.
void FrameSendEvent(const char* name, unsigned long long id, FrameType frame_type) {
  const unsigned char* category = EventTracer::CategoryEnabledFlag("tavrortc");
  if (!category || !*category) return;
  const char* names[2] = {"step", "type"};
  const unsigned char types[2] = {kStringArgument, kStringArgument};
  const unsigned long long values[2] = {
      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>("Send")),
      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(RtpUtility::FrameTypeName(frame_type)))};
  EventTracer::EmitTraceEvent('T', category, name, id, 2, names, types, values, 2);
}

// Begin on entry, end on every exit.
class ScopedNackEvent {
 public:
  ScopedNackEvent(size_t count, uint16_t avg_rtt) {
    RtpEvent('B', kName, "num_seqnum", kUnsignedArgument, static_cast<long long>(count), "avg_rtt",
             kUnsignedArgument, avg_rtt);
  }
  ~ScopedNackEvent() {
    const unsigned char* category = RtpCategory();
    if (category && *category) {
      EventTracer::EmitTraceEvent('E', category, kName, 0, 0, nullptr, nullptr, nullptr, 0);
    }
  }

 private:
  static constexpr const char* kName = "RTPSender::OnReceivedNACK";
};

}  // namespace

RTPSender::RTPSender(int32_t id, bool audio, bool zero_start_timestamp, Clock* clock,
                     Transport* transport, RtpAudioFeedback* audio_feedback,
                     PacedSender* paced_sender, BcManager* bc_manager)
    : id_(id),
      audio_configured_(audio),
      zero_start_timestamp_(zero_start_timestamp),
      clock_(clock),
      paced_sender_(paced_sender),
      send_critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      transport_(transport),
      packet_history_(new RTPPacketHistory(clock)),
      statistics_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      ssrc_db_(SSRCDatabase::GetSSRCDatabase()),
      total_bitrate_(new RateStatistics(1000, 8000.0f)),
      nack_bitrate_(new RateStatistics(1000, 8000.0f)),
      bc_manager_(bc_manager) {
  srand(static_cast<uint32_t>(clock_->TimeInMilliseconds()));
  sequence_number_rtx_ = static_cast<uint16_t>((rand() + 1) & 0x7FFF);
  sequence_number_ = static_cast<uint16_t>((rand() + 1) & 0x7FFF);
  sequence_number2_ = sequence_number_;
  ssrc_ = ssrc_db_->CreateSSRC();
  ssrc_rtx_ = ssrc_db_->CreateSSRC();
  if (audio) {
    audio_.reset(new RTPSenderAudio(id, clock, this));
    audio_->SetAudioFeedback(audio_feedback);
  } else {
    video_.reset(new RTPSenderVideo(id, clock, this, bc_manager));
  }
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RTPSender");
}

RTPSender::~RTPSender() {
  ssrc_db_->ReturnSSRC(ssrc_);
  ssrc_db_->ReturnSSRC(ssrc_rtx_);
  SSRCDatabase::ReturnSSRCDatabase();
  audio_.reset();
  video_.reset();
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~RTPSender");
}

// ---- header state ----

uint32_t RTPSender::SSRC() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return ssrc_;
}

uint32_t RTPSender::Timestamp() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return timestamp_;
}

uint16_t RTPSender::SequenceNumber() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return sequence_number_;
}

uint16_t RTPSender::IncrementSequenceNumber() {
  CriticalSectionScoped cs(send_critsect_.get());
  return sequence_number_++;
}

uint16_t RTPSender::AllocateSequenceNumbers(uint16_t count, int stream) {
  CriticalSectionScoped cs(send_critsect_.get());
  uint16_t& counter = stream == 1 ? sequence_number2_ : sequence_number_;
  const uint16_t first = counter;
  counter = static_cast<uint16_t>(counter + count);
  return first;
}

uint16_t RTPSender::RTPHeaderLengthLocked() const {
  uint16_t length = 12;
  if (include_csrcs_) length = static_cast<uint16_t>(length + 4 * num_csrcs_);
  return static_cast<uint16_t>(length + rtp_header_extension_map_.TotalLengthInBytes());
}

uint16_t RTPSender::RTPHeaderLength() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return RTPHeaderLengthLocked();
}

uint16_t RTPSender::MaxPayloadLength() const { return max_payload_length_; }

uint16_t RTPSender::MaxDataPayloadLength() const {
  if (audio_configured_) return static_cast<uint16_t>(max_payload_length_ - RTPHeaderLength());
  int length = max_payload_length_ - RTPHeaderLength() - video_->FECPacketOverhead();
  if (rtx_ != kRtxOff) length -= 2;
  return static_cast<uint16_t>(length);
}

uint16_t RTPSender::PacketOverHead() const { return packet_over_head_; }

uint16_t RTPSender::ActualSendBitrateKbit() const {
  CriticalSectionScoped cs(statistics_crit_.get());
  return static_cast<uint16_t>(total_bitrate_->Rate(clock_->TimeInMilliseconds()) / 1000);
}

void RTPSender::SetTargetSendBitrate(uint32_t bits_per_second) {
  // Kept in kbit/s in 16 bits: saturate rather than wrap.
  target_send_bitrate_ = static_cast<uint16_t>(std::min<uint32_t>(bits_per_second / 1000, 0xFFFF));
}

uint32_t RTPSender::BitrateSent() const {
  CriticalSectionScoped cs(statistics_crit_.get());
  return total_bitrate_->Rate(clock_->TimeInMilliseconds());
}

uint32_t RTPSender::NackOverheadRate() const {
  CriticalSectionScoped cs(statistics_crit_.get());
  return nack_bitrate_->Rate(clock_->TimeInMilliseconds());
}

uint32_t RTPSender::VideoBitrateSent() const { return video_ ? video_->VideoBitrateSent() : 0; }
uint32_t RTPSender::VideoBitrateSentLong() const {
  return video_ ? video_->VideoBitrateSentLong() : 0;
}
uint32_t RTPSender::FecOverheadRate() const { return video_ ? video_->FecOverheadRate() : 0; }

int32_t RTPSender::SetTransmissionTimeOffset(int32_t offset) {
  if (offset > 0x7FFFFF || offset < -0x7FFFFF) return -1;
  CriticalSectionScoped cs(send_critsect_.get());
  transmission_time_offset_ = offset;
  return 0;
}

int32_t RTPSender::SetAbsoluteSendTime(uint32_t time) {
  if (time > 0xFFFFFF) return -1;
  CriticalSectionScoped cs(send_critsect_.get());
  absolute_send_time_ = time;
  return 0;
}

int32_t RTPSender::SetVideoRotation(int rotation) {
  rotation_ = static_cast<uint32_t>(rotation);
  return 0;
}

int32_t RTPSender::SetFrameIdExtension(uint32_t frame_id) {
  frame_id_ = frame_id;
  return 0;
}

int32_t RTPSender::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  CriticalSectionScoped cs(send_critsect_.get());
  return rtp_header_extension_map_.Register(type, id);
}

int32_t RTPSender::DeregisterRtpHeaderExtension(RTPExtensionType type) {
  CriticalSectionScoped cs(send_critsect_.get());
  return rtp_header_extension_map_.Deregister(type);
}

uint16_t RTPSender::RtpHeaderExtensionTotalLength() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return rtp_header_extension_map_.TotalLengthInBytes();
}

int8_t RTPSender::PayloadType() const { return payload_type_; }

int RTPSender::SendPayloadFrequency() const {
  return audio_ ? static_cast<int>(audio_->AudioFrequency()) : kVideoFrequency;
}

int32_t RTPSender::SetMaxPayloadLength(uint16_t length, uint16_t packet_overhead) {
  if (length < 100 || length > 1400) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "SetMaxPayloadLength");
    return -1;
  }
  CriticalSectionScoped cs(send_critsect_.get());
  max_payload_length_ = length;
  packet_over_head_ = packet_overhead;
  return 0;
}

void RTPSender::SetRTXStatus(int mode, bool set_ssrc, uint32_t ssrc) {
  CriticalSectionScoped cs(send_critsect_.get());
  rtx_ = mode;
  if (mode == kRtxOff) queued_rtx_.clear();
  if (mode != kRtxOff) ssrc_rtx_ = set_ssrc ? ssrc : ssrc_db_->CreateSSRC();
}

void RTPSender::RTXStatus(int* mode, uint32_t* ssrc, int* payload_type) const {
  CriticalSectionScoped cs(send_critsect_.get());
  *mode = rtx_;
  *ssrc = ssrc_rtx_;
  *payload_type = payload_type_rtx_;
}

void RTPSender::SetRtxPayloadType(int payload_type) {
  CriticalSectionScoped cs(send_critsect_.get());
  payload_type_rtx_ = payload_type;
}

void RTPSender::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  packet_history_->SetStorePacketsStatus(enable, number_to_store);
}

bool RTPSender::StorePackets() const { return packet_history_->StorePackets(); }

void RTPSender::ClearPacketHistory() { packet_history_->Free(); }

int RTPSender::SelectiveRetransmissions() const {
  return video_ ? video_->SelectiveRetransmissions() : -1;
}

int RTPSender::SetSelectiveRetransmissions(uint8_t settings) {
  return video_ ? video_->SetSelectiveRetransmissions(settings) : -1;
}

void RTPSender::ResetDataCounters() {
  CriticalSectionScoped cs(statistics_crit_.get());
  packets_sent_ = 0;
  payload_bytes_sent_ = 0;
}

uint32_t RTPSender::Packets() const {
  CriticalSectionScoped cs(statistics_crit_.get());
  return packets_sent_;
}

uint32_t RTPSender::Bytes() const {
  CriticalSectionScoped cs(statistics_crit_.get());
  return payload_bytes_sent_;
}

uint32_t RTPSender::SendFailures() const {
  CriticalSectionScoped cs(statistics_crit_.get());
  return send_failures_;
}

void RTPSender::SetSendingMediaStatus(bool enabled) {
  CriticalSectionScoped cs(send_critsect_.get());
  sending_media_ = enabled;
}

bool RTPSender::SendingMedia() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return sending_media_;
}

void RTPSender::SetStartTimestamp(uint32_t timestamp, bool force) {
  CriticalSectionScoped cs(send_critsect_.get());
  if (force) {
    start_timestamp_forced_ = true;
    start_timestamp_ = timestamp;
  } else if (!start_timestamp_forced_) {
    start_timestamp_ = timestamp;
  }
}

uint32_t RTPSender::StartTimestamp() const {
  CriticalSectionScoped cs(send_critsect_.get());
  return start_timestamp_;
}

void RTPSender::RandomizeSequenceNumbers() {
  sequence_number_ = RandomSequenceNumber();
  sequence_number2_ = sequence_number_;
}

void RTPSender::SetSendingStatus(bool sending) {
  if (sending) {
    const uint32_t frequency = static_cast<uint32_t>(SendPayloadFrequency());
    const uint32_t rtp_time = RtpUtility::GetCurrentRtp(clock_, frequency);
    if (zero_start_timestamp_) {
      SetStartTimestamp(0, false);
      Trace::Add(kTraceStateInfo, kTraceRtpRtcp, 0, "AVSYNC: set video ntp start_time_stamp_ to 0");
    } else {
      SetStartTimestamp(rtp_time, false);
    }
    return;
  }
  CriticalSectionScoped cs(send_critsect_.get());
  if (!ssrc_forced_) {
    ssrc_db_->ReturnSSRC(ssrc_);
    ssrc_ = ssrc_db_->CreateSSRC();
  }
  if (!sequence_number_forced_ && !ssrc_forced_) RandomizeSequenceNumbers();
}

uint32_t RTPSender::GenerateNewSSRC() {
  CriticalSectionScoped cs(send_critsect_.get());
  if (ssrc_forced_) return 0;
  ssrc_ = ssrc_db_->CreateSSRC();
  return ssrc_;
}

void RTPSender::SetSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(send_critsect_.get());
  if (ssrc_ == ssrc && ssrc_forced_) return;
  ssrc_forced_ = true;
  ssrc_db_->ReturnSSRC(ssrc_);
  ssrc_db_->RegisterSSRC(ssrc);
  ssrc_ = ssrc;
  if (!sequence_number_forced_) RandomizeSequenceNumbers();
}

void RTPSender::SetCSRCStatus(bool include) { include_csrcs_ = include; }

void RTPSender::SetCSRCs(const uint32_t* csrcs, uint8_t count) {
  TAVRO_CHECK(count <= kRtpCsrcSize) << "arr_length <= kRtpCsrcSize";
  CriticalSectionScoped cs(send_critsect_.get());
  for (int i = 0; i < count; ++i) csrcs_[i] = csrcs[i];
  num_csrcs_ = count;
}

int32_t RTPSender::CSRCs(uint32_t* csrcs) const {
  TAVRO_CHECK(csrcs != nullptr) << "arr_of_csrc";
  CriticalSectionScoped cs(send_critsect_.get());
  const int n = std::min<int>(num_csrcs_, kRtpCsrcSize);
  for (int i = 0; i < n; ++i) csrcs[i] = csrcs_[i];
  return num_csrcs_;
}

void RTPSender::SetSequenceNumber(uint16_t sequence_number) {
  CriticalSectionScoped cs(send_critsect_.get());
  sequence_number_forced_ = true;
  sequence_number_ = sequence_number;
  sequence_number2_ = sequence_number;
}

// ---- header building ----

int32_t RTPSender::BuildRTPheader(uint8_t* buffer, int8_t payload_type, bool marker,
                                  uint32_t capture_timestamp, int64_t capture_time_ms,
                                  bool timestamp_provided, bool inc_sequence_number,
                                  int stream_selector) {
  (void)inc_sequence_number;  // every header takes a number
  TAVRO_CHECK(payload_type >= 0) << "payload_type >= 0";
  CriticalSectionScoped cs(send_critsect_.get());
  if (timestamp_provided) {
    timestamp_ = start_timestamp_ + capture_timestamp;
  } else {
    Trace::Add(kTraceError, kTraceRtpRtcp, 0, "AVSYNC: time_stamp_provided is false ");
    timestamp_ = timestamp_ + 1;
  }
  uint16_t& counter = stream_selector != 0 ? sequence_number2_ : sequence_number_;
  const uint16_t sequence_number = counter++;
  capture_time_ms_ = capture_time_ms;
  last_packet_marker_bit_ = marker;
  return CreateRTPHeader(buffer, payload_type, ssrc_, marker, timestamp_, sequence_number, csrcs_,
                         include_csrcs_ ? num_csrcs_ : 0);
}

int32_t RTPSender::CreateRTPHeader(uint8_t* header, int8_t payload_type, uint32_t ssrc,
                                   bool marker, uint32_t timestamp, uint16_t sequence_number,
                                   const uint32_t* csrcs, uint8_t num_csrcs) const {
  header[0] = 0x80;
  header[1] = static_cast<uint8_t>(payload_type);
  if (marker) header[1] |= 0x80;
  RtpUtility::WriteUWord16(header + 2, sequence_number);
  RtpUtility::WriteUWord32(header + 4, timestamp);
  RtpUtility::WriteUWord32(header + 8, ssrc);
  int32_t length = 12;
  if (num_csrcs > 0) {
    TAVRO_CHECK(num_csrcs <= kRtpCsrcSize) << "num_csrcs <= kRtpCsrcSize";
    for (int i = 0; i < num_csrcs; ++i) RtpUtility::WriteUWord32(header + length + 4 * i, csrcs[i]);
    header[0] = static_cast<uint8_t>((header[0] & 0xF0) | num_csrcs);
    length += 4 * num_csrcs;
  }
  const uint16_t extension = BuildRTPHeaderExtension(header + length);
  if (extension > 0) {
    header[0] |= 0x10;
    length += extension;
  }
  return length;
}

uint16_t RTPSender::BuildRTPHeaderExtension(uint8_t* data_buffer) const {
  if (rtp_header_extension_map_.Size() <= 0) return 0;
  RtpUtility::WriteUWord16(data_buffer, kRtpOneByteHeaderProfile);
  int total = 0;
  for (RTPExtensionType type = rtp_header_extension_map_.First(); type != kExtNone;
       type = rtp_header_extension_map_.Next(type)) {
    uint8_t id = 0;
    if (rtp_header_extension_map_.GetId(type, &id) != 0) continue;
    uint8_t* at = data_buffer + kRtpOneByteHeaderLength + total;
    switch (type) {
      case kExtTransmissionTimeOffset:
        at[0] = static_cast<uint8_t>((id << 4) | 2);
        RtpUtility::WriteUWord24(at + 1, static_cast<uint32_t>(transmission_time_offset_) & 0xFFFFFF);
        total += 4;
        break;
      case kExtAudioLevel:
        break;  // written by the audio part itself
      case kExtAbsoluteSendTime:
        at[0] = static_cast<uint8_t>((id << 4) | 2);
        RtpUtility::WriteUWord24(at + 1, absolute_send_time_ & 0xFFFFFF);
        total += 4;
        break;
      case kExtVideoRotation:
        at[0] = static_cast<uint8_t>(id << 4);
        at[1] = static_cast<uint8_t>(rotation_ & 0xFF);
        at[2] = 0;
        at[3] = 0;
        total += 4;
        break;
      case kExtFrameId:
        at[0] = static_cast<uint8_t>((id << 4) | 3);
        RtpUtility::WriteUWord32(at + 1, frame_id_);
        at[5] = at[6] = at[7] = 0;
        total += 8;
        break;
      default:
        TAVRO_CHECK(false) << "unknown header extension";
    }
  }
  if (total == 0) return 0;
  TAVRO_CHECK(total % 4 == 0) << "total_block_length % 4 == 0";
  RtpUtility::WriteUWord16(data_buffer + 2, static_cast<uint16_t>(total / 4));
  return static_cast<uint16_t>(total + kRtpOneByteHeaderLength);
}

int RTPSender::ExtensionElementStart(const uint8_t* packet, uint16_t length,
                                     const RTPHeader& header, RTPExtensionType type) const {
  uint8_t id = 0;
  if (rtp_header_extension_map_.GetId(type, &id) != 0) return -1;
  const int offset = rtp_header_extension_map_.LengthUntilBlockStart(type);
  if (offset < 0) return -1;
  const int block_start = 12 + 4 * header.numCSRCs;
  const int element = block_start + offset;
  if (length < element + 4 || header.headerLength < element + 4) return -1;
  if (packet[block_start] != 0xBE || packet[block_start + 1] != 0xDE) return -1;
  if (packet[element] != static_cast<uint8_t>((id << 4) | 2)) return -1;
  return element;
}

void RTPSender::UpdateTransmissionTimeOffset(uint8_t* packet, uint16_t length,
                                             const RTPHeader& header, int64_t time_diff_ms) const {
  CriticalSectionScoped cs(send_critsect_.get());
  const int element = ExtensionElementStart(packet, length, header, kExtTransmissionTimeOffset);
  if (element < 0) return;
  RtpUtility::WriteUWord24(packet + element + 1, static_cast<uint32_t>(time_diff_ms * 90) & 0xFFFFFF);
}

void RTPSender::UpdateAbsoluteSendTime(uint8_t* packet, uint16_t length, const RTPHeader& header,
                                       int64_t now_ms) const {
  CriticalSectionScoped cs(send_critsect_.get());
  const int element = ExtensionElementStart(packet, length, header, kExtAbsoluteSendTime);
  if (element < 0) return;
  RtpUtility::WriteUWord24(packet + element + 1,
                           static_cast<uint32_t>(((now_ms << 18) / 1000) & 0xFFFFFF));
}

// ---- sending ----

int32_t RTPSender::SendToNetwork(uint8_t* buffer, int payload_length, int rtp_header_length,
                                 int64_t capture_time_ms, StorageType storage, int priority,
                                 const PacketInformation& info) {
  const uint16_t length = static_cast<uint16_t>(payload_length + rtp_header_length);
  RTPHeader header;
  RtpUtility::RTPHeaderParser parser(buffer, length);
  parser.Parse(header);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (capture_time_ms > 0) UpdateTransmissionTimeOffset(buffer, length, header, now_ms - capture_time_ms);
  UpdateAbsoluteSendTime(buffer, length, header, now_ms);

  bool stored = false;
  bool rtx_sent = false;
  if (storage != kDontStore) {
    if (paced_sender_ && paced_sender_->RateControlOn()) {
      if (packet_history_->PutRTPPacket(buffer, length, max_payload_length_, capture_time_ms,
                                        storage, info) != 0) {
        return -1;
      }
      stored = packet_history_->StorePackets();
    }
    if (rtx_ == kRtxRedundant && storage == kAllowRetransmission) {
      uint8_t rtx[kPacketBufferSize + 2];
      uint16_t rtx_length = length;
      BuildRtxPacket(buffer, &rtx_length, rtx);
      if (!SendPacketToNetwork(rtx, rtx_length, kFrameless)) return -1;
      rtx_sent = true;
    }
  }
  {
    CriticalSectionScoped cs(statistics_crit_.get());
    total_bitrate_->Update(length, now_ms);
    packets_sent_ += rtx_sent ? 2 : 1;
    payload_bytes_sent_ += static_cast<uint32_t>(payload_length) * (rtx_sent ? 2 : 1);
  }
  if (paced_sender_ && stored &&
      !paced_sender_->SendPacket(priority, header.ssrc, header.sequenceNumber, capture_time_ms,
                                 payload_length)) {
    return 0;  // queued; the pacer calls TimeToSendPacket later
  }
  return SendPacketToNetwork(buffer, length, info) ? 0 : -1;
}

bool RTPSender::SendPacketToNetwork(const uint8_t* packet, uint16_t length,
                                    const PacketInformation& info) {
  if (!transport_) return false;
  RtpPacketInfo record;
  record.data = packet;
  record.length = length;
  record.frameNumber = info.frameNumber;
  record.packetCount = static_cast<uint16_t>(info.packetCount);
  record.packetIndex = static_cast<uint16_t>(info.packetIndex);
  record.fecCount = static_cast<uint8_t>(info.fecCount);
  record.codecTag = info.codecTag;
  record.frameType = info.frameType;
  record.streamSelector = info.streamSelector;
  const int sent = transport_->SendPacket(id_, &record);
  RtpEvent('I', "RTPSender::SendPacketToNetwork", "size", kUnsignedArgument, length, "sent",
           kSignedArgument, sent);
  if (sent < 0) {
    // A refused packet is a failure, not a success.
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Transport failed to send packet, length: %d",
               length);
    CriticalSectionScoped cs(statistics_crit_.get());
    ++send_failures_;
    return false;
  }
  return true;
}

bool RTPSender::SendMessageToNetwork(uint32_t target, const uint8_t* data, uint16_t length) {
  if (!transport_) return false;
  const int sent = transport_->SendMessage(target, data, length);
  RtpEvent('I', "RTPSender::SendMessageToNetwork", "size", kUnsignedArgument, length, "sent",
           kSignedArgument, sent);
  if (sent > 0) return true;
  Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Transport failed to send message");
  return false;
}

int32_t RTPSender::UpdatePacedBitrate(int target_kbps, int padding_kbps, int pad_up_kbps) {
  if (!paced_sender_) return -1;
  if (paced_sender_->Enabled()) paced_sender_->UpdateBitrate(target_kbps, padding_kbps, pad_up_kbps);
  return 0;
}

int32_t RTPSender::SetPacedRateMultiplier(float multiplier) {
  if (!paced_sender_) return -1;
  if (paced_sender_->Enabled()) paced_sender_->SetRateMultiplier(multiplier);
  return 0;
}

bool RTPSender::TimeToSendPacket(uint16_t sequence_number, int64_t capture_time_ms) {
  uint8_t buffer[kPacketBufferSize];
  uint16_t length = kPacketBufferSize;
  int64_t stored_time_ms = 0;
  StorageType storage = kDontStore;
  PacketInformation info;
  bool as_rtx = false;
  {
    CriticalSectionScoped cs(send_critsect_.get());
    as_rtx = queued_rtx_.erase(sequence_number) > 0 && rtx_ != kRtxOff;
  }
  if (!packet_history_->GetRTPPacket(sequence_number, 0, buffer, &length, &stored_time_ms,
                                     &storage, &info)) {
    return true;  // nothing left to send counts as done
  }
  TAVRO_CHECK(length > 0) << "length > 0";
  RTPHeader header;
  RtpUtility::RTPHeaderParser parser(buffer, length);
  parser.Parse(header);
  RtpEvent('I', "RTPSender::TimeToSendPacket", "timestamp", kUnsignedArgument, header.timestamp,
           "seqnum", kUnsignedArgument, header.sequenceNumber);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  UpdateTransmissionTimeOffset(buffer, length, header, now_ms - capture_time_ms);
  UpdateAbsoluteSendTime(buffer, length, header, now_ms);
  if (as_rtx) {
    uint8_t rtx[kPacketBufferSize + 2];
    BuildRtxPacket(buffer, &length, rtx);
    SendPacketToNetwork(rtx, length, info);
    return true;
  }
  if (bc_manager_ && info.streamSelector == 0 && info.frameNumber >= 0) {
    bc_manager_->OnFrameSent(static_cast<uint32_t>(info.frameNumber));
  }
  // A refused packet is traced and counted; the pacer still treats it as
  // done, so a dead transport cannot stall its queue.
  SendPacketToNetwork(buffer, length, info);
  return true;
}

int RTPSender::TimeToSendPadding(int bytes) {
  int8_t payload_type;
  uint32_t timestamp;
  int64_t capture_time_ms;
  {
    CriticalSectionScoped cs(send_critsect_.get());
    if (!sending_media_) return 0;
    payload_type = rtx_ != kRtxOff && payload_type_rtx_ >= 0 ? static_cast<int8_t>(payload_type_rtx_)
                                                             : payload_type_;
    timestamp = timestamp_;
    capture_time_ms = capture_time_ms_;
  }
  if (payload_type < 0) return 0;
  return SendPadData(payload_type, timestamp, capture_time_ms, bytes, kDontStore, true, true);
}

int32_t RTPSender::ReSendPacket(uint16_t sequence_number, uint32_t min_resend_time_ms) {
  uint8_t buffer[kPacketBufferSize + 2];
  uint16_t length = kPacketBufferSize;
  int64_t stored_time_ms = 0;
  StorageType storage = kDontStore;
  PacketInformation info;
  if (!packet_history_->GetRTPPacket(sequence_number, min_resend_time_ms, buffer, &length,
                                     &stored_time_ms, &storage, &info)) {
    return 0;
  }
  if (length == 0 || storage == kDontRetransmit) return 0;
  RTPHeader header;
  RtpUtility::RTPHeaderParser parser(buffer, length);
  if (!parser.Parse(header)) return -1;
  bool as_rtx;
  {
    CriticalSectionScoped cs(send_critsect_.get());
    as_rtx = rtx_ != kRtxOff;
  }
  const uint16_t sent_length = static_cast<uint16_t>(length + (as_rtx ? 2 : 0));
  {
    CriticalSectionScoped cs(statistics_crit_.get());
    total_bitrate_->Update(sent_length, clock_->TimeInMilliseconds());
    ++packets_sent_;
  }
  RtpEvent('I', "RTPSender::ReSendPacket", "timestamp", kUnsignedArgument, header.timestamp,
           "seqnum", kUnsignedArgument, header.sequenceNumber);
  if (paced_sender_ &&
      !paced_sender_->SendPacket(PacedSender::kHighPriority, header.ssrc, header.sequenceNumber,
                                 stored_time_ms, sent_length - header.headerLength)) {
    // Queued: the entry stays stored, so the pacer's release sends it (as an
    // RTX copy when RTX is on; the RTX number is taken then).
    if (as_rtx) {
      CriticalSectionScoped cs(send_critsect_.get());
      queued_rtx_.insert(sequence_number);
    }
    return sent_length;
  }
  uint8_t rtx[kPacketBufferSize + 2];
  const uint8_t* to_send = buffer;
  if (as_rtx) {
    BuildRtxPacket(buffer, &length, rtx);
    to_send = rtx;
  }
  return SendPacketToNetwork(to_send, length, info) ? length : -1;
}

void RTPSender::OnReceivedNACK(const std::list<uint16_t>& nack_sequence_numbers,
                               uint16_t avg_rtt) {
  const ScopedNackEvent event(nack_sequence_numbers.size(), avg_rtt);
  const int64_t now = clock_->TimeInMilliseconds();
  const uint32_t now32 = static_cast<uint32_t>(now);
  if (!ProcessNACKBitRate(now32)) return;
  uint32_t bytes_resent = 0;
  for (uint16_t sequence_number : nack_sequence_numbers) {
    const int32_t bytes = ReSendPacket(sequence_number, 5u + avg_rtt);
    if (bytes > 0) {
      bytes_resent += static_cast<uint32_t>(bytes);
      if (target_send_bitrate_ != 0 && avg_rtt != 0 &&
          bytes_resent > static_cast<uint32_t>(target_send_bitrate_) * avg_rtt / 8) {
        break;
      }
    } else if (bytes < 0) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_,
                 "Failed resending RTP packet %d, Discard rest of packets", sequence_number);
      break;
    }
  }
  if (bytes_resent > 0) {
    UpdateNACKBitRate(bytes_resent, now32);
    CriticalSectionScoped cs(statistics_crit_.get());
    nack_bitrate_->Update(bytes_resent, now);
  }
}

bool RTPSender::ProcessNACKBitRate(uint32_t now) {
  CriticalSectionScoped cs(send_critsect_.get());
  if (target_send_bitrate_ == 0) return true;
  uint32_t bytes = 0;
  int64_t interval_ms = 1000;
  int i = 0;
  for (; i < kNackBursts; ++i) {
    if (now - nack_bursts_[i].time > 1000) break;
    bytes += nack_bursts_[i].bytes;
  }
  if (i == kNackBursts) {
    interval_ms = static_cast<int64_t>(now) - nack_bursts_[kNackBursts - 1].time;
    if (interval_ms < 0) interval_ms = 1000;
  }
  return static_cast<int64_t>(bytes) * 8 < static_cast<int64_t>(target_send_bitrate_) * interval_ms;
}

void RTPSender::UpdateNACKBitRate(uint32_t bytes, uint32_t now) {
  CriticalSectionScoped cs(send_critsect_.get());
  if (bytes == 0) return;
  if (now == 0) {
    nack_bursts_[0].bytes += bytes;
    return;
  }
  if (nack_bursts_[0].time != 0) {
    for (int i = kNackBursts - 1; i > 0; --i) nack_bursts_[i] = nack_bursts_[i - 1];
  }
  nack_bursts_[0] = {now, bytes};
}

void RTPSender::BuildRtxPacket(const uint8_t* buffer, uint16_t* length, uint8_t* buffer_rtx) {
  CriticalSectionScoped cs(send_critsect_.get());
  RTPHeader header;
  RtpUtility::RTPHeaderParser parser(buffer, *length);
  parser.Parse(header);
  std::memcpy(buffer_rtx, buffer, header.headerLength);
  if (payload_type_rtx_ != -1) {
    buffer_rtx[1] = static_cast<uint8_t>(payload_type_rtx_);
    if (header.markerBit) buffer_rtx[1] |= 0x80;
  }
  RtpUtility::WriteUWord16(buffer_rtx + 2, sequence_number_rtx_++);
  RtpUtility::WriteUWord32(buffer_rtx + 8, ssrc_rtx_);
  RtpUtility::WriteUWord16(buffer_rtx + header.headerLength, header.sequenceNumber);
  std::memcpy(buffer_rtx + header.headerLength + 2, buffer + header.headerLength,
              *length - header.headerLength);
  *length = static_cast<uint16_t>(*length + 2);
}

// ---- padding ----

int RTPSender::BuildPaddingPacket(uint8_t* packet, int header_length, int bytes) {
  packet[0] |= 0x20;
  int padding = bytes;
  if (bytes > kMaxPaddingLength - 1) {
    padding = kMaxPaddingLength;
  }
  for (int j = 0; j < padding / 4; ++j) {
    const int32_t value = rand();
    std::memcpy(packet + header_length + 4 * j, &value, 4);
  }
  packet[header_length + padding - 1] = static_cast<uint8_t>(padding);
  return padding;
}

int RTPSender::SendPadData(int8_t payload_type, uint32_t timestamp, int64_t capture_time_ms,
                           int bytes, StorageType store, bool force_full_size,
                           bool only_pad_after_markerbit) {
  int sent = 0;
  while (bytes > 0) {
    int padding;
    if (bytes > kMaxPaddingLength - 1) {
      padding = kMaxPaddingLength;
    } else if (force_full_size) {
      padding = kMaxPaddingLength;
    } else {
      padding = (bytes + 16) & 0xFFE0;
      if (padding < 32) break;
    }
    uint8_t packet[kPacketBufferSize];
    int header_length;
    {
      CriticalSectionScoped cs(send_critsect_.get());
      if (only_pad_after_markerbit && !last_packet_marker_bit_) break;
      uint32_t ssrc = ssrc_;
      uint16_t sequence_number;
      if (rtx_ != kRtxOff) {
        ssrc = ssrc_rtx_;
        sequence_number = sequence_number_rtx_++;
      } else {
        sequence_number = sequence_number_++;
      }
      header_length = CreateRTPHeader(packet, payload_type, ssrc, false, timestamp,
                                      sequence_number, nullptr, 0);
    }
    padding = BuildPaddingPacket(packet, header_length, padding);
    if (SendToNetwork(packet, padding, header_length, capture_time_ms, store,
                      PacedSender::kLowPriority, kFrameless) < 0) {
      break;
    }
    bytes -= padding;
    sent += padding;
  }
  return sent;
}

bool RTPSender::SendPaddingAccordingToBitrate(int8_t payload_type, uint32_t capture_timestamp,
                                              int64_t capture_time_ms) {
  const uint32_t rate = BitrateSent();
  const int difference = static_cast<int>(target_send_bitrate_) * 1000 - static_cast<int>(rate);
  if (difference <= 0) return true;
  const int bytes = rate == 0 ? difference / 240
                              : std::min(difference / 8, static_cast<int>(target_send_bitrate_) * 25);
  uint32_t timestamp;
  {
    CriticalSectionScoped cs(send_critsect_.get());
    timestamp = start_timestamp_ + capture_timestamp;
    timestamp_ = timestamp;
    capture_time_ms_ = capture_time_ms;
    if (!sending_media_) return true;
  }
  const int sent = SendPadData(payload_type, timestamp, capture_time_ms, bytes, kDontRetransmit,
                               false, false);
  return bytes - sent < 31;
}

// ---- frames and payload types ----

int32_t RTPSender::SendOutgoingData(FrameType frame_type, int8_t payload_type,
                                    uint32_t capture_timestamp, int64_t capture_time_ms,
                                    const uint8_t* payload, uint32_t size,
                                    const RTPFragmentationHeader* fragmentation,
                                    const void* codec_info,
                                    const RTPVideoTypeHeader* rtp_type_header,
                                    int32_t frame_number, int stream_selector) {
  {
    CriticalSectionScoped cs(send_critsect_.get());
    if (!sending_media_) return 0;
  }
  RtpVideoCodecTypes codec_type = kRtpVideoGeneric;
  if (CheckPayloadType(payload_type, &codec_type) != 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument failed to find payload_type:%d",
               "SendOutgoingData", payload_type);
    return -1;
  }
  if (audio_configured_) {
    TAVRO_CHECK(frame_type == kAudioFrameSpeech || frame_type == kAudioFrameCN ||
                frame_type == kFrameEmpty)
        << "audio frame type";
    FrameSendEvent("Audio", capture_timestamp, frame_type);
    return audio_->SendAudio(frame_type, payload_type, capture_timestamp, payload,
                             static_cast<uint16_t>(std::min<uint32_t>(size, 0xFFFF)), fragmentation);
  }
  TAVRO_CHECK(frame_type != kAudioFrameSpeech && frame_type != kAudioFrameCN) << "video frame type";
  FrameSendEvent("Video", static_cast<unsigned long long>(capture_time_ms), frame_type);
  if (frame_type == kFrameEmpty) {
    if (paced_sender_ && paced_sender_->Enabled()) return 0;
    return SendPaddingAccordingToBitrate(payload_type, capture_timestamp, capture_time_ms) ? 0 : -1;
  }
  return video_->SendVideo(codec_type, frame_type, payload_type, capture_timestamp,
                           capture_time_ms, payload, size, fragmentation, codec_info,
                           rtp_type_header, frame_number, stream_selector);
}

int32_t RTPSender::CheckPayloadType(int8_t payload_type, RtpVideoCodecTypes* codec_type) {
  CriticalSectionScoped cs(send_critsect_.get());
  if (payload_type < 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tinvalid payload_type (%d)", payload_type);
    return -1;
  }
  if (audio_configured_) {
    int8_t red = -1;
    if (audio_->RED(&red) == 0 && red == payload_type) return 0;
  }
  if (payload_type_ == payload_type) {
    if (!audio_configured_) *codec_type = video_->VideoCodecType();
    return 0;
  }
  auto it = payload_type_map_.find(payload_type);
  if (it == payload_type_map_.end()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tpayloadType:%d not registered", payload_type);
    return -1;
  }
  TAVRO_CHECK(it->second != nullptr) << "payload";
  payload_type_ = payload_type;
  const RtpUtility::Payload* payload = it->second.get();
  if (!payload->audio && !audio_configured_) {
    video_->SetVideoCodecType(payload->typeSpecific.Video.videoCodecType);
    video_->SetMaxConfiguredBitrateVideo(payload->typeSpecific.Video.maxRate);
    *codec_type = payload->typeSpecific.Video.videoCodecType;
  }
  return 0;
}

int32_t RTPSender::RegisterPayload(const char* name, int8_t payload_type, uint32_t frequency,
                                   uint8_t channels, uint32_t rate) {
  TAVRO_CHECK(name != nullptr) << "payload_name";
  CriticalSectionScoped cs(send_critsect_.get());
  auto it = payload_type_map_.find(payload_type);
  if (it != payload_type_map_.end()) {
    RtpUtility::Payload* payload = it->second.get();
    if (!RtpUtility::StringCompare(payload->name, name, kRtpPayloadNameSize - 1)) return -1;
    if (audio_configured_ && payload->audio) {
      AudioPayload& audio = payload->typeSpecific.Audio;
      if (audio.frequency == frequency && (audio.rate == rate || audio.rate == 0 || rate == 0)) {
        audio.rate = rate;
        return 0;
      }
      return -1;
    }
    if (!audio_configured_ && !payload->audio) return 0;
    return -1;
  }
  RtpUtility::Payload* created = nullptr;
  int32_t result;
  if (audio_configured_) {
    result = audio_->RegisterAudioPayload(name, payload_type, frequency, channels, rate, &created);
  } else {
    result = video_->RegisterVideoPayload(name, payload_type, rate, &created);
  }
  if (created) payload_type_map_[payload_type].reset(created);
  return result;
}

int32_t RTPSender::DeRegisterSendPayload(int8_t payload_type) {
  CriticalSectionScoped cs(send_critsect_.get());
  auto it = payload_type_map_.find(payload_type);
  if (it == payload_type_map_.end()) return -1;
  payload_type_map_.erase(it);
  return 0;
}

// ---- forwarders ----

int32_t RTPSender::SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) {
  return audio_ ? audio_->SendTelephoneEvent(key, time_ms, level) : -1;
}

bool RTPSender::SendTelephoneEventActive(int8_t* telephone_event) const {
  if (!audio_) return false;
  uint8_t key = 0;
  const bool active = audio_->SendTelephoneEventActive(&key);
  *telephone_event = static_cast<int8_t>(key);
  return active;
}

int32_t RTPSender::SetAudioPacketSize(uint16_t packet_size_samples) {
  return audio_ ? audio_->SetAudioPacketSize(packet_size_samples) : -1;
}

int32_t RTPSender::SetAudioLevelIndicationStatus(bool enable, uint8_t id) {
  return audio_ ? audio_->SetAudioLevelIndicationStatus(enable, id) : -1;
}

int32_t RTPSender::AudioLevelIndicationStatus(bool* enable, uint8_t* id) const {
  return audio_ ? audio_->AudioLevelIndicationStatus(enable, id) : -1;
}

int32_t RTPSender::SetAudioLevel(uint8_t level_d_bov) {
  return audio_ ? audio_->SetAudioLevel(level_d_bov) : -1;
}

int32_t RTPSender::SetRED(int8_t payload_type) { return audio_ ? audio_->SetRED(payload_type) : -1; }

int32_t RTPSender::RED(int8_t* payload_type) const { return audio_ ? audio_->RED(payload_type) : -1; }

RtpVideoCodecTypes RTPSender::VideoCodecType() const {
  TAVRO_CHECK(!audio_configured_) << "!audio_configured_ && \"Sender is an audio stream!\"";
  return video_->VideoCodecType();
}

uint32_t RTPSender::MaxConfiguredBitrateVideo() const {
  return video_ ? video_->MaxConfiguredBitrateVideo() : 0;
}

int32_t RTPSender::SendRTPIntraRequest() { return video_ ? video_->SendRTPIntraRequest() : -1; }

int32_t RTPSender::SetGenericFECStatus(bool enable, uint8_t payload_type_red,
                                       uint8_t payload_type_fec, int fec_method) {
  return video_ ? video_->SetGenericFECStatus(enable, payload_type_red, payload_type_fec, fec_method)
                : -1;
}

int32_t RTPSender::GenericFECStatus(bool* enable, uint8_t* payload_type_red,
                                    uint8_t* payload_type_fec, int* fec_method) const {
  return video_ ? video_->GenericFECStatus(enable, payload_type_red, payload_type_fec, fec_method)
                : -1;
}

int32_t RTPSender::SetH264PacketizationMode(bool enable) {
  if (!video_) return -1;
  video_->SetH264PacketizationMode(enable);
  return 0;
}

int32_t RTPSender::SetFecParameters(const FecProtectionParams* delta_params,
                                    const FecProtectionParams* key_params) {
  return video_ ? video_->SetFecParameters(delta_params, key_params) : -1;
}

int32_t RTPSender::SetPacedSenderStatus(bool enable) {
  if (!video_ || !paced_sender_) return -1;
  Trace::Add(kTraceStateInfo, kTraceRtpRtcp, 0, "[rtpSender] set paced sender status %d.\n",
             enable ? 1 : 0);
  paced_sender_->SetStatus(enable);
  video_->SetPacedPathStatus(enable);
  return 0;
}

int32_t RTPSender::SetPacedSenderMode(int mode) {
  if (!video_ || !paced_sender_) return -1;
  Trace::Add(kTraceStateInfo, kTraceRtpRtcp, 0, "[rtpSender] set paced sender mode %d.\n",
             mode != 0 ? 1 : 0);
  paced_sender_->SetMode(mode != 0);
  return 0;
}

}  // namespace TavroRTC
