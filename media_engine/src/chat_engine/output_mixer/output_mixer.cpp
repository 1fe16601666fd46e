#include "chat_engine/output_mixer/output_mixer.h"

#include <algorithm>
#include <cstring>

#include "chat_engine/audio_engine/audio_level.h"
#include "chat_engine/audio_engine/che_interfaces.h"
#include "chat_engine/audio_engine/engine_modules.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/file_mixing/file_effect_mixer.h"
#include "chat_engine/hooks/media_hooks.h"
#include "chat_engine/parameter_access.h"
#include "modules/utility/interface/audio_frame_operations.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

using tavro::media::IAudioFrameObserver;

namespace {

constexpr size_t kScratchSamples = 960;

class LevelMeter : public MixerLevelMeter {
 public:
  void ComputeLevel(const AudioFrame& frame) override { level_.ComputeLevel(frame); }
  uint8_t Level() const override { return level_.Level(); }

 private:
  AudioLevel level_;
};

void CopyFrame(AudioFrame& to, const AudioFrame& from) { to.CopyFrom(from); }

}  // namespace

OutputMixer::OutputMixer(int instanceId, tavro::media::MediaEngineContext* context,
                         OutputMixerUsers::PlayerFactory players, Clock* clock,
                         ObserverSource observers)
    : instance_id_(instanceId),
      context_(context),
      clock_(clock ? clock : Clock::SystemClockInstance()),
      observers_(observers ? observers : &tavro::media::currentAudioFrameObserver),
      users_(std::move(players)),
      scratch_(new int16_t[kScratchSamples]()),
      w_(new AudioFrame()),
      u_(new AudioFrame()),
      s0_(new AudioFrame()),
      s1_(new AudioFrame()),
      s2_(new AudioFrame()),
      record_(s0_.get()) {
  conference_.reset(AudioConferenceMixer::Create(this, instanceId));
  if (conference_) conference_->EnableSpeakerLevels(false);
  Trace::Add(kTraceMemory, kTraceVoice, instanceId * 65536 + 99,
             "OutputMixer::OutputMixer() - ctor");
}

OutputMixer::~OutputMixer() {
  Trace::Add(kTraceMemory, kTraceVoice, instance_id_ * 65536 + 99,
             "OutputMixer::~OutputMixer() - dtor");
  users_.RemoveAllUsers();
}

std::unique_ptr<MixerLevelMeter> OutputMixer::CreateLevelMeter() const {
  return std::unique_ptr<MixerLevelMeter>(new LevelMeter());
}

bool OutputMixer::ReadBool(const char* key, bool fallback) const {
  bool value = false;
  if (!context_ || !tavro::media::readBoolParameter(context_->parameters, key, &value))
    return fallback;
  return value;
}

bool OutputMixer::ReadInt(const char* key, int* value) const {
  return context_ && tavro::media::readIntParameter(context_->parameters, key, value);
}

IAudioFrameObserver* OutputMixer::Observer() const { return observers_(); }

RawAudioHandler& OutputMixer::Raw() {
  if (!raw_) raw_.reset(new RawAudioHandler());
  return *raw_;
}

void OutputMixer::SetFileEffectMixer(FileEffectMixer* mixer) {
  std::lock_guard<std::recursive_mutex> lock(users_.lock());
  files_ = mixer;
}

void OutputMixer::SetStatisticsSink(JitterStatisticsCallBack* sink) {
  std::lock_guard<std::recursive_mutex> lock(users_.lock());
  sink_ = sink;
}

void OutputMixer::SetStateObserver(RemoteAudioStateObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(users_.lock());
  state_observer_ = observer;
  users_.SetStateObserver(observer);
}

int OutputMixer::SetVolumeReportEnable(int intervalMs, int smoothing) {
  std::lock_guard<std::recursive_mutex> lock(users_.lock());
  volume_smoothing_ = smoothing;
  volume_enabled_ = intervalMs > 0;
  if (conference_) {
    conference_->EnableSpeakerLevels(volume_enabled_);
    conference_->SetLevelSmoothing(smoothing);
  }
  volume_period_ = intervalMs / 10;
  if (volume_period_ == 0) volume_period_ = 1;
  volume_counter_ = 0;
  return 0;
}

int OutputMixer::SetPlayoutGain(int volume) {
  std::lock_guard<std::recursive_mutex> lock(users_.lock());
  if (!gain_) gain_.reset(new float(1.0f));
  float g = static_cast<float>(volume) / 100.0f;
  *gain_ = g < 0.0f ? 0.0f : g > 4.0f ? 4.0f : g;
  return 0;
}

int OutputMixer::SetRenderRawFormat(int sampleRate, int channels, int mode) {
  std::lock_guard<std::recursive_mutex> lock(users_.lock());
  Raw().SetFormat(sampleRate, channels, mode);
  return 0;
}

int OutputMixer::SetRenderRawInterval(int samples) {
  std::lock_guard<std::recursive_mutex> lock(users_.lock());
  Raw().SetSamplesPerCall(samples);
  return 0;
}

void OutputMixer::PullUsers(int requestedRate, IAudioFrameObserver* observer, int64_t now) {
  auto& players = users_.players();
  const bool new_avsync = observer && ReadBool("che.audio.new_avsync_method", false);
  for (auto it = players.begin(); it != players.end();) {
    const uint32_t uid = it->first;
    AudioPlayer& player = *it->second;
    if (player.Expired()) {
      if (conference_) conference_->RemoveParticipant(static_cast<int32_t>(uid));
      if (state_observer_) state_observer_->OnRemoteAudioStateChanged(uid, 1, 0);
      scores_.erase(uid);
      it = players.erase(it);
      continue;
    }
    AudioFrame& u = *u_;
    u.sample_rate_hz_ = requestedRate;
    u.id_ = static_cast<int>(uid);
    player.SetStatisticsSink(sink_);
    const int pulled = player.GetAudioFrame(&u);  // the steps below run on whatever U holds
    u.mix_weight_ = player.LevelAmplitude();
    if (observer && new_avsync && player.avSyncMarked()) {
      // Only decoded frames carry the stream's time stamp; a failed pull
      // (the jitter buffer still filling) would throw the timeline off.
      if (pulled == 0) player.SyncPlaybackFrameBeforeMixing(u);
    } else if (observer) {
      IAudioFrameObserver::AudioFrame record;
      record.type = IAudioFrameObserver::FRAME_TYPE_PCM16;
      record.samples = u.samples_per_channel_;
      record.bytesPerSample = 2;
      record.channels = u.num_channels_;
      record.samplesPerSec = u.sample_rate_hz_;
      record.buffer = u.data_;
      record.renderTimeMs = now;
      record.avsyncType = 0;
      observer->onPlaybackAudioFrameBeforeMixing(uid, record);
    }
    if (conference_) conference_->PushParticipantFrame(static_cast<int32_t>(uid), u);
    ++it;
  }
  if (ReadBool("che.audio.recording.allow_mixing", true) && conference_) {
    conference_->Process();
    conference_->GetMixedAudio(*w_);
  }
}

void OutputMixer::ReportVolumeIndication(bool withUsers) {
  if (!volume_enabled_) return;
  if (volume_counter_ != volume_period_) {
    ++volume_counter_;
    return;
  }
  SpeakerVolume speakers[15] = {};
  int count = 0;
  uint32_t total = 0;
  if (withUsers && conference_) {
    SpeakerLevelEntry entries[AudioConferenceMixer::kMaxSpeakerEntries];
    int32_t n = 0;
    conference_->GetSpeakerLevels(entries, n, total);
    for (int32_t i = 0; i < n && i < AudioConferenceMixer::kMaxSpeakerEntries; ++i) {
      speakers[count].uid = static_cast<uint32_t>(entries[i].id);
      speakers[count].volume = entries[i].level;
      ++count;
    }
  }
  if (sink_) sink_->OnSpeakersReport(speakers, count, static_cast<int>(total));
  volume_counter_ = 0;
}

void OutputMixer::UpdateActiveSpeaker() {
  static const int kTable[5][2] = {{160, 200}, {120, 160}, {80, 120}, {60, 100}, {20, 60}};
  int rate = 0;
  if (!ReadInt("che.audio.active.speaker.rate", &rate)) rate = -1;
  const int threshold = rate >= 0 && rate <= 4 ? kTable[rate][0] : 80;
  const int minimum = rate >= 0 && rate <= 4 ? kTable[rate][1] : 120;
  int32_t loudest = -1;
  if (conference_) conference_->GetLoudestSpeaker(threshold, loudest);
  for (auto& entry : scores_) {
    int s = entry.second.score - 1;
    entry.second.score = s < 0 ? 0 : s > 200 ? 200 : s;
    ++entry.second.age;
  }
  if (loudest == -1) return;
  const uint32_t uid = static_cast<uint32_t>(loudest);
  auto found = scores_.find(uid);
  if (found != scores_.end()) {
    found->second.score += 2;
    found->second.age = 0;
  } else {
    scores_[uid] = Score{1, 0};
  }
  int best = 0;
  uint32_t bestUid = 0xFFFFFFFFu;
  for (auto it = scores_.begin(); it != scores_.end();) {
    if (it->second.age > 300) {
      it = scores_.erase(it);
      continue;
    }
    if (it->second.score > best) {
      best = it->second.score;
      bestUid = it->first;
    }
    ++it;
  }
  const int needed = scores_.size() == 1 ? 60 : minimum;
  if (best > needed && bestUid != active_speaker_) {
    active_speaker_ = bestUid;
    if (sink_) sink_->OnActiveSpeaker(bestUid);
    Trace::Add(kTraceInfo, kTraceVoice, instance_id_ * 65536 + 99,
               "The active speaker is changed to (%u)", bestUid);
  }
}

void OutputMixer::ChooseRecordFrame(bool recordMixing, bool recordRaw) {
  record_ = !recordMixing ? s0_.get() : recordRaw ? s2_.get() : s1_.get();
}

int32_t OutputMixer::NoUserPath(uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                                uint32_t samplesPerSec, int16_t* audioSamples,
                                IAudioFrameObserver* observer, bool recordMixing,
                                bool recordRaw) {
  // No processing module or engine mode reaches the mixer yet: the
  // processing rate counts as 16 kHz and the engine mode as 1.
  const int rate = 16000;
  const int channels = ReadBool("che.audio.stereo.codec", false) ? 2 : 1;
  AudioFrame& w = *w_;
  w.sample_rate_hz_ = rate;
  w.samples_per_channel_ = rate / 100;
  w.num_channels_ = channels;
  std::memset(w.data_, 0, sizeof(w.data_));
  CopyFrame(*s0_, w);
  ReportVolumeIndication(false);
  bool mixedSomething = false;
  if (files_) {
    const bool file = files_->MixFile(w, false);
    mixedSomething = files_->MixEffects(w) || file;
  }
  CopyFrame(*s1_, w);
  if (observer && !ReadBool("che.audio.external_render.pull", false)) {
    if (!Raw().Process(w, observer, nullptr)) return 0;
  }
  CopyFrame(*s2_, w);
  ChooseRecordFrame(recordMixing, recordRaw);
  if (mixedSomething || observer) {
    if (!output_resampler_) output_resampler_.reset(new FrameResampler());
    const int rc = Resample(w.data_, w.samples_per_channel_, w.num_channels_, w.sample_rate_hz_,
                            audioSamples, static_cast<int>(samplesPerSec / 100), nChannels,
                            static_cast<int>(samplesPerSec), output_resampler_.get());
    ++cycles_;
    return rc < 0 ? -1 : 0;
  }
  std::memset(audioSamples, 0, static_cast<size_t>(nSamples) * nBytesPerSample);
  return 0;
}

int32_t OutputMixer::PullPlayoutAudio(uint32_t nSamples, uint8_t nBytesPerSample,
                                      uint8_t nChannels, uint32_t samplesPerSec,
                                      int16_t* audioSamples, uint32_t& nSamplesOut) {
  if (ReadBool("che.audio.server_low_computation", false)) {
    nSamplesOut = nSamples;
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(users_.lock());
  IAudioFrameObserver* observer = Observer();
  const int64_t now = observer ? clock_->TimeInMilliseconds() : 0;
  nSamplesOut = nSamples;
  const bool recordMixing = ReadBool("che.audio.farend.record.mixing", true);
  const bool recordRaw = ReadBool("che.audio.farend.record.raw", false);

  if (users_.players().empty())
    return NoUserPath(nSamples, nBytesPerSample, nChannels, samplesPerSec, audioSamples,
                      observer, recordMixing, recordRaw);

  int requestedRate = 0;
  if (!ReadInt("che.audio.audioSampleRate", &requestedRate)) requestedRate = 0;
  PullUsers(requestedRate, observer, now);

  AudioFrame& w = *w_;
  ReportVolumeIndication(true);
  UpdateActiveSpeaker();

  // To the device rate.
  int rc = 0;
  if (w.samples_per_channel_ > 0 && w.num_channels_ >= 1 && w.num_channels_ <= 2) {
    const size_t n = static_cast<size_t>(w.samples_per_channel_) * w.num_channels_;
    std::memcpy(scratch_.get(), w.data_, std::min(n, kScratchSamples) * sizeof(int16_t));
    if (!output_resampler_) output_resampler_.reset(new FrameResampler());
    rc = Resample(scratch_.get(), w.samples_per_channel_, w.num_channels_, w.sample_rate_hz_,
                  w.data_, AudioFrame::kMaxDataSizeSamples / w.num_channels_, w.num_channels_,
                  static_cast<int>(samplesPerSec), output_resampler_.get());
  } else {
    w.num_channels_ = 1;
    std::memset(w.data_, 0, sizeof(w.data_));
  }
  w.sample_rate_hz_ = static_cast<int>(samplesPerSec);
  w.samples_per_channel_ = static_cast<int>(samplesPerSec / 100);

  if (gain_ && (*gain_ - 1.0f > 0.02f || 1.0f - *gain_ > 0.02f)) w *= *gain_;

  CopyFrame(*s0_, w);
  if (files_) {
    files_->MixFile(w, true);
    files_->MixEffects(w);
  }
  CopyFrame(*s1_, w);
  if (observer && !ReadBool("che.audio.external_render.pull", false)) {
    if (!Raw().Process(w, observer, nullptr)) return 0;
  }
  CopyFrame(*s2_, w);
  ChooseRecordFrame(recordMixing, recordRaw);

  if (nChannels == 2 && w.num_channels_ == 1) AudioFrameOperations::MonoToStereo(&w);
  if (nChannels == 1 && w.num_channels_ == 2) AudioFrameOperations::StereoToMono(&w);
  std::memcpy(audioSamples, w.data_,
              static_cast<size_t>(w.samples_per_channel_) * 2 * w.num_channels_);
  ++cycles_;
  return rc < 0 ? -1 : 0;
}

EngineOutputMixer* CreateEngineOutputMixer(int32_t id, tavro::media::MediaEngineContext* context) {
  return new OutputMixer(
      id, context,
      [context](uint32_t uid) {
        return std::unique_ptr<AudioPlayer>(new AudioPlayer(
            context, uid, tavro::media::currentICMFileObserver(), Clock::SystemClockInstance()));
      },
      Clock::SystemClockInstance());
}

}  // namespace TavroRTC
