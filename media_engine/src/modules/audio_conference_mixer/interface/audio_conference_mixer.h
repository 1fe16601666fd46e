// The conference mixer: mixes the three loudest of the pushed participant
// frames into one 10 ms playout frame, keeps speaker levels and offers its
// limiter for other frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "modules/utility/interface/audio_frame.h"
#include "modules/utility/interface/module.h"

namespace TavroRTC {

class ApmEngineContext;

// Level (0..255) of a stream of frames; the engine supplies its meter.
class MixerLevelMeter {
 public:
  virtual ~MixerLevelMeter() = default;
  virtual void ComputeLevel(const AudioFrame& frame) = 0;
  virtual uint8_t Level() const = 0;
};

// What the mixer needs of its engine. The engine implements it; a null
// context reads every parameter as unset and measures no levels.
class AudioConferenceMixerContext {
 public:
  virtual ~AudioConferenceMixerContext() = default;
  virtual const ApmEngineContext* parameters() const = 0;
  virtual bool low_complexity() const = 0;
  // Null: levels read as 0.
  virtual std::unique_ptr<MixerLevelMeter> CreateLevelMeter() const = 0;
};

// One participant's record. The mixer creates them on push; a record handed
// to SetMixabilityStatus (true) must come from new and belongs to the mixer
// while it is listed.
struct MixerParticipant {
  explicit MixerParticipant(int32_t participant_id) : id(participant_id) {}
  int32_t id;
  bool new_frame = true;
  bool was_mixed = false;
  AudioFrame frame;
  int32_t smoothed_level = 0;
  std::unique_ptr<MixerLevelMeter> level_meter;
};

struct SpeakerLevelEntry {
  int32_t id = 0;
  int32_t level = 0;
};

class AudioConferenceMixer : public Module {
 public:
  static constexpr size_t kMaximumAmountOfMixedParticipants = 3;
  static constexpr int kMaxSpeakerEntries = 10;
  enum Frequency : int32_t {
    kNbInHz = 8000,
    kWbInHz = 16000,
    kSwbInHz = 32000,
    kFbInHz = 48000,
    kLowestPossible = -1,
    kDefaultFrequency = kWbInHz
  };

  // Null when initialisation fails.
  static AudioConferenceMixer* Create(const AudioConferenceMixerContext* context, int32_t id);
  ~AudioConferenceMixer() override = default;

  int32_t ChangeId(const int32_t id) override { return SetId(id); }
  virtual int32_t SetId(int32_t id) = 0;

  virtual int32_t SetMixabilityStatus(MixerParticipant& participant, bool mixable) = 0;
  virtual int32_t MixabilityStatus(MixerParticipant& participant, bool& mixable) = 0;
  virtual int32_t SetAnonymousMixabilityStatus(MixerParticipant& participant, bool anonymous) = 0;
  virtual int32_t AnonymousMixabilityStatus(MixerParticipant& participant, bool& anonymous) = 0;
  virtual int32_t SetMinimumMixingFrequency(Frequency freq) = 0;
  // Copies the last mix; call from the thread that calls Process.
  virtual int32_t GetMixedAudio(AudioFrame& frame) = 0;
  virtual int32_t PushParticipantFrame(int32_t id, const AudioFrame& frame) = 0;
  virtual int32_t RemoveParticipant(int32_t id) = 0;
  // entries must hold kMaxSpeakerEntries.
  virtual void GetSpeakerLevels(SpeakerLevelEntry* entries, int32_t& count, uint32_t& mix_level) = 0;
  virtual void GetLoudestSpeaker(int32_t threshold, int32_t& id) = 0;
  virtual int32_t EnableSpeakerLevels(bool enable) = 0;
  virtual float EstimateEnvelopeLevel(const AudioFrame& frame) = 0;
  virtual bool ApplyLimiter(AudioFrame& frame, float gain) = 0;
  virtual int32_t SetLevelSmoothing(int32_t k) = 0;
  virtual int32_t SetNarrowbandMode(bool narrowband) = 0;
};

// target[i] += source[i], saturated.
void MixSamplesSaturated(int16_t* target, const int16_t* source, size_t n);
// source[i] >>= shift first (source changes), then target[i] += source[i], saturated.
void MixScaledSamplesSaturated(int16_t* target, int16_t* source, size_t n, int shift);

}  // namespace TavroRTC
