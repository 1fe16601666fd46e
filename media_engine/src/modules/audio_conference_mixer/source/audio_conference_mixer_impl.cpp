#include "modules/audio_conference_mixer/source/audio_conference_mixer_impl.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_conference_mixer/interface/audio_frame_manipulator.h"
#include "modules/audio_processing/include/apm_engine_context.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

constexpr TraceModule kModule = kTraceAudioMixerServer;
constexpr size_t kMaxMixed = AudioConferenceMixer::kMaximumAmountOfMixedParticipants;

int16_t Saturate(int32_t v) {
  return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, v)));
}

int32_t SampleCount(const AudioFrame& frame) {
  return std::min(frame.samples_per_channel_ * frame.num_channels_, AudioFrame::kMaxDataSizeSamples);
}

void DoubleSaturated(AudioFrame& frame) {
  const int32_t n = SampleCount(frame);
  for (int32_t i = 0; i < n; ++i) frame.data_[i] = Saturate(2 * int32_t{frame.data_[i]});
  frame.energy_ = 0xFFFFFFFF;
}

// Halves the frame, brings it to the mix's channels, scales it and adds it.
void MixFrames(AudioFrame& mix, AudioFrame& frame, float gain) {
  TAVRO_CHECK(mix.num_channels_ >= frame.num_channels_);
  frame >>= 1;
  if (mix.num_channels_ > frame.num_channels_) {
    TAVRO_CHECK(mix.num_channels_ == 2 && frame.num_channels_ == 1);
    frame.Mono2Stereo();
  }
  frame *= gain;
  mix += frame;
}

MixerParticipant* FindById(const std::list<MixerParticipant*>& list, int32_t id) {
  for (MixerParticipant* p : list)
    if (p->id == id) return p;
  return nullptr;
}

}  // namespace

void MixSamplesSaturated(int16_t* target, const int16_t* source, size_t n) {
  for (size_t i = 0; i < n; ++i) target[i] = Saturate(int32_t{target[i]} + source[i]);
}

void MixScaledSamplesSaturated(int16_t* target, int16_t* source, size_t n, int shift) {
  for (size_t i = 0; i < n; ++i) {
    source[i] = static_cast<int16_t>(source[i] >> shift);
    target[i] = Saturate(int32_t{target[i]} + source[i]);
  }
}

AudioConferenceMixer* AudioConferenceMixer::Create(const AudioConferenceMixerContext* context,
                                                   int32_t id) {
  auto* mixer = new AudioConferenceMixerImpl(context, id);
  if (!mixer->Init()) {
    delete mixer;
    return nullptr;
  }
  return mixer;
}

AudioConferenceMixerImpl::AudioConferenceMixerImpl(const AudioConferenceMixerContext* context,
                                                   int32_t id)
    : context_(context), id_(id), scheduler_(10) {
  Trace::Add(kTraceMemory, kModule, id_, "%s created", __FUNCTION__);
}

AudioConferenceMixerImpl::~AudioConferenceMixerImpl() {
  if (audio_frame_pool_ != nullptr) {
    audio_frame_pool_->Terminate();
    delete audio_frame_pool_;
    audio_frame_pool_ = nullptr;
  }
  for (MixerParticipant* p : participants_) delete p;
  // The anonymous records are the mixer's too; leaving them would leak.
  for (MixerParticipant* p : anonymous_participants_) delete p;
  Trace::Add(kTraceMemory, kModule, id_, "%s deleted", __FUNCTION__);
}

bool AudioConferenceMixerImpl::Init() {
  mix_lock_.reset(CriticalSectionWrapper::CreateCriticalSection());
  list_lock_.reset(CriticalSectionWrapper::CreateCriticalSection());
  output_limiter_.reset(
      AudioProcessing::Create(context_ != nullptr ? context_->parameters() : nullptr, id_));
  if (output_limiter_ == nullptr) return false;
  if (MemoryPoolImpl<AudioFrame>::MakeFramePool(audio_frame_pool_, 50) != 0) return false;
  SetMixingOutputRate(kDefaultFrequency);
  mix_level_meter_ = NewMeter();
  output_limiter_->set_agc_manager_enabled(false);
  GainControl* gc = output_limiter_->gain_control();
  if (gc == nullptr) return false;
  if (gc->set_mode(GainControl::kFixedDigital) != 0) return false;
  if (gc->set_target_level_dbfs(7) != 0) return false;
  if (gc->set_compression_gain_db(0) != 0) return false;
  if (gc->enable_limiter(true) != 0) return false;
  if (gc->Enable(true) != 0) return false;
  return true;
}

std::unique_ptr<MixerLevelMeter> AudioConferenceMixerImpl::NewMeter() const {
  return context_ != nullptr ? context_->CreateLevelMeter() : nullptr;
}

MixerParticipant* AudioConferenceMixerImpl::FindParticipant(int32_t id) const {
  auto found = participant_index_.find(id);
  return found == participant_index_.end() ? nullptr : found->second;
}

void AudioConferenceMixerImpl::LinkParticipant(MixerParticipant* participant) {
  participants_.push_back(participant);
  participant_index_.emplace(participant->id, participant);
}

void AudioConferenceMixerImpl::UnlinkParticipant(MixerParticipant* participant) {
  participants_.remove(participant);
  auto found = participant_index_.find(participant->id);
  if (found == participant_index_.end() || found->second != participant) return;
  participant_index_.erase(found);
  if (MixerParticipant* next = FindById(participants_, participant->id))
    participant_index_.emplace(next->id, next);
}

bool AudioConferenceMixerImpl::ParameterTrue(const char* key) const {
  if (context_ == nullptr || context_->parameters() == nullptr) return false;
  bool value = false;
  return context_->parameters()->GetBoolParameter(key, &value) && value;
}

bool AudioConferenceMixerImpl::LowCpuProfile() const {
  if (context_ == nullptr) return false;
  if (context_->low_complexity()) return true;
  int value = 0;
  return context_->parameters() != nullptr &&
         context_->parameters()->GetIntParameter("che.audio.profileLowCPUDevice", &value) &&
         value != 0;
}

int32_t AudioConferenceMixerImpl::SetId(int32_t id) {
  id_ = id;
  return 0;
}

int32_t AudioConferenceMixerImpl::TimeUntilNextProcess() {
  CriticalSectionScoped cs(mix_lock_.get());
  int32_t ms = 0;
  if (scheduler_.TimeToNextUpdate(&ms) != 0) {
    Trace::Add(kTraceError, kModule, id_, "failed in TimeToNextUpdate() call");
    return -1;
  }
  return ms;
}

int32_t AudioConferenceMixerImpl::SetMixingOutputRate(int32_t rate) {
  CriticalSectionScoped cs(mix_lock_.get());
  output_rate_hz_ = rate;
  samples_per_10ms_ = static_cast<uint16_t>(rate / 100);
  return 0;
}

int32_t AudioConferenceMixerImpl::MixingOutputRate() const {
  CriticalSectionScoped cs(mix_lock_.get());
  return output_rate_hz_;
}

int32_t AudioConferenceMixerImpl::RequiredMixingRate() const {
  int32_t rate = 8000;
  for (const MixerParticipant* p : participants_) rate = std::max(rate, p->frame.sample_rate_hz_);
  for (const MixerParticipant* p : anonymous_participants_)
    rate = std::max(rate, p->frame.sample_rate_hz_);
  if (minimum_mixing_rate_ != kLowestPossible && rate < minimum_mixing_rate_)
    rate = minimum_mixing_rate_;
  return rate;
}

AudioFrame* AudioConferenceMixerImpl::PopFrame() {
  AudioFrame* frame = nullptr;
  if (audio_frame_pool_->PopMemory(frame) != 0 || frame == nullptr) {
    Trace::Add(kTraceMemory, kModule, id_, "failed PopMemory() call");
    TAVRO_CHECK(false) << "failed PopMemory() call";
  }
  return frame;
}

int32_t AudioConferenceMixerImpl::Process() {
  {
    CriticalSectionScoped cs(mix_lock_.get());
    scheduler_.AdvanceSchedule();
  }
  AudioFrameList mix_list;
  AudioFrameList ramp_out_list;
  AudioFrameList additional_list;
  {
    CriticalSectionScoped cs(list_lock_.get());
    int32_t rate = RequiredMixingRate();
    if (rate == 12000) {
      rate = 16000;
    } else if (rate == 24000) {
      rate = 32000;
    } else if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) {
      return -1;
    }
    if (rate != MixingOutputRate()) SetMixingOutputRate(rate);
    size_t remaining = kMaxMixed;
    MixedMap mixed;
    UpdateToMix(mix_list, ramp_out_list, mixed, remaining);
    GetAdditionalAudio(additional_list);
    UpdateMixedStatus(mixed);
  }
  AudioFrame* mix = PopFrame();
  int32_t result = 0;
  {
    CriticalSectionScoped cs(mix_lock_.get());
    int32_t channels = 1;
    for (const AudioFrameList* list : {&mix_list, &additional_list, &ramp_out_list})
      for (const AudioFrame* f : *list) channels = std::max(channels, f->num_channels_);
    mix->timestamp_ = mix_timestamp_;
    mix->sample_rate_hz_ = output_rate_hz_;
    mix->id_ = -1;
    mix->samples_per_channel_ = 0;
    mix->speech_type_ = AudioFrame::kNormalSpeech;
    mix->vad_activity_ = AudioFrame::kVadPassive;
    mix->energy_ = 0xFFFFFFFF;
    mix->num_channels_ = channels;
    mix_timestamp_ += samples_per_10ms_;

    MixFromList(*mix, mix_list);
    MixAdditionalFrames(*mix, additional_list);
    MixAdditionalFrames(*mix, ramp_out_list);

    if (mix->samples_per_channel_ == 0) {
      mix->samples_per_channel_ = samples_per_10ms_;
      std::fill(mix->data_, mix->data_ + SampleCount(*mix), int16_t{0});
    } else {
      output_limiter_->set_sample_rate_hz(output_rate_hz_);
      result = LimitMixedFrame(*mix) ? 0 : -1;
    }
    last_mix_.CopyFrom(*mix);
    if (speaker_levels_enabled_) UpdateSpeakerLevels(mix_list);
  }
  audio_frame_pool_->ReturnMemory(mix);
  ReleaseFrameList(mix_list);
  ReleaseFrameList(ramp_out_list);
  ReleaseFrameList(additional_list);
  return result;
}

void AudioConferenceMixerImpl::UpdateToMix(AudioFrameList& mix_list, AudioFrameList& ramp_out_list,
                                           MixedMap& mixed, size_t& remaining) {
  using FramePair = std::pair<AudioFrame*, MixerParticipant*>;
  const size_t start = mix_list.size();
  AudioFrameList active;
  std::list<FramePair> passive_mixed;
  std::list<FramePair> passive_not_mixed;
  std::vector<AudioFrame*> measured;  // active frames whose energy_ is current

  for (MixerParticipant* record : participants_) {
    if (!record->new_frame) continue;
    record->new_frame = false;
    const bool keep_passive =
        remaining > active.size() + passive_mixed.size() + passive_not_mixed.size();
    const bool was = record->was_mixed;
    AudioFrame* frame = PopFrame();
    frame->CopyFrom(record->frame);

    if (frame->vad_activity_ == AudioFrame::kVadActive) {
      if (!was) RampInFrame(*frame);
      if (active.size() < remaining) {
        active.push_front(frame);
        mixed[frame->id_] = record;
      } else {
        UpdateFrameEnergy(*frame);
        uint32_t lowest = frame->energy_;
        AudioFrameList::iterator candidate = active.end();
        for (auto it = active.begin(); it != active.end(); ++it) {
          // A frame's samples do not change while it is on the active list:
          // its energy is measured once, not again for every later frame.
          if (std::find(measured.begin(), measured.end(), *it) == measured.end()) {
            UpdateFrameEnergy(**it);
            measured.push_back(*it);
          }
          if ((*it)->energy_ < lowest) {
            candidate = it;
            lowest = (*it)->energy_;
          }
        }
        if (candidate != active.end()) {
          AudioFrame* replaced = *candidate;
          auto found = mixed.find(replaced->id_);
          TAVRO_CHECK(found != mixed.end()) << "it != mixParticipantList->end()";
          const bool replaced_was = found->second->was_mixed;
          mixed.erase(found);
          active.erase(candidate);
          measured.erase(std::remove(measured.begin(), measured.end(), replaced), measured.end());
          active.push_front(frame);
          measured.push_back(frame);
          mixed[frame->id_] = record;
          if (replaced_was) {
            RampOut(*replaced);
            ramp_out_list.push_back(replaced);
          } else {
            audio_frame_pool_->ReturnMemory(replaced);
          }
        } else if (was) {
          RampOut(*frame);
          ramp_out_list.push_back(frame);
        } else {
          audio_frame_pool_->ReturnMemory(frame);
        }
      }
      TAVRO_CHECK(mixed.size() <= kMaxMixed) << "mixParticipantList->size() <= kMaximumAmountOfMixedParticipants";
      TAVRO_CHECK(ramp_out_list.size() <= kMaxMixed) << "rampOutList->size() <= kMaximumAmountOfMixedParticipants";
      TAVRO_CHECK(active.size() <= remaining) << "activeList.size() <= maxAudioFrameCounter";
    } else if (was) {
      passive_mixed.emplace_back(frame, record);
    } else if (keep_passive) {
      RampInFrame(*frame);
      passive_not_mixed.emplace_back(frame, record);
    } else {
      audio_frame_pool_->ReturnMemory(frame);
    }
  }

  mix_list.insert(mix_list.end(), active.begin(), active.end());
  for (std::list<FramePair>* list : {&passive_mixed, &passive_not_mixed}) {
    for (FramePair& pair : *list) {
      if (mix_list.size() < remaining + start) {
        mix_list.push_back(pair.first);
        mixed[pair.first->id_] = pair.second;
      } else {
        audio_frame_pool_->ReturnMemory(pair.first);
      }
    }
  }
  TAVRO_CHECK(remaining + start >= mix_list.size()) << "maxAudioFrameCounter + mixListStartSize >= mixList->size()";
  remaining = remaining + start - mix_list.size();
}

void AudioConferenceMixerImpl::GetAdditionalAudio(AudioFrameList& additional) {
  const ParticipantList snapshot = anonymous_participants_;
  for (MixerParticipant* record : snapshot) {
    AudioFrame* frame = PopFrame();
    frame->CopyFrom(record->frame);
    if (frame->samples_per_channel_ > 0) {
      additional.push_back(frame);
    } else {
      audio_frame_pool_->ReturnMemory(frame);
    }
  }
}

void AudioConferenceMixerImpl::UpdateMixedStatus(const MixedMap& mixed) {
  TAVRO_CHECK(mixed.size() <= kMaxMixed) << "mixedParticipantsMap.size() <= kMaximumAmountOfMixedParticipants";
  for (MixerParticipant* record : participants_) {
    record->was_mixed = std::any_of(mixed.begin(), mixed.end(),
                                    [record](const auto& entry) { return entry.second == record; });
  }
}

int32_t AudioConferenceMixerImpl::MixFromList(AudioFrame& mix, const AudioFrameList& list) {
  if (list.empty()) return 0;
  if (mixed_participant_count_ == 1) {
    mix.CopyFrom(*list.front());
    return 0;
  }
  // Weights of 0 would divide by their sum; they mix as equal weights.
  float sum = 0.0f;
  for (const AudioFrame* f : list) sum += f->mix_weight_;
  const bool equal = !(sum > 0.0f);
  auto weight = [equal](const AudioFrame* f) { return equal ? 1.0f : f->mix_weight_; };
  if (equal) sum = static_cast<float>(list.size());
  float top = -1.0f;
  for (const AudioFrame* f : list) top = std::max(top, weight(f));
  const float bound = 8.0f < 1.1f * top ? 1.1f * top : 8.0f;
  const float d = sum < bound ? sum : bound;
  float m = -1.0f;
  for (const AudioFrame* f : list) m = std::max(m, 1.0f - weight(f) / d);
  const float e = m + 0.0001f;
  size_t position = 0;
  for (AudioFrame* f : list) {
    if (position == kMaxMixed) {
      Trace::Add(kTraceMemory, kModule, id_,
                 "Trying to mix more than max amount of mixed participants:%d!",
                 static_cast<int>(kMaxMixed));
      TAVRO_CHECK(false) << "Trying to mix more than max amount of mixed participants";
    }
    const float g = (1.0f - weight(f) / d) / e;
    MixFrames(mix, *f, 0.01f < g ? g : 0.01f);
    ++position;
  }
  return 0;
}

int32_t AudioConferenceMixerImpl::MixAdditionalFrames(AudioFrame& mix, const AudioFrameList& list) {
  if (list.empty()) return 0;
  if (mixed_participant_count_ == 1) {
    mix.CopyFrom(*list.front());
    return 0;
  }
  for (AudioFrame* f : list) MixFrames(mix, *f, 1.0f);
  return 0;
}

bool AudioConferenceMixerImpl::LimitMixedFrame(AudioFrame& mix) {
  if (LowCpuProfile()) {
    if (mixed_participant_count_ <= 1) return true;
    DoubleSaturated(mix);
    return true;
  }
  if (narrowband_mode_) {
    if (mixed_participant_count_ == 1) mix >>= 1;
    output_limiter_->gain_control()->set_compression_gain_db(6);
  } else if (mixed_participant_count_ <= 1) {
    return true;
  }
  int err = 0;
  if (ParameterTrue("che.audio.hard.limiter.mixing")) {
    output_limiter_->set_num_channels(mix.num_channels_, mix.num_channels_);
    err = output_limiter_->ProcessStream(&mix);
  }
  DoubleSaturated(mix);
  if (err != 0) {
    Trace::Add(kTraceError, kModule, id_, "Error from AudioProcessing: %d", err);
    return false;
  }
  return true;
}

void AudioConferenceMixerImpl::UpdateSpeakerLevels(const AudioFrameList& mix_list) {
  speaker_count_ = 0;
  for (MixerParticipant* record : participants_) {
    int32_t level = 0;
    if (record->level_meter != nullptr) {
      record->level_meter->ComputeLevel(record->frame);
      level = record->level_meter->Level();
    }
    record->smoothed_level =
        ((10 - level_smoothing_) * record->smoothed_level + level_smoothing_ * level) / 10;
    for (const AudioFrame* f : mix_list) {
      if (f->id_ == record->id && f->vad_activity_ == AudioFrame::kVadActive &&
          speaker_count_ < kMaxSpeakerEntries) {
        speaker_entries_[speaker_count_].id = record->id;
        speaker_entries_[speaker_count_].level = record->smoothed_level;
        ++speaker_count_;
      }
    }
  }
  if (mix_level_meter_ != nullptr) {
    mix_level_meter_->ComputeLevel(last_mix_);
    mix_level_ = mix_level_meter_->Level();
  }
}

void AudioConferenceMixerImpl::ReleaseFrameList(AudioFrameList& list) {
  for (AudioFrame*& f : list) audio_frame_pool_->ReturnMemory(f);
  list.clear();
}

void AudioConferenceMixerImpl::UpdateMixedCount() {
  size_t count = 0;
  {
    CriticalSectionScoped cs(list_lock_.get());
    count = std::min(participants_.size(), kMaxMixed) + anonymous_participants_.size();
  }
  CriticalSectionScoped cs(mix_lock_.get());
  mixed_participant_count_ = count;
}

int32_t AudioConferenceMixerImpl::PushParticipantFrame(int32_t id, const AudioFrame& frame) {
  {
    CriticalSectionScoped cs(list_lock_.get());
    MixerParticipant* record = FindParticipant(id);
    if (record == nullptr) {
      record = new MixerParticipant(id);
      record->level_meter = NewMeter();
      LinkParticipant(record);
    }
    record->frame.CopyFrom(frame);
    record->new_frame = true;
  }
  UpdateMixedCount();
  return 0;
}

int32_t AudioConferenceMixerImpl::RemoveParticipant(int32_t id) {
  {
    CriticalSectionScoped cs(list_lock_.get());
    MixerParticipant* record = FindParticipant(id);
    if (record == nullptr) return 0;
    UnlinkParticipant(record);
    delete record;
  }
  UpdateMixedCount();
  return 0;
}

int32_t AudioConferenceMixerImpl::SetMixabilityStatus(MixerParticipant& participant, bool mixable) {
  if (!mixable) SetAnonymousMixabilityStatus(participant, false);
  {
    CriticalSectionScoped cs(list_lock_.get());
    MixerParticipant* found = FindParticipant(participant.id);
    if (found != nullptr && mixable) {
      Trace::Add(kTraceWarning, kModule, id_, "Mixable is aready %s", "ON");
      return -1;
    }
    if (found == nullptr && !mixable) {
      Trace::Add(kTraceWarning, kModule, id_, "Mixable is aready %s", "off");
      return -1;
    }
    if (found != nullptr) {
      UnlinkParticipant(found);
      found->was_mixed = false;
    } else {
      LinkParticipant(&participant);
      participant.was_mixed = false;
    }
  }
  UpdateMixedCount();
  return 0;
}

int32_t AudioConferenceMixerImpl::MixabilityStatus(MixerParticipant& participant, bool& mixable) {
  CriticalSectionScoped cs(list_lock_.get());
  mixable = FindParticipant(participant.id) != nullptr;
  return 0;
}

int32_t AudioConferenceMixerImpl::SetAnonymousMixabilityStatus(MixerParticipant& participant,
                                                               bool anonymous) {
  CriticalSectionScoped cs(list_lock_.get());
  if (MixerParticipant* found = FindById(anonymous_participants_, participant.id)) {
    if (anonymous) return 0;
    anonymous_participants_.remove(found);
    LinkParticipant(found);
    found->was_mixed = false;
    return 0;
  }
  if (!anonymous) return 0;
  MixerParticipant* found = FindParticipant(participant.id);
  if (found == nullptr) {
    Trace::Add(kTraceWarning, kModule, id_,
               "participant must be registered before turning it into anonymous");
    return -1;
  }
  UnlinkParticipant(found);
  anonymous_participants_.push_back(found);
  found->was_mixed = false;
  return 0;
}

int32_t AudioConferenceMixerImpl::AnonymousMixabilityStatus(MixerParticipant& participant,
                                                            bool& anonymous) {
  CriticalSectionScoped cs(list_lock_.get());
  anonymous = FindById(anonymous_participants_, participant.id) != nullptr;
  return 0;
}

int32_t AudioConferenceMixerImpl::SetMinimumMixingFrequency(Frequency freq) {
  const int32_t f = freq;
  if (f == 8000 || f == 16000 || f == 32000 || f == kLowestPossible) {
    minimum_mixing_rate_ = f;
  } else if (f == 12000) {
    minimum_mixing_rate_ = 16000;
  } else if (f == 24000) {
    minimum_mixing_rate_ = 32000;
  } else {
    Trace::Add(kTraceError, kModule, id_, "SetMinimumMixingFrequency incorrect frequency: %i", f);
  }
  return 0;
}

int32_t AudioConferenceMixerImpl::GetMixedAudio(AudioFrame& frame) {
  frame.CopyFrom(last_mix_);
  return 0;
}

void AudioConferenceMixerImpl::GetSpeakerLevels(SpeakerLevelEntry* entries, int32_t& count,
                                                uint32_t& mix_level) {
  const bool all = ParameterTrue("che.audio.low_volume_indication_threshold");
  count = 0;
  for (int32_t i = 0; i < speaker_count_; ++i) {
    if (all || speaker_entries_[i].level > 0) entries[count++] = speaker_entries_[i];
  }
  mix_level = static_cast<uint32_t>(mix_level_);
}

void AudioConferenceMixerImpl::GetLoudestSpeaker(int32_t threshold, int32_t& id) {
  int32_t level = 0;
  int32_t loudest = -1;
  for (int32_t i = 0; i < speaker_count_; ++i) {
    if (speaker_entries_[i].level > level) {
      level = speaker_entries_[i].level;
      loudest = speaker_entries_[i].id;
    }
  }
  if (threshold < level) id = loudest;
}

int32_t AudioConferenceMixerImpl::EnableSpeakerLevels(bool enable) {
  speaker_levels_enabled_ = enable;
  return 0;
}

float AudioConferenceMixerImpl::EstimateEnvelopeLevel(const AudioFrame& frame) {
  float env = 0.0f;
  float sum = 0.0f;
  int n = 0;
  const int32_t count = SampleCount(frame);
  for (int32_t i = 0; i < count; ++i) {
    const float x = std::fabs(static_cast<float>(frame.data_[i]));
    if (x > env) {
      env = 0.99f * env + 0.00999999f * x;
    } else {
      env = 0.9999f * env + 0.000100016594f * x;
    }
    if (env > 0.05f) {
      sum += env;
      ++n;
    }
  }
  // A frame whose envelope never rises has level 0, not 0/0.
  if (n == 0) return 0.0f;
  return sum / static_cast<float>(n) / 65535.0f;
}

bool AudioConferenceMixerImpl::ApplyLimiter(AudioFrame& frame, float gain) {
  if (!ParameterTrue("che.audio.hard.limiter.mixing")) return true;
  output_limiter_->set_num_channels(frame.num_channels_, frame.num_channels_);
  const int err = output_limiter_->ProcessStreamWithGain(&frame, gain);
  if (err != 0) {
    Trace::Add(kTraceError, kModule, id_, "Error from AudioProcessing: %d", err);
    return false;
  }
  return true;
}

int32_t AudioConferenceMixerImpl::SetLevelSmoothing(int32_t k) {
  level_smoothing_ = k;
  return 0;
}

int32_t AudioConferenceMixerImpl::SetNarrowbandMode(bool narrowband) {
  narrowband_mode_ = narrowband;
  return 0;
}

}  // namespace TavroRTC
