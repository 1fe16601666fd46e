// The engine's capture road: each 10 ms device block becomes the engine's
// own outgoing audio (raw deliveries to the frame observer, processing,
// injection, the send level, encoding) and every encoded payload is framed
// in the engine's payload format for the chat-engine transport.
#include <algorithm>
#include <cstring>

#include "IChatEngine.h"
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/audio_io_slots.h"
#include "chat_engine/hooks/media_hooks.h"
#include "chat_engine/output_mixer/raw_audio_handler.h"
#include "common_audio/resampler/include/frame_resampler.h"
#include "modules/audio_device/audio_buffer_ex.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

using tavro::media::IAudioFrameObserver;

int* Words() { return tavro::media::getChatEngineEventData()->words; }

constexpr int kRecordingFlag = 0x10;
constexpr int kMaxStereoDuplicate = 1920;
// Room for the 3-byte header in the 1300-byte buffer.
constexpr int kMaxSinglePayload = 1297;
constexpr int kMaxRedPayload = 1298;

std::atomic<int64_t> g_av_sync_base_ms{0};

// Mono to stereo in place (from the end so nothing is overwritten early).
void DuplicateToStereo(AudioFrame& frame) {
  if (frame.num_channels_ != 1 || frame.samples_per_channel_ > kMaxStereoDuplicate) return;
  for (int i = frame.samples_per_channel_ - 1; i >= 0; --i) {
    frame.data_[2 * i] = frame.data_[i];
    frame.data_[2 * i + 1] = frame.data_[i];
  }
  frame.num_channels_ = 2;
}

// The external push buffer as the raw stage's source of deliveries.
class PushSource : public RawPlayoutSource {
 public:
  explicit PushSource(CAudioBufferEx* buffer) : buffer_(buffer) {}
  int PullPlayoutFrame(IAudioFrameObserver::AudioFrame& frame) override {
    return buffer_->getAudioFrame(frame);
  }

 private:
  CAudioBufferEx* buffer_;
};

// The frame's samples, or for stereo its (L + R) / 2 mix written to mono.
const int16_t* MonoOf(const AudioFrame& frame, int16_t* mono) {
  if (frame.num_channels_ != 2) return frame.data_;
  for (int i = 0; i < frame.samples_per_channel_; ++i)
    mono[i] = static_cast<int16_t>((frame.data_[2 * i] + frame.data_[2 * i + 1]) >> 1);
  return mono;
}

}  // namespace

void ChEBaseImpl::NotifyLocalAudioState(int state, int reason) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (observer_) observer_->onLocalAudioStateChanged(state, reason);
}

int32_t ChEBaseImpl::RecordedDataIsAvailable(const void* samples, uint32_t samplesPerChannel,
                                             uint8_t /*bytesPerSample*/, uint8_t channels,
                                             uint32_t sampleRate, uint32_t totalDelayMs,
                                             int32_t clockDrift, uint32_t micLevel, bool,
                                             uint32_t& newMicLevel) {
  newMicLevel = 0;
  // A listener sends nothing.
  if (CaptureParameter("che.audio.audienceMode")) return 0;
  const bool extCapture = CaptureParameter("che.audio.external_capture");
  const bool extDevice = CaptureParameter("che.audio.external_device");
  const bool external = extCapture || extDevice;
  const bool toApm = CaptureParameter("che.audio.external.to.apm");
  const bool stereoCodec = CaptureParameter("che.audio.stereo.codec");
  const bool raw = tavro::media::currentAudioFrameObserver() != nullptr || extCapture;

  const RawAudioFormat format = CaptureFormat();
  if (external) {
    record_frame_.id_ = instance_id_;
    record_frame_.timestamp_ = static_cast<uint32_t>(-1);
    record_frame_.speech_type_ = AudioFrame::kNormalSpeech;
    record_frame_.vad_activity_ = AudioFrame::kVadUnknown;
    if (format.sampleRate > 0) {
      record_frame_.sample_rate_hz_ = format.sampleRate;
      record_frame_.samples_per_channel_ = format.sampleRate / 100;
      record_frame_.num_channels_ = format.channels;
    } else {
      record_frame_.sample_rate_hz_ = static_cast<int32_t>(sampleRate);
      record_frame_.num_channels_ = channels;
      record_frame_.samples_per_channel_ = static_cast<int32_t>(samplesPerChannel);
    }
    if (record_frame_.samples_per_channel_ * record_frame_.num_channels_ >
        AudioFrame::kMaxDataSizeSamples)
      return 0;
  }

  bool deliveredBefore = false;
  if (toApm && raw) {
    if (stereoCodec) DuplicateToStereo(record_frame_);
    const int rc = CaptureRawDelivery(format);
    if (rc != 0) {
      if (rc < 0)
        Trace::Add(kTraceError, kTraceVoice, instance_id_,
                   "CaptureRaw ProcessRawAudioData err1, useMode = %d err = %d", format.mode,
                   1);
      return 0;
    }
    deliveredBefore = true;
  }

  if (!external || toApm) {
    const int16_t* block = static_cast<const int16_t*>(samples);
    uint32_t perChannel = samplesPerChannel;
    uint8_t blockChannels = channels;
    uint32_t blockRate = sampleRate;
    if (deliveredBefore || external) {
      block = record_frame_.data_;
      perChannel = static_cast<uint32_t>(record_frame_.samples_per_channel_);
      blockChannels = static_cast<uint8_t>(record_frame_.num_channels_);
      blockRate = static_cast<uint32_t>(record_frame_.sample_rate_hz_);
    }
    // The record frame is its own source here: copy it out first.
    int16_t copy[AudioFrame::kMaxDataSizeSamples];
    if (block == record_frame_.data_) {
      std::memcpy(copy, block, sizeof(int16_t) * perChannel * blockChannels);
      block = copy;
    }
    const int level = ProcessNearendDataWithAPM(block, perChannel, blockChannels, blockRate,
                                                totalDelayMs, clockDrift, micLevel);
    if (level < 0) return 0;
    newMicLevel = static_cast<uint32_t>(level);
  }

  if (hasNearEndEffectHook())
    ApplyNearEndEffect(record_frame_.num_channels_, record_frame_.sample_rate_hz_,
                       record_frame_.data_);

  if (!toApm && raw) {
    if (stereoCodec) DuplicateToStereo(record_frame_);
    if (CaptureRawDelivery(format) != 0) return 0;
  }

  bool feedNear = false;
  {
    std::lock_guard<std::recursive_mutex> lock(recording_lock_);
    if (raw && !capture_recording_) {
      capture_recording_ = true;
      for (RecordingSide* side : {&near_, &far_}) {
        if (side->fifo) continue;
        side->fifo.reset(new AudioCircularBuffer());
        side->fifo->Init(kRecordingFifoSamples, true);
      }
    }
    feedNear = capture_recording_ || call_writer_ || near_.writer;
  }
  if (feedNear) {
    int16_t mono[AudioFrame::kMaxDataSizeSamples / 2];
    NearEndFeed(MonoOf(record_frame_, mono), record_frame_.samples_per_channel_);
  }

  InjectQueuedAudio(record_frame_);
  MixQueuedAudio(record_frame_);
  if (!toApm && raw && apm_) {
    int16_t mono[AudioFrame::kMaxDataSizeSamples / 2];
    apm_->MeasuringPoint(2, MonoOf(record_frame_, mono), record_frame_.samples_per_channel_);
  }
  UpdateSendLevel();
  EncodeAndSend();
  CaptureStatistics();
  return 0;
}

// 0 when the block goes on; 1 when it ends quietly; -1 when the delivery failed.
int ChEBaseImpl::CaptureRawDelivery(const RawAudioFormat& format) {
  IAudioFrameObserver* observer = tavro::media::currentAudioFrameObserver();
  if (!capture_raw_stage_) {
    capture_raw_stage_.reset(new RawAudioHandler());
    capture_raw_stage_->SetCaptureUse(true);
  }
  RawAudioHandler& stage = *capture_raw_stage_;
  const int rate = format.sampleRate > 0 ? format.sampleRate : -1;
  const int ch = format.channels > 0 ? format.channels : -1;
  stage.SetFormat(rate, ch, format.mode >= 0 ? format.mode : RawAudioHandler::kReadWrite);
  // The interval counts samples per channel in one call.
  const int useChannels = ch > 0 ? ch : record_frame_.num_channels_;
  stage.SetSamplesPerCall(format.samples > 0 ? format.samples * useChannels : -1);
  CAudioBufferEx* push = tavro::media::currentExternalCapturePushBuffer();
  PushSource source(push);
  if (!stage.Process(record_frame_, observer, push ? &source : nullptr)) return 1;
  return stage.deliveryFailed() ? -1 : 0;
}

int ChEBaseImpl::ProcessNearendDataWithAPM(const void* samples, uint32_t samplesPerChannel,
                                           uint8_t channels, uint32_t sampleRate,
                                           uint32_t totalDelayMs, int32_t clockDrift,
                                           uint32_t micLevel) {
  EngineAudioProcessing* apm = apm_.get();
  // The device's microphone volume on the gain control's 0..255 scale.
  uint32_t maxVolume = 0;
  const bool analogAgc = apm && apm->GainControlEnabled() && apm->agc_mode() == 1;
  if (!analogAgc || !adm_ || adm_->MaxMicrophoneVolume(&maxVolume) != 0) maxVolume = 0;
  int level = 0;
  if (maxVolume > 0)
    level = static_cast<int>(
        std::min<uint64_t>(255, (maxVolume / 2 + static_cast<uint64_t>(micLevel) * 255) / maxVolume));
  if (micLevel == last_mic_level_) level = last_agc_level_;
  if (GenerateRecordFrame(static_cast<const int16_t*>(samples), static_cast<int>(samplesPerChannel),
                          channels, static_cast<int>(sampleRate)) != 0)
    return -1;
  if (!apm) return 0;
  if (apm->set_num_channels(record_frame_.num_channels_, record_frame_.num_channels_) != 0)
    Trace::Add(kTraceError, kTraceVoice, instance_id_, "%s failed: %s=%d, %s=%d",
               "set_num_channels", "_recordFrame.num_channels_", record_frame_.num_channels_,
               "_recordFrame.num_channels_", record_frame_.num_channels_);
  if (apm->set_sample_rate_hz(record_frame_.sample_rate_hz_) != 0)
    Trace::Add(kTraceError, kTraceVoice, instance_id_, "%s failed: %s=%d", "set_sample_rate_hz",
               "_recordFrame.sample_rate_hz_", record_frame_.sample_rate_hz_);
  apm->set_stream_delay_ms(static_cast<int>(totalDelayMs));
  apm->set_stream_analog_level(level);
  if (apm->DriftCompensationEnabled()) apm->set_stream_drift_samples(clockDrift);
  if (const int rc = apm->ProcessStream(&record_frame_))
    Trace::Add(kTraceWarning, kTraceVoice, instance_id_, "ProcessStream() error: %d", rc);
  if (record_frame_.num_channels_ == 1 && codec_stereo_) DuplicateToStereo(record_frame_);
  apm->PostProcessStream(record_frame_);
  const int recommended = apm->stream_analog_level();
  last_agc_level_ = recommended;
  last_mic_level_ = micLevel;
  const int howling = apm->HowlingScore();
  if (previous_howling_ <= 1024 && howling > 1024) {
    std::lock_guard<std::recursive_mutex> lock(callback_lock_);
    if (observer_) observer_->onEngineWarning(1051);
  }
  previous_howling_ = howling;
  int* words = Words();
  words[kHowlingWord] = howling;
  words[kEchoDelayWord] = apm->stream_delay_ms() + 200;
  EngineAudioProcessing::EchoMetricValues echo;
  const bool echoOn = apm->EchoCancellationEnabled();
  if (echoOn && apm->EchoMetrics(&echo) != 0) echo = EngineAudioProcessing::EchoMetricValues();
  const int figures[] = {echo.echoPathState, echo.erl, echo.erle, echo.rerl, echo.aNlp, echo.extra};
  for (size_t k = 0; k < sizeof(kEchoWords) / sizeof(kEchoWords[0]); ++k)
    words[kEchoWords[k]] = figures[k];
  if (echoOn && apm->EchoState() == 1)
    words[kStateFlagsWord] |= kEchoStateFlag;
  else
    words[kStateFlagsWord] &= ~kEchoStateFlag;
  if (recommended == level) return 0;
  return static_cast<int>((static_cast<uint64_t>(recommended) * maxVolume + 127) / 255);
}

int ChEBaseImpl::GenerateRecordFrame(const int16_t* samples, int samplesPerChannel, int channels,
                                     int sampleRate) {
  CodecInst codec{-1, "", 16000, 160, 1, 0};
  int rate = sampleRate;
  codec_stereo_ = false;
  if (acm_ && acm_->SendCodec(&codec) == 0) {
    rate = codec.plfreq;
    codec_stereo_ = codec.channels == 2;
  }
  if (!samples || samplesPerChannel <= 0 || channels <= 0) return -1;
  samplesPerChannel = std::min(samplesPerChannel, kMaxMonoDeviceDataSizeSamples);
  if (apm_) {
    int16_t first[kMaxMonoDeviceDataSizeSamples];
    for (int i = 0; i < samplesPerChannel; ++i)
      first[i] = samples[static_cast<size_t>(i) * channels];
    apm_->MeasuringPoint(2, first, samplesPerChannel);
  }
  int16_t reduced[kMaxMonoDeviceDataSizeSamples * 2];
  int outChannels = channels;
  if (channels == 4) outChannels = codec_stereo_ ? 2 : 1;
  if (channels == 3 || channels > 4) outChannels = 1;
  const bool stereoCapture = CaptureParameter("che.audio.stereo.capture");
  if (outChannels == 2 && !stereoCapture) outChannels = 1;
  const int16_t* source = samples;
  if (outChannels != channels) {
    for (int i = 0; i < samplesPerChannel; ++i) {
      const int16_t* s = samples + static_cast<size_t>(i) * channels;
      if (outChannels == 2) {
        // 4 -> 2: the first two channels.
        reduced[2 * i] = s[0];
        reduced[2 * i + 1] = s[1];
      } else if (channels == 2 || channels == 4) {
        reduced[i] = static_cast<int16_t>((s[0] + s[1]) >> 1);
      } else {
        reduced[i] = s[0];
      }
    }
    source = reduced;
  }
  if (!capture_resampler_) capture_resampler_.reset(new FrameResampler());
  const int produced = Resample(source, samplesPerChannel, outChannels, sampleRate,
                                record_frame_.data_, AudioFrame::kMaxDataSizeSamples / outChannels,
                                outChannels, rate, capture_resampler_.get());
  if (produced < 0) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "TransmitMixer::GenerateAudioFrame() resampling failed");
    return -1;
  }
  record_frame_.samples_per_channel_ = produced;
  record_frame_.timestamp_ = static_cast<uint32_t>(-1);
  record_frame_.sample_rate_hz_ = rate;
  record_frame_.speech_type_ = AudioFrame::kNormalSpeech;
  record_frame_.vad_activity_ = AudioFrame::kVadUnknown;
  record_frame_.id_ = instance_id_;
  record_frame_.num_channels_ = outChannels;
  return 0;
}

void ChEBaseImpl::UpdateSendLevel() {
  send_level_.ComputeLevel(record_frame_);
  smoothed_send_level_ = (3 * send_level_.Level() + 7 * smoothed_send_level_) / 10;
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  if (send_level_report_period_ <= 0 || send_level_report_disabled_ || !jitter_callback_) return;
  if (++send_level_blocks_ < send_level_report_period_) return;
  send_level_blocks_ = 0;
  SpeakerVolume own{0, smoothed_send_level_};
  jitter_callback_->OnSpeakersReport(&own, 1, smoothed_send_level_);
}

int ChEBaseImpl::EncodeAndSend() {
  if (record_frame_.samples_per_channel_ == 0 || record_frame_.num_channels_ > 2 || !acm_) {
    Trace::Add(kTraceWarning, kTraceVoice, instance_id_, "EncodeAndSend() invalid audio frame");
    return -1;
  }
  if (CaptureParameter("che.audio.new_avsync_method") && send_timestamp_ == 0) {
    const int64_t now = TickTime::MillisecondTimestamp();
    int64_t expected = 0;
    g_av_sync_base_ms.compare_exchange_strong(expected, now - 1000);
    const int64_t tick = now - g_av_sync_base_ms.load();
    uint32_t ts = static_cast<uint32_t>(tick * (record_frame_.sample_rate_hz_ / 1000.0));
    if ((ts & 1) == 0) ++ts;
    send_timestamp_ = ts;
    Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_,
               "AVSYNC: first audio tick_now = %lld,sample_rate = %d,timestamp = %u",
               static_cast<long long>(tick), record_frame_.sample_rate_hz_, ts);
  }
  record_frame_.timestamp_ = send_timestamp_;
  if (acm_->Add10MsData(record_frame_) < 0) {
    NotifyLocalAudioState(3, 5);
    Trace::Add(kTraceWarning, kTraceVoice, instance_id_, "EncodeAndSend() ACM encoding failed");
    return -1;
  }
  if (first_frame_pending_) {
    first_frame_pending_ = false;
    NotifyLocalAudioState(2, 0);
  }
  send_timestamp_ += static_cast<uint32_t>(record_frame_.samples_per_channel_);
  return acm_->Process();
}

void ChEBaseImpl::CaptureStatistics() {
  ++captured_blocks_;
  int* words = Words();
  words[kRecordCountWord] = captured_blocks_ / 2;
  words[kEmptyPayloadWord] = empty_payloads_;
  words[kPayloadCountWord] = sent_payloads_;
  EngineAudioProcessing* apm = apm_.get();
  if (apm && captured_blocks_ % 200 == 0 && captured_blocks_ > 50) {
    if (apm->SignalTooSmall(0)) {
      Trace::Add(kTraceWarning, kTraceVoice, instance_id_, "captured signal too small");
      std::lock_guard<std::recursive_mutex> lock(callback_lock_);
      if (observer_) observer_->onEngineWarning(1031);
    }
    if (apm->SignalTooSmall(2))
      Trace::Add(kTraceWarning, kTraceVoice, instance_id_,
                 "audio device captured signal too small");
  }
  const int64_t now = TickTime::MillisecondTimestamp();
  const int64_t interval = now - send_start_ms_ < 10000 ? 2000 : 6000;
  if (apm && now - last_capture_check_ms_ >= interval) {
    last_capture_check_ms_ = now;
    ++capture_checks_;
    words[kNearInWord] = apm->SignalLevel(0);
    words[kNearOutWord] = apm->SignalLevel(1);
    words[kEncodeInWord] = apm->SignalLevel(2);
    {
      std::lock_guard<std::recursive_mutex> lock(callback_lock_);
      if (observer_ && apm->SignalAllZeros(0)) {
        Trace::Add(kTraceWarning, kTraceVoice, instance_id_, "captured signal all 0s");
        observer_->onEngineWarning(1019);
      }
    }
    if (apm->SignalAllZeros(2))
      Trace::Add(kTraceWarning, kTraceVoice, instance_id_, "audio device captured signal all 0s");
    if (capture_checks_ % 3 == 0)
      Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_,
                 "Audio statistics - rec count: record count = %d signal level: near_in = %d, "
                 "near_out = %d encode_in = %d",
                 captured_blocks_ - captured_at_check_, words[kNearInWord], words[kNearOutWord],
                 words[kEncodeInWord]);
    captured_at_check_ = captured_blocks_;
  }
  if (captured_blocks_ % 200 != 0) return;
  int channels = 0;
  int rate = 0;
  int bitrate = 0;
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  const bool read = acm_ && acm_->SendStatistics(&channels, &rate, &bitrate) == 0;
  if (!read || !jitter_callback_ ||
      jitter_callback_->OnLocalStats(LocalAudioSendStats{channels, rate, bitrate / 1000}) != 0)
    Trace::Add(kTraceWarning, kTraceVoice, instance_id_,
               "mpEDejitterstatistisc->GetLocalStats returns error");
}

int ChEBaseImpl::SendToTransport(const uint8_t* data, uint16_t length, uint8_t payloadType,
                                 int16_t frameType, uint32_t timeStamp) {
  std::lock_guard<std::mutex> lock(che_transport_lock_);
  if (!che_transport_) return 0;
  return che_transport_->SendPacket(data, length, payloadType, static_cast<uint16_t>(frameType),
                                    timeStamp);
}

int32_t ChEBaseImpl::SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp,
                              const uint8_t* payloadData, uint16_t payloadSize,
                              const RTPFragmentationHeader* fragmentation, uint8_t streamIndex) {
  std::lock_guard<std::recursive_mutex> lock(callback_lock_);
  const int rawType = static_cast<int>(frameType);
  if (rawType == 8 || rawType == 9 || payloadSize == 0) ++empty_payloads_;
  ++sent_payloads_;
  uint8_t flags = 0;
  uint8_t noise = 0;
  if (EngineAudioProcessing* apm = apm_.get()) {
    flags = static_cast<uint8_t>(apm->LevelValue() & ~1);
    flags = static_cast<uint8_t>(apm->VoiceScore() > 0.6f ? flags | 2 : flags & ~2);
    noise = static_cast<uint8_t>(apm->NoiseValue());
  }
  payload_buffer_[0] = flags;
  payload_buffer_[1] = noise;
  int sent = 0;
  const int16_t typeCode = rawType == 8 ? 0 : rawType == 9 ? 2 : 1;
  if ((payloadType & 0x7f) == 127) {
    sent = SendREDData(timeStamp, payloadData, payloadSize, fragmentation, 127,
                       static_cast<int16_t>(rawType));
  } else {
    const bool single = frames_per_packet_ == 1;
    // A frame too long for a length byte cannot be packed with others: it
    // goes alone and packing stops.
    const bool tooLong = !single && payloadSize > PacketAssembler::kMaxFrameBytes;
    if (tooLong) {
      frames_per_packet_ = 1;
      interleave_ = 0;
      for (PacketAssembler& a : assemblers_) a.Clear();
      Trace::Add(kTraceWarning, kTraceVoice, instance_id_,
                 "SendData() frame of %d bytes sent alone, back to one frame per packet",
                 payloadSize);
    }
    payload_buffer_[2] = static_cast<uint8_t>(frames_per_packet_ * 16 + (interleave_ & 7));
    if (frames_per_packet_ == 1) {
      if (payloadSize > kMaxSinglePayload || (payloadSize > 0 && !payloadData)) return -1;
      if (payloadSize > 0) std::memcpy(payload_buffer_ + 3, payloadData, payloadSize);
      sent = SendToTransport(payload_buffer_, static_cast<uint16_t>(payloadSize + 3), payloadType,
                             typeCode, timeStamp);
    } else {
      uint8_t type = payloadType;
      PacketAssembler* assembler = nullptr;
      if (payloadType & 0x80) {
        assembler = &assemblers_[1];
        type = payloadType & 0x7f;
      } else if (streamIndex <= 1) {
        assembler = &assemblers_[streamIndex];
      } else {
        return 0;
      }
      if (assembler->InsertFrame(frameType, type, timeStamp, payloadData, payloadSize) != 0) {
        frames_per_packet_ = 1;
        interleave_ = 0;
        return -1;
      }
      uint8_t packetType = 0;
      int16_t packetFrameType = 0;
      uint32_t packetTime = 0;
      const int n = assembler->GetPacketToSend(payload_buffer_ + 3, kMaxSinglePayload, packetType,
                                               packetFrameType, packetTime);
      if (n < 0) {
        frames_per_packet_ = 1;
        interleave_ = 0;
        return -1;
      }
      if (n == 0) return 0;
      if (payloadType & 0x80) packetType |= 0x80;
      sent = SendToTransport(payload_buffer_, static_cast<uint16_t>(n + 3), packetType,
                             packetFrameType, packetTime);
    }
  }
  if (sent < 0) return -1;
  last_sent_payload_type_ = payloadType & 0x7f;
  last_sent_timestamp_ = timeStamp;
  return 0;
}

int ChEBaseImpl::SendREDData(uint32_t timeStamp, const uint8_t* payloadData, uint16_t payloadSize,
                             const RTPFragmentationHeader* fragmentation, uint8_t payloadType,
                             int16_t frameType) {
  if (!fragmentation) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_, "fragmentation is NULL");
    return -1;
  }
  const uint16_t count = fragmentation->fragmentationVectorSize;
  if (count < 1 || count > 2 || fragmentation->fragmentationLength.size() < count ||
      fragmentation->fragmentationOffset.size() < count ||
      fragmentation->fragmentationPlType.size() < count ||
      fragmentation->fragmentationTimeDiff.size() < count)
    return -1;
  // Every fragment lies inside the payload it describes.
  for (uint16_t i = 0; i < count; ++i)
    if (fragmentation->fragmentationOffset[i] + fragmentation->fragmentationLength[i] >
            payloadSize ||
        (fragmentation->fragmentationLength[i] > 0 && !payloadData))
      return -1;
  // Checked before anything is copied into the buffer.
  const uint32_t size = count == 1 ? fragmentation->fragmentationLength[0] + 1
                                   : fragmentation->fragmentationLength[0] +
                                         fragmentation->fragmentationLength[1] + 5;
  if (size > static_cast<uint32_t>(kMaxRedPayload)) return -1;
  uint8_t* out = payload_buffer_ + 2;
  if (count == 1) {
    out[0] = fragmentation->fragmentationPlType[0];
    std::memcpy(out + 1, payloadData + fragmentation->fragmentationOffset[0],
                fragmentation->fragmentationLength[0]);
  } else {
    const uint32_t redundantLength = fragmentation->fragmentationLength[1];
    const uint32_t header =
        (static_cast<uint32_t>(fragmentation->fragmentationTimeDiff[1]) << 10) + redundantLength;
    out[0] = static_cast<uint8_t>(fragmentation->fragmentationPlType[1] + 128);
    out[1] = static_cast<uint8_t>(header >> 16);
    out[2] = static_cast<uint8_t>(header >> 8);
    out[3] = static_cast<uint8_t>(header);
    out[4] = fragmentation->fragmentationPlType[0];
    std::memcpy(out + 5, payloadData + fragmentation->fragmentationOffset[1], redundantLength);
    std::memcpy(out + 5 + redundantLength, payloadData + fragmentation->fragmentationOffset[0],
                fragmentation->fragmentationLength[0]);
  }
  return SendToTransport(payload_buffer_, static_cast<uint16_t>(size + 2), payloadType, frameType,
                         timeStamp);
}

int ChEBaseImpl::StartSend() {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  Trace::Add(kTraceApiCall, kTraceVoice, instance_id_, "StartSend");
  // The microphone is checked and opened again before sending (the device
  // may have changed since Init); the device's own code tells what failed.
  if (adm_) {
    bool available = false;
    if (const int code = adm_->MicrophoneIsAvailable(&available)) OnError(code);
    if (const int code = adm_->InitMicrophone()) OnError(code);
  }
  if (!statistics_.Initialized()) {
    SetLastError(8026, kTraceError, "StartSend()");
    return -1;
  }
  first_frame_pending_ = true;
  if (adm_ && adm_->Recording()) {
    sending_ = true;
    return 0;
  }
  if (adm_) {
    if (const int code = adm_->InitRecording()) {
      OnError(code);
      NotifyLocalAudioState(3, 1);
      Trace::Add(kTraceError, kTraceVoice, instance_id_,
                 "StartSend() failed to initialize recording with error code : %d", code);
      return -1;
    }
    // The pushed backlog is not sent late: at most 100 ms stay.
    CAudioBufferEx* push = tavro::media::currentExternalCapturePushBuffer();
    if (push && (CaptureFormat().mode >= 0 || capture_raw_stage_) &&
        CaptureParameter("che.audio.external_capture"))
      push->limitLatency();
    if (const int code = adm_->StartRecording()) {
      OnError(code);
      NotifyLocalAudioState(3, 1);
      Trace::Add(kTraceError, kTraceVoice, instance_id_,
                 "StartSend() failed to start recording with error code : %d", code);
      return -1;
    }
  }
  int* words = Words();
  words[kStateFlagsWord] = (words[kStateFlagsWord] & ~(0x100 | 0x800)) | kRecordingFlag;
  capture_checks_ = 0;
  send_start_ms_ = TickTime::MillisecondTimestamp();
  last_capture_check_ms_ = send_start_ms_;
  NotifyLocalAudioState(1, 0);
  Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_, "StartRecording complete");
  std::lock_guard<std::recursive_mutex> callbacks(callback_lock_);
  sending_ = true;
  return 0;
}

int ChEBaseImpl::StopSend() {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  if (!sending_) return 0;
  if (adm_ && adm_->Recording()) {
    if (const int code = adm_->StopRecording()) {
      OnError(code);
      Trace::Add(kTraceError, kTraceVoice, instance_id_,
                 "StopSend() failed to stop recording with error code : %d", code);
    }
  }
  if (CaptureParameter("che.audio.new_avsync_method")) {
    Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_,
               "After stopRecording set _timeStamp to 0 and ClearCodecInternalBuffer");
    send_timestamp_ = 0;
    if (acm_) acm_->ClearCodecInternalBuffer();
  }
  NotifyLocalAudioState(0, 0);
  Trace::Add(kTraceStateInfo, kTraceVoice, instance_id_, "StopRecording complete");
  Words()[kStateFlagsWord] &= ~kRecordingFlag;
  sending_ = false;
  return 0;
}

}  // namespace TavroRTC
