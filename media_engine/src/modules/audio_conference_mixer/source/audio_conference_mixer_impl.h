#pragma once

#include <list>
#include <map>
#include <memory>
#include <unordered_map>

#include "modules/audio_conference_mixer/interface/audio_conference_mixer.h"
#include "modules/audio_conference_mixer/interface/process_scheduler.h"
#include "modules/audio_conference_mixer/source/memory_pool_posix.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class AudioProcessing;

using AudioFrameList = std::list<AudioFrame*>;

class AudioConferenceMixerImpl : public AudioConferenceMixer {
 public:
  AudioConferenceMixerImpl(const AudioConferenceMixerContext* context, int32_t id);
  ~AudioConferenceMixerImpl() override;
  bool Init();

  int32_t SetId(int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;
  int32_t SetMixabilityStatus(MixerParticipant& participant, bool mixable) override;
  int32_t MixabilityStatus(MixerParticipant& participant, bool& mixable) override;
  int32_t SetAnonymousMixabilityStatus(MixerParticipant& participant, bool anonymous) override;
  int32_t AnonymousMixabilityStatus(MixerParticipant& participant, bool& anonymous) override;
  int32_t SetMinimumMixingFrequency(Frequency freq) override;
  int32_t GetMixedAudio(AudioFrame& frame) override;
  int32_t PushParticipantFrame(int32_t id, const AudioFrame& frame) override;
  int32_t RemoveParticipant(int32_t id) override;
  void GetSpeakerLevels(SpeakerLevelEntry* entries, int32_t& count, uint32_t& mix_level) override;
  void GetLoudestSpeaker(int32_t threshold, int32_t& id) override;
  int32_t EnableSpeakerLevels(bool enable) override;
  float EstimateEnvelopeLevel(const AudioFrame& frame) override;
  bool ApplyLimiter(AudioFrame& frame, float gain) override;
  int32_t SetLevelSmoothing(int32_t k) override;
  int32_t SetNarrowbandMode(bool narrowband) override;

  // For tests: the frame pool.
  MemoryPoolImpl<AudioFrame>* frame_pool() { return audio_frame_pool_; }

 private:
  using ParticipantList = std::list<MixerParticipant*>;
  using MixedMap = std::map<int32_t, MixerParticipant*>;

  int32_t SetMixingOutputRate(int32_t rate);
  int32_t MixingOutputRate() const;
  int32_t RequiredMixingRate() const;
  void UpdateToMix(AudioFrameList& mix_list, AudioFrameList& ramp_out_list, MixedMap& mixed,
                   size_t& remaining);
  void GetAdditionalAudio(AudioFrameList& additional);
  void UpdateMixedStatus(const MixedMap& mixed);
  int32_t MixFromList(AudioFrame& mix, const AudioFrameList& list);
  int32_t MixAdditionalFrames(AudioFrame& mix, const AudioFrameList& list);
  bool LimitMixedFrame(AudioFrame& mix);
  void UpdateSpeakerLevels(const AudioFrameList& mix_list);
  void ReleaseFrameList(AudioFrameList& list);
  void UpdateMixedCount();
  AudioFrame* PopFrame();
  bool ParameterTrue(const char* key) const;
  bool LowCpuProfile() const;
  std::unique_ptr<MixerLevelMeter> NewMeter() const;
  // participants_ and its index together; callers hold list_lock_.
  MixerParticipant* FindParticipant(int32_t id) const;
  void LinkParticipant(MixerParticipant* participant);
  void UnlinkParticipant(MixerParticipant* participant);

  const AudioConferenceMixerContext* context_;
  std::unique_ptr<CriticalSectionWrapper> mix_lock_;
  std::unique_ptr<CriticalSectionWrapper> list_lock_;
  int32_t id_;
  int32_t minimum_mixing_rate_ = kLowestPossible;
  int32_t output_rate_hz_ = kDefaultFrequency;
  uint16_t samples_per_10ms_ = 0;
  MemoryPoolImpl<AudioFrame>* audio_frame_pool_ = nullptr;
  ParticipantList participants_;
  ParticipantList anonymous_participants_;
  // The first record of each id in participants_: a push finds its user
  // without walking every user.
  std::unordered_map<int32_t, MixerParticipant*> participant_index_;
  size_t mixed_participant_count_ = 0;
  uint32_t mix_timestamp_ = 0;
  ProcessScheduler scheduler_;
  std::unique_ptr<MixerLevelMeter> mix_level_meter_;
  std::unique_ptr<AudioProcessing> output_limiter_;
  AudioFrame last_mix_;
  SpeakerLevelEntry speaker_entries_[kMaxSpeakerEntries];
  int32_t speaker_count_ = 0;
  int32_t mix_level_ = 0;
  bool speaker_levels_enabled_ = false;
  int32_t level_smoothing_ = 3;
  bool narrowband_mode_ = false;
};

}  // namespace TavroRTC
