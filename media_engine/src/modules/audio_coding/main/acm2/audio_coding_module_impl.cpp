#include "audio_coding_module_impl.h"

#include <strings.h>

#include <cstring>

#include "ICMFile.h"
#include "acm_codec_database.h"
#include "acm_generic_codec.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameter_access.h"
#include "common_audio/resampler/include/frame_resampler.h"
#include "modules/utility/interface/audio_frame.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

void NoCodecRecord(CodecInst* codec) {
  memset(codec, 0, sizeof *codec);
  codec->payload_type = -1;
  strncpy(codec->plname, "noCodecRegistered", 31);
}

}  // namespace

AudioCodingModule::Config::Config() {
  dejitter_config.sample_rate_hz = 16000;
  dejitter_config.max_packets_in_buffer = 300;
  dejitter_config.max_delay_ms = 6000;
  dejitter_config.background_noise_mode = 2;
  dejitter_config.recap_param_a = 250;
  dejitter_config.recap_param_b = 4;
}

AudioCodingModule* AudioCodingModule::Create(tavro::media::MediaEngineContext* context, int id,
                                             Clock* clock) {
  Config config;
  config.id = id;
  config.context = context;
  config.clock = clock ? clock : Clock::SystemClockInstance();
  return new acm2::AudioCodingModuleImpl(config);
}

namespace acm2 {

bool ParameterEngineContext::GetBoolParameter(const char* key, bool* value) const {
  return context_ && readers_.readBool(context_->parameters, key, value);
}

bool ParameterEngineContext::GetIntParameter(const char* key, int* value) const {
  return context_ && readers_.readInt(context_->parameters, key, value);
}

AudioCodingModuleImpl::AudioCodingModuleImpl(const AudioCodingModule::Config& config)
    : context_(config.context),
      parameter_context_(new ParameterEngineContext(config.context)),
      module_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      id_(config.id),
      red_payload_buffer_(new uint8_t[kRedBufferBytes]()),
      send_frame_(new AudioFrame()),
      callback_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      clock_(config.clock ? config.clock : Clock::SystemClockInstance()),
      policy_host_(this),
      policy_(&policy_host_, config.id) {
  send_frame_->id_ = -1;
  send_frame_->num_channels_ = 1;
  red_fragments_.VerifyAndAllocateFragmentationHeader(3);
  ResetFragmentation(0);
  NoCodecRecord(&send_codec_inst_);
  NoCodecRecord(&secondary_send_codec_inst_);
  for (int32_t& mirror : mirror_codec_idx_) mirror = -1;

  AcmReceiver::Config receiver_config;
  receiver_config.id = config.id;
  receiver_config.dejitter_config = config.dejitter_config;
  if (!receiver_config.dejitter_config.context) {
    receiver_config.dejitter_config.context = parameter_context_.get();
  }
  receiver_config.clock = clock_;
  receiver_.reset(new AcmReceiver(receiver_config));

  // From the last row to the first, as the table lists them.
  for (int i = ACMCodecDB::kNumCodecs - 1; i >= 0; --i) {
    const CodecInst& row = ACMCodecDB::entries_[i];
    const uint8_t pt = static_cast<uint8_t>(row.payload_type);
    if (strcasecmp(row.plname, "RED") == 0) {
      red_payload_type_ = pt;
    } else if (strcasecmp(row.plname, "CN") == 0) {
      switch (row.plfreq) {
        case 8000: cng_nb_pltype_ = pt; break;
        case 16000: cng_wb_pltype_ = pt; break;
        case 32000: cng_swb_pltype_ = pt; break;
        case 48000: cng_fb_pltype_ = pt; break;
        default: break;
      }
    }
  }
  if (InitializeReceiver() < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot initialize receiver");
  }
  Trace::Add(kTraceMemory, kTraceAudioCoding, id_, "Created");
}

AudioCodingModuleImpl::~AudioCodingModuleImpl() {
  {
    CriticalSectionScoped lock(module_lock_.get());
    send_codec_index_ = -1;
    for (int i = 0; i < kMaxCodecSlots; ++i) {
      if (codec_slots_[i]) TAVRO_CHECK(mirror_codec_idx_[i] > -1);
      codec_slots_[i] = nullptr;
      owned_codecs_[i].reset();
    }
  }
  payload_header_.reset();
  Trace::Add(kTraceMemory, kTraceAudioCoding, id_, "Destroyed");
  receiver_.reset();
  input_resampler_.reset();
}

bool AudioCodingModuleImpl::ReadIntParameter(const char* key, int* value) const {
  return context_ && tavro::media::readIntParameter(context_->parameters, key, value);
}

int32_t AudioCodingModuleImpl::SetId(int32_t id) {
  CriticalSectionScoped lock(module_lock_.get());
  id_ = id;
  for (ACMGenericCodec* codec : codec_slots_) {
    if (codec) codec->SetUniqueID(static_cast<uint32_t>(id));
  }
  if (secondary_encoder_) secondary_encoder_->SetUniqueID(static_cast<uint32_t>(id));
  receiver_->set_id(id);
  return 0;
}

int AudioCodingModuleImpl::InitializeReceiver() {
  CriticalSectionScoped lock(module_lock_.get());
  if (receiver_ready_ && receiver_->RemoveAllCodecs() < 0) return -1;
  receiver_->set_id(id_);
  receiver_->ResetInitialDelay();
  receiver_->SetMinimumDelay(0);
  receiver_->SetMaximumDelay(10000);
  receiver_->FlushBuffers(true);
  for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) {
    const CodecInst& row = ACMCodecDB::entries_[i];
    if (strcasecmp(row.plname, "RED") != 0 && strcasecmp(row.plname, "CN") != 0) continue;
    if (receiver_->AddCodec(i, static_cast<uint8_t>(row.payload_type), 1, nullptr) < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot register master codec.");
      return -1;
    }
  }
  receiver_ready_ = true;
  return 0;
}

int AudioCodingModuleImpl::GetReceiveSampleRate() const { return receiver_->ReceiveSampleRate(); }

int AudioCodingModuleImpl::GetPlayoutSampleRate() const {
  return receiver_->decoded_sample_rate_hz();
}

std::unique_ptr<ACMGenericCodec> AudioCodingModuleImpl::CreateCodecObject(const CodecInst& codec) {
  return ACMCodecDB::CreateCodecInstance(codec, context_);
}

bool AudioCodingModuleImpl::ShareCodecObject(const CodecInst& codec, int index,
                                             int mirror_index) {
  if (!codec_slots_[mirror_index]) {
    owned_codecs_[mirror_index] = CreateCodecObject(codec);
    if (!owned_codecs_[mirror_index]) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "Cannot Create the codec");
      return false;
    }
    codec_slots_[mirror_index] = owned_codecs_[mirror_index].get();
    mirror_codec_idx_[mirror_index] = mirror_index;
  }
  if (index != mirror_index) {
    codec_slots_[index] = codec_slots_[mirror_index];
    mirror_codec_idx_[index] = mirror_index;
  }
  return true;
}

int AudioCodingModuleImpl::RegisterReceiveCodec(const CodecInst& codec) {
  CriticalSectionScoped lock(module_lock_.get());
  if (codec.channels > 2) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Unsupported number of channels, %d.",
               codec.channels);
    return -1;
  }
  if (!receiver_ready_ && InitializeReceiver() < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Cannot initialize receiver, failed registering codec.");
    return -1;
  }
  int mirror_id = -1;
  const int index = ACMCodecDB::FindReceiveCodec(codec, &mirror_id);
  if (index < 0 || index >= ACMCodecDB::kNumCodecs) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Wrong codec params to be registered as receive codec");
    return -1;
  }
  if (!ACMCodecDB::IsValidPayloadType(codec.payload_type)) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Invalid payload-type %d for %s.",
               codec.payload_type, codec.plname);
    return -1;
  }
  if (ACMCodecDB::OwnsDecoder(index)) {
    // No table row hands its decoder to the codec object; the jitter buffer
    // decodes every codec itself.
    if (mirror_id < 0 || !ShareCodecObject(codec, index, mirror_id)) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_,
                 "Wrong codec params to be registered as receive codec");
      return -1;
    }
  }
  int channels = codec.channels;
  if (codec.payload_type == 122) {
    int value = 0;
    if (ReadIntParameter("che.audio.opus_recording_channel", &value) && value > 0) {
      if (!ReadIntParameter("che.audio.opus_recording_channel", &value)) value = 0;
      channels = value;
      if (value != 1 && value != 2) {
        Trace::Add(kTraceError, kTraceAudioCoding, id_,
                   "Wrong codec channel to be registered as receive codec");
      }
    }
  }
  return receiver_->AddCodec(index, static_cast<uint8_t>(codec.payload_type), channels, nullptr);
}

int AudioCodingModuleImpl::RemoveReceiveCodec(uint8_t payload_type) {
  return receiver_->RemoveCodec(payload_type);
}

int AudioCodingModuleImpl::GetReceiveCodec(CodecInst* codec) const {
  return receiver_->LastAudioCodec(codec);
}

int AudioCodingModuleImpl::GetReceiveCodecRate() const { return receiver_->LastAudioCodecRate(); }

int AudioCodingModuleImpl::IncomingPacket(const uint8_t* payload, int length,
                                          const TavroRtcRTPHeader& rtp_header,
                                          int pass_through) {
  if (length < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "IncomingPacket() Error, payload-length cannot be negative");
    return -1;
  }
  const int last_pt = receiver_->last_audio_payload_type();
  const int result = receiver_->InsertPacket(rtp_header, payload, length, pass_through);
  if (result < 0) return -1;
  if (receiver_->last_audio_payload_type() != last_pt) {
    TAVRO_CHECK(receiver_->last_audio_codec_id() >= 0);
    // The codec objects answer the codec-index hook with 0; nothing to tell.
  }
  return result;
}

int AudioCodingModuleImpl::IncomingAudioPayload(const uint8_t* payload, int length,
                                                uint8_t payload_type, uint32_t timestamp,
                                                uint16_t sequence_number, int pass_through) {
  if (length < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "IncomingPacket() Error, payload-length cannot be negative");
    return -1;
  }
  if (!payload_header_) {
    payload_header_.reset(new TavroRtcRTPHeader());
    payload_header_->header.sequenceNumber = 0x1234;
    payload_header_->header.ssrc = 0;
  }
  payload_header_->header.payloadType = payload_type;
  payload_header_->header.sequenceNumber = sequence_number;
  payload_header_->header.timestamp = timestamp;

  uint32_t playout = 0;
  const bool have_playout = receiver_->GetPlayoutTimestamp(&playout);
  if (late_ts_guard_.Check(timestamp, have_playout, playout, GetPlayoutSampleRate())) {
    receiver_->FlushBuffers(false);
  }
  return IncomingPacket(payload, length, *payload_header_, pass_through);
}

int AudioCodingModuleImpl::SetMinimumPlayoutDelay(int time_ms) {
  if (static_cast<unsigned>(time_ms) > 10000u) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Delay must be in the range of 0-10000 milliseconds.");
    return -1;
  }
  return receiver_->SetMinimumDelay(time_ms);
}

int AudioCodingModuleImpl::SetMaximumPlayoutDelay(int time_ms) {
  if (static_cast<unsigned>(time_ms) > 10000u) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "Delay must be in the range of 0-10000 milliseconds.");
    return -1;
  }
  return receiver_->SetMaximumDelay(time_ms);
}

int AudioCodingModuleImpl::SetAudioRouting(int mode) {
  if (mode < 0 || mode > 5) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Audio routing value invalid.");
    return -1;
  }
  receiver_->SetAudioRouting(mode);
  return 0;
}

int AudioCodingModuleImpl::SetExternalJitterInfo(int delay_ms, bool refresh) {
  if (delay_ms < 0) return -1;
  return receiver_->SetExternalJitterInfo(delay_ms, refresh);
}

int AudioCodingModuleImpl::GetPlayoutTimestamp(uint32_t* timestamp) {
  return receiver_->GetPlayoutTimestamp(timestamp) ? 0 : -1;
}

int AudioCodingModuleImpl::ResetLastReceiveCodec() {
  CodecInst codec;
  if (receiver_->LastAudioCodec(&codec) < 0 || strcasecmp(codec.plname, "ISAC") == 0) return -1;
  const int index = receiver_->last_audio_codec_id();
  CriticalSectionScoped lock(module_lock_.get());
  if (index < 0 || index >= kMaxCodecSlots || !codec_slots_[index]) return -1;
  return codec_slots_[index]->ResetEncoder();
}

int AudioCodingModuleImpl::SetPlayoutMode(int mode) {
  receiver_->SetPlayoutMode(mode);
  return 0;
}

int AudioCodingModuleImpl::PullAudio10Ms(int desired_freq_hz, AudioFrame* audio_frame,
                                         int& carried_value, bool& first_audio) {
  if (!audio_frame) return -1;
  audio_frame->playout_frequency_ = GetReceiveSampleRate();
  audio_frame->avsync_ = av_sync_flag_;
  const int result = receiver_->GetAudio(desired_freq_hz, audio_frame, carried_value, first_audio);
  if (result == Dejitter::kPreBuffering) return -1;
  if (result != 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "PlayoutData failed, RecOut Failed");
    return -1;
  }
  audio_frame->id_ = id_;
  ACMAudioFileCallback* callback = audio_file_callback_;
  if (!callback) return 0;
  bool new_method = false;
  if (av_sync_flag_ != 0 &&
      parameter_context_->GetBoolParameter("che.audio.new_avsync_method", &new_method) &&
      new_method) {
    aligner_.Process(*audio_frame, GetReceiveSampleRate(), desired_freq_hz, av_sync_flag_,
                     receiver_->DecodedBitrateClass(), callback);
    return 0;
  }
  const int channels = audio_frame->num_channels_;
  callback->onDecodeAudio(
      audio_frame->timestamp_, 0, static_cast<unsigned>(channels),
      reinterpret_cast<unsigned char*>(audio_frame->data_),
      static_cast<unsigned>(audio_frame->samples_per_channel_ * channels * 2),
      receiver_->DecodedBitrateClass());
  return 0;
}

int AudioCodingModuleImpl::GetNetworkStatistics(ReceiverNetworkStatistics* statistics) {
  receiver_->GetNetworkStatistics(statistics);
  return 0;
}

int AudioCodingModuleImpl::SetInitialPlayoutDelay(int delay_ms) {
  {
    CriticalSectionScoped lock(module_lock_.get());
    if (!receiver_ready_) InitializeReceiver();
  }
  return receiver_->SetInitialDelay(delay_ms);
}

int AudioCodingModuleImpl::EnableNack(size_t max_nack_list_size) {
  return receiver_->EnableNack(max_nack_list_size);
}

std::vector<uint16_t> AudioCodingModuleImpl::GetNackList(int round_trip_time_ms) const {
  return receiver_->GetNackList(round_trip_time_ms);
}

void AudioCodingModuleImpl::GetCallStatistics(DecodingCallStatistics* call_stats) const {
  receiver_->GetCallStatistics(call_stats);
}

int AudioCodingModuleImpl::SetRecapFunctionEnable(bool enable) {
  if (enable) return receiver_->EnableRecap();
  receiver_->DisableRecap();
  return 0;
}

void AudioCodingModuleImpl::SetSecondaryPlayoutMode(int mode) {
  dtx_mode_ = mode;
  receiver_->SetSecondaryPlayoutMode(mode);
}

void AudioCodingModuleImpl::SetVadAndCng(bool vad, bool cng) {
  receiver_->EnableVad(vad);
  receiver_->EnableCng(cng);
}

int AudioCodingModuleImpl::BufferedPackets(int* packets) {
  int p = 0, capacity = 0, frame = 0, op = 0;
  receiver_->GetBufferStatus(&p, &capacity, &frame, &op);
  if (packets) *packets = p;
  return 0;
}

int AudioCodingModuleImpl::DecodedSamplesWaiting(int* samples) {
  if (!samples) return -1;
  *samples = receiver_->DecodedSamplesWaiting();
  return 0;
}

int AudioCodingModuleImpl::BufferedSamples(int* samples) {
  if (!samples) return -1;
  int p = 0, capacity = 0, frame = 0, op = 0;
  receiver_->GetBufferStatus(&p, &capacity, &frame, &op);
  *samples = p * frame + receiver_->DecodedSamplesWaiting();
  return 0;
}

int AudioCodingModuleImpl::BufferedFigure(int16_t* figure) {
  int p = 0, capacity = 0, frame = 0, op = 0;
  receiver_->GetBufferStatus(&p, &capacity, &frame, &op);
  if (figure) *figure = static_cast<int16_t>(op);
  return 0;
}

int AudioCodingModuleImpl::CheckPacketBuffer(uint32_t* newest, uint32_t* oldest) {
  receiver_->CheckPacketBuffer(newest, oldest);
  return 0;
}

}  // namespace acm2
}  // namespace TavroRTC
