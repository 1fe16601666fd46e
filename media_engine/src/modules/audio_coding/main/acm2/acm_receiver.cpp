#include "acm_receiver.h"

#include <algorithm>
#include <cstring>

#include "acm_codec_database.h"
#include "common_audio/resampler/include/frame_resampler.h"
#include "modules/utility/interface/audio_frame.h"
#include "nack.h"
#include "statistics_calculator.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/logging.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

namespace {

constexpr int kOutputCapacity = AudioFrame::kMaxDataSizeSamples;

bool IsCngIndex(int index) {
  return index == ACMCodecDB::kCNNB || index == ACMCodecDB::kCNWB ||
         index == ACMCodecDB::kCNSWB || index == ACMCodecDB::kCNFB;
}

int CodecRate(int index) { return ACMCodecDB::SampleRateOf(index); }

}  // namespace

AcmReceiver::AcmReceiver(const Config& config)
    : lock_(CriticalSectionWrapper::CreateCriticalSection()),
      id_(config.id),
      decoded_sample_rate_hz_(config.dejitter_config.sample_rate_hz),
      decode_buffer_(new int16_t[kOutputCapacity]()),
      clock_(config.clock),
      unregistered_([this] { return clock_->TimeInMilliseconds(); }, "packets of unregistered payload types"),
      failedInserts_([this] { return clock_->TimeInMilliseconds(); }, "failed inserts"),
      failedPulls_([this] { return clock_->TimeInMilliseconds(); }, "failed pulls") {
  TAVRO_CHECK(clock_);
  Dejitter::Config dejitter_config = config.dejitter_config;
  if (!dejitter_config.clock) dejitter_config.clock = clock_;
  dejitter_.reset(Dejitter::Create(dejitter_config));
  dejitter_->EnableVad(true);
  NoteReceiveRate();
}

AcmReceiver::~AcmReceiver() {
  dejitter_.reset();
  late_packets_sync_stream_.reset();
  missing_packets_sync_stream_.reset();
  initial_delay_manager_.reset();
  nack_.reset();
  resampler_.reset();
}

uint32_t AcmReceiver::ReceiveTimestampNow(int sample_rate_hz) const {
  const uint32_t now_ms = static_cast<uint32_t>(clock_->TimeInMilliseconds()) & 0x3FFFFFF;
  return now_ms * static_cast<uint32_t>(sample_rate_hz / 1000);
}

int AcmReceiver::AddCodec(int acm_codec_id, uint8_t payload_type, int channels,
                          AudioDecoder* audio_decoder) {
  if (acm_codec_id < 0 || acm_codec_id >= ACMCodecDB::kNumCodecs) {
    TAVRO_LOG(LS_ERROR) << "AddCodec: codec index " << acm_codec_id << " out of range";
    return -1;
  }
  DejitterDecoder kind = static_cast<DejitterDecoder>(ACMCodecDB::DecoderKinds()[acm_codec_id]);
  if ((kind == kDecoderOpus16 || kind == kDecoderOpusSwb || kind == kDecoderOpusFb) &&
      channels == 2) {
    kind = kDecoderOpus48_2ch;
  }
  CriticalSectionScoped lock(lock_.get());
  Decoder& slot = decoders_[acm_codec_id];
  if (slot.registered) {
    if (slot.payload_type == payload_type && slot.channels == channels) return 0;
    if (dejitter_->RemovePayloadType(slot.payload_type) != 0) {
      TAVRO_LOG(LS_ERROR) << "AddCodec: Cannot remover payload "
                          << static_cast<int>(slot.payload_type);
      return -1;
    }
  }
  const int ret = audio_decoder
                      ? dejitter_->RegisterExternalDecoder(audio_decoder, kind, payload_type)
                      : dejitter_->RegisterPayloadType(kind, payload_type);
  if (ret != 0) {
    TAVRO_LOG(LS_ERROR) << "\"AcmReceiver::AddCodec\" failed: acm_codec_id=" << acm_codec_id
                        << ", payload_type=" << static_cast<int>(payload_type)
                        << ", channels=" << channels;
    slot.registered = false;
    NoteLastCodec();
    return -1;
  }
  slot.registered = true;
  slot.payload_type = payload_type;
  slot.channels = channels;
  NoteLastCodec();
  return 0;
}

void AcmReceiver::NoteLastCodec() {
  const bool named = last_audio_decoder_ >= 0 && decoders_[last_audio_decoder_].registered;
  last_codec_rate_.store(named ? CodecRate(last_audio_decoder_) : 0, std::memory_order_relaxed);
  NoteReceiveRate();
}

void AcmReceiver::NoteReceiveRate() {
  const int index = last_audio_decoder_;
  receive_rate_hz_.store(index >= 0 && index < ACMCodecDB::kNumCodecs ? ACMCodecDB::entries_[index].plfreq
                                                                       : decoded_sample_rate_hz_,
                         std::memory_order_relaxed);
}

int AcmReceiver::FindSlot(uint8_t payload_type) const {
  for (int i = 0; i < kMaxNumCodecs; ++i) {
    if (decoders_[i].registered && decoders_[i].payload_type == payload_type) return i;
  }
  return -1;
}

int AcmReceiver::RemoveCodec(uint8_t payload_type) {
  int index;
  {
    CriticalSectionScoped lock(lock_.get());
    index = FindSlot(payload_type);
  }
  if (index < 0) return 0;
  if (dejitter_->RemovePayloadType(payload_type) != 0) {
    TAVRO_LOG(LS_ERROR) << "\"AcmReceiver::RemoveCodec\" failed: payload_type="
                        << static_cast<int>(payload_type);
    return -1;
  }
  CriticalSectionScoped lock(lock_.get());
  decoders_[index].registered = false;
  if (last_audio_decoder_ == index) last_audio_decoder_ = -1;
  NoteLastCodec();
  return 0;
}

int AcmReceiver::RemoveAllCodecs() {
  CriticalSectionScoped lock(lock_.get());
  int result = 0;
  for (Decoder& slot : decoders_) {
    if (!slot.registered) continue;
    if (dejitter_->RemovePayloadType(slot.payload_type) == 0) {
      slot.registered = false;
    } else {
      TAVRO_LOG(LS_ERROR) << "RemoveAllCodecs: Cannot remove payload "
                          << static_cast<int>(slot.payload_type);
      result = -1;
    }
  }
  last_audio_decoder_ = -1;
  NoteLastCodec();
  return result;
}

int AcmReceiver::PayloadTypeOfPacket(const TavroRtcRTPHeader& rtp_header,
                                     const uint8_t* payload) const {
  int payload_type = rtp_header.header.payloadType & 0x7F;
  const Decoder& red = decoders_[kRedCodecIndex];
  if (red.registered && payload_type == red.payload_type && payload) {
    payload_type = payload[0] & 0x7F;
  }
  return payload_type;
}

int AcmReceiver::CodecIndexOfPayloadType(uint8_t payload_type) const {
  return FindSlot(payload_type);
}

int AcmReceiver::CodecIndexOfPacket(const TavroRtcRTPHeader& rtp_header,
                                    const uint8_t* payload) const {
  return FindSlot(static_cast<uint8_t>(PayloadTypeOfPacket(rtp_header, payload)));
}

int AcmReceiver::InsertPacket(const TavroRtcRTPHeader& rtp_header,
                              const uint8_t* incoming_payload, int length_payload,
                              int pass_through) {
  uint32_t receive_timestamp = 0;
  InitialDelayManager::SyncStream* missing = nullptr;
  {
    CriticalSectionScoped lock(lock_.get());
    const int payload_type = PayloadTypeOfPacket(
        rtp_header, length_payload > 0 ? incoming_payload : nullptr);
    const int index = FindSlot(static_cast<uint8_t>(payload_type));
    if (index < 0) {
      unregistered_.Add(kTraceError, kTraceAudioCoding, id_, "InsertPacket: Payload-type %d is not registered.",
                        payload_type);
      return -1;
    }
    const int rate = CodecRate(index);
    receive_timestamp = ReceiveTimestampNow(rate);
    InitialDelayManager::PacketType type;
    bool new_codec = false;
    if (IsCngIndex(index)) {
      // Mono comfort noise cannot follow a stereo codec.
      if (last_audio_decoder_ >= 0 && decoders_[last_audio_decoder_].channels > 1) return 0;
      type = InitialDelayManager::kComfortNoisePacket;
    } else {
      type = InitialDelayManager::kAudioPacket;
      if (index != last_audio_decoder_) {
        if (nack_active_) {
          nack_->Reset();
          nack_->UpdateSampleRate(rate);
        }
        last_audio_decoder_ = index;
        NoteLastCodec();
        new_codec = true;
      }
      if (nack_active_) {
        nack_->UpdateLastReceivedPacket(rtp_header.header.sequenceNumber,
                                        rtp_header.header.timestamp);
      }
    }
    if (av_sync_) {
      initial_delay_manager_->UpdateLastReceivedPacket(rtp_header, receive_timestamp, type,
                                                       new_codec, rate,
                                                       missing_packets_sync_stream_.get());
      missing = missing_packets_sync_stream_.get();
    }
  }
  if (missing) InsertStreamOfSyncPackets(missing);
  const int ret = dejitter_->InsertPacket(rtp_header.header, incoming_payload, length_payload,
                                          receive_timestamp, pass_through);
  if (ret < 0) {
    failedInserts_.Add(kTraceError, kTraceAudioCoding, id_,
                       "\"AcmReceiver::InsertPacket\" failed: header->payloadType=%d Failed to insert packet",
                       static_cast<int>(rtp_header.header.payloadType));
    return -1;
  }
  return ret;
}

void AcmReceiver::InsertStreamOfSyncPackets(InitialDelayManager::SyncStream* sync_stream) {
  if (!sync_stream) return;
  RTPHeader header = sync_stream->rtp_info.header;
  uint32_t receive_ts = sync_stream->receive_ts;
  for (int n = 0; n < sync_stream->num_packets; ++n) {
    dejitter_->InsertSyncPacket(header, receive_ts);
    ++header.sequenceNumber;
    header.timestamp += sync_stream->ts_step;
    receive_ts += sync_stream->ts_step;
  }
}

bool AcmReceiver::GetSilence(int desired_sample_rate_hz, AudioFrame* frame) {
  if (!initial_delay_manager_->buffering()) return false;
  int packets = 0, capacity = 0;
  dejitter_->PacketBufferStatistics(&packets, &capacity);
  if (static_cast<float>(packets) > static_cast<float>(capacity) * 0.9f) {
    initial_delay_manager_->DisableBuffering();
    return false;
  }
  call_statistics_.DecodedBySilenceGenerator();
  int channels = 1;
  if (last_audio_decoder_ >= 0) {
    decoded_sample_rate_hz_ = CodecRate(last_audio_decoder_);
    NoteReceiveRate();
    channels = decoders_[last_audio_decoder_].channels;
  }
  const int rate = desired_sample_rate_hz > 0 ? desired_sample_rate_hz : decoded_sample_rate_hz_;
  frame->sample_rate_hz_ = rate;
  frame->samples_per_channel_ = rate / 100;
  frame->num_channels_ = channels;
  frame->speech_type_ = AudioFrame::kCNG;
  frame->vad_activity_ = AudioFrame::kVadPassive;
  memset(frame->data_, 0, sizeof(int16_t) * static_cast<size_t>(rate / 100 * channels));
  return true;
}

int AcmReceiver::GetAudio(int desired_freq_hz, AudioFrame* audio_frame, int& carried_value,
                          bool& first_audio) {
  InitialDelayManager::SyncStream* late = nullptr;
  int16_t* target;
  {
    CriticalSectionScoped lock(lock_.get());
    if (av_sync_) {
      const bool silence = GetSilence(desired_freq_hz, audio_frame);
      initial_delay_manager_->LatePackets(ReceiveTimestampNow(decoded_sample_rate_hz_),
                                          late_packets_sync_stream_.get());
      if (silence) {
        late = late_packets_sync_stream_.get();
      }
      if (silence) {
        lock_->Leave();
        InsertStreamOfSyncPackets(late);
        lock_->Enter();
        return 0;
      }
      late = late_packets_sync_stream_.get();
    }
    target = (desired_freq_hz == -1 || desired_freq_hz == decoded_sample_rate_hz_)
                 ? audio_frame->data_
                 : decode_buffer_.get();
  }
  if (late) InsertStreamOfSyncPackets(late);

  int samples_per_channel = 0, num_channels = 0;
  DejitterOutputType type = kOutputNormal;
  const int ret = dejitter_->GetAudio(kOutputCapacity, target, &samples_per_channel,
                                      &num_channels, &type, &carried_value, &first_audio);
  if (ret == Dejitter::kPreBuffering) return ret;
  if (ret != 0) {
    failedPulls_.Add(kTraceError, kTraceAudioCoding, id_, "\"AcmReceiver::GetAudio\" failed: Dejitter Failed.");
    return -1;
  }
  if (sender_muted_.load() && type != kOutputNormal && type != kOutputVADPassive) {
    // Concealment of a sender that stopped would be sound it never sent.
    memset(target, 0, sizeof(int16_t) * static_cast<size_t>(samples_per_channel * num_channels));
  }

  CriticalSectionScoped lock(lock_.get());
  if (nack_active_) {
    int sequence_number = 0;
    uint32_t timestamp = 0;
    if (dejitter_->DecodedRtpInfo(&sequence_number, &timestamp) == 0) {
      nack_->UpdateLastDecodedPacket(static_cast<uint16_t>(sequence_number), timestamp);
    }
  }
  decoded_sample_rate_hz_ = samples_per_channel * 100;
  NoteReceiveRate();
  if (decoded_sample_rate_hz_ == 8000 && bwe_enabled_ && num_channels == 1) {
    // Upsampled into the other buffer; the extension writes the frame.
    int16_t* from = target;
    int16_t* to = target == audio_frame->data_ ? decode_buffer_.get() : audio_frame->data_;
    const int n = bwe_.Upsample8kTo16k(from, samples_per_channel, to);
    if (n < 0) {
      TAVRO_LOG(LS_ERROR) << "\"AcmReceiver::GetAudio\" failed: Resampler BWE Failed.";
      return -1;
    }
    if (to != decode_buffer_.get()) memcpy(decode_buffer_.get(), to, sizeof(int16_t) * n);
    samples_per_channel = n;
    decoded_sample_rate_hz_ = 16000;
    NoteReceiveRate();
    if (bwe_.BWE_Extention8k_16k(decode_buffer_.get(), static_cast<int16_t>(n),
                                 audio_frame->data_) != 0) {
      TAVRO_LOG(LS_ERROR) << "\"AcmReceiver::GetAudio\" failed: Bandwidth Extention Failed.";
    }
    target = audio_frame->data_;
  }
  const bool need_resampling =
      desired_freq_hz != -1 && desired_freq_hz != decoded_sample_rate_hz_;
  // A block at the asked rate passes unresampled: the resampler's history
  // is then no longer the audio before the next block it would get.
  if (!need_resampling) resampler_.reset();
  if (target == decode_buffer_.get()) {
    if (need_resampling) {
      if (!resampler_) resampler_.reset(new FrameResampler);
      const int n = Resample(decode_buffer_.get(), samples_per_channel, num_channels,
                             decoded_sample_rate_hz_, audio_frame->data_, desired_freq_hz / 100,
                             num_channels, desired_freq_hz, resampler_.get());
      if (n < 0) {
        TAVRO_LOG(LS_ERROR) << "\"AcmReceiver::GetAudio\" failed: Resampler Failed.";
        return -1;
      }
      samples_per_channel = n;
    } else {
      memcpy(audio_frame->data_, decode_buffer_.get(),
             sizeof(int16_t) * static_cast<size_t>(samples_per_channel * num_channels));
    }
  } else if (need_resampling) {
    if (!resampler_) resampler_.reset(new FrameResampler);
    const int n = Resample(audio_frame->data_, samples_per_channel, num_channels,
                           decoded_sample_rate_hz_, decode_buffer_.get(), desired_freq_hz / 100,
                           num_channels, desired_freq_hz, resampler_.get());
    if (n < 0) {
      TAVRO_LOG(LS_ERROR) << "\"AcmReceiver::GetAudio\" failed: Resampler Failed.";
      return -1;
    }
    samples_per_channel = n;
    memcpy(audio_frame->data_, decode_buffer_.get(),
           sizeof(int16_t) * static_cast<size_t>(samples_per_channel * num_channels));
  }
  audio_frame->num_channels_ = num_channels;
  audio_frame->samples_per_channel_ = samples_per_channel;
  audio_frame->sample_rate_hz_ = samples_per_channel * 100;
  SetAudioFrameActivityAndType(type, audio_frame);
  call_statistics_.DecodedByDejitter(audio_frame->speech_type_);
  uint32_t playout = 0;
  if (GetPlayoutTimestamp(&playout)) {
    audio_frame->timestamp_ = playout - static_cast<uint32_t>(decoded_sample_rate_hz_ / 100);
  } else {
    audio_frame->timestamp_ = 0;
  }
  return 0;
}

void AcmReceiver::SetAudioFrameActivityAndType(DejitterOutputType type, AudioFrame* frame) {
  switch (type) {
    case kOutputNormal:
      frame->vad_activity_ = AudioFrame::kVadActive;
      frame->speech_type_ = AudioFrame::kNormalSpeech;
      break;
    case kOutputPLC:
      frame->vad_activity_ = static_cast<AudioFrame::VADActivity>(previous_vad_activity_);
      frame->speech_type_ = AudioFrame::kPLC;
      break;
    case kOutputCNG:
      frame->vad_activity_ = AudioFrame::kVadPassive;
      frame->speech_type_ = AudioFrame::kCNG;
      break;
    case kOutputPLCtoCNG:
      frame->vad_activity_ = AudioFrame::kVadPassive;
      frame->speech_type_ = AudioFrame::kPLCCNG;
      break;
    case kOutputVADPassive:
      frame->vad_activity_ = AudioFrame::kVadPassive;
      frame->speech_type_ = AudioFrame::kNormalSpeech;
      break;
  }
  previous_vad_activity_ = frame->vad_activity_;
}

int AcmReceiver::SetInitialDelay(int delay_ms) {
  if (static_cast<unsigned>(delay_ms) > static_cast<unsigned>(kMaxInitialDelayMs)) return -1;
  CriticalSectionScoped lock(lock_.get());
  if (delay_ms == 0) {
    av_sync_ = false;
    initial_delay_manager_.reset();
    missing_packets_sync_stream_.reset();
    late_packets_sync_stream_.reset();
    dejitter_->SetMinimumDelay(0);
    return 0;
  }
  if (av_sync_ && initial_delay_manager_->PacketBuffered()) return -1;
  if (!dejitter_->SetMinimumDelay(delay_ms)) return -1;
  av_sync_ = true;
  initial_delay_manager_.reset(new InitialDelayManager(delay_ms, kLatePacketThreshold));
  missing_packets_sync_stream_.reset(new InitialDelayManager::SyncStream);
  late_packets_sync_stream_.reset(new InitialDelayManager::SyncStream);
  return 0;
}

void AcmReceiver::ResetInitialDelay() {
  {
    CriticalSectionScoped lock(lock_.get());
    av_sync_ = false;
    initial_delay_manager_.reset();
    missing_packets_sync_stream_.reset();
    late_packets_sync_stream_.reset();
  }
  dejitter_->SetMinimumDelay(0);
}

int AcmReceiver::EnableNack(size_t max_nack_list_size) {
  if (max_nack_list_size == 0 || max_nack_list_size > Nack::kNackListSizeLimit) return -1;
  CriticalSectionScoped lock(lock_.get());
  if (!nack_active_) {
    nack_.reset(Nack::Create(kNackThresholdPackets));
    nack_active_ = true;
    if (last_audio_decoder_ >= 0) nack_->UpdateSampleRate(CodecRate(last_audio_decoder_));
  }
  return nack_->SetMaxNackListSize(max_nack_list_size);
}

void AcmReceiver::DisableNack() {
  CriticalSectionScoped lock(lock_.get());
  nack_.reset();
  nack_active_ = false;
}

std::vector<uint16_t> AcmReceiver::GetNackList(int round_trip_time_ms) const {
  CriticalSectionScoped lock(lock_.get());
  if (round_trip_time_ms < 0) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
               "GetNackList: round trip time cannot be negative. round_trip_time_ms=%d",
               round_trip_time_ms);
    return {};
  }
  if (!nack_active_ || !nack_) return {};
  return nack_->GetNackList(round_trip_time_ms);
}

bool AcmReceiver::GetPlayoutTimestamp(uint32_t* timestamp) {
  if (av_sync_ && initial_delay_manager_ && initial_delay_manager_->buffering()) {
    return initial_delay_manager_->GetPlayoutTimestamp(timestamp);
  }
  return dejitter_->GetPlayoutTimestamp(timestamp);
}

int AcmReceiver::LastAudioCodec(CodecInst* codec) const {
  CriticalSectionScoped lock(lock_.get());
  if (last_audio_decoder_ < 0 || !decoders_[last_audio_decoder_].registered) return -1;
  ACMCodecDB::EntryAt(last_audio_decoder_, codec);
  codec->payload_type = decoders_[last_audio_decoder_].payload_type;
  codec->channels = decoders_[last_audio_decoder_].channels;
  return 0;
}

int AcmReceiver::DecoderByPayloadType(uint8_t payload_type, CodecInst* codec) const {
  CriticalSectionScoped lock(lock_.get());
  const int index = FindSlot(payload_type);
  if (index < 0) {
    TAVRO_LOG(LS_ERROR) << "\"AcmReceiver::DecoderByPayloadType\" failed: payload_type="
                        << static_cast<int>(payload_type);
    return -1;
  }
  ACMCodecDB::EntryAt(index, codec);
  codec->payload_type = decoders_[index].payload_type;
  codec->channels = decoders_[index].channels;
  return 0;
}

int AcmReceiver::last_audio_payload_type() const {
  CriticalSectionScoped lock(lock_.get());
  if (last_audio_decoder_ < 0 || !decoders_[last_audio_decoder_].registered) return -1;
  return decoders_[last_audio_decoder_].payload_type;
}

int AcmReceiver::last_audio_codec_id() const {
  CriticalSectionScoped lock(lock_.get());
  return last_audio_decoder_;
}

int AcmReceiver::RedPayloadType() const {
  CriticalSectionScoped lock(lock_.get());
  if (!decoders_[kRedCodecIndex].registered) {
    TAVRO_LOG(LS_WARNING) << "RedPayloadType: RED is not registered.";
    return -1;
  }
  return decoders_[kRedCodecIndex].payload_type;
}

void AcmReceiver::GetNetworkStatistics(ReceiverNetworkStatistics* stats) {
  if (!stats) return;
  DejitterNetworkStatistics s;
  dejitter_->NetworkStatistics(&s);
  stats->buffer_ms = s.buffer_ms;
  stats->target_buffer_ms = s.target_buffer_ms;
  stats->peaks_found = s.peaks_found != 0;
  stats->loss_rate_q14 = s.loss_rate_q14;
  stats->on_time_percent = s.on_time_percent;
  stats->weighted_arrival_blocks = s.weighted_arrival_blocks;
  stats->preemptive_rate_q14 = s.preemptive_rate_q14;
  stats->accelerate_rate_q14 = s.accelerate_rate_q14;
  stats->drift_ppm = s.drift_ppm;
  std::vector<int> waiting;
  dejitter_->WaitingTimes(&waiting);
  if (waiting.empty()) {
    stats->waiting_time_mean_ms = stats->waiting_time_median_ms = -1;
    stats->waiting_time_min_ms = stats->waiting_time_max_ms = -1;
  } else {
    std::sort(waiting.begin(), waiting.end());
    double sum = 0;
    for (int w : waiting) sum += w;
    const size_t n = waiting.size();
    stats->waiting_time_mean_ms = static_cast<int32_t>(sum / static_cast<double>(n));
    stats->waiting_time_median_ms =
        n % 2 ? waiting[n / 2] : (waiting[n / 2 - 1] + waiting[n / 2]) / 2;
    stats->waiting_time_min_ms = waiting.front();
    stats->waiting_time_max_ms = waiting.back();
  }
  stats->zero_samples_added = s.zero_samples_added;
  stats->expand_slots = s.expand_slots;
  stats->longest_expand_run = s.longest_expand_run;
  stats->long_expand_runs = s.long_expand_runs;
  stats->long_expand_ms = s.long_expand_ms;
  stats->distinct_sequences = s.distinct_sequences;
  stats->accepted_packets = s.accepted_packets;
  stats->accepted_late_packets = s.accepted_late_packets;
  stats->decode_calls = s.decode_calls;
  stats->decoded_packets = s.decoded_packets;
  stats->decoded_payload_bytes = s.decoded_payload_bytes;
  stats->sample_rate_hz = s.sample_rate_hz;
  stats->elapsed_samples = s.elapsed_samples;
  stats->accelerated_samples = s.accelerated_samples;
  stats->preemptive_samples = s.preemptive_samples;
  stats->expanded_samples = s.expanded_samples;
  stats->discarded_packets = s.discarded_packets;
}

void AcmReceiver::GetCallStatistics(DecodingCallStatistics* stats) const {
  CriticalSectionScoped lock(lock_.get());
  *stats = call_statistics_.GetDecodingStatistics();
}

void AcmReceiver::SetPlayoutMode(int mode) {
  DejitterPlayoutMode dejitter_mode = kPlayoutOn;
  switch (mode) {
    case 1:
      dejitter_mode = kPlayoutFax;
      break;
    case 2:
      dejitter_mode = kPlayoutStreaming;
      break;
    case 3:
      dejitter_mode = kPlayoutOff;
      break;
    default:
      break;
  }
  dejitter_->SetPlayoutMode(dejitter_mode);
}

int AcmReceiver::PlayoutMode() const {
  switch (dejitter_->PlayoutMode()) {
    case kPlayoutFax:
      return 1;
    case kPlayoutStreaming:
      return 2;
    case kPlayoutOff:
      return 3;
    default:
      return 0;
  }
}

int AcmReceiver::SetBweEnable(bool enable) {
  bwe_enabled_ = enable;
  return 0;
}

void AcmReceiver::set_id(int id) {
  CriticalSectionScoped lock(lock_.get());
  id_ = id;
}

int AcmReceiver::decoded_sample_rate_hz() const {
  CriticalSectionScoped lock(lock_.get());
  return decoded_sample_rate_hz_;
}

int AcmReceiver::SetMinimumDelay(int delay_ms) {
  if (dejitter_->SetMinimumDelay(delay_ms)) return 0;
  TAVRO_LOG(LS_ERROR) << "\"AcmReceiver::SetExtraDelay\" failed: delay_ms=" << delay_ms;
  return -1;
}

int AcmReceiver::SetMaximumDelay(int delay_ms) {
  if (dejitter_->SetMaximumDelay(delay_ms)) return 0;
  TAVRO_LOG(LS_ERROR) << "\"AcmReceiver::SetExtraDelay\" failed: delay_ms=" << delay_ms;
  return -1;
}

int AcmReceiver::SetExternalJitterInfo(int delay_ms, bool refresh) {
  if (dejitter_->SetExternalJitterInfo(delay_ms, refresh)) return 0;
  TAVRO_LOG(LS_WARNING) << "\"AcmReceiver::SetExternalJitterInfo\" failed: delay_ms="
                        << delay_ms;
  return -1;
}

}  // namespace acm2
}  // namespace TavroRTC
