#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "media_engine/fake_mixer_context.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/test_signals.h"
#include "modules/audio_conference_mixer/interface/audio_conference_mixer.h"
#include "modules/audio_conference_mixer/interface/audio_frame_manipulator.h"
#include "modules/audio_conference_mixer/source/audio_conference_mixer_impl.h"
#include "modules/audio_conference_mixer/source/memory_pool_posix.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FakeMixerContext;
using tavro::me_test::ManualMediaClock;

constexpr char kLimiterKey[] = "che.audio.hard.limiter.mixing";

void Fill(AudioFrame& frame, int rate, int channels, const std::vector<int16_t>& samples,
          AudioFrame::VADActivity vad = AudioFrame::kVadActive, float weight = 1.0f) {
  frame.sample_rate_hz_ = rate;
  frame.samples_per_channel_ = rate / 100;
  frame.num_channels_ = channels;
  frame.vad_activity_ = vad;
  frame.speech_type_ = AudioFrame::kNormalSpeech;
  frame.mix_weight_ = weight;
  std::copy(samples.begin(), samples.end(), frame.data_);
}

std::vector<int16_t> Ramp(int n, int start, int step) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(start + step * i);
  return v;
}

std::vector<int16_t> Samples(const AudioFrame& f) {
  return std::vector<int16_t>(f.data_, f.data_ + f.samples_per_channel_ * f.num_channels_);
}

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override { mixer_.reset(AudioConferenceMixer::Create(&context_, 7)); }

  void Push(int id, int rate, const std::vector<int16_t>& samples,
            AudioFrame::VADActivity vad = AudioFrame::kVadActive, float weight = 1.0f) {
    AudioFrame frame;
    Fill(frame, rate, 1, samples, vad, weight);
    frame.id_ = id;
    ASSERT_EQ(0, mixer_->PushParticipantFrame(id, frame));
  }

  std::vector<int16_t> Mix(int expect_result = 0) {
    EXPECT_EQ(expect_result, mixer_->Process());
    mixer_->GetMixedAudio(out_);
    return Samples(out_);
  }

  ManualMediaClock clock_;
  FakeMixerContext context_;
  std::unique_ptr<AudioConferenceMixer> mixer_;
  AudioFrame out_;
};

TEST_F(MixerTest, NoParticipantGivesTenMsOfSilenceAt8k) {
  EXPECT_EQ(std::vector<int16_t>(80, 0), Mix());
  EXPECT_EQ(8000, out_.sample_rate_hz_);
  EXPECT_EQ(80, out_.samples_per_channel_);
  EXPECT_EQ(1, out_.num_channels_);
  EXPECT_EQ(0u, out_.timestamp_);
  Mix();
  EXPECT_EQ(80u, out_.timestamp_);
}

TEST_F(MixerTest, SingleParticipantPassesThroughUnlessNarrowband) {
  const std::vector<int16_t> in = Ramp(160, -8000, 101);
  Push(1, 16000, in);
  Mix();  // first round ramps in
  Push(1, 16000, in);
  EXPECT_EQ(in, Mix());
  EXPECT_EQ(16000, out_.sample_rate_hz_);

  // Narrowband without limiter: halved, then doubled.
  mixer_->SetNarrowbandMode(true);
  Push(1, 16000, in);
  std::vector<int16_t> expected(in.size());
  for (size_t i = 0; i < in.size(); ++i) expected[i] = static_cast<int16_t>((in[i] >> 1) * 2);
  EXPECT_EQ(expected, Mix());
}

TEST_F(MixerTest, NarrowbandRunsTheLimiterBetweenHalvingAndDoubling) {
  context_.apm.bools[kLimiterKey] = true;
  mixer_->SetNarrowbandMode(true);
  std::unique_ptr<AudioProcessing> reference(AudioProcessing::Create(nullptr, 0));
  reference->set_agc_manager_enabled(false);
  GainControl* gc = reference->gain_control();
  gc->set_mode(GainControl::kFixedDigital);
  gc->set_target_level_dbfs(7);
  gc->set_compression_gain_db(6);
  gc->enable_limiter(true);
  gc->Enable(true);
  const std::vector<int16_t> tone =
      tavro::me_test::ToS16(tavro::me_test::Tone(400, 8000, 800, 0.02));
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::vector<int16_t> in(tone.begin() + round * 80, tone.begin() + (round + 1) * 80);
    Push(1, 8000, in);
    const std::vector<int16_t> mixed = Mix();
    AudioFrame ref;
    Fill(ref, 8000, 1, in);
    if (round == 0) RampInFrame(ref);
    ref >>= 1;
    reference->set_sample_rate_hz(8000);
    reference->set_num_channels(1, 1);
    ASSERT_EQ(0, reference->ProcessStream(&ref));
    std::vector<int16_t> expected = Samples(ref);
    for (int16_t& s : expected) s = static_cast<int16_t>(std::clamp(2 * s, -32768, 32767));
    EXPECT_EQ(expected, mixed);
  }
}

TEST_F(MixerTest, EqualWeightsGiveGainsJustBelowOne) {
  const std::vector<int16_t> a = Ramp(160, -4000, 50);
  const std::vector<int16_t> b = Ramp(160, 3000, -30);
  for (int round = 0; round < 2; ++round) {
    Push(1, 16000, a, AudioFrame::kVadActive, 1.0f);
    Push(2, 16000, b, AudioFrame::kVadActive, 1.0f);
    Mix();
  }
  // S = 2, D = 2, M = 0.5: g = 0.5 / 0.5001 for both.
  const float g = 0.5f / (0.5f + 0.0001f);
  for (size_t i = 0; i < a.size(); ++i) {
    const int sum = static_cast<int16_t>(static_cast<int32_t>(g * (a[i] >> 1))) +
                    static_cast<int16_t>(static_cast<int32_t>(g * (b[i] >> 1)));
    ASSERT_EQ(2 * sum, out_.data_[i]) << i;
  }
}

TEST_F(MixerTest, ParticipantWithoutNewFrameIsNotMixed) {
  const std::vector<int16_t> a = Ramp(160, -4000, 50);
  Push(1, 16000, a);
  Push(2, 16000, Ramp(160, 9000, -20));
  Mix();
  Push(1, 16000, a);
  Mix();
  // Alone on the list with two registered: gain 0.01, then doubled.
  for (size_t i = 0; i < a.size(); ++i)
    ASSERT_EQ(2 * static_cast<int32_t>(0.01f * (a[i] >> 1)), out_.data_[i]) << i;
}

TEST_F(MixerTest, ZeroWeightsMixAsEqualWeights) {
  const std::vector<int16_t> a = Ramp(160, -4000, 50);
  const std::vector<int16_t> b = Ramp(160, 3000, -30);
  std::vector<int16_t> mixes[2];
  for (int weighted = 0; weighted < 2; ++weighted) {
    mixer_.reset(AudioConferenceMixer::Create(&context_, 7));
    const float w = weighted ? 1.0f : 0.0f;
    for (int round = 0; round < 2; ++round) {
      Push(1, 16000, a, AudioFrame::kVadActive, w);
      Push(2, 16000, b, AudioFrame::kVadActive, w);
      mixes[weighted] = Mix();
    }
  }
  EXPECT_EQ(mixes[1], mixes[0]);
  EXPECT_NE(std::vector<int16_t>(160, 0), mixes[0]);
}

TEST_F(MixerTest, MixingRateFollowsParticipantsAndMinimum) {
  // Two participants, so the mix is built at the mixing rate rather than
  // copied from a lone participant's frame.
  auto push_both = [this](int rate) {
    Push(1, rate, std::vector<int16_t>(rate / 100, 100));
    Push(2, rate, std::vector<int16_t>(rate / 100, 200));
  };
  push_both(12000);
  Mix();
  EXPECT_EQ(16000, out_.sample_rate_hz_);

  // An unsupported rate mixes nothing and leaves the last mix.
  const uint32_t ts = out_.timestamp_;
  Push(3, 44100, std::vector<int16_t>(441, 100));
  Mix(-1);
  EXPECT_EQ(16000, out_.sample_rate_hz_);
  EXPECT_EQ(ts, out_.timestamp_);
  EXPECT_EQ(0, mixer_->RemoveParticipant(3));
  EXPECT_EQ(0, mixer_->RemoveParticipant(99));  // unknown: fine

  EXPECT_EQ(0, mixer_->SetMinimumMixingFrequency(AudioConferenceMixer::kFbInHz));  // refused
  push_both(8000);
  Mix();
  EXPECT_EQ(8000, out_.sample_rate_hz_);
  mixer_->SetMinimumMixingFrequency(static_cast<AudioConferenceMixer::Frequency>(24000));
  push_both(8000);
  Mix();
  EXPECT_EQ(32000, out_.sample_rate_hz_);
}

TEST_F(MixerTest, EnvelopeLevelOfSilenceIsZero) {
  AudioFrame frame;
  Fill(frame, 16000, 1, std::vector<int16_t>(160, 0));
  EXPECT_EQ(0.0f, mixer_->EstimateEnvelopeLevel(frame));
  Fill(frame, 16000, 1, std::vector<int16_t>(160, 20000));
  const float level = mixer_->EstimateEnvelopeLevel(frame);
  EXPECT_GT(level, 0.0f);
  EXPECT_LT(level, 20000.0f / 65535.0f);
}

TEST_F(MixerTest, ApplyLimiterOnlyWithTheParameter) {
  AudioFrame frame;
  const std::vector<int16_t> in = Ramp(160, -8000, 100);
  Fill(frame, 16000, 1, in);
  EXPECT_TRUE(mixer_->ApplyLimiter(frame, 0.5f));
  EXPECT_EQ(in, Samples(frame));
  context_.apm.bools[kLimiterKey] = true;
  EXPECT_TRUE(mixer_->ApplyLimiter(frame, 0.5f));
  EXPECT_NE(in, Samples(frame));
  EXPECT_FALSE(mixer_->ApplyLimiter(frame, 0.0f));  // the module refuses gain 0
}

TEST_F(MixerTest, SpeakerLevelsAndLoudestSpeaker) {
  mixer_->EnableSpeakerLevels(true);
  mixer_->SetLevelSmoothing(10);
  Push(1, 16000, std::vector<int16_t>(160, 12800));  // level 100
  Push(2, 16000, std::vector<int16_t>(160, 6400));   // level 50
  Push(3, 16000, std::vector<int16_t>(160, 0), AudioFrame::kVadPassive);
  Mix();
  SpeakerLevelEntry entries[AudioConferenceMixer::kMaxSpeakerEntries];
  int32_t count = 0;
  uint32_t mix_level = 0;
  mixer_->GetSpeakerLevels(entries, count, mix_level);
  ASSERT_EQ(2, count);
  EXPECT_EQ(1, entries[0].id);
  EXPECT_EQ(100, entries[0].level);
  EXPECT_EQ(2, entries[1].id);
  EXPECT_EQ(50, entries[1].level);
  EXPECT_GT(mix_level, 0u);
  int32_t id = 42;
  mixer_->GetLoudestSpeaker(100, id);
  EXPECT_EQ(42, id);  // threshold at the top level
  mixer_->GetLoudestSpeaker(99, id);
  EXPECT_EQ(1, id);
}

TEST_F(MixerTest, AnonymousParticipantsAreMixedAndFreedWithTheMixer) {
  auto* record = new MixerParticipant(5);
  Fill(record->frame, 16000, 1, std::vector<int16_t>(160, 1000));
  EXPECT_EQ(-1, mixer_->SetAnonymousMixabilityStatus(*record, true));  // not registered
  ASSERT_EQ(0, mixer_->SetMixabilityStatus(*record, true));
  EXPECT_EQ(-1, mixer_->SetMixabilityStatus(*record, true));
  ASSERT_EQ(0, mixer_->SetAnonymousMixabilityStatus(*record, true));
  bool anonymous = false;
  mixer_->AnonymousMixabilityStatus(*record, anonymous);
  EXPECT_TRUE(anonymous);
  Push(1, 16000, std::vector<int16_t>(160, 2000));
  Mix();
  // Two in the count: the anonymous frame at gain 1 beside the other at 0.01.
  EXPECT_EQ(2 * (static_cast<int32_t>(0.01f * 1000) + 500), out_.data_[100]);
  mixer_.reset();  // the leak checker sees the anonymous record freed
}

TEST(FramePoolTest, ReturnBeyondTwiceTheInitialSizeDeletes) {
  MemoryPoolImpl<AudioFrame>* pool = nullptr;
  ASSERT_EQ(0, MemoryPoolImpl<AudioFrame>::MakeFramePool(pool, 50));
  std::vector<AudioFrame*> taken(150);
  for (AudioFrame*& f : taken) ASSERT_EQ(0, pool->PopMemory(f));
  EXPECT_EQ(150, pool->created());
  for (int i = 0; i < 101; ++i) ASSERT_EQ(0, pool->ReturnMemory(taken[i]));
  EXPECT_EQ(101u, pool->free_count());
  ASSERT_EQ(0, pool->ReturnMemory(taken[101]));
  EXPECT_EQ(nullptr, taken[101]);
  EXPECT_EQ(101u, pool->free_count());
  EXPECT_EQ(149, pool->created());
  AudioFrame* none = nullptr;
  EXPECT_EQ(-1, pool->ReturnMemory(none));
  for (size_t i = 102; i < taken.size(); ++i) pool->ReturnMemory(taken[i]);
  EXPECT_EQ(0, pool->Terminate());
  EXPECT_EQ(-1, pool->PopMemory(none));
  delete pool;
}

TEST(MixSamplesTest, SaturatingSums) {
  int16_t target[3] = {30000, -30000, 10};
  const int16_t source[3] = {5000, -5000, -20};
  MixSamplesSaturated(target, source, 3);
  EXPECT_EQ(32767, target[0]);
  EXPECT_EQ(-32768, target[1]);
  EXPECT_EQ(-10, target[2]);
  int16_t scaled[3] = {-7, 8, 32767};
  int16_t base[3] = {0, 0, 32767};
  MixScaledSamplesSaturated(base, scaled, 3, 1);
  EXPECT_EQ(-4, scaled[0]);  // arithmetic shift
  EXPECT_EQ(-4, base[0]);
  EXPECT_EQ(4, base[1]);
  EXPECT_EQ(32767, base[2]);
}

// Four or five active tone participants at 16 kHz, 10 ms per round.
class MixerSignalTest : public MixerTest {
 protected:
  void PushTone(int id, double hz, double amplitude, int round) {
    const auto tone = tavro::me_test::ToS16(
        tavro::me_test::Tone(hz, 16000, 160 * (round + 1), amplitude));
    Push(id, 16000, std::vector<int16_t>(tone.end() - 160, tone.end()));
  }
  static double Db(const std::vector<int16_t>& s, double hz, size_t start = 0, size_t len = 0) {
    return tavro::me_test::ToDb(
        tavro::me_test::SingleBinLevel(tavro::me_test::FromS16(s), hz, 16000, start, len));
  }
};

TEST_F(MixerSignalTest, MixesTheThreeLoudestAndFadesAReplacedOne) {
  const double hz[4] = {300, 500, 700, 900};
  const double amp[4] = {0.2, 0.15, 0.1, 0.05};
  std::vector<int16_t> steady;
  for (int round = 0; round < 10; ++round) {
    for (int p = 0; p < 4; ++p) PushTone(p + 1, hz[p], amp[p], round);
    const std::vector<int16_t> mixed = Mix();
    if (round >= 1) steady.insert(steady.end(), mixed.begin(), mixed.end());
  }
  const double loud = Db(steady, 700);
  EXPECT_GT(loud, -40.0);
  EXPECT_GT(Db(steady, 300), loud);
  EXPECT_GE(loud - Db(steady, 900), 40.0);

  // A louder newcomer takes the place of the quietest mixed one (700 Hz).
  int newcomer_round = 10;
  for (int p = 0; p < 4; ++p) PushTone(p + 1, hz[p], amp[p], newcomer_round);
  PushTone(5, 1100, 0.3, newcomer_round);
  const std::vector<int16_t> swap = Mix();
  for (int p = 0; p < 4; ++p) PushTone(p + 1, hz[p], amp[p], newcomer_round + 1);
  PushTone(5, 1100, 0.3, newcomer_round + 1);
  const std::vector<int16_t> after = Mix();
  // 700 Hz is mixed once more, faded (half its steady level or less), then gone.
  EXPECT_LT(Db(swap, 700), loud - 3.0);
  EXPECT_GT(Db(swap, 700), Db(after, 700) + 20.0);
  EXPECT_GE(Db(after, 300) - Db(after, 700), 40.0);
  // The newcomer starts from 0 and grows over the ramp.
  EXPECT_LT(Db(swap, 1100), Db(after, 1100) - 1.0);
  EXPECT_GT(Db(after, 1100), Db(after, 300));
  // No step beyond what the tones themselves make.
  int max_step = 0;
  for (size_t i = 1; i < swap.size(); ++i)
    max_step = std::max(max_step, std::abs(swap[i] - swap[i - 1]));
  int steady_step = 0;
  for (size_t i = 1; i < after.size(); ++i)
    steady_step = std::max(steady_step, std::abs(after[i] - after[i - 1]));
  EXPECT_LE(max_step, steady_step);
}

}  // namespace
}  // namespace TavroRTC

namespace TavroRTC {
namespace {

// Ten active users pushed in different orders: whatever the order, the three
// loudest are mixed and the others not at all.
TEST_F(MixerSignalTest, ManyActiveUsersMixTheThreeLoudestInAnyPushOrder) {
  const std::vector<std::vector<int>> orders = {
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
      {10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
      {4, 9, 1, 7, 10, 2, 6, 3, 8, 5},
  };
  for (const std::vector<int>& order : orders) {
    SetUp();
    std::vector<int16_t> steady;
    for (int round = 0; round < 10; ++round) {
      // User u plays 100 + 200 u Hz at an amplitude rising with u.
      for (int u : order) PushTone(u, 100 + 200 * u, 0.02 * u, round);
      const std::vector<int16_t> mixed = Mix();
      if (round >= 2) steady.insert(steady.end(), mixed.begin(), mixed.end());
    }
    const double quietest_mixed = Db(steady, 100 + 200 * 8);
    EXPECT_GT(quietest_mixed, -40.0);
    for (int u = 1; u <= 7; ++u)
      EXPECT_GE(quietest_mixed - Db(steady, 100 + 200 * u), 40.0) << "user " << u;
  }
}

// A user pushed again after its record went to the anonymous list has a
// second record; removing the first leaves the second findable.
TEST_F(MixerTest, AUsersSecondRecordIsFoundOnceTheFirstIsRemoved) {
  Push(1, 16000, Ramp(160, 100, 0));
  MixerParticipant probe(1);  // asks by id
  bool mixable = false;
  ASSERT_EQ(0, mixer_->MixabilityStatus(probe, mixable));
  ASSERT_TRUE(mixable);
  ASSERT_EQ(0, mixer_->SetAnonymousMixabilityStatus(probe, true));
  ASSERT_EQ(0, mixer_->MixabilityStatus(probe, mixable));
  EXPECT_FALSE(mixable);
  Push(1, 16000, Ramp(160, 200, 0));  // a new record in the participant list
  ASSERT_EQ(0, mixer_->SetAnonymousMixabilityStatus(probe, false));  // the old one back
  ASSERT_EQ(0, mixer_->RemoveParticipant(1));
  ASSERT_EQ(0, mixer_->MixabilityStatus(probe, mixable));
  EXPECT_TRUE(mixable);
  ASSERT_EQ(0, mixer_->RemoveParticipant(1));
  ASSERT_EQ(0, mixer_->MixabilityStatus(probe, mixable));
  EXPECT_FALSE(mixable);
}

}  // namespace
}  // namespace TavroRTC
