#include "chat_engine/output_mixer/output_mixer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "chat_engine/audio_engine/audio_level.h"
#include "chat_engine/audio_engine/che_interfaces.h"
#include "chat_engine/audio_engine/engine_modules.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/file_mixing/file_effect_mixer.h"
#include "chat_engine/hooks/media_hooks.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/audio_processing/level_estimator_impl.h"
#include "modules/utility/interface/audio_frame_operations.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

using tavro::media::IAudioFrameObserver;

namespace {

constexpr size_t kScratchSamples = 960;
constexpr float kOutputAgcGain = 5.0f;
// A leaving user's drain: at most a player's longest playout delay.
constexpr int kMaxDrainMs = 10000;
// Every drain of one call together (all users at the recorder's own leave)
// is bounded by what was queued: the clock's own playout of the held blocks
// in real time, then this much work per block left, on top of a floor. The
// leave must not wait for ever on a machine too slow for it, nor cut what
// it had the time for.
constexpr int kMaxDrainAllMs = 1000;
constexpr int kDrainAllMsPerBlock = 1;
// Leaving users' blocks a playout step hands out besides its own pulls: 200
// users leaving at once must not hold the clock for one long step.
constexpr int kClockDrainBlocksPerStep = 50;

class LevelMeter : public MixerLevelMeter {
 public:
  void ComputeLevel(const AudioFrame& frame) override { level_.ComputeLevel(frame); }
  uint8_t Level() const override { return level_.Level(); }

 private:
  AudioLevel level_;
};

void CopyFrame(AudioFrame& to, const AudioFrame& from) { to.CopyFrom(from); }

// The audio a player has received and not played out, in ms.
int BufferedMs(AudioPlayer& player) {
  AudioCodingModule* acm = player.codingModule();
  int samples = 0;
  const int rate = acm ? acm->GetReceiveSampleRate() : 0;
  if (!acm || rate <= 0 || acm->BufferedSamples(&samples) != 0 || samples <= 0) return 0;
  return static_cast<int>(int64_t{samples} * 1000 / rate);
}

}  // namespace

void SumFrames(AudioFrame& mixed, AudioFrame& frame) {
  // An empty mix at no rate yet takes the first frame's rate.
  if (mixed.samples_per_channel_ == 0 && mixed.sample_rate_hz_ <= 0)
    mixed.sample_rate_hz_ = frame.sample_rate_hz_;
  if (mixed.sample_rate_hz_ != frame.sample_rate_hz_) return;
  if (frame.num_channels_ < 1 || frame.num_channels_ > 2 || mixed.num_channels_ < 1 ||
      mixed.num_channels_ > 2)
    return;
  if (mixed.num_channels_ == 2 && frame.num_channels_ == 1)
    AudioFrameOperations::MonoToStereo(&frame);
  else if (mixed.num_channels_ == 1 && frame.num_channels_ == 2)
    AudioFrameOperations::StereoToMono(&frame);
  if (mixed.samples_per_channel_ != frame.samples_per_channel_) {
    if (mixed.samples_per_channel_ != 0) return;
    mixed.samples_per_channel_ = frame.samples_per_channel_;
    std::memcpy(mixed.data_, frame.data_,
                sizeof(int16_t) * static_cast<size_t>(frame.samples_per_channel_) *
                    static_cast<size_t>(frame.num_channels_));
  } else {
    MixSamplesSaturated(mixed.data_, frame.data_,
                        static_cast<size_t>(frame.samples_per_channel_) *
                            static_cast<size_t>(frame.num_channels_));
  }
  if (mixed.vad_activity_ == AudioFrame::kVadActive || frame.vad_activity_ == AudioFrame::kVadActive)
    mixed.vad_activity_ = AudioFrame::kVadActive;
  else if (mixed.vad_activity_ == AudioFrame::kVadUnknown ||
           frame.vad_activity_ == AudioFrame::kVadUnknown)
    mixed.vad_activity_ = AudioFrame::kVadUnknown;
  if (mixed.speech_type_ != frame.speech_type_) mixed.speech_type_ = AudioFrame::kUndefined;
  mixed.energy_ = 0xFFFFFFFFu;
}

void InterleaveFrames(AudioFrame& out, const AudioFrame& left, const AudioFrame& right) {
  const int n = std::min(left.samples_per_channel_, right.samples_per_channel_);
  out.num_channels_ = 2;
  out.sample_rate_hz_ = left.sample_rate_hz_;
  out.samples_per_channel_ = n;
  for (int i = 0; i < n; ++i) {
    out.data_[2 * i] = left.data_[i];
    out.data_[2 * i + 1] = right.data_[i];
  }
}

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
      record_(s0_.get()),
      analysis_(new AudioFrame()) {
  if (context_ && context_->parameters)
    mixer_parameters_.reset(new tavro::media::CollectionApmContext(context_->parameters));
  conference_.reset(AudioConferenceMixer::Create(this, instanceId));
  if (conference_) conference_->EnableSpeakerLevels(false);
  users_.SetDrainSink(
      [this](uint32_t uid, std::function<void(int)> done) { TakeClockDrain(uid, std::move(done)); });
  Trace::Add(kTraceMemory, kTraceVoice, Trace::InstanceId(instanceId, 99),
             "OutputMixer::OutputMixer() - ctor");
}

OutputMixer::~OutputMixer() {
  Trace::Add(kTraceMemory, kTraceVoice, Trace::InstanceId(instance_id_, 99),
             "OutputMixer::~OutputMixer() - dtor");
  {
    // Nobody waits for a drain that no step will serve.
    std::lock_guard<std::recursive_mutex> lock(users_.lock());
    EndClockDrains();
  }
  users_.RemoveAllUsers();
}

std::unique_ptr<MixerLevelMeter> OutputMixer::CreateLevelMeter() const {
  return std::unique_ptr<MixerLevelMeter>(new LevelMeter());
}

bool OutputMixer::ReadBool(const char* key, bool fallback) const {
  bool value = false;
  if (!context_ || !readers_.readBool(context_->parameters, key, &value)) return fallback;
  return value;
}

bool OutputMixer::ReadInt(const char* key, int* value) const {
  return context_ && readers_.readInt(context_->parameters, key, value);
}

bool OutputMixer::ReadBool(tavro::media::ParameterReader& key, bool fallback) const {
  bool value = false;
  if (!context_ || !key.readBool(context_->parameters, &value)) return fallback;
  return value;
}

bool OutputMixer::ReadInt(tavro::media::ParameterReader& key, int* value) const {
  return context_ && key.readInt(context_->parameters, value);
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

const tavro::media::MediaEngineParameterCollection* OutputMixer::Collection() const {
  return context_ ? tavro::media::asMediaEngineCollection(context_->parameters) : nullptr;
}

int OutputMixer::AudioScenario() const {
  const auto* c = Collection();
  return c ? c->audioProfileScenario : -1;
}

int OutputMixer::EngineMode() const {
  const auto* c = Collection();
  return c ? c->engineMode : 1;
}

bool OutputMixer::LoopbackTest() const {
  const auto* c = Collection();
  return c && c->loopbackTest;
}

void OutputMixer::SetAudioProcessing(EngineAudioProcessing* apm) {
  std::lock_guard<std::recursive_mutex> lock(users_.lock());
  apm_ = apm;
}

int OutputMixer::SetRecapFunctionEnable(int intervalMs) {
  std::lock_guard<std::recursive_mutex> lock(users_.lock());
  recap_enabled_ = intervalMs > 0;
  recap_period_ = intervalMs / 10 == 0 ? 1 : intervalMs / 10;
  recap_counter_ = 0;
  return users_.SetRecapFunctionEnable(intervalMs);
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

int OutputMixer::PullUser(uint32_t uid, AudioPlayer& player, int requestedRate) {
  AudioFrame& u = *u_;
  u.sample_rate_hz_ = requestedRate;
  u.id_ = static_cast<int>(uid);
  player.SetStatisticsSink(sink_);
  const int pulled = player.GetAudioFrame(&u);  // the steps below run on whatever U holds
  if (player.firstDecoded() && state_observer_) state_observer_->OnFirstRemoteAudioDecoded(uid);
  std::string undecodable;
  if (player.TakeUndecodableCodec(&undecodable) && state_observer_)
    state_observer_->OnRemoteAudioUndecodable(uid, undecodable.c_str());
  if (player.windowCompleted() && player.previousLossFlag() != player.lossFlag() &&
      state_observer_)
    state_observer_->OnRemoteAudioFrozen(uid, player.lossFlag() ? 1 : 0);
  return pulled;
}

void OutputMixer::HandToObserver(uint32_t uid, AudioPlayer& player, int pulled,
                                 IAudioFrameObserver* observer, bool newAvSync, int64_t now) {
  if (!observer) return;
  AudioFrame& u = *u_;
  if (newAvSync && player.avSyncMarked()) {
    // Only decoded frames carry the stream's time stamp; a failed pull
    // (the jitter buffer still filling) would throw the timeline off.
    if (pulled == 0) player.SyncPlaybackFrameBeforeMixing(u);
    return;
  }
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

void OutputMixer::PullUsers(int requestedRate, IAudioFrameObserver* observer, int64_t now) {
  auto& players = users_.players();
  const bool new_avsync = observer && ReadBool(keys_.newAvSync, false);
  any_flag0_ = false;
  any_flag1_ = false;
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
    const int pulled = PullUser(uid, player, requestedRate);
    const bool bit0 = (player.lastFlags() & 1) != 0;
    any_flag0_ = any_flag0_ || bit0;
    any_flag1_ = any_flag1_ || (player.lastFlags() & 2) != 0;
    if (players.size() == 1 && state_observer_ && bit0 != player.flag0()) {
      if (bit0)
        state_observer_->OnRemoteFlagSet();
      else
        state_observer_->OnRemoteFlagCleared();
    }
    player.SetFlag0(bit0);
    u_->mix_weight_ = player.LevelAmplitude();
    HandToObserver(uid, player, pulled, observer, new_avsync, now);
    if (conference_) conference_->PushParticipantFrame(static_cast<int32_t>(uid), *u_);
    ++it;
  }
  if (ReadBool(keys_.allowMixing, true) && conference_) {
    conference_->Process();
    conference_->GetMixedAudio(*w_);
  }
}

int OutputMixer::DrainUser(unsigned int uid) {
  struct Drain {
    uint32_t uid;
    int limit;    // blocks
    int64_t now;  // the next block's render time
  };
  std::vector<Drain> drains;
  int requestedRate = 0;
  bool newAvSync = false;
  int64_t deadline = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(users_.lock());
    users_.ApplyQueued();  // the users' last packets may be waiting there
    IAudioFrameObserver* observer = Observer();
    const int64_t now = observer ? clock_->TimeInMilliseconds() : 0;
    for (const auto& entry : users_.players()) {
      if (uid != 0 && entry.first != uid) continue;
      drains.push_back({entry.first, DrainLimit(*entry.second), now});
    }
    if (uid != 0 && drains.empty()) return -1;
    newAvSync = observer && ReadBool("che.audio.new_avsync_method", false);
    if (!ReadInt("che.audio.audioSampleRate", &requestedRate)) requestedRate = 0;
  }
  // At our own leave the mix must hold the users' last audio too: while the
  // audio clock pulls, its own steps play the buffers out on the mix's time
  // line (and to every user's observer) before anything is drained past it.
  int heldBlocks = 0, queuedBlocks = 0;
  for (const Drain& d : drains) {
    heldBlocks = std::max(heldBlocks, d.limit - 10);
    queuedBlocks += d.limit;
  }
  const int budgetMs = kMaxDrainAllMs + (uid == 0 ? heldBlocks * 10 : 0) + queuedBlocks * kDrainAllMsPerBlock;
  deadline = clock_->TimeInMilliseconds() + budgetMs;
  if (uid == 0 && !drains.empty()) PlayOutByTheClock(heldBlocks, deadline);
  // A block of each user in turn: when time runs out every user has had
  // the same share, not the first ones all of theirs.
  int blocks = 0;
  while (!drains.empty()) {
    for (auto it = drains.begin(); it != drains.end();) {
      const bool pulled = DrainBlock(it->uid, requestedRate, newAvSync, it->now);
      blocks += pulled ? 1 : 0;
      it->now += 10;
      if (pulled && --it->limit > 0)
        ++it;
      else
        it = drains.erase(it);
    }
    if (!drains.empty() && clock_->TimeInMilliseconds() >= deadline) {
      int left = 0;
      for (const Drain& d : drains) left += d.limit;
      Trace::Add(kTraceWarning, kTraceVoice, -1,
                 "DrainUser(uid=%u): cut after %d ms (its bound for %d blocks queued): %d users' audio left, "
                 "at most %d blocks",
                 uid, budgetMs, queuedBlocks, static_cast<int>(drains.size()), left);
      break;
    }
  }
  if (uid == 0) {
    // Leaving users' drains still waiting for the clock: every user's audio
    // went out above.
    std::lock_guard<std::recursive_mutex> lock(users_.lock());
    users_.ApplyQueued();
    EndClockDrains();
  }
  return blocks;
}

int OutputMixer::DrainLimit(AudioPlayer& player) {
  // Bounded by what the buffer held when asked, plus a packet's worth.
  int heldMs = 0;
  if (player.GetJitterDelayMs(&heldMs) != 0 || heldMs < 0) heldMs = 0;
  // Concealment that ran on while the packets waited behind a busy
  // reader leaves the playout point past them: they count themselves.
  heldMs = std::max(heldMs, BufferedMs(player));
  return std::min(heldMs, kMaxDrainMs) / 10 + 10;
}

void OutputMixer::TakeClockDrain(uint32_t uid, std::function<void(int)> done) {
  auto found = users_.players().find(uid);
  if (found == users_.players().end()) {
    if (done) done(0);
    return;
  }
  clock_drains_.push_back({uid, DrainLimit(*found->second), 0, std::move(done)});
}

void OutputMixer::EndClockDrains() {
  std::deque<ClockDrain> ended;
  ended.swap(clock_drains_);
  for (ClockDrain& d : ended)
    if (d.done) d.done(d.blocks);
}

void OutputMixer::ServeClockDrains(int budget, int requestedRate, bool newAvSync, int64_t now) {
  while (!clock_drains_.empty()) {
    ClockDrain& d = clock_drains_.front();
    int64_t at = now + 10;  // after the step's own block of the user
    bool more = d.limit > 0;
    while (more && budget > 0) {
      more = DrainBlock(d.uid, requestedRate, newAvSync, at);
      if (!more) break;
      ++d.blocks;
      --budget;
      at += 10;
      more = --d.limit > 0;
    }
    if (more) return;  // the rest in the next step
    std::function<void(int)> done;
    done.swap(d.done);
    const int blocks = d.blocks;
    clock_drains_.pop_front();
    if (done) done(blocks);
  }
}

int OutputMixer::DrainUserOnClock(unsigned int uid, std::function<void(int)> done) {
  if (low_computation_.load()) return EngineOutputMixer::DrainUserOnClock(uid, std::move(done));
  users_.QueueDrain(uid, std::move(done));
  return 0;
}

void OutputMixer::FinishClockDrains() {
  std::lock_guard<std::recursive_mutex> lock(users_.lock());
  users_.ApplyQueued();
  if (clock_drains_.empty()) return;
  IAudioFrameObserver* observer = Observer();
  int requestedRate = 0;
  if (!ReadInt(keys_.sampleRate, &requestedRate)) requestedRate = 0;
  ServeClockDrains(std::numeric_limits<int>::max(), requestedRate, observer && ReadBool(keys_.newAvSync, false),
                   observer ? clock_->TimeInMilliseconds() : 0);
}

void OutputMixer::PlayOutByTheClock(int blocks, int64_t deadline) {
  // A clock that stops pulling (none runs, or it waits on our caller) is
  // not waited for.
  constexpr auto kStalled = std::chrono::milliseconds(200);
  const int first = user_steps_.load();
  int last = first;
  auto lastMoved = std::chrono::steady_clock::now();
  while (last - first < blocks && clock_->TimeInMilliseconds() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int now = user_steps_.load();
    const auto at = std::chrono::steady_clock::now();
    if (now != last) {
      last = now;
      lastMoved = at;
    } else if (at - lastMoved >= kStalled) {
      break;
    }
  }
  if (last != first)
    Trace::Add(kTraceStateInfo, kTraceVoice, -1, "DrainUser(uid=0): %d ms played out by the audio clock",
               (last - first) * 10);
}

bool OutputMixer::DrainBlock(uint32_t uid, int requestedRate, bool newAvSync, int64_t now) {
  // One block at a time: the playout step of the other users goes on between.
  std::lock_guard<std::recursive_mutex> lock(users_.lock());
  users_.ApplyQueued();
  auto found = users_.players().find(uid);
  if (found == users_.players().end()) return false;
  AudioPlayer& player = *found->second;
  // Past the last packet and the rest of its decoded samples the buffer
  // would only conceal.
  int packets = 0;
  int decoded = 0;
  AudioCodingModule* acm = player.codingModule();
  if (!acm || acm->BufferedPackets(&packets) != 0) return false;
  const int rate = acm->GetReceiveSampleRate();
  const bool blockDecoded = rate > 0 && acm->DecodedSamplesWaiting(&decoded) == 0 && decoded >= rate / 100;
  if (packets <= 0 && !blockDecoded) return false;
  const int pulled = PullUser(uid, player, requestedRate);
  if (pulled != 0) return false;
  HandToObserver(uid, player, pulled, Observer(), newAvSync, now);
  return true;
}

void OutputMixer::PullUsersBinaural(int requestedRate, IAudioFrameObserver* observer,
                                    int64_t now) {
  if (!left_) left_.reset(new AudioFrame());
  if (!right_) right_.reset(new AudioFrame());
  for (AudioFrame* f : {left_.get(), right_.get()}) {
    f->sample_rate_hz_ = requestedRate;
    f->samples_per_channel_ = requestedRate > 0 ? requestedRate / 100 : 0;
    f->num_channels_ = 1;
    f->speech_type_ = AudioFrame::kNormalSpeech;
    f->vad_activity_ = AudioFrame::kVadUnknown;
    std::memset(f->data_, 0, sizeof(int16_t) * static_cast<size_t>(f->samples_per_channel_));
  }
  speaker_count_ = 0;
  speaker_total_ = 0;
  // The users' flag bits are not read on this path.
  any_flag0_ = false;
  any_flag1_ = false;
  auto& players = users_.players();
  const bool new_avsync = observer && ReadBool(keys_.newAvSync, false);
  for (auto it = players.begin(); it != players.end();) {
    const uint32_t uid = it->first;
    AudioPlayer& player = *it->second;
    if (player.Expired()) {
      if (state_observer_) state_observer_->OnRemoteAudioStateChanged(uid, 1, 0);
      meters_.erase(uid);
      scores_.erase(uid);
      it = players.erase(it);
      continue;
    }
    const int pulled = PullUser(uid, player, requestedRate);
    AudioFrame& u = *u_;
    Meter& meter = meters_[uid];
    if (!meter.level) meter.level.reset(new AudioLevel());
    meter.level->ComputeLevel(u);
    const int level = meter.level->Level();
    meter.smoothed = ((10 - volume_smoothing_) * meter.smoothed + volume_smoothing_ * level) / 10;
    if (u.vad_activity_ == AudioFrame::kVadActive && meter.smoothed > 100 && speaker_count_ < 15)
      speakers_[speaker_count_++] = SpeakerVolume{uid, meter.smoothed};
    HandToObserver(uid, player, pulled, observer, new_avsync, now);
    // A user without a sound position goes to both sides unchanged.
    if (!files_ || !files_->PanBinauralFrames(*left_, *right_, u, uid)) {
      SumFrames(*left_, u);
      SumFrames(*right_, u);
    }
    ++it;
  }
  InterleaveFrames(*w_, *left_, *right_);
}

void OutputMixer::ReportRecapStatus() {
  if (!recap_enabled_) return;
  if (recap_counter_ != recap_period_) {
    ++recap_counter_;
    return;
  }
  std::memset(recap_result_, 1, sizeof(recap_result_));
  int n = 0;
  for (auto& p : users_.players()) {
    if (p.second->Expired()) continue;
    n = p.second->GetRecapMask(recap_mask_);
    n = n < 0 ? 0 : n > 512 ? 512 : n;
    for (int i = 0; i < n; ++i)
      if (recap_mask_[i] == 0) recap_result_[i] = 0;
  }
  if (sink_) sink_->OnRecapStatistics(recap_result_, n);
  recap_counter_ = 0;
}

void OutputMixer::ProcessFarEndSignal(AudioFrame& frame) {
  if (!apm_) return;
  // The bypass flag of the far-end analysis has no source yet: clear.
  if (!ReadBool(keys_.audienceMode, false) &&
      (apm_->EchoCancellationEnabled() || apm_->EchoControlMobileEnabled()) &&
      frame.num_channels_ >= 1 && frame.num_channels_ <= 2) {
    AudioFrame& a = *analysis_;
    a.id_ = frame.id_;
    a.timestamp_ = frame.timestamp_;
    a.num_channels_ = frame.num_channels_;
    a.speech_type_ = frame.speech_type_;
    a.vad_activity_ = frame.vad_activity_;
    const int rate = apm_->ProcessingRate();
    if (rate >= 8000 && rate <= 48000) {
      if (!analysis_resampler_) analysis_resampler_.reset(new FrameResampler());
      if (Resample(frame.data_, frame.samples_per_channel_, frame.num_channels_,
                   frame.sample_rate_hz_, a.data_, rate / 100, a.num_channels_, rate,
                   analysis_resampler_.get()) >= 0) {
        a.sample_rate_hz_ = rate;
        a.samples_per_channel_ = rate / 100;
        apm_->AnalyzeFarEnd(&a);
      }
    }
  }
  apm_->ProcessRender(&frame, true);
  apm_->MeasureRenderLevel(frame);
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
  if (withUsers && mode_ == 2) {
    count = speaker_count_;
    for (int i = 0; i < count; ++i) speakers[i] = speakers_[i];
    total = static_cast<uint32_t>(speaker_total_);
  } else if (withUsers && conference_) {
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
  if (!ReadInt(keys_.speakerRate, &rate)) rate = -1;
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
    Trace::Add(kTraceInfo, kTraceVoice, Trace::InstanceId(instance_id_, 99),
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
  if (apm_) apm_->SetRenderState(0);
  int rate = apm_ ? apm_->ProcessingRate() : 16000;
  if (rate < 8000 || rate > 48000) rate = 16000;
  const int mode = EngineMode();
  const int channels = ReadBool(keys_.stereoCodec, false) || mode == 2 ? 2 : 1;
  if (mode == 2 && samplesPerSec >= 8000 && samplesPerSec <= 48000)
    rate = static_cast<int>(samplesPerSec);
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
  if (observer && !ReadBool(keys_.externalPull, false)) {
    if (!Raw().Process(w, observer, nullptr)) return 0;
  }
  CopyFrame(*s2_, w);
  ChooseRecordFrame(recordMixing, recordRaw);
  const bool hooked = apm_ && apm_->RenderHook(&w);
  if (hooked || mixedSomething || observer) {
    // The device loopback test hears its own echo-back through the far end.
    if (LoopbackTest()) ProcessFarEndSignal(w);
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

bool OutputMixer::HasWork() {
  std::lock_guard<std::recursive_mutex> lock(users_.lock());
  users_.ApplyQueued();  // a first packet may be waiting there
  return !users_.players().empty() || (files_ && files_->FileAudible());
}

int32_t OutputMixer::PullPlayoutAudio(uint32_t nSamples, uint8_t nBytesPerSample,
                                      uint8_t nChannels, uint32_t samplesPerSec,
                                      int16_t* audioSamples, uint32_t& nSamplesOut) {
  std::lock_guard<std::recursive_mutex> lock(users_.lock());
  low_computation_ = ReadBool(keys_.lowComputation, false);
  if (low_computation_) {
    nSamplesOut = nSamples;
    return 0;
  }
  users_.ApplyQueued();
  IAudioFrameObserver* observer = Observer();
  const int64_t now = observer ? clock_->TimeInMilliseconds() : 0;
  nSamplesOut = nSamples;
  const bool recordMixing = ReadBool(keys_.recordMixing, true);
  const bool recordRaw = ReadBool(keys_.recordRaw, false);
  // The default -1 counts as unset.
  int routing = -1;
  const bool routingOk = !ReadInt(keys_.routing, &routing) || routing < 0 ||
                         routing == 0 || routing == 2;
  const int scenario = AudioScenario();
  mode_ = ReadBool(keys_.soundPosition, false) ? 2 : 0;

  if (users_.players().empty()) {
    ServeClockDrains(kClockDrainBlocksPerStep, 0, false, now);  // none is left to drain
    return NoUserPath(nSamples, nBytesPerSample, nChannels, samplesPerSec, audioSamples,
                      observer, recordMixing, recordRaw);
  }

  // Once in the mixer's life: the users' jitter buffers stop their own
  // voice detection and comfort noise.
  if (first_cycle_ && cycles_ % 100 == 0) {
    for (auto& p : users_.players()) p.second->DisableJitterBufferVadAndCng();
    first_cycle_ = false;
  }
  // Narrowband only when the best receive codec of all users is 8 kHz.
  int best = 0;
  for (const auto& p : users_.players()) best = std::max(best, p.second->ReceiveCodecRate());
  if (conference_) conference_->SetNarrowbandMode(best == 8000);

  int requestedRate = 0;
  if (!ReadInt(keys_.sampleRate, &requestedRate)) requestedRate = 0;
  if (mode_ == 2)
    PullUsersBinaural(requestedRate, observer, now);
  else
    PullUsers(requestedRate, observer, now);
  ServeClockDrains(kClockDrainBlocksPerStep, requestedRate, observer && ReadBool(keys_.newAvSync, false), now);
  ++user_steps_;

  AudioFrame& w = *w_;
  if (apm_) apm_->RenderHook(&w);
  ReportRecapStatus();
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

  // Through the limiter: a loud mix raised by the gain bends, not wraps.
  if (gain_) ApplyGainWithSoftLimiter(gain_.get(), &w);
  const bool renderFirst = scenario == 3 && routingOk;
  if (renderFirst && apm_) apm_->ProcessRender(&w, false);

  // S1 is S0 with the file and the effects mixed in.
  CopyFrame(*s0_, w);
  if (files_) {
    files_->MixFile(w, true);
    files_->MixEffects(w);
  }
  CopyFrame(*s1_, w);
  if (observer && !ReadBool(keys_.externalPull, false)) {
    if (!Raw().Process(w, observer, nullptr)) return 0;
  }
  CopyFrame(*s2_, w);

  if (ReadBool(keys_.outputAgc, false) && users_.players().size() > 1 && conference_)
    conference_->ApplyLimiter(w, kOutputAgcGain);
  if (apm_) {
    const bool fileAudible = files_ && files_->FileAudible();
    apm_->SetFarEndActivity(2 * (any_flag1_ ? 1 : 0) + (any_flag0_ || fileAudible ? 1 : 0));
  }
  if (renderFirst) {
    // The far end is the mix before files and the raw stage; W is put back.
    CopyFrame(w, *s0_);
    ProcessFarEndSignal(w);
    CopyFrame(w, *s2_);
  } else {
    ProcessFarEndSignal(w);
  }
  ChooseRecordFrame(recordMixing, recordRaw);

  if (nChannels == 2 && w.num_channels_ == 1) AudioFrameOperations::MonoToStereo(&w);
  if (nChannels == 1 && w.num_channels_ == 2) AudioFrameOperations::StereoToMono(&w);
  std::memcpy(audioSamples, w.data_,
              static_cast<size_t>(w.samples_per_channel_) * 2 * w.num_channels_);
  ++cycles_;
  return rc < 0 ? -1 : 0;
}

EngineOutputMixer* CreateEngineOutputMixer(int32_t id, tavro::media::MediaEngineContext* context) {
  return CreateEngineOutputMixerOn(id, context, Clock::SystemClockInstance());
}

EngineOutputMixer* CreateEngineOutputMixerOn(int32_t id, tavro::media::MediaEngineContext* context,
                                             Clock* clock) {
  return new OutputMixer(
      id, context,
      [context, clock](uint32_t uid) {
        return std::unique_ptr<AudioPlayer>(
            new AudioPlayer(context, uid, tavro::media::currentICMFileObserver(), clock));
      },
      clock);
}

}  // namespace TavroRTC
