// The jitter buffer instance: construction, configuration and the insert path.
#include "dejitter_impl.h"

#include <algorithm>
#include <cstring>

#include "accelerate.h"
#include "audio_multi_vector.h"
#include "background_noise.h"
#include "buffer_level_filter.h"
#include "chat_engine/audio_circular_buffer.h"
#include "comfort_noise.h"
#include "decision_logic.h"
#include "decoder_database.h"
#include "delay_manager.h"
#include "delay_peak_detector.h"
#include "dtmf_buffer.h"
#include "dtmf_tone_generator.h"
#include "expand.h"
#include "lbrstream.h"
#include "local_cng.h"
#include "merge.h"
#include "modules/audio_processing/include/apm_engine_context.h"
#include "normal.h"
#include "packet_buffer.h"
#include "packet_pool.h"
#include "payload_splitter.h"
#include "preemptive_expand.h"
#include "recap.h"
#include "sync_buffer.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/logging.h"
#include "system_wrappers/interface/trace.h"
#include "timestamp_scaler.h"

namespace TavroRTC {

namespace {

constexpr int kSyncBufferSamples = 11580;  // per channel at every rate
constexpr uint8_t kLbrFlag = 0x80;

bool OlderThan(uint32_t timestamp, uint32_t reference) {
  return static_cast<uint32_t>(timestamp - reference) > 0x7FFFFFFE;
}

uint8_t CngPayloadTypeForRate(int fs_hz) {
  switch (fs_hz) {
    case 8000:
      return 13;
    case 16000:
      return 98;
    case 32000:
      return 99;
    default:
      return 100;
  }
}

bool IsAacPayloadType(uint8_t pt) {
  return pt == 74 || pt == 75 || pt == 77 || pt == 78 || pt == 79;
}

// The instance's error code for a refusal of the decoder database.
int ErrorOfDatabase(int ret) {
  switch (ret) {
    case DecoderDatabase::kInvalidRtpPayloadType:
      return Dejitter::kInvalidRtpPayloadType;
    case DecoderDatabase::kCodecNotSupported:
      return Dejitter::kCodecNotSupported;
    case DecoderDatabase::kDecoderExists:
      return Dejitter::kDecoderExists;
    case DecoderDatabase::kInvalidPointer:
      return Dejitter::kInvalidPointer;
    case DecoderDatabase::kInvalidSampleRate:
      return Dejitter::kInvalidSampleRate;
    default:
      return Dejitter::kOtherError;
  }
}

}  // namespace

Dejitter* Dejitter::Create(const Config& config) {
  BufferLevelFilter* buffer_level_filter = new BufferLevelFilter;
  DecoderDatabase* decoder_database = new DecoderDatabase;
  DelayPeakDetector* delay_peak_detector = new DelayPeakDetector;
  DelayManager* delay_manager =
      new DelayManager(config.max_packets_in_buffer, delay_peak_detector, config.clock);
  delay_manager->SetMaximumDelay(config.max_delay_ms);
  DtmfBuffer* dtmf_buffer = new DtmfBuffer(config.sample_rate_hz);
  DtmfToneGenerator* dtmf_tone_generator = new DtmfToneGenerator;
  PacketBuffer* packet_buffer = new PacketBuffer(config.max_packets_in_buffer);
  PayloadSplitter* payload_splitter = new PayloadSplitter;
  TimestampScaler* timestamp_scaler = new TimestampScaler(*decoder_database);
  AccelerateFactory* accelerate_factory = new AccelerateFactory;
  ExpandFactory* expand_factory = new ExpandFactory;
  PreemptiveExpandFactory* preemptive_expand_factory = new PreemptiveExpandFactory;
  return new DejitterImpl(config, buffer_level_filter, decoder_database, delay_manager,
                          delay_peak_detector, dtmf_buffer, dtmf_tone_generator, packet_buffer,
                          payload_splitter, timestamp_scaler, accelerate_factory,
                          expand_factory, preemptive_expand_factory, true);
}

DejitterImpl::DejitterImpl(const Config& config, BufferLevelFilter* buffer_level_filter,
                           DecoderDatabase* decoder_database, DelayManager* delay_manager,
                           DelayPeakDetector* delay_peak_detector, DtmfBuffer* dtmf_buffer,
                           DtmfToneGenerator* dtmf_tone_generator, PacketBuffer* packet_buffer,
                           PayloadSplitter* payload_splitter, TimestampScaler* timestamp_scaler,
                           AccelerateFactory* accelerate_factory, ExpandFactory* expand_factory,
                           PreemptiveExpandFactory* preemptive_expand_factory,
                           bool create_components)
    : context_(config.context),
      clock_(config.clock),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      packet_pool_(new PacketPool(static_cast<size_t>(std::max(config.max_packets_in_buffer, 0)) +
                                  kSparePackets)),
      buffer_level_filter_(buffer_level_filter),
      decoder_database_(decoder_database),
      delay_manager_(delay_manager),
      delay_peak_detector_(delay_peak_detector),
      dtmf_buffer_(dtmf_buffer),
      dtmf_tone_generator_(dtmf_tone_generator),
      packet_buffer_(packet_buffer),
      payload_splitter_(payload_splitter),
      timestamp_scaler_(timestamp_scaler),
      vad_(new PostDecodeVad),
      expand_factory_(expand_factory),
      accelerate_factory_(accelerate_factory),
      preemptive_expand_factory_(preemptive_expand_factory),
      background_noise_mode_(config.background_noise_mode),
      recap_param_a_(config.recap_param_a),
      recap_param_b_(config.recap_param_b),
      incorrect_delays_([this] { return (clock_ ? clock_ : Clock::SystemClockInstance())->TimeInMilliseconds(); },
                        "incorrect delays"),
      duplicate_table_(kDuplicateSlots, 0) {
  random_vector_.Reset();
  decoded_buffer_.reset(new int16_t[DecodedBufferCapacity()]());
  mono_buffer_.reset(new int16_t[kMaxFrameSize]());
  int fs = config.sample_rate_hz;
  if (fs != 8000 && fs != 16000 && fs != 32000 && fs != 48000) {
    TAVRO_LOG(LS_ERROR) << "Sample rate " << fs << " Hz not supported. "
                        << "Changing to 8000 Hz.";
    fs = 8000;
  }
  fs_hz_ = fs;
  fs_mult_ = fs / 8000;
  output_size_samples_ = 80 * fs_mult_;
  decoder_frame_length_ = 160 * fs_mult_;
  frame_samples_for_delay_ = 160 * fs_mult_;
  if (create_components) SetSampleRateAndChannels(fs, 1);
  lbr_stream_.reset(new LbrStream(150));
  local_cng_.reset(new LocalCng);
  local_cng_->Init();
  Trace::Add(kTraceStateInfo, kTraceAudioCoding, -1, "audio jitterbuffer new smooth");
}

DejitterImpl::~DejitterImpl() { TAVRO_LOG(LS_VERBOSE) << "Deleting DejitterImpl object."; }

bool DejitterImpl::ParameterOn(const char* key) const {
  bool value = false;
  return context_ && context_->GetBoolParameter(key, &value) && value;
}

bool DejitterImpl::IsOpusType(uint8_t pt) const { return pt >= 120 && pt <= 122; }
bool DejitterImpl::IsAacType(uint8_t pt) const { return IsAacPayloadType(pt); }

int DejitterImpl::InsertPacket(const RTPHeader& rtp_header, const uint8_t* payload,
                               int length_bytes, uint32_t receive_timestamp, int carried_value) {
  CriticalSectionScoped lock(crit_sect_.get());
  const int error = InsertPacketInternal(rtp_header, payload, length_bytes, receive_timestamp,
                                         false, carried_value);
  if (error != 0) {
    TAVRO_TRACE_DROPS("failed inserts", kTraceWarning, kTraceAudioCoding, -1,
                      "InsertPacketInternal failed: error=%d", error);
    error_code_ = error;
    return kFail;
  }
  // On the sample clock, as the playout point is.
  const uint32_t timestamp =
      timestamp_scaler_->Peek(rtp_header.timestamp, rtp_header.payloadType & 0x7F);
  if (OlderThan(timestamp, sync_buffer_->end_timestamp()) ||
      OlderThan(timestamp, playout_timestamp_)) {
    return 1;
  }
  return kOK;
}

int DejitterImpl::InsertSyncPacket(const RTPHeader& rtp_header, uint32_t receive_timestamp) {
  CriticalSectionScoped lock(crit_sect_.get());
  static const uint8_t kSyncPayload[] = {'s', 'y', 'n', 'c'};
  const int error =
      InsertPacketInternal(rtp_header, kSyncPayload, sizeof(kSyncPayload), receive_timestamp,
                           true, 0);
  if (error != 0) {
    TAVRO_TRACE_DROPS("failed inserts", kTraceWarning, kTraceAudioCoding, -1,
                      "InsertPacketInternal failed: error=%d", error);
    error_code_ = error;
    return kFail;
  }
  return kOK;
}

int DejitterImpl::InsertPacketInternal(const RTPHeader& rtp_header, const uint8_t* payload,
                                       int length_bytes, uint32_t receive_timestamp,
                                       bool is_sync_packet, int carried_value) {
  if (!payload || length_bytes < 0) {
    TAVRO_LOG(LS_WARNING) << "InsertPacketInternal: payload == NULL";
    return kInvalidPointer;
  }
  const bool is_lbr = (rtp_header.payloadType & kLbrFlag) != 0;
  const uint8_t payload_type = rtp_header.payloadType & 0x7F;
  if (is_sync_packet) {
    if (decoder_database_->IsDtmfPayload(payload_type) ||
        decoder_database_->IsRedPayload(payload_type) ||
        decoder_database_->IsComfortNoise(payload_type)) {
      TAVRO_LOG(LS_ERROR) << "InsertPacketInternal: Sync-packet with an unacceptable payload type "
                          << static_cast<int>(payload_type);
      return kSyncPacketNotAccepted;
    }
    if (first_packet_ || payload_type != current_rtp_payload_type_ ||
        rtp_header.ssrc != ssrc_) {
      TAVRO_LOG(LS_WARNING)
          << "InsertPacketInternal: Changing codec, SSRC or first packet with sync-packet.";
      return kSyncPacketNotAccepted;
    }
  }
  // On the sample clock, as everything it is compared with; a new stream's
  // first packet starts that clock at its own timestamp.
  const uint32_t internal_timestamp =
      first_packet_ || rtp_header.ssrc != ssrc_
          ? rtp_header.timestamp
          : timestamp_scaler_->Peek(rtp_header.timestamp, payload_type);
  const uint32_t frame_index = internal_timestamp / static_cast<uint32_t>(decoder_frame_length_);
  if (is_lbr && first_packet_) return 0;

  if (!is_lbr) {
    // Repeat counting: senders in DTX repeat one sequence number.
    const uint16_t seq = rtp_header.sequenceNumber;
    bool follows_repeat_run = false;
    bool compared = false;
    if (seq == last_sequence_number_) {
      ++repeat_counter_;
      compared = true;
    } else if (seq > last_sequence_number_) {
      repeat_counter_ = repeat_counter_ < repeat_threshold_ ? 0 : -repeat_threshold_;
      compared = true;
    }
    if (compared) {
      last_sequence_number_ = seq;
      follows_repeat_run = repeat_counter_ < 0;
    }
    const bool is_cng = decoder_database_->IsComfortNoise(payload_type);
    stats_.NoteArrival(seq, follows_repeat_run, is_cng);
    const bool old = OlderThan(internal_timestamp, sync_buffer_->end_timestamp());
    stats_.NoteArrivalAge(seq, old);
    if (PacketBuffer::IsNewerTimestamp(internal_timestamp, timestamp_)) {
      stats_.NoteFrameIndex(static_cast<int>(frame_index));
    }
    // Duplicate filter by frame index; the second half serves the two-part type.
    int slot = static_cast<int32_t>(frame_index) % 512;
    if (slot < 0) slot += 512;
    if (payload_type == PacketBuffer::kTwoPartPayloadType && length_bytes > 0 &&
        (payload[0] & 0x80)) {
      slot += 512;
    }
    if (duplicate_table_[slot] == rtp_header.timestamp && !first_packet_) {
      stats_.NoteDuplicate(follows_repeat_run || is_cng);
      return 0;
    }
    duplicate_table_[slot] = rtp_header.timestamp;
    stats_.NoteAccepted(old);

    if (repeat_counter_ >= repeat_threshold_) {
      stream_mode_ = 2;
      if (decision_logic_) decision_logic_->set_stream_mode(2);
    } else if (stream_mode_ != 2) {
      local_cng_->SetEnabled(false);
    }
  }

  // The packet record.
  Packet* packet = packet_pool_->Take();
  packet->header.markerBit = false;
  packet->header.payloadType = payload_type;
  packet->header.sequenceNumber = rtp_header.sequenceNumber;
  packet->header.timestamp = rtp_header.timestamp;
  packet->header.ssrc = rtp_header.ssrc;
  packet->primary = true;
  packet->waiting_time = 0;
  packet->sync_packet = is_sync_packet;
  packet->carried_value = carried_value;
  int length = length_bytes;
  const uint8_t* source = payload;
  uint8_t one_byte = 0;
  if (length == 0) {
    if (IsAacPayloadType(payload_type)) {
      length = 1;
      source = &one_byte;
    } else {
      // The packet buffer refuses empty payloads: the comfort-noise packet
      // carries a one-byte SID at the quietest level.
      packet->header.payloadType = CngPayloadTypeForRate(fs_hz_);
      one_byte = 127;
      length = 1;
      source = &one_byte;
    }
  }
  if (payload_type == PacketBuffer::kTwoPartPayloadType) {
    uint8_t* bytes = packet->payload.Reserve(length + 2);
    bytes[0] = static_cast<uint8_t>(length);
    bytes[1] = (length > 0 && (source[0] & 0x80)) ? static_cast<uint8_t>(length) : 0;
    if (length > 0) memcpy(bytes + 2, source, length);
    packet->payload_length = length + 2;
  } else {
    uint8_t* bytes = packet->payload.Reserve(length);
    if (length > 0) memcpy(bytes, source, length);
    packet->payload_length = length;
  }
  PacketList packet_list;
  PacketPool::PushBack(&packet_list, packet);
  RTPHeader main_header = packet->header;

  if (is_lbr) {
    const int ret = lbr_stream_->InsertPacketList(&packet_list);
    PacketBuffer::DeleteAllPackets(&packet_list);
    (void)ret;
    return 0;
  }

  bool update_sample_rate_and_channels = false;
  if (rtp_header.ssrc != ssrc_ || first_packet_) {
    rtcp_.Restart(static_cast<uint16_t>(frame_index));
    first_packet_ = false;
    packet_buffer_->Flush();
    dtmf_buffer_->Flush();
    lbr_stream_->Flush();
    ssrc_ = rtp_header.ssrc;
    sync_buffer_->IncreaseEndTimestamp(main_header.timestamp - timestamp_);
    timestamp_ = main_header.timestamp;
    new_codec_ = true;
    current_rtp_payload_type_ = main_header.payloadType;
    timestamp_scaler_->Reset();
    playout_timestamp_ = timestamp_;
    raw_playout_timestamp_ = timestamp_;
    update_sample_rate_and_channels = true;
  }
  if (!is_sync_packet) {
    // Arrivals are stamped at the codec's rate, the sample clock.
    rtcp_.NotePacket(static_cast<uint16_t>(frame_index), internal_timestamp, receive_timestamp);
  }

  if (decoder_database_->IsRedPayload(main_header.payloadType)) {
    if (payload_splitter_->SplitRed(&packet_list) != PayloadSplitter::kOK) {
      TAVRO_TRACE_DROPS("failed splits", kTraceWarning, kTraceAudioCoding, -1,
                        "SplitRed failed: packet_list.size()=%zu", packet_list.size());
      PacketBuffer::DeleteAllPackets(&packet_list);
      return kRedundancySplitError;
    }
    payload_splitter_->CheckRedPayloads(&packet_list, *decoder_database_);
    if (packet_list.empty()) return 0;
    main_header = packet_list.front()->header;
  }

  if (decoder_database_->CheckPayloadTypes(packet_list) == DecoderDatabase::kDecoderNotFound) {
    TAVRO_TRACE_DROPS("unknown payload types", kTraceError, kTraceAudioCoding, -1,
                      "CheckPayloadTypes error, DecoderNotFound");
    PacketBuffer::DeleteAllPackets(&packet_list);
    return kUnknownRtpPayloadType;
  }

  timestamp_scaler_->ToInternal(&packet_list);
  const uint32_t main_timestamp =
      packet_list.empty() ? internal_timestamp : packet_list.front()->header.timestamp;

  for (auto it = packet_list.begin(); it != packet_list.end();) {
    Packet* current = *it;
    if (!decoder_database_->IsDtmfPayload(current->header.payloadType)) {
      ++it;
      continue;
    }
    DtmfEvent event;
    const int ret = DtmfBuffer::ParseEvent(current->header.timestamp, current->payload.get(),
                                           current->payload_length, &event);
    if (ret != DtmfBuffer::kOK) {
      TAVRO_TRACE_DROPS("failed events", kTraceWarning, kTraceAudioCoding, -1,
                        "ParseEvent failed: ret=%d, current_packet->payload_length=%d", ret,
                        static_cast<int>(current->payload_length));
      PacketBuffer::DeleteAllPackets(&packet_list);
      return kDtmfParsingError;
    }
    if (dtmf_buffer_->InsertEvent(event) != DtmfBuffer::kOK) {
      TAVRO_TRACE_DROPS("failed events", kTraceWarning, kTraceAudioCoding, -1, "InsertEvent failed");
      PacketBuffer::DeleteAllPackets(&packet_list);
      return kDtmfInsertError;
    }
    it = PacketPool::Erase(&packet_list, it);
  }

  int ret = payload_splitter_->SplitFec(&packet_list, decoder_database_.get());
  if (ret != PayloadSplitter::kOK) {
    TAVRO_TRACE_DROPS("failed splits", kTraceWarning, kTraceAudioCoding, -1, "SplitFec failed: packet_list.size()=%zu",
                      packet_list.size());
    PacketBuffer::DeleteAllPackets(&packet_list);
    return ret == PayloadSplitter::kUnknownPayloadType ? kUnknownRtpPayloadType : kOtherError;
  }
  ret = payload_splitter_->SplitAudio(&packet_list, *decoder_database_);
  if (ret != PayloadSplitter::kOK) {
    TAVRO_TRACE_DROPS("failed splits", kTraceWarning, kTraceAudioCoding, -1,
                      "SplitAudio failed: packet_list.size()=%zu", packet_list.size());
    PacketBuffer::DeleteAllPackets(&packet_list);
    if (ret == PayloadSplitter::kUnknownPayloadType) return kUnknownRtpPayloadType;
    if (ret == PayloadSplitter::kFrameSplitError) return kFrameSplitError;
    return kOtherError;
  }

  if (!packet_list.empty() && !packet_list.front()->sync_packet) {
    AudioDecoder* decoder = decoder_database_->GetDecoder(main_header.payloadType);
    if (decoder) {
      const Packet* front = packet_list.front();
      decoder->NotifyPacket(front->payload.get(), front->payload_length,
                            static_cast<uint16_t>(frame_index), front->header.timestamp,
                            receive_timestamp);
    }
  }

  const int packets_before = packet_buffer_->NumPacketsInBuffer();
  ret = packet_buffer_->InsertPacketList(&packet_list, *decoder_database_,
                                         &current_rtp_payload_type_,
                                         &current_cng_rtp_payload_type_);
  PacketBuffer::DeleteAllPackets(&packet_list);
  if (ret == PacketBuffer::kMerged) return 0;
  if (ret == PacketBuffer::kFlushed) {
    lbr_stream_->Flush();
    new_codec_ = true;
    TAVRO_TRACE_DROPS("flushes", kTraceWarning, kTraceAudioCoding, -1, "InsertPacketInternal: Packet buffer flushed");
    update_sample_rate_and_channels = true;
  } else if (ret != PacketBuffer::kOK) {
    TAVRO_TRACE_DROPS("failed inserts", kTraceWarning, kTraceAudioCoding, -1,
                      "InsertPacketList failed: packet_list.size()=%zu", packet_list.size());
    return kOtherError;
  }

  if (update_sample_rate_and_channels && !packet_buffer_->Empty()) {
    const RTPHeader* next = packet_buffer_->NextRtpHeader();
    const DecoderEntry* info = decoder_database_->FindEntry(next->payloadType);
    if (!info) return kOtherError;
    if (!decoder_database_->IsComfortNoise(next->payloadType) &&
        !decoder_database_->IsDtmfPayload(next->payloadType)) {
      AudioDecoder* decoder = decoder_database_->GetDecoder(next->payloadType);
      if (!decoder) return kOtherError;
      if (info->sample_rate_hz > 0 &&
          (info->sample_rate_hz != fs_hz_ || decoder->channels() != algorithm_buffer_->Channels())) {
        SetSampleRateAndChannels(info->sample_rate_hz, decoder->channels());
      }
    }
  }

  delay_manager_->SetMinimumFrameDelay(frame_samples_for_delay_ * 1000 / fs_hz_);
  if (recap_enabled_ && recap_) {
    recap_->InsertPacket(main_header, payload, length_bytes, receive_timestamp, 0, 0);
  }
  const DecoderEntry* main_info = decoder_database_->FindEntry(main_header.payloadType);
  if (main_info) delay_manager_->NoteDecoderKind(main_info->kind);

  const bool dtx_repeat = stream_mode_ == 2 && current_cng_rtp_payload_type_ == 0xFF &&
                          (repeat_counter_ < 0 || repeat_counter_ >= repeat_threshold_);
  const int cng_state = delay_manager_->cng_or_dtmf_state();
  if (cng_state != 0 || dtx_repeat) {
    if (cng_state == -1) {
      delay_manager_->set_cng_or_dtmf_state(0);
      delay_manager_->ResetPacketIatCount();
    } else if (stream_mode_ == 2 && repeat_counter_ < 0 &&
               current_cng_rtp_payload_type_ == 0xFF) {
      delay_manager_->ResetPacketIatCount();
    }
    return 0;
  }

  const int d = (packet_buffer_->NumPacketsInBuffer() - packets_before) * decoder_frame_length_;
  if (d > 0 && d != decision_logic_->packet_length_samples()) {
    decision_logic_->set_packet_length_samples(d);
    delay_manager_->SetPacketAudioLength(d * 1000 / fs_hz_);
  }

  if (!new_codec_) {
    delay_manager_->Update(static_cast<uint16_t>(frame_index), main_timestamp, fs_hz_,
                           OlderThan(main_timestamp, timestamp_));
    // The setting is read last: once the boost is done no packet reads it.
    if (pre_buffering_done_ && !level_boost_done_ &&
        delay_manager_->TargetDelayMs() + 100 >= delay_manager_->minimum_delay_ms() &&
        ParameterOn("che.audio.dejitter.pre_buffing")) {
      buffer_level_filter_->AdjustLevel(std::max(
          0, delay_manager_->TargetLevel() - buffer_level_filter_->filtered_current_level()));
      level_boost_done_ = true;
    }
  }
  return 0;
}

int DejitterImpl::RegisterPayloadType(DejitterDecoder codec, uint8_t rtp_payload_type) {
  CriticalSectionScoped lock(crit_sect_.get());
  TAVRO_LOG(LS_VERBOSE) << "RegisterPayloadType: static_cast<int>(rtp_payload_type)="
                        << static_cast<int>(rtp_payload_type) << ", codec=" << codec;
  const int ret = decoder_database_->RegisterPayload(rtp_payload_type, codec);
  if (ret != DecoderDatabase::kOK) {
    TAVRO_LOG(LS_WARNING) << "RegisterPayload failed: rtp_payload_type="
                          << static_cast<int>(rtp_payload_type) << ", codec=" << codec;
    error_code_ = ErrorOfDatabase(ret);
    return kFail;
  }
  if (recap_enabled_ && recap_) recap_->RegisterRecapPayload(codec, rtp_payload_type);
  return kOK;
}

int DejitterImpl::RegisterExternalDecoder(AudioDecoder* decoder, DejitterDecoder codec,
                                          uint8_t rtp_payload_type) {
  CriticalSectionScoped lock(crit_sect_.get());
  TAVRO_LOG(LS_VERBOSE) << "RegisterExternalDecoder: static_cast<int>(rtp_payload_type)="
                        << static_cast<int>(rtp_payload_type) << ", codec=" << codec;
  if (!decoder) {
    TAVRO_LOG(LS_ERROR) << "Cannot register external decoder with NULL pointer";
    error_code_ = kInvalidPointer;
    return kFail;
  }
  const int ret = decoder_database_->InsertExternal(rtp_payload_type, codec,
                                                    CodecSampleRateHz(codec), decoder);
  if (ret != DecoderDatabase::kOK) {
    TAVRO_LOG(LS_WARNING) << "InsertExternal failed: rtp_payload_type="
                          << static_cast<int>(rtp_payload_type) << ", codec=" << codec;
    error_code_ = ErrorOfDatabase(ret);
    return kFail;
  }
  if (recap_enabled_ && recap_) recap_->RegisterRecapPayload(codec, rtp_payload_type);
  return kOK;
}

int DejitterImpl::RemovePayloadType(uint8_t rtp_payload_type) {
  CriticalSectionScoped lock(crit_sect_.get());
  TAVRO_LOG(LS_VERBOSE) << "RemovePayloadType: static_cast<int>(rtp_payload_type)="
                        << static_cast<int>(rtp_payload_type);
  if (recap_enabled_ && recap_) recap_->RemoveRecapPayload(rtp_payload_type);
  const int ret = decoder_database_->Remove(rtp_payload_type);
  if (ret != DecoderDatabase::kOK) {
    TAVRO_LOG(LS_WARNING) << "Remove failed: rtp_payload_type="
                          << static_cast<int>(rtp_payload_type);
    error_code_ = ret == DecoderDatabase::kDecoderNotFound ? kDecoderNotFound : kOtherError;
    return kFail;
  }
  return kOK;
}

bool DejitterImpl::SetMinimumDelay(int delay_ms) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (!ParameterOn("che.audio.dejitter.delay_tune")) delay_ms = std::max(delay_ms, 100);
  if (delay_ms < 0 || delay_ms > 9999) return false;
  return delay_manager_->SetMinimumDelay(delay_ms);
}

bool DejitterImpl::SetMaximumDelay(int delay_ms) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (static_cast<unsigned>(delay_ms) > 10000u) return false;
  return delay_manager_->SetMaximumDelay(delay_ms);
}

bool DejitterImpl::SetBackgroundNoiseMode(int mode) {
  CriticalSectionScoped lock(crit_sect_.get());
  local_cng_->SetFadeOut(mode == 3);
  return true;
}

bool DejitterImpl::SetExternalJitterInfo(int external_ms, bool refresh) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (refresh) {
    external_hold_counter_ = 4;
  } else if (external_hold_counter_ >= 0) {
    --external_hold_counter_;
  }
  if (external_ms < 0) return false;
  if (external_ms > 300 && external_delay_smoothed_ == 0 && last_capped_external_ == 0) {
    return true;
  }
  int capped;
  float smoothed;
  const float previous = static_cast<float>(external_delay_smoothed_);
  if (external_hold_counter_ < 0) {
    capped = std::min(external_ms, last_capped_external_ + 800);
    smoothed = 0.2f * capped + 0.8f * previous;
  } else {
    capped = std::min(external_ms, last_capped_external_ + 1600);
    if (external_delay_smoothed_ >= capped) {
      smoothed = 0.08f * capped + 0.92f * previous;
    } else if (external_delay_smoothed_ + 400 >= capped) {
      smoothed = 0.5f * capped + 0.5f * previous;
    } else {
      smoothed = 0.2f * capped + 0.8f * previous;
    }
  }
  external_delay_smoothed_ = static_cast<int>(smoothed);
  last_capped_external_ = capped;
  int target = std::max(external_delay_smoothed_, 0);
  const int m = delay_manager_->minimum_delay_ms();
  const int engine_mode = context_ ? context_->media_engine_mode() : 1;
  if (engine_mode == 1 && ParameterOn("che.audio.audienceMode") && external_hold_counter_ >= 0 &&
      m > 899) {
    peak_hold_level_ = std::max(peak_hold_level_, m);
    const int floor = std::max(peak_hold_level_ - 400, m);
    Clock* clock = clock_ ? clock_ : Clock::SystemClockInstance();
    const int64_t now = clock->TimeInMilliseconds();
    if (external_ms >= floor) {
      peak_hold_start_ms_ = now;
      peak_hold_duration_ms_ = 30000;
    }
    if (peak_hold_start_ms_ > 0 && now - peak_hold_start_ms_ > peak_hold_duration_ms_) {
      peak_hold_start_ms_ = now;
      peak_hold_level_ = std::max(peak_hold_level_ - 300, m);
      peak_hold_duration_ms_ = peak_hold_level_ > 2299
                                   ? std::max(peak_hold_duration_ms_ - 20000, 12000)
                                   : std::max(peak_hold_duration_ms_ - 10000, 20000);
    } else if (peak_hold_level_ <= external_ms) {
      const int x = std::min(external_ms + 200 - peak_hold_level_, 600);
      if (peak_hold_level_ + x > 1999) {
        peak_hold_level_ = std::min(peak_hold_level_ + x, 3200);
      } else {
        peak_hold_level_ = std::min(
            peak_hold_level_ + std::min(external_ms + 300 - peak_hold_level_, 600), 2000);
      }
    }
    target = std::max(target, peak_hold_level_);
  } else {
    peak_hold_duration_ms_ = 30000;
    peak_hold_level_ = 0;
    peak_hold_start_ms_ = -1;
  }
  return delay_manager_->SetExternalDelay(target);
}

int DejitterImpl::LeastRequiredDelayMs() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return delay_manager_->LeastRequiredDelayMs();
}

void DejitterImpl::SetPlayoutMode(DejitterPlayoutMode mode) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (!decision_logic_ || decision_logic_->playout_mode() != mode) CreateDecisionLogic(mode);
}

DejitterPlayoutMode DejitterImpl::PlayoutMode() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return decision_logic_->playout_mode();
}

int DejitterImpl::NetworkStatistics(DejitterNetworkStatistics* stats) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (!stats) return kFail;
  const int samples_waiting =
      packet_buffer_->NumSamplesInBuffer(decoder_database_.get(), decoder_frame_length_) +
      static_cast<int>(sync_buffer_->FutureLength());
  stats_.GetNetworkStatistics(fs_hz_, samples_waiting, decoder_frame_length_, *delay_manager_,
                              *decision_logic_, stats);
  if (muted_ || mute_changed_) {
    stats->expand_slots = 0;
    stats->longest_expand_run = 0;
    stats->long_expand_runs = 0;
    stats->long_expand_ms = 0;
    stats->expanded_samples = 0;  // a muted sender's silence is not lost
    stats->decoded_payload_bytes = 0;
    mute_changed_ = false;
  }
  return kOK;
}

void DejitterImpl::WaitingTimes(std::vector<int>* waiting_times) {
  CriticalSectionScoped lock(crit_sect_.get());
  stats_.TakeWaitingTimes(waiting_times);
}

void DejitterImpl::GetRtcpStatistics(RtcpReceiveReport* stats) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (stats) rtcp_.FillReport(false, stats);
}

void DejitterImpl::GetRtcpStatisticsNoReset(RtcpReceiveReport* stats) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (stats) rtcp_.FillReport(true, stats);
}

void DejitterImpl::EnableVad(bool enable) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (enable) {
    vad_->Enable();
  } else {
    vad_->Disable();
  }
}

void DejitterImpl::SetKeepReceivedAudio(bool keep) {
  CriticalSectionScoped lock(crit_sect_.get());
  keeps_received_audio_ = keep;
  if (decision_logic_) decision_logic_->set_keeps_received_audio(keep);
}

void DejitterImpl::EnableCng(bool enable) {
  CriticalSectionScoped lock(crit_sect_.get());
  local_cng_->SetEnabled(enable);
}

bool DejitterImpl::GetPlayoutTimestamp(uint32_t* timestamp) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (first_packet_) return false;
  *timestamp = timestamp_scaler_->ToExternal(playout_timestamp_);
  return true;
}

int DejitterImpl::LastError() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return error_code_;
}

int DejitterImpl::LastDecoderError() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return decoder_error_code_;
}

void DejitterImpl::FlushBuffers(bool reset_first_audio) {
  CriticalSectionScoped lock(crit_sect_.get());
  TAVRO_LOG(LS_VERBOSE) << "FlushBuffers: ";
  packet_buffer_->Flush();
  sync_buffer_->Flush();
  sync_buffer_->set_next_index(sync_buffer_->Size() - expand_->overlap_length());
  first_packet_ = true;
  new_codec_ = false;
  timestamp_ = sync_buffer_->end_timestamp();
  std::fill(duplicate_table_.begin(), duplicate_table_.end(), 0);
  lbr_stream_->Flush();
  aac_fifo_.reset();
  if (reset_first_audio) first_audio_decoded_ = false;
}

void DejitterImpl::PacketBufferStatistics(int* current_num_packets, int* max_num_packets) const {
  CriticalSectionScoped lock(crit_sect_.get());
  packet_buffer_->BufferStat(current_num_packets, max_num_packets);
}

int DejitterImpl::GetFirstExtractedFrame(int* frame_index, uint32_t* timestamp) const {
  CriticalSectionScoped lock(crit_sect_.get());
  if (first_extracted_frame_index_ < 0) return -1;
  *frame_index = first_extracted_frame_index_;
  *timestamp = first_extracted_timestamp_;
  return 0;
}

int DejitterImpl::EnableRecap() {
  CriticalSectionScoped lock(crit_sect_.get());
  if (!recap_enabled_) {
    if (!recap_) {
      recap_.reset(new Recap(fs_hz_, recap_param_a_, recap_param_b_, decoder_database_.get()));
    }
    recap_enabled_ = 1;
  }
  return 0;
}

void DejitterImpl::DisableRecap() {
  CriticalSectionScoped lock(crit_sect_.get());
  recap_enabled_ = 0;
}

int DejitterImpl::RecapStartPlaying() {
  CriticalSectionScoped lock(crit_sect_.get());
  return recap_enabled_ && recap_ ? recap_->StartPlaying() : 1;
}

int DejitterImpl::RecapStopPlaying() {
  CriticalSectionScoped lock(crit_sect_.get());
  return recap_enabled_ && recap_ ? recap_->StopPlaying(true) : 1;
}

int DejitterImpl::RecapPlayedFlags(uint8_t* flags) {
  // The Recap holds its own lock.
  if (!recap_enabled_ || !recap_ || !flags) return -1;
  return recap_->GetPlayedFlags(flags);
}

int DejitterImpl::PacketBufferStatisticsEx(int* current_num_packets, int* max_num_packets,
                                           int* frame_length, int* last_operation) const {
  CriticalSectionScoped lock(crit_sect_.get());
  packet_buffer_->BufferStat(current_num_packets, max_num_packets);
  *frame_length = decoder_frame_length_;
  *last_operation = last_decision_operation_;
  return 0;
}

int DejitterImpl::BufferedTimestampRange(uint32_t* newest, uint32_t* oldest) const {
  CriticalSectionScoped lock(crit_sect_.get());
  return packet_buffer_->BufferedTimestampRange(newest, oldest);
}

int DejitterImpl::GetExtractedSequenceRange(int* last, int* first) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (first_packet_) {
    *last = -1;
    *first = -1;
    return -1;
  }
  *last = last_extracted_sequence_;
  *first = first_extracted_sequence_;
  last_extracted_sequence_ = -1;
  first_extracted_sequence_ = -1;
  return 0;
}

int DejitterImpl::DecodedSamplesWaiting() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return static_cast<int>(sync_buffer_->FutureLength());
}

int DejitterImpl::CurrentDelaySamples(int* delay) const {
  CriticalSectionScoped lock(crit_sect_.get());
  if (first_packet_) return 0;
  uint32_t out = 0;
  uint32_t newest = 0, oldest = 0;
  if (!packet_buffer_->Empty() &&
      packet_buffer_->BufferedTimestampRange(&newest, &oldest) == PacketBuffer::kOK &&
      playout_timestamp_ < newest &&
      !(stream_mode_ == 2 &&
        (last_mode_ == kModeRfc3389Cng || last_mode_ == kModeCodecInternalCng))) {
    out = newest - playout_timestamp_;
  }
  *delay = static_cast<int>(out);
  if (out > static_cast<uint32_t>(15 * fs_hz_)) {
    incorrect_delays_.Add(kTraceStateInfo, kTraceAudioCoding, -1, "Incorrect delayts %u %u %u %u", out,
                          static_cast<unsigned>(fs_hz_), newest, playout_timestamp_);
    return -1;
  }
  return 0;
}

bool DejitterImpl::SetFrameParameters(int frame_samples, int repeat_threshold,
                                      int statistics_parameter) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (frame_samples < 1) return false;
  frame_samples_for_delay_ = frame_samples;
  repeat_threshold_ = repeat_threshold;
  statistics_parameter_ = statistics_parameter;
  repeat_counter_ = 0;
  stats_.SetArrivalParameters(frame_samples, statistics_parameter);
  return true;
}

void DejitterImpl::SetStreamMode(int mode) {
  CriticalSectionScoped lock(crit_sect_.get());
  stream_mode_ = mode;
  if (decision_logic_) decision_logic_->set_stream_mode(mode == 2 ? 2 : 0);
}

void DejitterImpl::SetMuted(bool muted) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (muted != muted_) mute_changed_ = true;
  muted_ = muted;
}

bool DejitterImpl::SetAudioRouting(int mode) {
  CriticalSectionScoped lock(crit_sect_.get());
  audio_routing_ = mode;
  return true;
}

int DejitterImpl::DecodedRtpInfo(int* sequence_number, uint32_t* timestamp) const {
  CriticalSectionScoped lock(crit_sect_.get());
  if (decoded_rtp_sequence_ < 0) return -1;
  *sequence_number = decoded_rtp_sequence_;
  *timestamp = decoded_rtp_timestamp_;
  return 0;
}

const SyncBuffer* DejitterImpl::sync_buffer() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return sync_buffer_.get();
}

size_t DejitterImpl::lbr_packets() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return lbr_stream_->NumPackets();
}

size_t DejitterImpl::dtmf_events() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return dtmf_buffer_->Length();
}

void DejitterImpl::SetSampleRateAndChannels(int fs_hz, size_t channels) {
  TAVRO_LOG(LS_VERBOSE) << "SetSampleRateAndChannels: fs_hz=" << fs_hz
                        << ", channels=" << channels;
  if ((fs_hz != 8000 && fs_hz != 16000 && fs_hz != 32000 && fs_hz != 48000) || channels < 1) {
    Trace::Add(kTraceError, kTraceAudioCoding, -1, "SetSampleRateAndChannels: bad %d Hz, %zu ch",
               fs_hz, channels);
    return;
  }
  fs_hz_ = fs_hz;
  last_mode_ = kModeNormal;
  fs_mult_ = fs_hz / 8000;
  output_size_samples_ = 80 * fs_mult_;
  decoder_frame_length_ = 160 * fs_mult_;
  mute_factor_array_.reset(new int16_t[channels]);
  for (size_t i = 0; i < channels; ++i) mute_factor_array_[i] = 16384;
  if (AudioDecoder* cng = decoder_database_->CurrentCngDecoder()) cng->Init();
  vad_->Restart(fs_hz);
  algorithm_buffer_.reset(new AudioMultiVector(channels));
  sync_buffer_.reset(new SyncBuffer(channels, kSyncBufferSamples));
  background_noise_.reset(new BackgroundNoise(channels));
  background_noise_->set_mode(
      static_cast<BackgroundNoise::BackgroundNoiseMode>(background_noise_mode_));
  random_vector_.Reset();
  CreatePlcComponents(fs_hz, channels);
  sync_buffer_->set_next_index(sync_buffer_->Size() - expand_->overlap_length());
  normal_.reset(new Normal(fs_hz, decoder_database_.get(), *background_noise_, expand_.get()));
  accelerate_.reset(accelerate_factory_->Create(fs_hz, channels, *background_noise_));
  preemptive_expand_.reset(preemptive_expand_factory_->Create(
      fs_hz, channels, *background_noise_, static_cast<int>(expand_->overlap_length())));
  comfort_noise_.reset(new ComfortNoise(fs_hz, decoder_database_.get(), sync_buffer_.get()));
  if (decoded_buffer_length_ < kMaxFrameSize * channels) {
    decoded_buffer_length_ = kMaxFrameSize * channels;
    decoded_buffer_.reset(new int16_t[DecodedBufferCapacity()]());
  }
  if (!decision_logic_) CreateDecisionLogic(kPlayoutOn);
  decision_logic_->SetSampleRate(fs_hz_, output_size_samples_);
  stats_.SetBlockSize(output_size_samples_);
  if (recap_enabled_ && recap_) recap_->SetRateAndChannels(fs_hz, static_cast<int>(channels));
  decoded_payload_bytes_ = 0;
  decoded_samples_ = 0;
}

void DejitterImpl::CreatePlcComponents(int fs_hz, size_t channels) {
  expand_.reset(expand_factory_->Create(background_noise_.get(), sync_buffer_.get(),
                                        &random_vector_, fs_hz, channels));
  merge_.reset(new Merge(fs_hz, channels, expand_.get(), sync_buffer_.get()));
}

void DejitterImpl::CreateDecisionLogic(DejitterPlayoutMode mode) {
  decision_logic_.reset(DecisionLogic::Create(fs_hz_, output_size_samples_, mode,
                                              decoder_database_.get(), packet_buffer_.get(),
                                              delay_manager_.get(),
                                              buffer_level_filter_.get()));
  decision_logic_->set_keeps_received_audio(keeps_received_audio_);
}

void DejitterImpl::UpdateBitrateEstimate(int fs_hz, size_t channels) {
  const int64_t limit = 6LL * fs_hz * static_cast<int64_t>(channels);
  if (decoded_samples_ <= limit) return;
  const int64_t rate =
      decoded_payload_bytes_ * 8 * fs_hz * static_cast<int64_t>(channels) / decoded_samples_;
  received_bitrate_class_ = rate < 80000 ? 56000 : rate < 160000 ? 128000 : 192000;
  decoded_payload_bytes_ = 0;
  decoded_samples_ = 0;
}

DejitterOutputType DejitterImpl::LastOutputType() {
  if (last_mode_ == kModeRfc3389Cng || last_mode_ == kModeCodecInternalCng) return kOutputCNG;
  if (last_mode_ == kModeExpand) {
    return expand_->MuteFactor(0) == 0 ? kOutputPLCtoCNG : kOutputPLC;
  }
  if (fs_hz_ <= 16000 && vad_->running() && !vad_->active_speech()) return kOutputVADPassive;
  return kOutputNormal;
}

}  // namespace TavroRTC
