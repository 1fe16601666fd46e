// The jitter buffer instance's output path: one 10 ms block per call.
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
#include "dejitter_impl.h"
#include "delay_manager.h"
#include "dtmf_buffer.h"
#include "dtmf_tone_generator.h"
#include "expand.h"
#include "lbrstream.h"
#include "local_cng.h"
#include "merge.h"
#include "normal.h"
#include "packet_buffer.h"
#include "packet_pool.h"
#include "preemptive_expand.h"
#include "recap.h"
#include "sync_buffer.h"
#include "timestamp_scaler.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/logging.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

constexpr size_t kConcealBufferSamples = 11520;
constexpr size_t kPlcBufferSamples = 5764;
constexpr uint32_t kAacFifoSamples = 2048;
constexpr int kAacDecodeSamples = 3840;

// A decoder's own concealment keeps a steady signal going for as long as it
// is asked (a full-band decoder holds its last spectrum): like the buffer's
// own expansion it plays in full for the longest frame, then fades out and
// is silent once a lost stretch lasts a second.
constexpr int kConcealFullMs = 120;
constexpr int kConcealSilentMs = 1000;

// Q14 gain of concealed sample `position` (per channel) of a lost stretch.
int ConcealmentGainQ14(int64_t position, int fs_hz) {
  const int64_t full = int64_t{fs_hz} * kConcealFullMs / 1000;
  const int64_t silent = int64_t{fs_hz} * kConcealSilentMs / 1000;
  if (position <= full) return 16384;
  if (position >= silent) return 0;
  return static_cast<int>(16384 * (silent - position) / (silent - full));
}

int AacFrameSamples(uint8_t pt) {
  switch (pt) {
    case 74:
    case 79:
      return 1920;
    case 78:
      return 3840;
    default:
      return 960;
  }
}

}  // namespace

int DejitterImpl::GetAudio(size_t max_length, int16_t* output_audio, int* samples_per_channel,
                           int* num_channels, DejitterOutputType* type, int* carried_value,
                           bool* first_audio) {
  CriticalSectionScoped lock(crit_sect_.get());
  const bool had_first_audio = first_audio_decoded_;
  int carried = carried_value_;
  const int error =
      GetAudioInternal(max_length, output_audio, samples_per_channel, num_channels, &carried);
  if (error == kPreBuffering) return kPreBuffering;
  if (first_audio) *first_audio = !had_first_audio && first_audio_decoded_;
  if (carried_value) *carried_value = carried;
  if (error != 0) {
    TAVRO_TRACE_DROPS("failed pulls", kTraceWarning, kTraceAudioCoding, -1, "GetAudioInternal, error %d", error);
    error_code_ = error;
    return kFail;
  }
  if (type) *type = LastOutputType();
  if (muted_ && output_audio) {
    memset(output_audio, 0,
           sizeof(int16_t) * static_cast<size_t>(*samples_per_channel) *
               static_cast<size_t>(*num_channels));
  }
  return kOK;
}

void DejitterImpl::GrowSyncBufferToOverlap() {
  const size_t overlap = expand_->overlap_length();
  sync_buffer_->GrowToSize(std::max(sync_buffer_->Size(), overlap));
  sync_buffer_->set_next_index(sync_buffer_->Size() - overlap);
}

int DejitterImpl::GetAudioInternal(size_t max_length, int16_t* output, int* samples_per_channel,
                                   int* num_channels, int* carried_value) {
  if (!output || !samples_per_channel || !num_channels) return kInvalidPointer;
  if (!pre_buffering_done_ && ParameterOn("che.audio.dejitter.pre_buffing")) {
    const int m = delay_manager_->minimum_delay_ms();
    uint32_t newest = 0, oldest = 0;
    if (m > 0 && !packet_buffer_->Empty() &&
        packet_buffer_->BufferedTimestampRange(&newest, &oldest) == PacketBuffer::kOK) {
      const uint32_t span =
          static_cast<uint32_t>(static_cast<uint64_t>(newest - oldest) * 1000 / fs_hz_);
      if (span <= static_cast<uint32_t>(m)) return kPreBuffering;
      pre_buffering_done_ = true;
    }
  }

  PacketList packet_list;
  Operations operation = kUndefined;
  DtmfEvent dtmf_event;
  bool play_dtmf = false;
  int error = GetDecision(&operation, &packet_list, &dtmf_event, &play_dtmf);
  if (error != 0) {
    TAVRO_TRACE_DROPS("failed decisions", kTraceWarning, kTraceAudioCoding, -1, "GetDecision return value %d",
                      error);
    PacketBuffer::DeleteAllPackets(&packet_list);
    return error;
  }

  AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeechFrame;
  int decoded_length = 0;
  const int decode_return =
      Decode(&packet_list, &operation, &decoded_length, &speech_type, carried_value);
  if (decoded_length > static_cast<int>(decoded_buffer_length_)) {
    TAVRO_TRACE_DROPS("decode errors", kTraceError, kTraceAudioCoding, -1, "Decode error %d %d", decoded_length,
                      static_cast<int>(packet_list.size()));
    PacketBuffer::DeleteAllPackets(&packet_list);
    return kFail;
  }
  stats_.ConfirmOperation(operation);

  const size_t channels = sync_buffer_->Channels();
  const bool sid_frame = operation == kRfc3389Cng && !packet_list.empty();
  if (channels == 2 && decoded_length > 1) {
    const int frames = decoded_length / 2;
    for (int i = 0; i < frames; ++i) {
      mono_buffer_[i] = static_cast<int16_t>(
          (static_cast<int>(decoded_buffer_[2 * i]) + decoded_buffer_[2 * i + 1]) / 2);
    }
    vad_->Analyse(mono_buffer_.get(), frames, speech_type, sid_frame, fs_hz_);
  } else {
    vad_->Analyse(decoded_buffer_.get(), decoded_length, speech_type, sid_frame, fs_hz_);
  }
  if (decoded_length > 0 && !sid_frame) {
    local_cng_->SetPassiveFrames(vad_->passive_frame_count());
    local_cng_->Analyze(decoded_buffer_.get(), static_cast<size_t>(decoded_length), fs_hz_);
  }

  algorithm_buffer_->Clear();
  int return_value = 0;
  switch (operation) {
    case kNormal:
      DoNormal(decoded_buffer_.get(), decoded_length, speech_type, play_dtmf);
      break;
    case kMerge:
      DoMerge(decoded_buffer_.get(), decoded_length, speech_type, play_dtmf);
      break;
    case kExpand:
      return_value = DoExpand(play_dtmf);
      break;
    case kAccelerate:
      return_value = DoAccelerate(decoded_buffer_.get(), decoded_length, speech_type, play_dtmf);
      break;
    case kPreemptiveExpand: {
      int lower = 0, higher = 0;
      delay_manager_->BufferLimits(&lower, &higher);
      const int filtered = buffer_level_filter_->filtered_current_level();
      const int shortfall =
          std::max(0, std::min(delay_manager_->TargetLevel() - filtered, lower - filtered + 256)) >>
          8;
      return_value = DoPreemptiveExpand(decoded_buffer_.get(), decoded_length, speech_type,
                                        play_dtmf, shortfall);
      break;
    }
    case kRfc3389Cng:
    case kRfc3389CngNoPacket:
      return_value = DoRfc3389Cng(&packet_list, play_dtmf);
      break;
    case kCodecInternalCng:
      DoCodecInternalCng();
      break;
    case kDtmf:
      return_value = DoDtmf(dtmf_event, &play_dtmf);
      break;
    case kAlternativePlc:
      DoAlternativePlc(false);
      break;
    case kAlternativePlcIncreaseTimestamp:
      DoAlternativePlc(true);
      break;
    case kAudioRepetitionIncreaseTimestamp:
      sync_buffer_->IncreaseEndTimestamp(output_size_samples_);
      // Fall through to the plain repetition.
      [[fallthrough]];
    case kAudioRepetition: {
      const size_t n = std::min<size_t>(output_size_samples_, sync_buffer_->Size());
      std::vector<int16_t> tail(n * channels);
      sync_buffer_->ReadInterleavedFromEnd(n, tail.data());
      algorithm_buffer_->PushBackInterleaved(tail.data(), tail.size());
      expand_->Reset();
      break;
    }
    case kUndefined:
    default:
      Trace::Add(kTraceError, kTraceAudioCoding, -1, "Invalid operation kUndefined.");
      memset(output, 0, sizeof(int16_t) * std::min<size_t>(max_length, output_size_samples_));
      PacketBuffer::DeleteAllPackets(&packet_list);
      return kOtherError;
  }
  PacketBuffer::DeleteAllPackets(&packet_list);
  if (return_value < 0) return return_value;

  if (last_mode_ != kModeRfc3389Cng) {
    comfort_noise_->Reset();
    if (last_mode_ != kModeExpand) local_cng_->Reset();
  }

  sync_buffer_->PushBack(*algorithm_buffer_);
  UpdateBitrateEstimate(fs_hz_, channels);

  size_t n = static_cast<size_t>(output_size_samples_);
  if (n * channels > max_length) {
    TAVRO_LOG(LS_WARNING) << "Output array is too short. " << max_length << " < " << n << " * "
                          << channels;
    n = max_length / channels;
  }
  const size_t samples_from_sync = sync_buffer_->GetNextAudioInterleaved(n, output);
  *num_channels = static_cast<int>(channels);
  *samples_per_channel = output_size_samples_;
  if (samples_from_sync != static_cast<size_t>(output_size_samples_)) {
    TAVRO_TRACE_DROPS("short blocks", kTraceError, kTraceAudioCoding, -1,
                      "samples_from_sync (%d) != output_size_samples_ (%d)", static_cast<int>(samples_from_sync),
                      output_size_samples_);
    memset(output, 0, sizeof(int16_t) * n * channels);
    return kSampleUnderrun;
  }

  if (sync_buffer_->FutureLength() < expand_->overlap_length()) {
    TAVRO_TRACE_DROPS("short futures", kTraceError, kTraceVoice, -1,
                      "%s buffer size(%d) future len(%d) expand overlap len(%d) last mode(d)",
               "GetAudioInternal", static_cast<int>(sync_buffer_->Size()),
               static_cast<int>(sync_buffer_->FutureLength()),
               static_cast<int>(expand_->overlap_length()));
    GrowSyncBufferToOverlap();
  }

  if (play_dtmf) return_value = DtmfOverdub(dtmf_event, channels, output);

  if (last_mode_ == kModeNormal || last_mode_ == kModePreemptiveExpandFail ||
      last_mode_ == kModeAccelerateFail ||
      (stream_mode_ != 2 &&
       (last_mode_ == kModeRfc3389Cng || last_mode_ == kModeCodecInternalCng))) {
    background_noise_->Update(*sync_buffer_, *vad_);
  }
  if (operation == kDtmf) sync_buffer_->set_dtmf_index(sync_buffer_->Size());

  const uint32_t end = sync_buffer_->end_timestamp();
  const uint32_t future = static_cast<uint32_t>(sync_buffer_->FutureLength());
  const uint32_t noise = static_cast<uint32_t>(decision_logic_->generated_noise_samples());
  uint32_t candidate;
  if (last_mode_ == kModeExpand) {
    candidate = end + output_size_samples_ + noise - future;
    playout_timestamp_ += output_size_samples_;
  } else {
    const bool dtx_cng = stream_mode_ == 2 && (last_mode_ == kModeRfc3389Cng ||
                                               last_mode_ == kModeCodecInternalCng);
    candidate = dtx_cng ? end + output_size_samples_ + noise - future : end - future;
    if (static_cast<int32_t>(candidate - playout_timestamp_) > 0) playout_timestamp_ = candidate;
  }
  raw_playout_timestamp_ = candidate;

  if (recap_enabled_ && recap_) {
    recap_->SetPlayoutLimit(playout_timestamp_);
    int spc = *samples_per_channel;
    int ch = *num_channels;
    recap_->GetAudio(output, &spc, &ch);
    recap_->SetFrameSamples(decoder_frame_length_);
  }

  if (last_mode_ != kModeRfc3389Cng && last_mode_ != kModeCodecInternalCng) {
    cng_level_adjust_done_ = false;
  }
  return decode_return != 0 ? decode_return : return_value;
}

int DejitterImpl::GetDecision(Operations* operation, PacketList* packet_list,
                              DtmfEvent* dtmf_event, bool* play_dtmf) {
  *play_dtmf = false;
  *operation = kUndefined;
  packet_buffer_->IncrementWaitingTimes();
  lbr_stream_->IncrementWaitingTimes(1);
  stats_.AdvanceClock(output_size_samples_, fs_hz_);
  uint32_t end = sync_buffer_->end_timestamp();
  if (!new_codec_) {
    packet_buffer_->DiscardOldPackets(end);
    lbr_stream_->DiscardOldPackets(end);
  }

  const uint32_t fill_point =
      end + static_cast<uint32_t>(decision_logic_->generated_noise_samples());
  const RTPHeader* lbr_header = lbr_stream_->NextRtpHeader();
  if (lbr_header && lbr_header->timestamp == fill_point) {
    const RTPHeader* next = packet_buffer_->NextRtpHeader();
    if (!next || PacketBuffer::IsNewerTimestamp(next->timestamp, fill_point)) {
      int discarded = 0;
      Packet* lbr_packet = lbr_stream_->GetNextPacket(&discarded);
      if (lbr_packet && packet_buffer_->InsertPacket(lbr_packet) != PacketBuffer::kOK) {
        // The packet buffer frees what it refuses or flushes.
      }
    }
  }

  const RTPHeader* header = packet_buffer_->NextRtpHeader();
  const RTPHeader* last = packet_buffer_->LastRtpHeader();
  decision_logic_->set_next_packet_speech(last &&
                                          !decoder_database_->IsComfortNoise(last->payloadType));
  expand_->set_distance_to_next_packet(
      header ? static_cast<int32_t>(header->timestamp - end -
                                    decision_logic_->generated_noise_samples())
             : -1);
  if (stream_mode_ == 2 && header && decoder_database_->IsZelaPayload(header->payloadType) &&
      current_cng_rtp_payload_type_ == 0xFF) {
    decision_logic_->set_stream_mode(2);
  }

  if (!new_codec_ &&
      (decision_logic_->cng_state() != 0 || last_mode_ == kModeRfc3389Cng)) {
    while (header && decoder_database_->IsComfortNoise(header->payloadType) &&
           (!PacketBuffer::IsNewerTimestamp(header->timestamp, end) ||
            PacketBuffer::IsNewerTimestamp(
                end + decision_logic_->generated_noise_samples(), header->timestamp))) {
      if (packet_buffer_->DiscardNextPacket() != PacketBuffer::kOK) return kOtherError;
      packet_buffer_->DiscardOldPackets(end);
      header = packet_buffer_->NextRtpHeader();
    }
  }

  const int samples_left =
      static_cast<int>(sync_buffer_->FutureLength()) - static_cast<int>(expand_->overlap_length());
  if (last_mode_ == kModeAccelerateSuccess || last_mode_ == kModeAccelerateLowEnergy ||
      last_mode_ == kModePreemptiveExpandSuccess || last_mode_ == kModePreemptiveExpandLowEnergy) {
    decision_logic_->set_sample_memory(decision_logic_->sample_memory() -
                                       (samples_left + output_size_samples_));
  } else {
    decision_logic_->set_sample_memory(0);
  }

  if (dtmf_buffer_->GetEvent(end + decision_logic_->generated_noise_samples(), dtmf_event)) {
    *play_dtmf = true;
  }
  decision_logic_->set_playout_timestamp_copy(raw_playout_timestamp_);

  if (last_mode_ == kModeRfc3389Cng || last_mode_ == kModeCodecInternalCng) {
    int lower = 0, higher = 0;
    delay_manager_->BufferLimits(&lower, &higher);
    const int filtered = buffer_level_filter_->filtered_current_level();
    const int diff = delay_manager_->TargetLevel() - filtered;
    if (!cng_level_adjust_done_ && filtered < lower) {
      const int x = std::min(diff, lower - filtered + 256);
      const int k = x / 256;
      decision_logic_->set_generated_noise_samples(decision_logic_->generated_noise_samples() -
                                                   k * decoder_frame_length_);
      buffer_level_filter_->AdjustLevel(k * 256);
    } else if (diff < -768 &&
               (!header || static_cast<uint32_t>(end + output_size_samples_ +
                                                 decoder_frame_length_ +
                                                 decision_logic_->generated_noise_samples()) <
                               header->timestamp)) {
      decision_logic_->set_generated_noise_samples(decision_logic_->generated_noise_samples() +
                                                   decoder_frame_length_);
      buffer_level_filter_->AdjustLevel(-256);
    }
    cng_level_adjust_done_ = true;
  }

  *operation = decision_logic_->GetDecision(*sync_buffer_, *expand_, decoder_frame_length_,
                                            header, last_mode_, *play_dtmf, &reset_decoder_);
  stats_.NoteOperation(*operation);
  if (*operation == kExpand || last_mode_ == kModeExpand) {
    stats_.NoteSlotTimestamp(header ? static_cast<int>(header->timestamp) : 0);
  }
  last_decision_operation_ = *operation;

  if (samples_left >= output_size_samples_ && *operation != kMerge &&
      *operation != kAccelerate && *operation != kPreemptiveExpand) {
    *operation = kNormal;
    return 0;
  }
  decision_logic_->ExpandDecision(*operation);

  if (new_codec_ || *operation == kUndefined) {
    if (!new_codec_) {
      TAVRO_TRACE_DROPS("undefined decisions", kTraceError, kTraceAudioCoding, -1,
                        "new_codec_ flag should be true but not, op %d", *operation);
    }
    if (reset_decoder_ && !header) {
      timestamp_ = dtmf_event->timestamp;
    } else if (header) {
      timestamp_ = header->timestamp;
      if (*operation == kRfc3389CngNoPacket || *operation == kRfc3389Cng ||
          decoder_database_->IsComfortNoise(header->payloadType)) {
        *operation = kRfc3389Cng;
      } else {
        *operation = kNormal;
      }
    } else {
      TAVRO_TRACE_DROPS("missing packets", kTraceError, kTraceAudioCoding, -1,
                        "Packet missing where it shouldn't. op %d", *operation);
      *operation = kRfc3389CngNoPacket;
      timestamp_ = end;
      if (new_codec_) first_packet_ = true;
    }
    sync_buffer_->IncreaseEndTimestamp(timestamp_ - end);
    end = timestamp_;
    new_codec_ = false;
    decision_logic_->SoftReset();
    buffer_level_filter_->Reset();
    delay_manager_->Reset();
    stats_.ResetIntervalCounters();
  }

  int required_samples = output_size_samples_;
  const int samples_10_ms = 80 * fs_mult_;
  const int samples_20_ms = 2 * samples_10_ms;
  const int samples_30_ms = 3 * samples_10_ms;
  switch (*operation) {
    case kExpand:
    case kRfc3389CngNoPacket:
    case kCodecInternalCng:
      timestamp_ = end;
      return 0;
    case kDtmf:
      timestamp_ = end;
      if (decision_logic_->generated_noise_samples() > 0 && last_mode_ != kModeDtmf) {
        const uint32_t noise = decision_logic_->generated_noise_samples();
        sync_buffer_->IncreaseEndTimestamp(noise);
        timestamp_ += noise;
      }
      decision_logic_->set_generated_noise_samples(0);
      return 0;
    case kMerge:
      required_samples = std::max(output_size_samples_, merge_->RequiredFutureSamples());
      break;
    case kAccelerate:
      if (samples_left >= samples_30_ms) {
        decision_logic_->set_sample_memory(samples_left);
        decision_logic_->set_prev_time_scale(true);
        return 0;
      }
      if (samples_left >= samples_10_ms && decoder_frame_length_ >= samples_30_ms) {
        *operation = kNormal;
        return 0;
      }
      if (samples_left < samples_20_ms && decoder_frame_length_ < samples_30_ms) {
        required_samples = 2 * output_size_samples_;
        *operation = kNormal;
      }
      break;
    case kPreemptiveExpand:
      if (samples_left >= samples_30_ms ||
          (samples_left >= samples_10_ms && decoder_frame_length_ >= samples_30_ms)) {
        decision_logic_->set_sample_memory(samples_left);
        decision_logic_->set_prev_time_scale(true);
        return 0;
      }
      if (samples_left < samples_20_ms && decoder_frame_length_ < samples_30_ms) {
        required_samples = 2 * output_size_samples_;
      }
      break;
    default:
      break;
  }

  int extracted_samples = 0;
  if (header && *operation != kAlternativePlc && *operation != kAlternativePlcIncreaseTimestamp &&
      *operation != kAudioRepetition && *operation != kAudioRepetitionIncreaseTimestamp) {
    sync_buffer_->IncreaseEndTimestamp(header->timestamp - end);
    if (decision_logic_->cng_state() == 0) {
      stats_.AddLostSamples(static_cast<int>(header->timestamp - end));
    }
    if (*operation != kRfc3389Cng) decision_logic_->set_cng_state(0);
    decision_logic_->set_generated_noise_samples(0);
    extracted_samples = ExtractPackets(required_samples, packet_list);
    if (extracted_samples < 0) {
      TAVRO_TRACE_DROPS("failed extractions", kTraceWarning, kTraceAudioCoding, -1,
                        "GetDecision: Failed to extract packets from buffer.");
      return kExtractPacketError;
    }
  } else if (header) {
    timestamp_ = end;
    return 0;
  }

  if (*operation == kAccelerate || *operation == kPreemptiveExpand) {
    decision_logic_->set_sample_memory(samples_left + extracted_samples);
    decision_logic_->set_prev_time_scale(true);
  }
  if (*operation == kAccelerate && samples_left + extracted_samples < samples_30_ms) {
    *operation = kNormal;
  }
  timestamp_ = end;
  return 0;
}

int DejitterImpl::ExtractPackets(int required_samples, PacketList* packet_list) {
  const RTPHeader* header = packet_buffer_->NextRtpHeader();
  if (!header) return -1;
  const uint32_t first_timestamp = header->timestamp;
  int extracted_samples = 0;
  bool next_packet_available = false;
  uint16_t prev_sequence_number = 0;
  uint8_t prev_payload_type = 0;
  bool first = true;
  do {
    timestamp_ = header->timestamp;
    int discard_count = 0;
    Packet* packet = packet_buffer_->GetNextPacket(&discard_count);
    if (!packet) {
      TAVRO_TRACE_DROPS("failed extractions", kTraceError, kTraceAudioCoding, -1,
                        "GetNextPacket should always be able to extract a packet here, discard_cnt %d",
                        discard_count);
      return -1;
    }
    stats_.AddDiscardedPackets(discard_count);
    stats_.StoreWaitingTime(packet->waiting_time * 10);
    PacketPool::PushBack(packet_list, packet);

    if (stream_mode_ == 2 && packet->header.payloadType == PacketBuffer::kTwoPartPayloadType &&
        packet->payload_length > 2 && packet->payload[0] == packet->payload[1]) {
      --packet->header.sequenceNumber;
    }
    const uint16_t stat_seq = current_rtp_payload_type_ == PacketBuffer::kTwoPartPayloadType
                                  ? static_cast<uint16_t>(packet->header.sequenceNumber / 2)
                                  : packet->header.sequenceNumber;
    stats_.NoteExtractedPacket(stat_seq, packet->header.timestamp);
    if (first_extracted_sequence_ < 0) first_extracted_sequence_ = packet->header.sequenceNumber;
    last_extracted_sequence_ = packet->header.sequenceNumber;
    decoded_rtp_sequence_ = packet->header.sequenceNumber;
    decoded_rtp_timestamp_ = timestamp_scaler_->ToExternal(packet->header.timestamp);
    if (first) {
      first_extracted_timestamp_ = packet->header.timestamp;
      first_extracted_frame_index_ =
          static_cast<int>((packet->header.timestamp / decoder_frame_length_) & 0xFFFF);
      prev_sequence_number = packet->header.sequenceNumber;
      prev_payload_type = packet->header.payloadType;
      first = false;
    }

    const DecoderEntry* info = decoder_database_->FindEntry(packet->header.payloadType);
    if (!info) {
      TAVRO_TRACE_DROPS("failed extractions", kTraceWarning, kTraceAudioCoding, -1,
                        "Could not find a decoder for a packet about to be extracted, pl %d",
                        packet->payload_length);
      return -1;
    }
    int duration = decoder_frame_length_;
    if (!packet->sync_packet && !decoder_database_->IsComfortNoise(packet->header.payloadType)) {
      AudioDecoder* decoder = decoder_database_->GetDecoder(packet->header.payloadType);
      if (decoder) {
        duration = packet->primary
                       ? decoder->PayloadDuration(packet->payload.get(), packet->payload_length)
                       : decoder->FecPayloadDuration(packet->payload.get(),
                                                     packet->payload_length);
      }
      if (duration <= 0) duration = decoder_frame_length_;
    }
    extracted_samples = static_cast<int>(packet->header.timestamp - first_timestamp) + duration;

    header = packet_buffer_->NextRtpHeader();
    next_packet_available = false;
    if (header && prev_payload_type == header->payloadType) {
      const bool next_in_order =
          header->sequenceNumber == static_cast<uint16_t>(prev_sequence_number + 1);
      const bool same_seq_next_frame =
          header->sequenceNumber == prev_sequence_number &&
          header->timestamp == first_timestamp + static_cast<uint32_t>(decoder_frame_length_);
      if (next_in_order || same_seq_next_frame) next_packet_available = true;
      prev_sequence_number = header->sequenceNumber;
    }
  } while (extracted_samples < required_samples && next_packet_available);
  return extracted_samples;
}

int DejitterImpl::Decode(PacketList* packet_list, Operations* operation, int* decoded_length,
                         AudioDecoder::SpeechType* speech_type, int* carried_value) {
  *speech_type = AudioDecoder::kSpeechFrame;
  AudioDecoder* decoder = nullptr;
  if (!packet_list->empty() &&
      !decoder_database_->IsComfortNoise(packet_list->front()->header.payloadType)) {
    const uint8_t payload_type = packet_list->front()->header.payloadType;
    decoder = decoder_database_->GetDecoder(payload_type);
    if (!decoder) {
      TAVRO_TRACE_DROPS("unknown payload types", kTraceWarning, kTraceAudioCoding, -1, "Unknown payload type %d",
                        static_cast<int>(payload_type));
      PacketBuffer::DeleteAllPackets(packet_list);
      return kOtherError;
    }
    bool decoder_changed = false;
    decoder_database_->SetActiveDecoder(payload_type, &decoder_changed);
    decoder = decoder_database_->GetDecoder(payload_type);
    if (decoder_changed && decoder) {
      const DecoderEntry* info = decoder_database_->FindEntry(payload_type);
      if (info && info->sample_rate_hz > 0 &&
          (info->sample_rate_hz != fs_hz_ ||
           decoder->channels() != algorithm_buffer_->Channels())) {
        SetSampleRateAndChannels(info->sample_rate_hz, decoder->channels());
      }
      sync_buffer_->set_end_timestamp(timestamp_);
      playout_timestamp_ = timestamp_;
      raw_playout_timestamp_ = timestamp_;
    }
  }
  if (reset_decoder_) {
    if (decoder) decoder->Init();
    if (AudioDecoder* cng = decoder_database_->CurrentCngDecoder()) cng->Init();
    reset_decoder_ = false;
  }
  if (*operation == kRfc3389Cng) {
    first_audio_decoded_ = true;
    return 0;
  }
  *decoded_length = 0;
  if (*operation == kMerge && decoder && decoder->SupportsConcealment()) {
    decoder->Conceal(1, decoded_buffer_.get());
  }
  int return_value = 0;
  if (decoder || !packet_list->empty()) {
    if (!decoder && !packet_list->empty() &&
        !decoder_database_->IsComfortNoise(packet_list->front()->header.payloadType)) {
      PacketBuffer::DeleteAllPackets(packet_list);
      return kOtherError;
    }
    const int refused_before = stats_.refused_packets();
    return_value =
        DecodeLoop(packet_list, operation, decoder, decoded_length, speech_type, carried_value);
    if (return_value == 0 && *decoded_length == 0 && stats_.refused_packets() > refused_before) {
      // Every packet of the block was refused: the block is concealed as a
      // lost one, and the stream goes on.
      sync_buffer_->IncreaseEndTimestamp(decoder_frame_length_);
      *operation = kExpand;
    }
  }
  if (*decoded_length < 0) {
    *decoded_length = 0;
    sync_buffer_->IncreaseEndTimestamp(decoder_frame_length_);
    const int error_code = decoder ? decoder->LastError() : 0;
    if (error_code != 0) {
      decoder_error_code_ = error_code;
      return_value = kDecoderErrorCode;
    } else {
      return_value = kOtherDecodeError;
    }
    TAVRO_TRACE_DROPS("failed decodes", kTraceWarning, kTraceAudioCoding, -1,
                      "DecodeLoop failed: error_code=%d, packet_list->size()=%zu", error_code, packet_list->size());
    *operation = kExpand;
  }
  if (*speech_type != AudioDecoder::kComfortNoiseFrame) {
    sync_buffer_->IncreaseEndTimestamp(
        static_cast<uint32_t>(*decoded_length / static_cast<int>(sync_buffer_->Channels())));
  }
  return return_value;
}

int DejitterImpl::DecodeLoop(PacketList* packet_list, Operations* operation,
                             AudioDecoder* decoder, int* decoded_length,
                             AudioDecoder::SpeechType* speech_type, int* carried_value) {
  const int channels = static_cast<int>(sync_buffer_->Channels());
  while (!packet_list->empty() &&
         !decoder_database_->IsComfortNoise(packet_list->front()->header.payloadType)) {
    if (!decoder || static_cast<int>(decoder->channels()) != channels ||
        (*operation != kNormal && *operation != kMerge && *operation != kAccelerate &&
         *operation != kPreemptiveExpand)) {
      TAVRO_TRACE_DROPS("failed decodes", kTraceError, kTraceAudioCoding, -1, "DecodeLoop: bad state, op %d",
                        static_cast<int>(*operation));
      PacketBuffer::DeleteAllPackets(packet_list);
      return kOtherError;
    }
    Packet* packet = PacketPool::PopFront(packet_list);
    int16_t* out = decoded_buffer_.get() + *decoded_length;
    const size_t room = DecodedBufferCapacity() - static_cast<size_t>(*decoded_length);
    int decode_length = 0;
    if (room < AudioDecoder::kMaxDecodedSamples) {
      decode_length = -1;
    } else if (packet->sync_packet) {
      memset(out, 0, sizeof(int16_t) * decoder_frame_length_ * channels);
      decode_length = decoder_frame_length_ * channels;
    } else if (packet->primary) {
      carried_value_ = packet->carried_value;
      const uint8_t pt = packet->header.payloadType;
      if (IsAacType(pt)) {
        const int frame = AacFrameSamples(pt);
        if (!aac_fifo_) {
          aac_fifo_.reset(new AudioCircularBuffer);
          aac_fifo_->Init(kAacFifoSamples, true);
          std::vector<int16_t> zeros(frame, 0);
          aac_fifo_->Push(zeros.data(), frame);
        }
        if (!aac_decode_buffer_) aac_decode_buffer_.reset(new int16_t[kAacDecodeSamples]());
        if (decoder->HasBufferedAudio()) {
          const int n = decoder->TakeBufferedAudio(aac_decode_buffer_.get());
          aac_fifo_->Push(aac_decode_buffer_.get(), n);
        }
        if (packet->payload_length > 1) {
          AudioDecoder::SpeechType type = AudioDecoder::kSpeechFrame;
          const int n = decoder->Decode(packet->payload.get(), packet->payload_length,
                                        aac_decode_buffer_.get(), &type);
          if (n > 0) {
            aac_fifo_->Push(aac_decode_buffer_.get(), std::min(n, kAacDecodeSamples));
            decoded_payload_bytes_ += packet->payload_length;
            decoded_samples_ += n;
          }
        }
        if (aac_fifo_->HasSamples(frame)) {
          aac_fifo_->Pop(out, frame);
        } else {
          TAVRO_TRACE_DROPS("underflows", kTraceWarning, kTraceAudioCoding, -1,
                            "Underflow in Dejitter for AAC decoder");
          memset(out, 0, sizeof(int16_t) * frame);
          aac_fifo_->Clear();
        }
        if (aac_fifo_->count() > static_cast<uint32_t>(fs_hz_ / 2)) {
          TAVRO_TRACE_DROPS("resets", kTraceWarning, kTraceAudioCoding, -1,
                            "Reset aac_buffer in Dejitter for AAC decoder");
          aac_fifo_->Clear();
        }
        decode_length = frame;
      } else {
        decode_length = static_cast<int16_t>(
            decoder->Decode(packet->payload.get(), packet->payload_length, out, speech_type));
        if (decode_length > 0) {
          decoded_samples_ += decode_length;
          decoded_payload_bytes_ += packet->payload_length;
          stats_.AddDecodedBytes(packet->payload_length);
        } else if (decode_length == 0 && packet->payload_length == 0) {
          memset(out, 0, sizeof(int16_t) * decoder_frame_length_ * channels);
          decode_length = decoder_frame_length_ * channels;
        }
      }
    } else {
      decode_length = static_cast<int16_t>(decoder->DecodeInbandFec(
          packet->payload.get(), packet->payload_length, out, speech_type));
    }
    if (stream_mode_ != 2 && *speech_type == AudioDecoder::kComfortNoiseFrame &&
        IsOpusType(packet->header.payloadType)) {
      stream_mode_ = 2;
      decision_logic_->set_stream_mode(2);
    }
    const int payload_length = packet->payload_length;
    PacketPool::Release(packet);
    if (decode_length > 0 && decode_length % channels != 0) {
      // A payload that is not a whole number of frames (an odd byte count of
      // stereo L16, say) cannot be split into channels: the packet is
      // dropped and counted, the block goes on without it.
      TAVRO_TRACE_DROPS("refused blocks", kTraceWarning, kTraceAudioCoding, -1,
                        "Decoded block refused: %d samples for %d channels, payload_length=%d",
                        static_cast<int>(decode_length), static_cast<int>(channels),
                        static_cast<int>(payload_length));
      stats_.NoteRefusedPacket();
      decode_length = 0;
    }
    if (decode_length > 0) {
      first_audio_decoded_ = true;
      stats_.NoteDecode(true);
      *decoded_length += decode_length;
      decoder_frame_length_ = decode_length / channels;
      stats_.SetPacketSamples(decoder_frame_length_);
    } else {
      stats_.NoteDecode(false);
      if (decode_length < 0) {
        TAVRO_TRACE_DROPS("failed decodes", kTraceWarning, kTraceAudioCoding, -1,
                          "Decode failed: decode_length=%d, payload_length=%d", static_cast<int>(decode_length),
                          static_cast<int>(payload_length));
        *decoded_length = -1;
        PacketBuffer::DeleteAllPackets(packet_list);
        break;
      }
    }
    if (*decoded_length > static_cast<int>(decoded_buffer_length_)) {
      TAVRO_TRACE_DROPS("failed decodes", kTraceWarning, kTraceAudioCoding, -1, "Decoded too much");
      PacketBuffer::DeleteAllPackets(packet_list);
      return kDecodedTooMuch;
    }
  }
  *carried_value = carried_value_;
  return 0;
}

void DejitterImpl::DoNormal(const int16_t* decoded, size_t length,
                            AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  normal_->Process(decoded, length, last_mode_, mute_factor_array_.get(),
                   algorithm_buffer_.get());
  if (speech_type == AudioDecoder::kComfortNoiseFrame) {
    last_mode_ = kModeCodecInternalCng;
  } else if (length > 0) {
    last_mode_ = kModeNormal;
  }
  if (!play_dtmf) dtmf_tone_generator_->Reset();
}

void DejitterImpl::DoMerge(int16_t* decoded, size_t length, AudioDecoder::SpeechType speech_type,
                           bool play_dtmf) {
  if (IsOpusType(current_rtp_payload_type_)) {
    algorithm_buffer_->PushBackInterleaved(decoded, length);
  } else {
    const int new_length =
        merge_->Process(decoded, length, mute_factor_array_.get(), algorithm_buffer_.get());
    const int added = new_length - static_cast<int>(length);
    if (expand_->MuteFactor(0) == 0) {
      stats_.AddExpandedNoiseSamples(added);
    } else {
      stats_.AddExpandedSpeechSamples(added);
    }
  }
  last_mode_ =
      speech_type == AudioDecoder::kComfortNoiseFrame ? kModeCodecInternalCng : kModeMerge;
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  expand_->Reset();
}

int DejitterImpl::DoExpand(bool play_dtmf) {
  while (static_cast<int>(sync_buffer_->FutureLength()) -
             static_cast<int>(expand_->overlap_length()) <
         output_size_samples_) {
    algorithm_buffer_->Clear();
    int return_value = 0;
    const uint8_t pt = current_rtp_payload_type_;
    if (IsOpusType(pt)) {
      AudioDecoder* decoder = decoder_database_->CurrentDecoder();
      int n = 0;
      if (decoder) {
        std::vector<int16_t> concealed(kConcealBufferSamples);
        AudioDecoder::SpeechType type = AudioDecoder::kSpeechFrame;
        n = decoder->Decode(nullptr, 0, concealed.data(), &type);
        if (n > 0) {
          algorithm_buffer_->PushBackInterleaved(concealed.data(), n);
          FadeDecoderConcealment(decision_logic_->decoder_concealed_samples());
          decision_logic_->AddDecoderConcealedSamples(
              n / static_cast<int>(sync_buffer_->Channels()));
        }
      }
      if (algorithm_buffer_->Empty()) algorithm_buffer_->SetToZeros(output_size_samples_);
    } else {
      return_value = expand_->Process(algorithm_buffer_.get());
      if (!IsAacType(pt)) {
        local_cng_->AddNoise(algorithm_buffer_->Size(), expand_->overlap_length(),
                             algorithm_buffer_.get(), sync_buffer_.get());
      }
    }
    const int length = static_cast<int>(algorithm_buffer_->Size());
    if (expand_->MuteFactor(0) == 0) {
      stats_.AddExpandedNoiseSamples(length);
    } else {
      stats_.AddExpandedSpeechSamples(length);
    }
    last_mode_ = kModeExpand;
    if (return_value < 0) return return_value;
    sync_buffer_->PushBack(*algorithm_buffer_);
    algorithm_buffer_->Clear();
  }
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  return 0;
}

void DejitterImpl::FadeDecoderConcealment(int concealed_before) {
  for (size_t i = 0; i < algorithm_buffer_->Size(); ++i) {
    const int gain =
        ConcealmentGainQ14(int64_t{concealed_before} + static_cast<int64_t>(i), fs_hz_);
    if (gain == 16384) continue;
    for (size_t ch = 0; ch < algorithm_buffer_->Channels(); ++ch) {
      int16_t& s = (*algorithm_buffer_)[ch][i];
      s = static_cast<int16_t>((s * gain + 8192) >> 14);
    }
  }
}

int DejitterImpl::DoAccelerate(int16_t* decoded, size_t length,
                               AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  const size_t channels = algorithm_buffer_->Channels();
  size_t n = length / channels;
  int return_value = 0;
  if (vad_->passive_frame_count() > 1 && n >= static_cast<size_t>(decoder_frame_length_)) {
    const int wanted = output_size_samples_ + static_cast<int>(expand_->overlap_length()) -
                       static_cast<int>(sync_buffer_->FutureLength());
    const size_t keep = std::min(n, static_cast<size_t>(std::max(20 * fs_mult_, wanted)));
    algorithm_buffer_->PushBackInterleaved(decoded, keep * channels);
    AudioMultiVector tail(channels);
    tail.PushBackInterleaved(decoded + (n - keep) * channels, keep * channels);
    algorithm_buffer_->CrossFade(tail, keep);
    stats_.AddAcceleratedSamples(static_cast<int>(n - keep));
    last_mode_ = kModeAccelerateLowEnergy;
  } else {
    size_t borrowed = 0;
    std::vector<int16_t> work;
    const int16_t* input = decoded;
    const size_t frames_30_ms = static_cast<size_t>(240 * fs_mult_);
    if (n < frames_30_ms && sync_buffer_->Size() >= frames_30_ms - n) {
      borrowed = frames_30_ms - n;
      work.resize(frames_30_ms * channels);
      sync_buffer_->ReadInterleavedFromEnd(borrowed, work.data());
      memcpy(work.data() + borrowed * channels, decoded, sizeof(int16_t) * length);
      input = work.data();
      length = frames_30_ms * channels;
      n = frames_30_ms;
    }
    int16_t removed = 0;
    accelerate_->SetCorrelationThreshold(14746);
    const TimeStretch::ReturnCodes ret =
        accelerate_->Process(input, length, algorithm_buffer_.get(), &removed);
    stats_.AddAcceleratedSamples(removed);
    switch (ret) {
      case TimeStretch::kSuccess:
        last_mode_ = kModeAccelerateSuccess;
        break;
      case TimeStretch::kSuccessLowEnergy:
        last_mode_ = kModeAccelerateLowEnergy;
        break;
      case TimeStretch::kNoStretch:
        last_mode_ = kModeAccelerateFail;
        break;
      case TimeStretch::kError:
        last_mode_ = kModeAccelerateFail;
        return_value = kAccelerateError;
        break;
    }
    if (borrowed > 0) {
      const size_t have = algorithm_buffer_->Size();
      if (have < borrowed) {
        sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, have, sync_buffer_->Size() - borrowed);
        sync_buffer_->PushFrontZeros(borrowed - have);
        algorithm_buffer_->Clear();
      } else {
        sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, borrowed,
                                     sync_buffer_->Size() - borrowed);
        algorithm_buffer_->PopFront(borrowed);
      }
    }
  }
  if (speech_type == AudioDecoder::kComfortNoiseFrame) last_mode_ = kModeCodecInternalCng;
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  expand_->Reset();
  return return_value;
}

int DejitterImpl::DoPreemptiveExpand(int16_t* decoded, size_t length,
                                     AudioDecoder::SpeechType speech_type, bool play_dtmf,
                                     int shortfall_packets) {
  const size_t channels = algorithm_buffer_->Channels();
  size_t n = length / channels;
  int return_value = 0;
  const uint8_t pt = current_rtp_payload_type_;
  bool done = false;
  if (vad_->passive_frame_count() > 0 && shortfall_packets > 1 && n > 80 && channels == 1 &&
      !IsAacType(pt) && !IsOpusType(pt)) {
    const size_t keep = std::min(static_cast<size_t>(20 * fs_mult_), length);
    local_cng_->Reset();
    const int blocks = (2 * decoder_frame_length_ + static_cast<int>(keep)) / output_size_samples_;
    AudioMultiVector noise(channels);
    for (int b = 0; b < blocks; ++b) {
      noise.Clear();
      const size_t overlap =
          std::min(sync_buffer_->FutureLength(), static_cast<size_t>(20 * fs_mult_));
      if (local_cng_->Generate(output_size_samples_, overlap, &noise, sync_buffer_.get()) != 0) {
        return kOtherError;
      }
      sync_buffer_->PushBack(noise);
    }
    if (length - keep <= 5280 && keep <= 480) {
      AudioMultiVector head(channels);
      head.PushBackInterleaved(decoded, keep);
      sync_buffer_->CrossFade(head, keep);
      AudioMultiVector rest(channels);
      rest.PushBackInterleaved(decoded + keep, length - keep);
      sync_buffer_->PushBack(rest);
      stats_.AddPreemptiveSamples(blocks * output_size_samples_ - static_cast<int>(keep));
      last_mode_ = kModePreemptiveExpandLowEnergy;
      done = true;
    }
  }
  if (!done) {
    size_t borrowed = 0;
    size_t old_borrowed = 0;
    std::vector<int16_t> work;
    const int16_t* input = decoded;
    const size_t frames_30_ms = static_cast<size_t>(240 * fs_mult_);
    if (n < frames_30_ms && sync_buffer_->Size() >= frames_30_ms - n) {
      borrowed = frames_30_ms - n;
      const size_t future = sync_buffer_->FutureLength();
      old_borrowed = borrowed > future ? borrowed - future : 0;
      work.resize(frames_30_ms * channels);
      sync_buffer_->ReadInterleavedFromEnd(borrowed, work.data());
      memcpy(work.data() + borrowed * channels, decoded, sizeof(int16_t) * length);
      input = work.data();
      length = frames_30_ms * channels;
    }
    int16_t added = 0;
    const TimeStretch::ReturnCodes ret =
        preemptive_expand_->Process(input, length, old_borrowed, algorithm_buffer_.get(), &added);
    stats_.AddPreemptiveSamples(added);
    switch (ret) {
      case TimeStretch::kSuccess:
        last_mode_ = kModePreemptiveExpandSuccess;
        break;
      case TimeStretch::kSuccessLowEnergy:
        last_mode_ = kModePreemptiveExpandLowEnergy;
        break;
      case TimeStretch::kNoStretch:
        last_mode_ = kModePreemptiveExpandFail;
        break;
      case TimeStretch::kError:
        last_mode_ = kModePreemptiveExpandFail;
        return_value = kPreemptiveExpandError;
        break;
    }
    if (borrowed > 0 && algorithm_buffer_->Size() >= borrowed) {
      sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, borrowed, sync_buffer_->Size() - borrowed);
      algorithm_buffer_->PopFront(borrowed);
    }
  }
  if (speech_type == AudioDecoder::kComfortNoiseFrame) last_mode_ = kModeCodecInternalCng;
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  expand_->Reset();
  return return_value;
}

int DejitterImpl::DoRfc3389Cng(PacketList* packet_list, bool play_dtmf) {
  if (!packet_list->empty()) {
    if (packet_list->size() > 1) {
      TAVRO_TRACE_DROPS("comfort noise lists", kTraceError, kTraceVoice, -1, "%s packet_list size(%d)",
                        "DoRfc3389Cng", static_cast<int>(packet_list->size()));
      for (const Packet* p : *packet_list) {
        TAVRO_TRACE_DROPS("comfort noise lists", kTraceError, kTraceVoice, -1, "%s payloadtype(%d)",
                          "DoRfc3389Cng", static_cast<int>(p->header.payloadType));
      }
    }
    // Several packets: the first one serves, the rest go.
    Packet* packet = PacketPool::PopFront(packet_list);
    PacketBuffer::DeleteAllPackets(packet_list);
    if (!decoder_database_->IsComfortNoise(packet->header.payloadType)) {
      TAVRO_TRACE_DROPS("comfort noise types", kTraceWarning, kTraceAudioCoding, -1,
                        "%s payloadtype(%d) not supported", "DoRfc3389Cng",
                        static_cast<int>(packet->header.payloadType));
      DejitterDecoder kind = kDecoderCNGnb;
      bool known = true;
      switch (fs_hz_) {
        case 8000:
          kind = kDecoderCNGnb;
          break;
        case 16000:
          kind = kDecoderCNGwb;
          break;
        case 32000:
          kind = kDecoderCNGswb32kHz;
          break;
        case 48000:
          kind = kDecoderCNGswb48kHz;
          break;
        default:
          known = false;
      }
      if (known) {
        packet->header.payloadType = decoder_database_->PayloadTypeForKind(kind);
        TAVRO_TRACE_DROPS("comfort noise types", kTraceWarning, kTraceAudioCoding, -1,
                          "%s payloadtype(%d) corrected, fs %u", "DoRfc3389Cng",
                          static_cast<int>(packet->header.payloadType), static_cast<unsigned>(fs_hz_));
      }
    }
    const int cn_return = comfort_noise_->UpdateParameters(packet);
    if (cn_return == ComfortNoise::kInternalError) {
      TAVRO_TRACE_DROPS("comfort noise failures", kTraceWarning, kTraceAudioCoding, -1, "UpdateParameters failed");
      algorithm_buffer_->SetToZeros(output_size_samples_);
      return -comfort_noise_->internal_error_code();
    }
  }
  if (sync_buffer_->FutureLength() < expand_->overlap_length()) {
    GrowSyncBufferToOverlap();
    local_cng_->Reset();
  }
  int cn_return = 0;
  if (!IsOpusType(current_rtp_payload_type_)) {
    cn_return = local_cng_->Generate(output_size_samples_, expand_->overlap_length(),
                                     algorithm_buffer_.get(), sync_buffer_.get());
  } else {
    AudioDecoder* decoder = decoder_database_->CurrentDecoder();
    std::vector<int16_t> concealed(kConcealBufferSamples);
    while (decoder && algorithm_buffer_->Size() < static_cast<size_t>(output_size_samples_)) {
      AudioDecoder::SpeechType type = AudioDecoder::kSpeechFrame;
      const int n = decoder->Decode(nullptr, 0, concealed.data(), &type);
      const size_t before = algorithm_buffer_->Size();
      if (n > 0) algorithm_buffer_->PushBackInterleaved(concealed.data(), n);
      if (algorithm_buffer_->Size() == before) break;
    }
    if (algorithm_buffer_->Size() < static_cast<size_t>(output_size_samples_)) {
      algorithm_buffer_->Clear();
      algorithm_buffer_->SetToZeros(output_size_samples_);
    }
  }
  expand_->Reset();
  last_mode_ = kModeRfc3389Cng;
  if (!play_dtmf) dtmf_tone_generator_->Reset();
  if (cn_return == ComfortNoise::kInternalError) {
    TAVRO_TRACE_DROPS("comfort noise failures", kTraceWarning, kTraceAudioCoding, -1,
                      "comfort_noise_->Generate failed: cn_return=2");
    decoder_error_code_ = comfort_noise_->internal_error_code();
    return kComfortNoiseErrorCode;
  }
  if (cn_return == ComfortNoise::kUnknownPayloadType) {
    TAVRO_TRACE_DROPS("comfort noise failures", kTraceWarning, kTraceAudioCoding, -1,
                      "comfort_noise_->Generate failed: cn_return=1");
    return kUnknownRtpPayloadType;
  }
  return 0;
}

void DejitterImpl::DoCodecInternalCng() {
  std::vector<int16_t> decoded(kConcealBufferSamples);
  int length = 0;
  if (AudioDecoder* decoder = decoder_database_->CurrentDecoder()) {
    AudioDecoder::SpeechType type = AudioDecoder::kSpeechFrame;
    length = std::max(0, decoder->Decode(nullptr, 0, decoded.data(), &type));
  }
  normal_->Process(decoded.data(), length, last_mode_, mute_factor_array_.get(),
                   algorithm_buffer_.get());
  last_mode_ = kModeCodecInternalCng;
  expand_->Reset();
}

int DejitterImpl::DoDtmf(const DtmfEvent& dtmf_event, bool* play_dtmf) {
  if (!dtmf_tone_generator_->initialized()) {
    dtmf_tone_generator_->Init(fs_hz_, dtmf_event.event_no, dtmf_event.volume);
  }
  const int ret = dtmf_tone_generator_->Generate(output_size_samples_, algorithm_buffer_.get());
  if (ret < 0) {
    algorithm_buffer_->Clear();
    algorithm_buffer_->SetToZeros(output_size_samples_);
    return ret;
  }
  sync_buffer_->IncreaseEndTimestamp(output_size_samples_);
  expand_->Reset();
  last_mode_ = kModeDtmf;
  *play_dtmf = false;
  return 0;
}

void DejitterImpl::DoAlternativePlc(bool increase_timestamp) {
  AudioDecoder* decoder = decoder_database_->CurrentDecoder();
  int length = 0;
  if (decoder && decoder->SupportsConcealment()) {
    std::vector<int16_t> concealed(kPlcBufferSamples);
    length = std::max(0, decoder->Conceal(1, concealed.data()));
    algorithm_buffer_->PushBackInterleaved(concealed.data(), length);
    length /= static_cast<int>(algorithm_buffer_->Channels());
  } else {
    algorithm_buffer_->SetToZeros(output_size_samples_);
    length = output_size_samples_;
    stats_.AddZeroSamples(length);
  }
  if (increase_timestamp) sync_buffer_->IncreaseEndTimestamp(length);
  expand_->Reset();
}

int DejitterImpl::DtmfOverdub(const DtmfEvent& dtmf_event, size_t num_channels,
                              int16_t* output) const {
  size_t out_index = 0;
  size_t overdub_length = output_size_samples_;
  if (sync_buffer_->dtmf_index() > sync_buffer_->next_index()) {
    out_index = std::min(sync_buffer_->dtmf_index() - sync_buffer_->next_index(),
                         static_cast<size_t>(output_size_samples_));
    overdub_length = output_size_samples_ - out_index;
  }
  AudioMultiVector dtmf_output(num_channels);
  int ret = 0;
  if (!dtmf_tone_generator_->initialized()) {
    ret = dtmf_tone_generator_->Init(fs_hz_, dtmf_event.event_no, dtmf_event.volume);
  }
  if (ret == 0) {
    ret = dtmf_tone_generator_->Generate(static_cast<int>(overdub_length), &dtmf_output);
    if (ret > 0 && dtmf_output.Size() == overdub_length) {
      dtmf_output.ReadInterleaved(overdub_length, &output[out_index * num_channels]);
    }
  }
  return ret < 0 ? ret : 0;
}

}  // namespace TavroRTC
