// The playout-side mixer: once per 10 ms device pull it takes a frame from
// every remote user's player, hands each to the audio frame observer, mixes
// them through the conference mixer, reports volume and the active speaker,
// runs the raw playback stage and writes the device block.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "IMediaFrameObserver.h"
#include "chat_engine/audio_engine/engine_modules.h"
#include "chat_engine/collection_apm_context.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/output_mixer/output_mixer_users.h"
#include "chat_engine/output_mixer/raw_audio_handler.h"
#include "common_audio/resampler/include/frame_resampler.h"
#include "modules/audio_conference_mixer/interface/audio_conference_mixer.h"
#include "modules/utility/interface/audio_frame.h"

namespace tavro {
namespace media {
struct MediaEngineContext;
class MediaEngineParameterCollection;
}
}  // namespace tavro

namespace TavroRTC {

class AudioLevel;
class Clock;
class JitterStatisticsCallBack;
struct SpeakerVolume;

class OutputMixer : public EngineOutputMixer, private AudioConferenceMixerContext {
 public:
  using ObserverSource = tavro::media::IAudioFrameObserver* (*)();

  // observers: where the registered audio frame observer is read (the
  // process-wide slot by default).
  OutputMixer(int instanceId, tavro::media::MediaEngineContext* context,
              OutputMixerUsers::PlayerFactory players, Clock* clock,
              ObserverSource observers = nullptr);
  ~OutputMixer() override;

  // EngineOutputMixer: what the audio engine drives.
  int32_t PullPlayoutAudio(uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                           uint32_t samplesPerSec, int16_t* audioSamples,
                           uint32_t& nSamplesOut) override;
  void SetRemoteAudioStateObserver(RemoteAudioStateObserver* observer) override {
    SetStateObserver(observer);
  }
  void SetFileEffectMixer(FileEffectMixer* mixer) override;
  void SetStatisticsSink(JitterStatisticsCallBack* sink) override;
  int SetRecapPlaying(bool playing) override {
    return playing ? users_.StartRecapPlaying() : users_.StopRecapPlaying();
  }
  int SetBweEnable(bool enable) override { return users_.SetBweEnable(enable); }
  int SetRecapEnable(bool enable) override { return SetRecapFunctionEnable(enable ? 10 : 0); }
  // Recap switch and report period (interval / 10, at least 1).
  int SetRecapFunctionEnable(int intervalMs);
  void SetAudioProcessing(EngineAudioProcessing* apm) override;
  int SetVolumeReport(int intervalMs, int smooth) override {
    return SetVolumeReportEnable(intervalMs, smooth);
  }
  void SetFraming(unsigned int uid, int frameSamples, int frames, int interleave) override {
    users_.SetFraming(uid, frameSamples, frames, interleave);
  }
  int PushPacket(unsigned int uid, const uint8_t* data, uint16_t length, uint8_t payloadType,
                 uint32_t timeStamp, uint16_t sequenceNumber, uint8_t level,
                 uint8_t flags) override {
    return users_.OnReceivedPacket(uid, data, length, payloadType, timeStamp, sequenceNumber,
                                   level, flags);
  }
  int SetMaximumPlayoutDelay(unsigned int uid, int delayMs) override {
    return users_.SetMaximumPlayoutDelay(uid, delayMs);
  }
  int SetMinimumPlayoutDelay(unsigned int uid, int delayMs) override {
    return users_.SetMinimumPlayoutDelay(uid, delayMs);
  }
  int SetAudioRouting(int routing) override { return users_.SetAudioRouting(routing); }
  int SetExternalJitterInfo(unsigned int uid, int delayMs, bool flag) override {
    return users_.SetExternalJitterInfo(uid, delayMs, flag);
  }
  int SetDtxMode(int mode) override { return users_.SetDtxMode(mode); }
  int SetUserReceiveMute(unsigned int uid, bool muted) override {
    return users_.SetUserReceiveMute(uid, muted);
  }
  int SetInitialPlayoutDelay(unsigned int uid, int delayMs) override {
    return users_.SetInitialPlayoutDelay(uid, delayMs);
  }
  int GetPlayoutTimestamp(unsigned int uid, uint32_t& timestamp) override {
    return users_.GetPlayoutTimestamp(uid, timestamp);
  }
  int GetNTP(unsigned int uid, uint32_t& a, uint32_t& b) override {
    return users_.GetNTP(uid, a, b);
  }
  int GetUserDelayValue(unsigned int uid, int& value) override {
    return users_.GetUserDelayValue(uid, value);
  }
  int GetLastPacketTime(unsigned int uid, int64_t& ms) override {
    return users_.GetLastPacketTime(uid, ms);
  }
  int GetJitterDelayMs(unsigned int uid, int& delayMs) override {
    return users_.GetJitterDelayMs(uid, delayMs);
  }
  void SetUserReceiverOption(unsigned int uid, bool flag) override {
    users_.SetUserReceiverOption(uid, flag);
  }
  void NotifyUserReceiver(unsigned int uid) override { users_.NotifyUserReceiver(uid); }
  void NotifyAllUserReceivers() override { users_.NotifyAllUserReceivers(); }
  int DrainUser(unsigned int uid) override;
  int DrainUserOnClock(unsigned int uid, std::function<void(int)> done) override;
  void FinishClockDrains() override;

  int SetVolumeReportEnable(int intervalMs, int smoothing);
  int SetPlayoutGain(int volume) override;
  void SetReportSink(JitterStatisticsCallBack* sink) { SetStatisticsSink(sink); }
  void SetStateObserver(RemoteAudioStateObserver* observer);
  int SetRenderRawFormat(int sampleRate, int channels, int mode) override;
  int SetRenderRawInterval(int samples) override;

  OutputMixerUsers& users() { return users_; }
  float playoutGain() const { return gain_ ? *gain_ : 1.0f; }
  int cycleCount() const { return cycles_; }
  uint32_t activeSpeaker() const { return active_speaker_; }
  // The far-end record frame of the last step (what call recording reads).
  const AudioFrame& farEndRecordFrame() const { return *record_; }
  const AudioFrame* FarEndRecordFrame() const override { return record_; }
  bool HasWork() override;

 private:
  const ApmEngineContext* parameters() const override { return mixer_parameters_.get(); }
  bool low_complexity() const override { return false; }
  std::unique_ptr<MixerLevelMeter> CreateLevelMeter() const override;

  // The keys the playout step reads every 10 ms, each found by name once.
  bool ReadBool(const char* key, bool fallback) const;
  // false when unset.
  bool ReadInt(const char* key, int* value) const;
  // A key of the step, read without its lookup by name.
  bool ReadBool(tavro::media::ParameterReader& key, bool fallback) const;
  bool ReadInt(tavro::media::ParameterReader& key, int* value) const;
  tavro::media::IAudioFrameObserver* Observer() const;
  RawAudioHandler& Raw();
  void PullUsers(int requestedRate, tavro::media::IAudioFrameObserver* observer, int64_t now);
  void PullUsersBinaural(int requestedRate, tavro::media::IAudioFrameObserver* observer,
                         int64_t now);
  // Steps 2 to 4 of a user's pull: the frame and its notices.
  int PullUser(uint32_t uid, AudioPlayer& player, int requestedRate);
  // Waits while the playout pulls go on, until they have played blocks,
  // the deadline (on clock_) has passed or they stall.
  void PlayOutByTheClock(int blocks, int64_t deadline);
  // One block of a drain; false past the user's last packet.
  bool DrainBlock(uint32_t uid, int requestedRate, bool newAvSync, int64_t now);
  // The blocks a drain of the player may take: what it holds, plus a packet.
  int DrainLimit(AudioPlayer& player);
  // A drain the users' queue handed on (with their lock).
  void TakeClockDrain(uint32_t uid, std::function<void(int)> done);
  // With the users' lock: every clock drain told as it stands.
  void EndClockDrains();
  // With the users' lock: the clock drains in their order, up to `budget`
  // blocks; a drain cut short goes on in the next step.
  void ServeClockDrains(int budget, int requestedRate, bool newAvSync, int64_t now);
  void HandToObserver(uint32_t uid, AudioPlayer& player, int pulled,
                      tavro::media::IAudioFrameObserver* observer, bool newAvSync, int64_t now);
  void ReportVolumeIndication(bool withUsers);
  void ReportRecapStatus();
  void ProcessFarEndSignal(AudioFrame& frame);
  // The collection's plain values (null collection: their defaults).
  int AudioScenario() const;
  int EngineMode() const;
  bool LoopbackTest() const;
  const tavro::media::MediaEngineParameterCollection* Collection() const;
  void UpdateActiveSpeaker();
  void ChooseRecordFrame(bool recordMixing, bool recordRaw);
  int32_t NoUserPath(uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                     uint32_t samplesPerSec, int16_t* audioSamples,
                     tavro::media::IAudioFrameObserver* observer, bool recordMixing,
                     bool recordRaw);

  struct Score {
    int score = 0;
    int age = 0;
  };

  const int instance_id_;
  tavro::media::MediaEngineContext* context_;
  mutable tavro::media::ParameterReaderSet readers_;
  // The keys every step reads, each found once; read under the users' lock.
  struct StepKeys {
    tavro::media::ParameterReader recordMixing{"che.audio.farend.record.mixing"};
    tavro::media::ParameterReader recordRaw{"che.audio.farend.record.raw"};
    tavro::media::ParameterReader routing{"che.audio.output.routing"};
    tavro::media::ParameterReader soundPosition{"che.audio.enable_sound_position"};
    tavro::media::ParameterReader sampleRate{"che.audio.audioSampleRate"};
    tavro::media::ParameterReader externalPull{"che.audio.external_render.pull"};
    tavro::media::ParameterReader outputAgc{"che.audio.output.agc"};
    tavro::media::ParameterReader newAvSync{"che.audio.new_avsync_method"};
    tavro::media::ParameterReader allowMixing{"che.audio.recording.allow_mixing"};
    tavro::media::ParameterReader audienceMode{"che.audio.audienceMode"};
    tavro::media::ParameterReader speakerRate{"che.audio.active.speaker.rate"};
    tavro::media::ParameterReader stereoCodec{"che.audio.stereo.codec"};
    tavro::media::ParameterReader lowComputation{"che.audio.server_low_computation"};
  };
  mutable StepKeys keys_;
  Clock* clock_;
  ObserverSource observers_;
  OutputMixerUsers users_;
  JitterStatisticsCallBack* sink_ = nullptr;
  RemoteAudioStateObserver* state_observer_ = nullptr;
  // The conference mixer reads the collection through this (limiter, cheap path).
  std::unique_ptr<tavro::media::CollectionApmContext> mixer_parameters_;
  FileEffectMixer* files_ = nullptr;  // the engine's, mixed in each step
  std::unique_ptr<AudioConferenceMixer> conference_;
  std::unique_ptr<int16_t[]> scratch_;
  // W, U, S0, S1, S2 and the record choice; heap-held (each is 7.7 kB).
  std::unique_ptr<AudioFrame> w_, u_, s0_, s1_, s2_;
  const AudioFrame* record_;
  std::unique_ptr<FrameResampler> output_resampler_;
  std::unique_ptr<FrameResampler> analysis_resampler_;
  std::unique_ptr<AudioFrame> analysis_;
  EngineAudioProcessing* apm_ = nullptr;
  bool any_flag0_ = false;
  bool any_flag1_ = false;
  bool recap_enabled_ = false;
  int recap_period_ = 24;
  int recap_counter_ = 0;
  uint8_t recap_mask_[512] = {};
  uint8_t recap_result_[512] = {};
  std::unique_ptr<RawAudioHandler> raw_;
  std::unique_ptr<float> gain_;
  std::map<uint32_t, Score> scores_;
  // Binaural mode: per-user level meters with their smoothed levels, the
  // two channels and the speakers of the step.
  struct Meter {
    std::unique_ptr<AudioLevel> level;
    int smoothed = 0;
  };
  std::map<uint32_t, Meter> meters_;
  std::unique_ptr<AudioFrame> left_, right_;
  SpeakerVolume speakers_[15] = {};
  int speaker_count_ = 0;
  int speaker_total_ = 0;
  int mode_ = 0;
  uint32_t active_speaker_ = 0xFFFFFFFFu;
  int cycles_ = 0;
  // Leaving users' drains for the clock's steps, in their order (under the
  // users' lock).
  struct ClockDrain {
    uint32_t uid;
    int limit;       // blocks still allowed
    int blocks = 0;  // handed out
    std::function<void(int)> done;
  };
  std::deque<ClockDrain> clock_drains_;
  // The last step's low-computation switch: such steps serve no drain.
  std::atomic<bool> low_computation_{false};
  // Playout steps that pulled the users (read by a drain on another thread).
  std::atomic<int> user_steps_{0};
  bool first_cycle_ = true;
  bool volume_enabled_ = false;
  int volume_smoothing_ = 3;
  int volume_period_ = 10;
  int volume_counter_ = 0;
};

// Adds frame into mixed with saturation; the rates must match. A mono frame
// is made stereo for a stereo mix and a stereo one mono for a mono mix (in
// place); an empty mix takes the frame's length, a mix of another length is
// left as it is. Voice activity: active over unknown over the rest; a
// speech-type mismatch is undefined; the energy becomes unknown.
void SumFrames(AudioFrame& mixed, AudioFrame& frame);
// left to the even and right to the odd samples of a stereo out.
void InterleaveFrames(AudioFrame& out, const AudioFrame& left, const AudioFrame& right);

// The engine's mixer creator: players ask the process-wide file observer
// for their file objects and read the system clock.
EngineOutputMixer* CreateEngineOutputMixer(int32_t id, tavro::media::MediaEngineContext* context);
// The same over another clock (a driven one, where the pulls are not the
// device's).
EngineOutputMixer* CreateEngineOutputMixerOn(int32_t id, tavro::media::MediaEngineContext* context,
                                             Clock* clock);

}  // namespace TavroRTC
