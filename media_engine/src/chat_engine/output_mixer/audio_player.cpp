#include "chat_engine/output_mixer/audio_player.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "ICMFile.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/audio_engine/che_interfaces.h"
#include "modules/audio_coding/main/acm2/acm_receiver.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/audio_coding/main/acm2/codec_inst.h"
#include "modules/utility/interface/audio_frame.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
constexpr int64_t kExpiryMs = 15000;
constexpr int64_t kNewAvSyncExpiryMs = 1000;
// Pulls later than this behind a user's packets are short of real time; the
// clock's own catch-up slack and a busy machine's wake-ups stay below it.
constexpr int64_t kBehindSlackMs = 200;
constexpr int64_t kShortfallLineMs = 2000;
// Packets further apart than this are a pause, not a stream.
constexpr int64_t kFlowGapMs = 200;
// One line every two seconds for all users: a machine short of CPU for
// hundreds of them says so without flooding its log.
std::atomic<int64_t> g_next_shortfall_line_ms{0};
std::atomic<int64_t> g_next_compressed_line_ms{0};
}  // namespace

AudioPlayer::AudioPlayer(tavro::media::MediaEngineContext* context, uint32_t uid,
                         ICMFileObserver* fileObserver, Clock* clock,
                         PlaybackAvSync::ObserverSource observers)
    : context_(context),
      uid_(uid),
      clock_(clock ? clock : Clock::SystemClockInstance()),
      acm_(AudioCodingModule::Create(context, static_cast<int>(uid), clock_)),
      refused_([this] { return clock_->TimeInMilliseconds(); }, "refused packets"),
      late_([this] { return clock_->TimeInMilliseconds(); }, "late packets"),
      av_sync_(observers) {
  bool value = false;
  new_avsync_ = context_ &&
                tavro::media::readBoolParameter(context_->parameters,
                                                "che.audio.new_avsync_method", &value) &&
                value;
  acm_->InitializeReceiver();
  file_ = fileObserver ? fileObserver->GetICMFileObject(uid) : nullptr;
  acm_->SetAudioFileCallback(file_);
  // A file wants all the user sent; a late packet costs it only latency.
  acm_->SetKeepReceivedAudio(file_ != nullptr);
  if (file_) file_->startAudioRecord();
}

AudioPlayer::~AudioPlayer() {
  if (received_) {
    ReceiverNetworkStatistics network;
    acm_->GetNetworkStatistics(&network);
    AddToStay(network);
    // Audio cut away from a file is lost to the recording: said as such.
    Trace::Add(file_ && stay_.accelerated_us >= 1000 ? kTraceWarning : kTraceStateInfo, kTraceVoice,
               static_cast<int>(uid_),
               "audio of user %u over %" PRId64 " ms: %" PRId64 " ms time-stretched away, %" PRId64
               " ms stretched in, %" PRId64 " ms concealed, %" PRId64 " packets discarded",
               uid_, stay_.elapsed_us / 1000, stay_.accelerated_us / 1000, stay_.preemptive_us / 1000,
               stay_.expanded_us / 1000, stay_.discarded_packets);
  }
  const int64_t lost = shortfallMs();
  if (lost > 0)
    Trace::Add(kTraceWarning, kTraceVoice, static_cast<int>(uid_),
               "audio of user %u: %" PRId64 " ms of its audio not produced in time in all, %" PRId64
               " ms behind real time at its end",
               uid_, lost, behind_ms_);
  acm_.reset();
  if (file_) file_->stopAudioRecord();
}

int AudioPlayer::PushPacket(const uint8_t* data, uint16_t length, uint8_t payloadType,
                            uint32_t timeStamp, uint16_t sequenceNumber, uint8_t flags) {
  if (new_avsync_ && !parity_known_) {
    parity_known_ = true;
    parity_odd_ = (timeStamp & 1) != 0;
    acm_->SetAvSyncFlag(static_cast<uint8_t>(timeStamp & 1));
  }
  last_packet_ms_ = clock_->TimeInMilliseconds();
  received_ = true;
  if (!packet_since_pull_) {
    packet_since_pull_ = true;
    first_packet_since_pull_ms_ = last_packet_ms_;
  }
  int codecType = payloadType & 0x7f;
  if (codecType == 127 && length > 0) codecType = data[0] & 0x7f;
  // The codec table is searched once per payload type, not per packet.
  if (!registered_types_.test(static_cast<size_t>(codecType)) && !ReceiveCodecIs(codecType)) {
    const int count = AudioCodingModule::NumberOfCodecs();
    bool registered = false;
    for (int i = 0; i < count && !registered; ++i) {
      CodecInst codec;
      if (AudioCodingModule::Codec(i, &codec) != 0 || codec.payload_type != codecType) continue;
      if (acm_->RegisterReceiveCodec(codec) != 0) return -1;
      registered = true;
      if (!AudioCodingModule::IsCodecDecodable(codec)) {
        std::lock_guard<std::mutex> guard(undecodable_lock_);
        undecodable_codec_ = codec.plname;
      }
    }
    if (!registered) return -1;
  }
  registered_types_.set(static_cast<size_t>(codecType));
  const int pushed = acm_->IncomingAudioPayload(data, length, payloadType, timeStamp, sequenceNumber, flags);
  if (pushed != 0) {
    registered_types_.reset();  // the next packet looks its codec up again
    if (pushed > 0) {
      // Taken, but its time was played already: said apart from a refusal.
      late_.Add(kTraceStateInfo, kTraceVoice, static_cast<int>(uid_),
                "AudioPlayer::PushPacket packet behind the playout point (ts %u, seq %u)", timeStamp,
                static_cast<unsigned>(sequenceNumber));
    } else {
      refused_.Add(kTraceWarning, kTraceVoice, static_cast<int>(uid_),
                   "AudioPlayer::PushPacket unable to push packet to the ACM");
    }
    return -1;
  }
  return 0;
}

bool AudioPlayer::ReceiveCodecIs(int payloadType) {
  CodecInst current{-1, "", 0, 0, 0, 0};
  return acm_->GetReceiveCodec(&current) == 0 && current.payload_type == payloadType;
}

void AudioPlayer::SyncPlaybackFrameBeforeMixing(AudioFrame& frame) {
  av_sync_.SyncPlaybackFrameBeforeMixing(uid_, frame.playout_frequency_, frame);
}

int AudioPlayer::GetAudioFrame(AudioFrame* frame) {
  int carried = 0;
  bool first = false;
  window_completed_ = false;
  const int result = acm_->PullAudio10Ms(frame->sample_rate_hz_, frame, carried, first);
  last_flags_ = result == 0 ? carried & 3 : 0;
  first_decoded_ = result == 0 && first;
  if (result != 0) {
    // Nothing decodable yet (or a decoder failure): 10 ms of silence, so the
    // frame never carries what the previous user's pull left in it.
    int rate = frame->sample_rate_hz_ > 0 ? frame->sample_rate_hz_ : acm_->GetReceiveSampleRate();
    if (rate <= 0 || rate > 48000) rate = 16000;
    CodecInst codec{-1, "", 0, 0, 0, 0};
    const int channels = acm_->GetReceiveCodec(&codec) == 0 && codec.channels == 2 ? 2 : 1;
    frame->sample_rate_hz_ = rate;
    frame->samples_per_channel_ = rate / 100;
    frame->num_channels_ = channels;
    std::memset(frame->data_, 0, sizeof(int16_t) * static_cast<size_t>(rate / 100 * channels));
  }
  if (1.0f - gain_ > 0.01f && (frame->num_channels_ == 1 || frame->num_channels_ == 2)) {
    const int n = frame->samples_per_channel_ * frame->num_channels_;
    for (int i = 0; i < n; ++i)
      frame->data_[i] = static_cast<int16_t>(static_cast<float>(frame->data_[i]) * gain_);
  }
  if (!received_) return result;
  FollowRealTime(*frame, result != 0 || frame->speech_type_ == AudioFrame::kPLC ||
                             frame->speech_type_ == AudioFrame::kPLCCNG);
  int delay = 0;
  if (acm_->CurrentDelay(&delay) == 0 && delay > 0) {
    delay_sum_ += delay;
    ++delay_samples_;
    if (delay > max_delay_samples_) max_delay_samples_ = delay;
  }
  if (++pull_count_ >= kStatisticsPulls) {
    ReportStatistics();
    window_completed_ = true;
  }
  return result;
}

bool AudioPlayer::TakeUndecodableCodec(std::string* name) {
  std::lock_guard<std::mutex> guard(undecodable_lock_);
  if (undecodable_codec_.empty()) return false;
  name->swap(undecodable_codec_);
  undecodable_codec_.clear();
  return true;
}

int AudioPlayer::GetJitterDelayMs(int* delayMs) {
  int samples = 0;
  const int rate = acm_->GetReceiveSampleRate();
  if (!delayMs || acm_->CurrentDelay(&samples) != 0 || rate <= 0) return -1;
  *delayMs = static_cast<int>(int64_t{samples} * 1000 / rate);
  return 0;
}

int64_t AudioPlayer::shortfallMs() const {
  return (behind_ms_ > kBehindSlackMs ? behind_ms_ : 0) + concealed_behind_ms_;
}

void AudioPlayer::FollowRealTime(const AudioFrame& frame, bool concealed) {
  const int64_t now = clock_->TimeInMilliseconds();
  if (line_origin_ms_ < 0) {
    line_origin_ms_ = now;
    window_start_ms_ = now;
  } else {
    ++line_blocks_;
    // A user whose packets had stopped at the last pull had nothing due
    // until its next packet came (a pause, a resting clock, its leave),
    // except the late blocks of what it had sent: those the pulls still owe
    // come out now, as its buffered sound or counted as concealed below.
    if (last_pull_ms_ - packet_at_last_pull_ms_ > kFlowGapMs) {
      const bool owed = last_pull_ms_ - behind_ms_ < packet_at_last_pull_ms_;
      const int64_t idle = (packet_since_pull_ ? first_packet_since_pull_ms_ : now) -
                           last_pull_ms_ - (owed ? 0 : 10);
      if (idle > 0) line_origin_ms_ += idle;
    }
  }
  last_pull_ms_ = now;
  packet_at_last_pull_ms_ = last_packet_ms_;
  packet_since_pull_ = false;
  behind_ms_ = now - line_origin_ms_ - 10 * line_blocks_;
  if (behind_ms_ < 0) {
    line_origin_ms_ += behind_ms_;  // pulls ahead of the line move it
    behind_ms_ = 0;
  }
  if (behind_ms_ <= kBehindSlackMs) return;
  // Concealment stands for sound lost only where the user still sent.
  if (concealed && now - behind_ms_ <= last_packet_ms_)
    concealed_behind_ms_ += frame.samples_per_channel_ > 0 && frame.sample_rate_hz_ > 0
                                ? int64_t{frame.samples_per_channel_} * 1000 / frame.sample_rate_hz_
                                : 10;
  int64_t due = g_next_shortfall_line_ms.load();
  if (now >= due && g_next_shortfall_line_ms.compare_exchange_strong(due, now + kShortfallLineMs))
    Trace::Add(kTraceWarning, kTraceVoice, static_cast<int>(uid_),
               "audio of user %u: the 10 ms pulls are %" PRId64
               " ms behind real time, %" PRId64 " ms of its audio not produced in time so far",
               uid_, behind_ms_, shortfallMs());
}

void AudioPlayer::AddToStay(const ReceiverNetworkStatistics& network) {
  if (network.sample_rate_hz <= 0) return;
  const auto us = [&](uint32_t samples) { return int64_t{samples} * 1000000 / network.sample_rate_hz; };
  stay_.elapsed_us += us(network.elapsed_samples);
  stay_.accelerated_us += us(network.accelerated_samples);
  stay_.preemptive_us += us(network.preemptive_samples);
  stay_.expanded_us += us(network.expanded_samples);
  stay_.discarded_packets += network.discarded_packets;
}

void AudioPlayer::ReportStatistics() {
  ReceiverNetworkStatistics network;
  acm_->GetNetworkStatistics(&network);
  AddToStay(network);
  CodecInst codec{-1, "", 0, 0, 0, 0};
  acm_->GetReceiveCodec(&codec);
  const int rate = acm_->GetReceiveSampleRate();
  auto percent = [](uint16_t q14) { return static_cast<int>(q14 / 163.84); };
  int loss = percent(network.loss_rate_q14);
  if (loss == 100) {
    Trace::Add(kTraceStateInfo, kTraceVoice, static_cast<int>(uid_),
               "audioLossRate 100%% regarded as remote audio disable");
    loss = 0;
  }
  // Audio not produced in time is lost to the recording as much as packets
  // lost on the way: the rate says the larger share of the window.
  const int64_t now = clock_->TimeInMilliseconds();
  const int64_t shortfall = shortfallMs();
  const int64_t window = window_start_ms_ >= 0 ? now - window_start_ms_ : 0;
  if (window > 0 && shortfall > window_shortfall_ms_)
    loss = std::max<int>(
        loss, static_cast<int>(std::min<int64_t>(
                  100, ((shortfall - window_shortfall_ms_) * 100 + window - 1) / window)));
  window_shortfall_ms_ = shortfall;
  window_start_ms_ = now;
  // A file's jitter buffer cuts audio away only when it holds more than it
  // can keep (the pulls far behind): that share is lost to the recording.
  if (file_ && network.accelerated_samples > 0 && network.elapsed_samples > 0) {
    loss = std::max<int>(loss, static_cast<int>(std::min<int64_t>(
                                   100, (int64_t{network.accelerated_samples} * 100 + network.elapsed_samples - 1) /
                                            network.elapsed_samples)));
    int64_t due = g_next_compressed_line_ms.load();
    if (now >= due && g_next_compressed_line_ms.compare_exchange_strong(due, now + kShortfallLineMs))
      Trace::Add(kTraceWarning, kTraceVoice, static_cast<int>(uid_),
                 "audio of user %u: %" PRId64 " ms of its audio time-compressed away so far, %u ms buffered",
                 uid_, stay_.accelerated_us / 1000, static_cast<unsigned>(network.buffer_ms));
  }
  JitterStatisticsReport report{};
  report.lossRate = static_cast<uint16_t>(loss);
  report.jitterBufferDelay =
      delay_samples_ > 0 && rate > 0
          ? static_cast<int32_t>(delay_sum_ / delay_samples_ * 1000 / rate)
          : 0;
  report.reportValue =
      delay_samples_ >= 20 && rate > 0 ? static_cast<int32_t>(int64_t{max_delay_samples_} * 1000 / rate)
                                       : 0;
  report.jitterCounter1 = static_cast<int16_t>(percent(network.loss_rate_q14));
  report.jitterCounter2 = static_cast<int16_t>(percent(network.preemptive_rate_q14));
  report.jitterCounter3 = static_cast<int16_t>(percent(network.accelerate_rate_q14));
  report.numChannels = codec.channels;
  report.receivedSampleRate = codec.plfreq;
  report.receivedBitrate = codec.rate;
  report.frozenTime = loss >= 4 ? 2000 : 0;
  last_report_ = report;
  if (sink_) sink_->OnJitterStatistics(static_cast<int>(uid_), report);
  previous_loss_flag_ = loss_flag_;
  loss_flag_ = loss > 3;
  pull_count_ = 0;
  delay_sum_ = 0;
  delay_samples_ = 0;
  max_delay_samples_ = 0;
}

float AudioPlayer::LevelAmplitude() const { return std::exp((level_ - 1) / 93.8f); }

void AudioPlayer::SetReceiveMute(bool muted) { acm_->SetSenderMuted(muted); }

void AudioPlayer::SetGain(int volume) {
  float g = static_cast<float>(volume) / 100.0f;
  gain_ = g < 0.0f ? 0.0f : g > 1.0f ? 1.0f : g;
}

bool AudioPlayer::SetFraming(int frameSamples, int frames, int interleave) {
  if (frameSamples == frame_samples_ && frames == frames_ && interleave == interleave_)
    return false;
  frame_samples_ = frameSamples;
  frames_ = frames;
  interleave_ = interleave;
  acm_->SetDelayParameters(frameSamples, frames, interleave);
  return true;
}

bool AudioPlayer::Expired() const {
  return clock_->TimeInMilliseconds() - last_packet_ms_ >
         (new_avsync_ ? kNewAvSyncExpiryMs : kExpiryMs);
}

int AudioPlayer::SetMinimumPlayoutDelay(int ms) {
  const int result = acm_->SetMinimumPlayoutDelay(ms);
  if (result == 0) min_delay_ = ms;
  return result;
}

int AudioPlayer::SetMaximumPlayoutDelay(int ms) {
  const int result = acm_->SetMaximumPlayoutDelay(ms);
  if (result == 0) max_delay_ = ms;
  return result;
}

int AudioPlayer::SetInitialPlayoutDelay(int ms) { return acm_->SetInitialPlayoutDelay(ms); }
int AudioPlayer::SetAudioRouting(int mode) { return acm_->SetAudioRouting(mode); }
int AudioPlayer::SetExternalJitterInfo(int delayMs, bool flag) {
  return acm_->SetExternalJitterInfo(delayMs, flag);
}
int AudioPlayer::GetPlayoutTimestamp(uint32_t* timestamp) {
  return acm_->GetPlayoutTimestamp(timestamp);
}
int AudioPlayer::ReceiveCodecRate() const { return acm_->GetReceiveCodecRate(); }
int AudioPlayer::GetRecapMask(uint8_t* mask) { return acm_->GetRecapPlayedFlags(mask); }
void AudioPlayer::DisableJitterBufferVadAndCng() { acm_->SetVadAndCng(false, false); }
int AudioPlayer::StartRecapPlaying() { return acm_->StartRecapPlaying(); }
int AudioPlayer::StopRecapPlaying() { return acm_->StopRecapPlaying(false); }

void AudioPlayer::SetReceiverOption(bool flag) { acm_->SetReceiverOption(flag); }

void AudioPlayer::NotifyReceiver() { acm_->NotifyReceiver(1); }
int AudioPlayer::SetBweEnable(bool enable) { return acm_->SetBweEnable(enable); }
int AudioPlayer::SetRecapFunctionEnable(bool enable) {
  return acm_->SetRecapFunctionEnable(enable);
}

}  // namespace TavroRTC
