#include "chat_engine/vie/vie_unpacker.h"

#include <cstring>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/fec_receiver.h"
#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/utility/interface/rtp_dump.h"
#include "modules/vbfec/bc_manager.h"
#include "rtc_sdk/src/base/object_pool.h"
#include "modules/video_coding/interface/video_codec.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr uint32_t kVideoFrequency = 90000;
constexpr uint8_t kAliasFecModeByte = 44;
constexpr uint8_t kAliasMode3H264 = 45;
constexpr uint8_t kAliasMode3H265 = 47;
constexpr uint8_t kH264PayloadType = 107;
constexpr uint8_t kH265PayloadType = 109;
constexpr uint8_t kLegacyPayloadType = 127;
const char* const kKeyFrameName = "RequestRemoteKeyFrame";

// Every receiver's packet copies: buffers reused, room kept, instead of a
// heap block per packet.
tavro::commons::object_pool<std::vector<uint8_t>>& ReceivedPayloads() {
  static tavro::commons::object_pool<std::vector<uint8_t>> pool("received video payloads", 256);
  return pool;
}

}  // namespace

ViEUnpackerImpl::ViEUnpackerImpl(int32_t channel_id, BcManager* bc_manager, Clock* clock)
    : receive_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      channel_id_(channel_id),
      clock_(clock ? clock : Clock::SystemClockInstance()),
      header_parser_(RtpHeaderParser::Create()),
      payload_registry_(new RTPPayloadRegistry(channel_id, RTPPayloadStrategy::CreateStrategy(false))),
      rtp_receiver_(RtpReceiver::CreateVideoReceiver(channel_id, clock_, this, this,
                                                     payload_registry_.get())),
      receive_statistics_(ReceiveStatistics::Create(clock_)),
      fec_receiver_(FecReceiver::Create(channel_id, this)),
      user_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      bc_manager_(bc_manager) {
  std::memset(restored_packet_, 0, sizeof(restored_packet_));
}

ViEUnpackerImpl::~ViEUnpackerImpl() {
  StopRTPDump();
  standard_fec_decoder_.reset();
  {
    CriticalSectionScoped lock(user_lock_.get());
    for (auto& user : user_fec_) {
      if (bc_manager_) bc_manager_->RemoveRemoteUser(user.first);
      user.second.decoder.reset();
    }
    user_fec_.clear();
  }
  user_lock_.reset();
  fec_receiver_.reset();
  receive_statistics_.reset();
  rtp_receiver_.reset();
  payload_registry_.reset();
  header_parser_.reset();
  receive_lock_.reset();
}

UnpackerObserver* ViEUnpackerImpl::observer() const {
  CriticalSectionScoped lock(receive_lock_.get());
  return observer_;
}

void ViEUnpackerImpl::SetPacketObserver(void* observer) {
  CriticalSectionScoped lock(receive_lock_.get());
  observer_ = static_cast<UnpackerObserver*>(observer);
}

void ViEUnpackerImpl::SetEngineObserver(void* observer) {
  CriticalSectionScoped lock(receive_lock_.get());
  engine_observer_ = observer;
}

int32_t ViEUnpackerImpl::RegisterRtpHeaderExtension(int type, uint8_t id) {
  return header_parser_->RegisterRtpHeaderExtension(static_cast<RTPExtensionType>(type), id) ? 0 : -1;
}

int32_t ViEUnpackerImpl::RegisterReceiveCodec(const VideoCodec& codec) {
  int8_t old_type = -1;
  if (payload_registry_->ReceivePayloadType(codec.plName, kVideoFrequency, 0, codec.maxBitrate,
                                            &old_type) == 0) {
    rtp_receiver_->DeRegisterReceivePayload(old_type);
  }
  return rtp_receiver_->RegisterReceivePayload(codec.plName, static_cast<int8_t>(codec.plType),
                                               kVideoFrequency, 0, codec.maxBitrate) == 0
             ? 0
             : -1;
}

int32_t ViEUnpackerImpl::StartReceive() {
  CriticalSectionScoped lock(receive_lock_.get());
  receiving_ = true;
  return 0;
}

int32_t ViEUnpackerImpl::StopReceive() {
  CriticalSectionScoped lock(receive_lock_.get());
  receiving_ = false;
  return 0;
}

void ViEUnpackerImpl::SetSendRtpModule(RtpRtcp* module) {
  CriticalSectionScoped lock(user_lock_.get());
  send_module_ = module;
}

void ViEUnpackerImpl::SetReceiveMode(int mode) {
  CriticalSectionScoped lock(user_lock_.get());
  receive_mode_ = static_cast<uint8_t>(mode & 0xFF);
}

void ViEUnpackerImpl::SetDecodeOption(bool flag) {
  CriticalSectionScoped lock(user_lock_.get());
  decode_option_ = flag;
}

void ViEUnpackerImpl::SetRtxReceive(bool enable, uint32_t ssrc, int payload_type) {
  payload_registry_->SetRtxSsrc(enable, ssrc);
  payload_registry_->SetRtxPayloadType(payload_type);
}

uint32_t ViEUnpackerImpl::GetRemoteSsrc() const { return rtp_receiver_->SSRC(); }

int32_t ViEUnpackerImpl::GetCsrcs(uint32_t csrcs[kRtpCsrcSize]) const {
  return rtp_receiver_->CSRCs(csrcs);
}

int32_t ViEUnpackerImpl::StartRTPDump(const char* fileName) {
  if (!fileName) return -1;
  CriticalSectionScoped user(user_lock_.get());
  if (!rtp_dump_) rtp_dump_ = RtpDump::CreateRtpDump();
  return rtp_dump_->Start(fileName) == 0 ? 0 : -1;
}

int32_t ViEUnpackerImpl::StopRTPDump() {
  CriticalSectionScoped user(user_lock_.get());
  if (!rtp_dump_) return 0;
  rtp_dump_->Stop();
  RtpDump::DestroyRtpDump(rtp_dump_);
  rtp_dump_ = nullptr;
  return 0;
}

int32_t ViEUnpackerImpl::IncomingVideoPacket(uint32_t uid, const uint8_t* data, int length,
                                             int64_t nowMs, void* decodeModule,
                                             int backChannelValue,
                                             const tavro::media::IVideoListener::PacketInfo& packet) {
  CriticalSectionScoped user(user_lock_.get());
  {
    CriticalSectionScoped lock(receive_lock_.get());
    if (!receiving_) return -1;
  }
  if (!data || length <= 0) return -1;
  // A record's length field holds at most 65527 packet bytes.
  if (rtp_dump_ && length <= 65527) rtp_dump_->DumpPacket(data, static_cast<uint16_t>(length));
  frame_.frameNumber = packet.frameNumber;
  frame_.version = static_cast<uint8_t>(packet.sendMode & 0xFF);
  frame_.passValue16 = packet.packetizerWord1;
  frame_.fecMode = static_cast<uint8_t>(packet.fecMethod & 0x07);
  frame_.fecByte = packet.packetizerByte;
  frame_.passValue32 = static_cast<int32_t>(packet.frameKind);
  frame_.flagValue = static_cast<int32_t>((packet.senderFlags >> 2) & 1);
  frame_.interop = (packet.wireWord & 1) != 0;
  if (frame_.interop) frame_.flagValue = -1;

  RTPHeader header;
  if (!header_parser_->Parse(data, static_cast<size_t>(length), &header)) {
    TAVRO_TRACE_DROPS("refused packets", kTraceError, kTraceVideo, channel_id_, "Incoming packet: Invalid RTP header");
    return -1;
  }
  FecPacketRecord record;
  record.data = data;
  record.length = static_cast<int>(static_cast<uint32_t>(length) & 0xFFFF);
  record.frame_number = packet.frameNumber;
  record.packet_count = packet.packetizerWord1;
  record.index = packet.packetizerWord2;
  record.frame_type = static_cast<int>(packet.frameKind);
  record.stream_id = static_cast<int>(packet.streamType);

  if (IsEvpCodecMode()) {
    EnsureUserFecDecoder(uid, decodeModule, backChannelValue);
    base_sequence_ = static_cast<uint16_t>(header.sequenceNumber - packet.packetizerWord2);
    if (length < kMinEvpPacketBytes) return -1;
    UserFecEntry& entry = user_fec_[uid];
    if (!entry.decoder) {
      TAVRO_TRACE_DROPS("refused packets", kTraceWarning, kTraceVideo, channel_id_,
                        "Bad FecDecoder pointer: lost one packet");
      return 0;
    }
    if (entry.streamType < 0) {
      // A new decoder belongs to its first packet's stream. Left unknown, the
      // engine's next stream-type call would reset it and drop what it holds:
      // the stream's first key frame.
      entry.streamType = record.stream_id != 0 ? 1 : 0;
      if (entry.streamType == 1) entry.decoder->SetStreamMode(5);
    }
    return entry.decoder->IncomingPacket(record);
  }

  if (header.ssrc != last_web_ssrc_ && last_web_ssrc_ != 0 && frame_.interop) {
    Trace::Add(kTraceStateInfo, kTraceVideo, 0,
               "[Web_Interop] web stream %u re-published, reset receiver.\n", uid);
    if (UnpackerObserver* o = observer()) o->OnWebStreamRepublished(uid);
  }
  last_web_ssrc_ = header.ssrc;
  header.ssrc = uid;
  current_sender_ = uid;
  header.payload_type_frequency = kVideoFrequency;
  base_sequence_ = static_cast<uint16_t>(header.sequenceNumber - packet.packetizerWord2);
  if (!standard_fec_decoder_) {
    standard_fec_decoder_.reset(new FecDecoder(uid, 0, clock_));
    standard_fec_decoder_->SetBcManager(bc_manager_);
  }
  if (decode_option_) standard_fec_decoder_->IncomingPacket(record);

  const bool in_order = InOrder(header);
  receive_statistics_->IncomingPacket(header, static_cast<size_t>(length),
                                      IsRetransmitted(header, in_order));
  payload_registry_->SetIncomingPayloadType(header);
  if (static_cast<int32_t>(packet.streamType) != last_stream_id_) {
    last_stream_id_ = static_cast<int32_t>(packet.streamType);
    fec_receiver_.reset(FecReceiver::Create(channel_id_, this));
    Trace::Add(kTraceDebug, kTraceVideo, channel_id_, "ResetFecReceiver triggered");
  }
  return ReceivePacket(data, length, header, in_order, nowMs) ? 0 : -1;
}

bool ViEUnpackerImpl::InOrder(const RTPHeader& header) const {
  StreamStatistician* statistician = receive_statistics_->GetStatistician(header.ssrc);
  return statistician && statistician->IsPacketInOrder(header.sequenceNumber);
}

bool ViEUnpackerImpl::IsRetransmitted(const RTPHeader& header, bool in_order) const {
  if (payload_registry_->RtxEnabled()) return false;
  StreamStatistician* statistician = receive_statistics_->GetStatistician(header.ssrc);
  if (!statistician || in_order) return false;
  int64_t min_rtt = 0;
  if (send_module_) {
    int64_t rtt = 0, avg = 0, max = 0;
    send_module_->RTT(rtp_receiver_->SSRC(), &rtt, &avg, &min_rtt, &max);
  }
  return statistician->IsRetransmitOfOldPacket(header, static_cast<int>(min_rtt));
}

bool ViEUnpackerImpl::ReceivePacket(const uint8_t* packet, int length, RTPHeader header,
                                    bool in_order, int64_t arrival_ms) {
  if (!IsEvpCodecMode()) header.ssrc = current_sender_;
  // Every header carries the uid as SSRC, so a rebuilt packet would match
  // the RTX SSRC again: only packets as they arrive can be RTX.
  const bool rebuilt = in_fec_delivery_ > 0 || restored_packet_in_use_;
  if (payload_registry_->IsRed(header) || (!rebuilt && payload_registry_->IsRtx(header))) {
    return ReceiveEncapsulated(packet, length, header);
  }
  // A header that claims more bytes than arrived drops the packet.
  const int payload_length = length - static_cast<int>(header.headerLength);
  if (payload_length < 0) {
    Trace::Add(kTraceDebug, kTraceVideo, channel_id_, "Incoming packet: header longer than packet");
    return false;
  }
  if (frame_.version > 9 && frame_.fecMode == 2) frame_.fecMode = 3;
  // The receiver may rewrite fragment headers in place: hand it a copy,
  // in a reused buffer (a FEC delivery may come back in here).
  const std::shared_ptr<std::vector<uint8_t>> copy = ReceivedPayloads().take();
  std::vector<uint8_t>& payload = *copy;
  payload.assign(packet + header.headerLength, packet + length);

  IncomingPayloadInfo info;
  info.payload = payload.data();
  info.payload_length = static_cast<uint32_t>(payload_length);
  info.transport_flag = frame_.flagValue;
  info.peer_version = frame_.version;
  if (!frame_.interop) {
    info.unpacker_value = static_cast<int32_t>(frame_.frameNumber);
    info.group_length = frame_.passValue16;
    info.packet_position = static_cast<uint16_t>(header.sequenceNumber - base_sequence_);
    info.tail_length = frame_.fecByte;
    info.receive_mode = frame_.fecMode;
    info.frame_kind = frame_.passValue32;
  }
  switch (header.payloadType) {
    case kAliasFecModeByte:
      // The byte comes out of the payload: what stays must still hold the padding.
      if (payload_length < 1 + static_cast<int>(header.paddingLength)) return false;
      frame_.fecByte = payload[0];
      if (frame_.fecByte & 0x80) {
        frame_.fecMode = 3;
        Trace::Add(kTraceError, kTraceVideo, channel_id_, "Recving mode 3 fec");
        return false;
      }
      frame_.fecMode = 2;
      header.payloadType = kH264PayloadType;
      info.payload = payload.data() + 1;
      info.payload_length = static_cast<uint32_t>(payload_length - 1);
      info.tail_length = frame_.fecByte;
      info.receive_mode = frame_.fecMode;
      break;
    case kAliasMode3H264:
      frame_.fecMode = 3;
      header.payloadType = kH264PayloadType;
      info.receive_mode = 3;
      break;
    case kAliasMode3H265:
      frame_.fecMode = 3;
      header.payloadType = kH265PayloadType;
      info.receive_mode = 3;
      break;
    default:
      break;
  }
  PayloadUnion specifics;
  if (!payload_registry_->GetPayloadSpecifics(header.payloadType, &specifics)) return false;
  return rtp_receiver_->IncomingRtpPacket(header, &info, specifics, in_order, arrival_ms);
}

bool ViEUnpackerImpl::ReceiveEncapsulated(const uint8_t* packet, int length,
                                          const RTPHeader& header) {
  if (payload_registry_->IsRed(header)) {
    // A RED packet rebuilt by the ULPFEC receiver would re-enter it mid-delivery.
    if (in_fec_delivery_ > 0) return false;
    const uint8_t ulpfec_type = static_cast<uint8_t>(payload_registry_->ulpfec_payload_type());
    if (fec_receiver_->AddReceivedRedPacket(header, packet, static_cast<size_t>(length), ulpfec_type) != 0) {
      Trace::Add(kTraceDebug, kTraceVideo, channel_id_, "Incoming RED packet error");
      return false;
    }
    ++in_fec_delivery_;
    const bool ok = fec_receiver_->ProcessReceivedFec() == 0;
    --in_fec_delivery_;
    return ok;
  }
  if (payload_registry_->IsRtx(header)) {
    if (length < static_cast<int>(header.headerLength) || length > kRestoreBufferBytes) return false;
    CriticalSectionScoped lock(receive_lock_.get());
    if (restored_packet_in_use_) {
      Trace::Add(kTraceDebug, kTraceVideo, channel_id_, "Multiple RTX headers detected, dropping packet");
      return false;
    }
    size_t restored_length = static_cast<size_t>(length);
    if (!payload_registry_->RestoreOriginalPacket(restored_packet_, sizeof(restored_packet_), packet,
                                                  &restored_length, rtp_receiver_->SSRC(), header)) {
      Trace::Add(kTraceDebug, kTraceVideo, channel_id_, "Incoming RTX packet: invalid RTP header");
      return false;
    }
    restored_packet_in_use_ = true;
    const bool ok = OnRecoveredPacket(restored_packet_, restored_length);
    restored_packet_in_use_ = false;
    return ok;
  }
  return false;
}

bool ViEUnpackerImpl::OnRecoveredPacket(const uint8_t* packet, size_t length) {
  RTPHeader header;
  if (!packet || length > 0xFFFF || !header_parser_->Parse(packet, length, &header)) {
    Trace::Add(kTraceDebug, kTraceVideo, channel_id_, "IncomingPacket invalid RTP header");
    return false;
  }
  header.payload_type_frequency = kVideoFrequency;
  if (frame_.version <= 9 && header.payloadType == kLegacyPayloadType) {
    header.payloadType = kH264PayloadType;
  }
  if (!IsEvpCodecMode()) header.ssrc = current_sender_;
  const bool in_order = InOrder(header);
  return ReceivePacket(packet, static_cast<int>(length), header, in_order, clock_->TimeInMilliseconds());
}

int32_t ViEUnpackerImpl::OnReceivedPayloadData(const uint8_t* payload, uint16_t size,
                                               const TavroRtcRTPHeader* rtp_header) {
  UnpackerObserver* o = observer();
  if (!o || !rtp_header) return -1;
  TavroRtcRTPHeader header = *rtp_header;
  header.packetIndex = 0;
  header.fec.fecByte = 0;
  header.passValue = 0;
  header.fec.mode = 0;
  const RtpVideoCodecTypes codec = header.type.Video.codec;
  if (codec == kRtpVideoH264 || codec == kRtpVideoH265) {
    header.frameNumber = frame_.frameNumber;
    // The coding module orders H.26x frames by this number (their picture
    // id): without it every frame after the first looks discontinuous.
    header.type.Video.codecHeader.H26x.frame_number = frame_.frameNumber;
    header.type.Video.codecHeader.H26x.frame_id = header.header.extension.frameId;
    if (!frame_.interop) {
      header.packetIndex = static_cast<uint16_t>(header.header.sequenceNumber - base_sequence_);
      header.fec.fecByte = frame_.fecByte;
      header.passValue = frame_.passValue16;
      header.fec.mode = frame_.fecMode;
    }
  }
  return o->OnReceivePayload(header.header.ssrc, payload, size, header, 0);
}

void ViEUnpackerImpl::OnUnreadablePayload(const TavroRtcRTPHeader& rtp_header) {
  if (UnpackerObserver* o = observer()) o->OnUnreadablePayload(rtp_header.header.ssrc);
}

int ViEUnpackerImpl::DeliverFecFrame(uint32_t uid, const uint8_t* frame, int length,
                                     const TavroRtcRTPHeader& header, int value) {
  UnpackerObserver* o = observer();
  if (!o || length < 0 || length > 0xFFFF) return -1;
  return o->OnReceivePayload(uid, frame, static_cast<uint16_t>(length), header, value);
}

int ViEUnpackerImpl::EnsureUserFecDecoder(uint32_t uid, void* decodeModule, int value) {
  CriticalSectionScoped user(user_lock_.get());
  auto it = user_fec_.find(uid);
  if (it == user_fec_.end()) {
    it = user_fec_.emplace(uid, UserFecEntry()).first;
    it->second.backChannelValue = value;
  }
  if (!it->second.created && decodeModule) CreateUserFecDecoder(uid, &it->second);
  if (bc_manager_) bc_manager_->SetRemoteUserState(uid, value);
  return 0;
}

void ViEUnpackerImpl::CreateUserFecDecoder(uint32_t uid, UserFecEntry* entry) {
  entry->decoder.reset(new FecDecoder(uid, receive_mode_, clock_));
  entry->decoder->SetBcManager(bc_manager_);
  entry->decoder->SetUnpacker(this);
  if (bc_manager_) bc_manager_->RegisterFecDecoder(uid, entry->decoder.get());
  if (UnpackerObserver* o = observer()) o->OnUserFecDecoderCreated(uid, bc_manager_);
  entry->created = true;
}

int32_t ViEUnpackerImpl::RequestRemoteKeyFrame(uint32_t uid) {
  CriticalSectionScoped user(user_lock_.get());
  auto it = user_fec_.find(uid);
  if (it == user_fec_.end()) {
    Trace::Add(kTraceError, kTraceVideo, channel_id_, "%s : request key frame : uid %u is not valid",
               kKeyFrameName, uid);
    return -2;
  }
  if (!it->second.decoder) {
    Trace::Add(kTraceError, kTraceVideo, channel_id_, "%s : the FEC decoder (%u) is null",
               kKeyFrameName, uid);
    return -3;
  }
  if (it->second.streamType == 1) {
    Trace::Add(kTraceStateInfo, kTraceVideo, channel_id_,
               "%s : small stream can not send intra request (%u)", kKeyFrameName, uid);
    return 0;
  }
  it->second.decoder->RequestRemoteKeyFrame();
  return 0;
}

int32_t ViEUnpackerImpl::UpdateUserStreamType(uint32_t uid, int type) {
  CriticalSectionScoped user(user_lock_.get());
  auto it = user_fec_.find(uid);
  if (it == user_fec_.end()) return -2;
  if (!it->second.decoder) return -3;
  if (type != it->second.streamType) {
    it->second.decoder->SetStreamMode(type == 1 ? 5 : 1);
    it->second.streamType = type;
  }
  return 0;
}

void ViEUnpackerImpl::RemoveUser(uint32_t uid) {
  if (bc_manager_) bc_manager_->RemoveRemoteUser(uid);
  CriticalSectionScoped user(user_lock_.get());
  user_fec_.erase(uid);
}

int ViEUnpackerImpl::StopUserFecDecoding(uint32_t uid) {
  CriticalSectionScoped user(user_lock_.get());
  auto it = user_fec_.find(uid);
  if (it == user_fec_.end() || !it->second.decoder) return 1;
  return it->second.decoder->StopDecodeThread();
}

int ViEUnpackerImpl::GetFecRatioPercent(uint32_t uid) {
  if (!IsEvpCodecMode()) return 0;
  CriticalSectionScoped user(user_lock_.get());
  auto it = user_fec_.find(uid);
  if (it == user_fec_.end() || !it->second.decoder) return 0;
  return static_cast<int>(it->second.decoder->FecRatio() * 100);
}

int ViEUnpackerImpl::GetFecDelayMs(uint32_t uid) {
  if (!IsEvpCodecMode()) return 0;
  CriticalSectionScoped user(user_lock_.get());
  auto it = user_fec_.find(uid);
  if (it == user_fec_.end() || !it->second.decoder) return 0;
  return it->second.decoder->MinimumDelayMs();
}

int ViEUnpackerImpl::SetUserFecDelayMs(uint32_t uid, int ms) {
  if (!IsEvpCodecMode() || ms < 0) return 0;
  CriticalSectionScoped user(user_lock_.get());
  auto it = user_fec_.find(uid);
  if (it == user_fec_.end() || !it->second.decoder) return 0;
  return it->second.decoder->SetMinimumDelayMs(ms);
}

void ViEUnpackerImpl::SetUserBackChannelValue(uint32_t uid, int value) {
  CriticalSectionScoped user(user_lock_.get());
  auto it = user_fec_.find(uid);
  if (it != user_fec_.end()) it->second.backChannelValue = value;
}

int32_t ViEUnpackerImpl::ReceiveBackChannelPacket(uint32_t uid, const uint8_t* data, int length,
                                                  int value) {
  CriticalSectionScoped user(user_lock_.get());
  if (!send_module_) return -1;
  if (IsEvpCodecMode()) {
    EnsureUserFecDecoder(uid, nullptr, value);
    if (bc_manager_) bc_manager_->ProcessIncomingMessage(uid, data, length, false, 0);
    return 0;
  }
  if (MediaEngineModeValue() != 1 || !bc_manager_) return 0;
  return bc_manager_->ProcessIncomingMessage(uid, data, length, false, 0) & 0xFF;
}

FecDecoder* ViEUnpackerImpl::UserFecDecoder(uint32_t uid) {
  CriticalSectionScoped user(user_lock_.get());
  auto it = user_fec_.find(uid);
  return it == user_fec_.end() ? nullptr : it->second.decoder.get();
}

int32_t ViEUnpackerImpl::OnInitializeDecoder(int32_t id, int8_t payload_type,
                                             const char payload_name[kRtpPayloadNameSize],
                                             int frequency, uint8_t channels, uint32_t rate) {
  UnpackerObserver* o = observer();
  return o ? o->OnInitializeDecoder(id, payload_type, payload_name, frequency, channels, rate) : 0;
}

void ViEUnpackerImpl::OnIncomingSSRCChanged(int32_t, uint32_t ssrc) {
  if (send_module_) send_module_->SetRemoteSSRC(ssrc);
}

void ViEUnpackerImpl::ResetStatistics(uint32_t ssrc) {
  if (StreamStatistician* statistician = receive_statistics_->GetStatistician(ssrc)) {
    statistician->ResetStatistics();
  }
}

}  // namespace TavroRTC
