// Decoded audio from received packets to the recorder every 10 ms, through
// the real audio engine and its real output mixer, on real threads: a packet
// thread feeds two users' engine payloads while the kit's pull thread asks
// for the device block.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/output_mixer/output_mixer.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/pull_thread.h"
#include "media_engine/recording_audio_frame_observer.h"
#include "media_engine/recording_file_object.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/test_signals.h"
#include "media_engine_api.h"
#include "playout_engine_rig.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace TavroRTC {
namespace {

using tavro::me_test::kL16Wb;
using tavro::me_test::kPi;

double ToneDb(const std::vector<int16_t>& s, int channels, int channel, int rate, double hz) {
  double re = 0, im = 0;
  const size_t n = s.size() / channels;
  for (size_t i = 0; i < n; ++i) {
    const double v = s[i * channels + channel] / 32768.0;
    re += v * std::cos(2 * kPi * hz * i / rate);
    im -= v * std::sin(2 * kPi * hz * i / rate);
  }
  return 20 * std::log10(2 * std::sqrt(re * re + im * im) / n + 1e-12);
}

// The median level over one-second windows: a scheduling hiccup of a loaded
// machine (a jitter-buffer underrun) spoils one window, not the verdict.
double MedianToneDb(const std::vector<int16_t>& s, int channels, int channel, int rate, double hz) {
  std::vector<double> levels;
  const size_t window = static_cast<size_t>(rate) * channels;
  for (size_t at = 0; at + window <= s.size(); at += window) {
    std::vector<int16_t> part(s.begin() + static_cast<long>(at),
                              s.begin() + static_cast<long>(at + window));
    levels.push_back(ToneDb(part, channels, channel, rate, hz));
  }
  if (levels.empty()) return -200;
  std::sort(levels.begin(), levels.end());
  return levels[levels.size() / 2];
}

// The strongest frequency within ±5 Hz of hz, in 0.5 Hz steps.
double PeakHz(const std::vector<int16_t>& s, int channels, int rate, double hz) {
  double best = hz, level = -1e9;
  for (double f = hz - 5; f <= hz + 5; f += 0.5) {
    const double db = ToneDb(s, channels, 0, rate, f);
    if (db > level) level = db, best = f;
  }
  return best;
}

class PlayoutRoadTest : public PlayoutEngineTest {
 protected:
  void BeforeCreate() override {
    ::registerAudioFrameObserver(&observer_);
    ::RegisterICMFileObserver(&files_);
  }
  void AfterDelete() override {
    ::registerAudioFrameObserver(nullptr);
    ::RegisterICMFileObserver(nullptr);
  }
  std::vector<uint8_t> Payload(double hz, int& n) { return L16Payload(hz, n); }

  // Feeds both users from a packet thread (10 ms of 440 Hz for uid 3 and of
  // 1000 Hz for uid 7 per pull, time stamps from firstTs) while the kit's
  // pull thread asks for 480 stereo samples at 48 kHz every 10 ms, until
  // `steps` pulls ran. beforePull(n) runs on the pull thread before pull n.
  void Run(int steps, uint32_t firstTs, std::function<void(int)> beforePull) {
    std::atomic<int> pulled{0};
    // Paced by the pulls, 60 ms ahead, and at the pull thread's priority, so
    // that a loaded machine does not starve the jitter buffers.
    constexpr int kLead = 6;
    std::unique_ptr<EventWrapper> wake(EventWrapper::Create());
    int n3 = 0, n7 = 0;
    std::atomic<int> sent{0};
    uint32_t ts = firstTs;
    uint16_t seq = 0;
    std::unique_ptr<ThreadWrapper> packets(ThreadWrapper::CreateThread(
        [&] {
          if (sent >= pulled.load() + kLead) {
            wake->Wait(5);
            return true;
          }
          std::vector<uint8_t> a = Payload(440, n3), b = Payload(1000, n7);
          EXPECT_EQ(0, network_->ReceivedRawPacket(3, a.data(), static_cast<int>(a.size()),
                                                   kL16Wb, ts, seq));
          EXPECT_EQ(0, network_->ReceivedRawPacket(7, b.data(), static_cast<int>(b.size()),
                                                   kL16Wb, ts, seq));
          ts += 160;
          ++seq;
          ++sent;
          return true;
        },
        kHighPriority, "MeTestPackets"));
    unsigned int id = 0;
    ASSERT_TRUE(packets && packets->Start(id));
    // The first packets are in before the device starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    int pull = 0;
    tavro::me_test::PullThread10ms puller([&](int64_t) {
      if (beforePull) beforePull(pull);
      ++pull;
      // A loaded machine may delay the packet thread and then burst the
      // pulls; the network here never falls behind, so wait (bounded) until
      // this pull's packets are in.
      for (int i = 0; i < 200 && sent.load() < pull + 3; ++i) {
        wake->Set();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::vector<int16_t> block(960, 0x5555);
      uint32_t out = 0;
      const int rc = static_cast<AudioTransport*>(impl_)->NeedMorePlayData(480, 4, 2, 48000,
                                                                            block.data(), out);
      results_.push_back(rc == 0 && out == 480 ? 0 : -1);
      device_.insert(device_.end(), block.begin(), block.end());
      pulled.fetch_add(1);
      wake->Set();
    });
    ASSERT_TRUE(puller.Start());
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(steps * 20 + 5000);
    while (puller.steps() < steps && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    puller.Stop();
    wake->Set();
    packets->Stop();
    steps_ = static_cast<int>(puller.steps());
  }

  tavro::me_test::RecordingAudioFrameObserver observer_;
  tavro::me_test::RecordingFileObserver files_;
  // What the pull thread saw (read after Run).
  std::vector<int16_t> device_;
  std::vector<int> results_;
  int steps_ = 0;
};

TEST_F(PlayoutRoadTest, TwoUsersReachTheObserverTheRecorderAndTheDeviceForTwentySeconds) {
  parameters_.writeInt("che.audio.audioSampleRate", 48000);
  // As the recorder runs it in individual mode. The mix limiter's digital stage gates a steady
  // tone by about 0.7 dB and the 48 kHz band split loses 0.36 dB at 440 Hz:
  // 1.2 dB in all, outside the levels checked here.
  parameters_.writeBool("che.audio.hard.limiter.mixing", false);
  ASSERT_EQ(0, base_->SetRenderRawAudioFormat(32000, 1, 0));
  ASSERT_EQ(0, base_->SetRenderRawAudioInterval(1024));
  ASSERT_EQ(0, base_->StartReceive());
  ASSERT_EQ(0, base_->StartPlayout());

  // Which pull each playback frame came in.
  std::atomic<int> pulls{0};
  std::vector<int> playback_pulls;
  observer_.write_playback = [&](tavro::media::IAudioFrameObserver::AudioFrame&) {
    playback_pulls.push_back(pulls.load());
  };

  constexpr int kSteps = 2000;  // 20 s
  // Decoded-audio calls per user at the run's half way (step 1000).
  std::map<unsigned int, int> half_way;
  auto decodeCalls = [&](unsigned int uid) {
    tavro::me_test::RecordingFileObject* file = files_.file(uid);
    if (!file) return 0;
    std::lock_guard<std::mutex> lock(file->mutex);
    return file->decode_calls;
  };
  Run(kSteps, 0, [&](int pull) {
    pulls = pull + 1;
    if (pull == kSteps / 2)
      for (unsigned int uid : {3u, 7u}) half_way[uid] = decodeCalls(uid);
  });
  const int steps = steps_;
  ASSERT_GE(steps, kSteps);
  for (int rc : results_) ASSERT_EQ(0, rc);

  // Per step the users come in uid order, 480 samples at the asked rate.
  const auto before = observer_.Calls("before");
  ASSERT_GE(before.size(), static_cast<size_t>(2 * (steps - 2)));
  // From the first step that has both users (the first packets race the
  // first pulls).
  size_t first = 0;
  while (first + 1 < before.size() && !(before[first].uid == 3 && before[first + 1].uid == 7))
    ++first;
  ASSERT_LT(first, static_cast<size_t>(20));
  for (size_t i = first; i + 1 < before.size(); i += 2) {
    ASSERT_EQ(3u, before[i].uid) << i;
    ASSERT_EQ(7u, before[i + 1].uid) << i;
    ASSERT_EQ(480, before[i].samples);
    ASSERT_EQ(48000, before[i].sampleRate);
  }

  // 320 samples per step into 1024-sample frames: the first at step 4.
  const auto playback = observer_.Calls("playback");
  ASSERT_FALSE(playback.empty());
  ASSERT_FALSE(playback_pulls.empty());
  EXPECT_EQ(4, playback_pulls[0]);
  EXPECT_NEAR(steps * 320 / 1024, static_cast<int>(playback.size()), 1);
  std::vector<int16_t> mix;
  int16_t inside = 0, across = 0;
  for (size_t k = playback.size() / 4; k < playback.size(); ++k) {
    const auto& c = playback[k];
    ASSERT_EQ(1024, c.samples);
    ASSERT_EQ(1, c.channels);
    ASSERT_EQ(32000, c.sampleRate);
    if (!mix.empty())
      across = std::max<int16_t>(across, static_cast<int16_t>(std::abs(c.data[0] - mix.back())));
    for (size_t i = 1; i < c.data.size(); ++i)
      inside = std::max<int16_t>(inside, static_cast<int16_t>(std::abs(c.data[i] - c.data[i - 1])));
    mix.insert(mix.end(), c.data.begin(), c.data.end());
  }
  EXPECT_LE(across, inside) << "a step between two frames";
  for (double hz : {440.0, 1000.0}) {
    EXPECT_NEAR(-12.0, MedianToneDb(mix, 1, 0, 32000, hz), 1.0) << hz;
    EXPECT_NEAR(hz, PeakHz(mix, 1, 32000, hz), 2.0) << hz;
  }

  // The device block carries both tones at 48 kHz stereo.
  std::vector<int16_t> tail(device_.begin() + static_cast<long>(device_.size() / 4), device_.end());
  for (int channel : {0, 1})
    for (double hz : {440.0, 1000.0})
      EXPECT_NEAR(-12.0, MedianToneDb(tail, 2, channel, 48000, hz), 1.0) << hz << " " << channel;

  // Each user's file object gets its decoded audio once per 10 ms pull:
  // 100 a second over the second half, never more; a pull that finds the
  // jitter buffer refilling (a starved thread on a loaded machine) has none.
  for (unsigned int uid : {3u, 7u}) {
    EXPECT_EQ(1, files_.asked(uid)) << uid;
    const int pulls_counted = steps - kSteps / 2;
    const int calls = decodeCalls(uid) - half_way[uid];
    EXPECT_LE(calls, pulls_counted + 1) << uid;
    EXPECT_GE(calls, pulls_counted * 9 / 10) << uid;
  }
}

// The device clock may rest while no user's audio is in the mixer; a user's
// packet makes it due and wakes the device after the push.
TEST_F(PlayoutRoadTest, TheClockIsDueOnlyOnceAUsersAudioArrives) {
  ASSERT_EQ(0, base_->StartReceive());
  AudioTransport* transport = impl_;
  EXPECT_FALSE(transport->ClockDue()) << "an empty channel";
  const int wakes = modules_.device->clock_wakes;
  int n = 0;
  std::vector<uint8_t> p = Payload(440, n);
  ASSERT_EQ(0, network_->ReceivedRawPacket(3, p.data(), static_cast<int>(p.size()), kL16Wb, 0, 0));
  EXPECT_TRUE(transport->ClockDue());
  EXPECT_GT(modules_.device->clock_wakes, wakes);
}

// The composed stream (the engine's own file, here for uid 0) keeps its
// audio going once a user's audio came, after the user's player expired:
// a resting clock would leave a gap in its track. With the new A/V-sync
// method a player expires a second after its last packet.
TEST_F(PlayoutRoadTest, TheComposedStreamsAudioGoesOnAfterTheLastPlayerExpired) {
  parameters_.writeBool("che.audio.new_avsync_method", true);
  ASSERT_EQ(0, base_->StartReceive());
  AudioTransport* transport = impl_;
  EXPECT_FALSE(transport->ClockDue()) << "nobody's audio came yet";
  int n = 0;
  std::vector<uint8_t> p = Payload(440, n);
  ASSERT_EQ(0, network_->ReceivedRawPacket(3, p.data(), static_cast<int>(p.size()), kL16Wb, 1, 0));
  EXPECT_TRUE(transport->ClockDue());
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // A pull drops the expired player.
  std::vector<int16_t> block(960);
  uint32_t out = 0;
  impl_->outputMixer()->PullPlayoutAudio(480, 4, 2, 48000, block.data(), out);
  EXPECT_FALSE(impl_->outputMixer()->HasWork());
  EXPECT_TRUE(transport->ClockDue());
}

// The playout signal volume raises the device's mix through the soft
// limiter: two users at a quarter of full scale, raised fourfold, come out
// louder and bent below full scale, never wrapped to the other sign.
TEST_F(PlayoutRoadTest, PlayoutSignalVolumeRaisesTheMixWithoutWrapping) {
  parameters_.writeInt("che.audio.audioSampleRate", 48000);
  ASSERT_EQ(0, base_->SetPlayoutSignalVolume(400));
  ASSERT_EQ(0, base_->StartReceive());
  ASSERT_EQ(0, base_->StartPlayout());
  Run(200, 0, nullptr);
  ASSERT_GE(steps_, 200);
  // The last second, left channel.
  ASSERT_GE(device_.size(), 96000u * 2);
  const std::vector<int16_t> tail(device_.end() - 96000, device_.end());
  int jump = 0;
  for (size_t i = 2; i < tail.size(); i += 2) jump = std::max(jump, std::abs(tail[i] - tail[i - 2]));
  EXPECT_LT(jump, 12000) << "a wrapped sample jumps by about 65536";
  // Each tone was at -12 dBFS.
  EXPECT_GT(ToneDb(tail, 2, 0, 48000, 440), -9.0);
  EXPECT_GT(ToneDb(tail, 2, 0, 48000, 1000), -9.0);
}

TEST_F(PlayoutRoadTest, AvSynchronisedUsersGetRenderTimesTenMillisecondsApart) {
  parameters_.writeBool("che.audio.new_avsync_method", true);
  parameters_.writeInt("che.audio.audioSampleRate", 48000);
  ASSERT_EQ(0, base_->StartReceive());
  Run(300, 1, nullptr);  // odd time stamps: senders using the new method
  ASSERT_GE(steps_, 300);
  std::map<unsigned int, std::vector<int64_t>> times;
  for (const auto& c : observer_.Calls("before")) {
    EXPECT_EQ(480, c.samples);
    times[c.uid].push_back(c.renderTimeMs);
  }
  for (unsigned int uid : {3u, 7u}) {
    SCOPED_TRACE(uid);
    const auto& t = times[uid];
    ASSERT_GE(t.size(), 250u);
    for (size_t i = 1; i < t.size(); ++i) ASSERT_EQ(t[i - 1] + 10, t[i]) << i;
  }
}

TEST_F(PlayoutRoadTest, AvSyncInterfaceAnswersPerUserFromTheMixersTable) {
  VoEVideoSync* sync = VoEVideoSync::GetInterface(engine_);
  ASSERT_NE(nullptr, sync);
  ASSERT_EQ(0, base_->StartReceive());
  int n = 0;
  std::vector<uint8_t> p = Payload(440, n);
  ASSERT_EQ(0, network_->ReceivedRawPacket(3, p.data(), static_cast<int>(p.size()), kL16Wb, 160, 1));

  // The device's playout delay: plausible, suspect (kept), impossible (200).
  struct Row {
    int device;
    int reported;
  };
  for (const Row& row : {Row{120, 120}, Row{650, 650}, Row{2500, 200}}) {
    modules_.device->playout_delay_ms = row.device;
    int jitter = -7, playout = -7;
    EXPECT_EQ(0, sync->GetDelayEstimate(3, &jitter, &playout));
    EXPECT_EQ(row.reported, playout) << row.device;
    EXPECT_GE(jitter, 0);
    // An unknown user leaves the jitter delay as it was.
    jitter = -7;
    EXPECT_EQ(0, sync->GetDelayEstimate(9, &jitter, &playout));
    EXPECT_EQ(-7, jitter);
  }

  uint64_t last = 0;
  EXPECT_EQ(0, sync->GetLastPacketTime(3, &last));
  EXPECT_GT(last, 0u);
  EXPECT_EQ(-1, sync->GetLastPacketTime(9, &last));
  int a = -1, b = -1, value = -1;
  EXPECT_EQ(0, sync->GetNTP(3, &a, &b));
  EXPECT_EQ(0, a);
  EXPECT_EQ(0, sync->GetUserDelayValue(3, &value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(-1, sync->GetNTP(9, &a, &b));
  EXPECT_EQ(-1, sync->SetInitialPlayoutDelay(9, 100));
  EXPECT_EQ(0, sync->SetInitialPlayoutDelay(3, 100));
  // uid 0: every user now and the default for later ones.
  EXPECT_EQ(0, sync->SetMinimumPlayoutDelay(0, 80));
  auto* mixer = static_cast<OutputMixer*>(impl_->outputMixer());
  EXPECT_EQ(80, mixer->users().defaultMinimumDelay());
  EXPECT_EQ(80, mixer->users().players().at(3)->minimumDelay());
  EXPECT_EQ(-1, sync->GetLeastRequiredDelayMS(3));
  EXPECT_EQ(-1, sync->SetInitTimestamp(3, 1));
  EXPECT_EQ(-1, sync->SetInitSequenceNumber(3, 1));
  int buffer = 0;
  EXPECT_EQ(-1, sync->GetPlayoutBufferSize(buffer));  // the kit's device keeps no buffer figure
  EXPECT_EQ(10028, base_->LastError());
  // The bandwidth goes to the coding module.
  EXPECT_EQ(0, sync->SetAudioBandwidth(24000));
  EXPECT_EQ(1, modules_.log().Count("acm:SetAudioBandwidth(24000)"));

  // Before the engine is initialised every call is refused with 8026.
  ASSERT_EQ(0, base_->Terminate());
  EXPECT_EQ(-1, sync->GetDelayEstimate(3, &a, &b));
  EXPECT_EQ(8026, base_->LastError());
  EXPECT_EQ(-1, sync->SetMinimumPlayoutDelay(0, 80));
  sync->Release();
}

// What the statistics sink gets: each report's loss rate, per user.
class LossRates : public JitterStatisticsCallBack {
 public:
  int OnJitterStatistics(int uid, const JitterStatisticsReport& report) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rates_[uid].push_back(report.lossRate);
    return 0;
  }
  int OnJitterStatisticsByPkt(int, long*, unsigned short*) override { return 0; }
  int OnRecapStatistics(unsigned char*, int) override { return 0; }
  int OnSpeakersReport(const SpeakerVolume*, int, int) override { return 0; }
  int OnActiveSpeaker(unsigned int) override { return 0; }
  int OnLocalStats(const LocalAudioSendStats&) override { return 0; }
  std::vector<int> Of(int uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return rates_[uid];
  }

 private:
  std::mutex mutex_;
  std::map<int, std::vector<int>> rates_;
};

// The figure after `key` in the first line that also holds `tail`; -1
// without one.
long long FigureAfter(const std::vector<tavro::me_test::TraceRecord>& lines, const std::string& key,
                      const std::string& tail) {
  for (const auto& line : lines) {
    const size_t at = line.text.find(key);
    if (at != std::string::npos && line.text.find(tail) != std::string::npos)
      return std::atoll(line.text.c_str() + at + key.size());
  }
  return -1;
}

struct HeldPulls {
  int hold_ms;
  long long lost_at_least, lost_at_most;
};

void PrintTo(const HeldPulls& c, std::ostream* os) { *os << c.hold_ms << " ms held"; }

class PullsHeldTest : public PlayoutRoadTest, public ::testing::WithParamInterface<HeldPulls> {};

// A user's packets come in real time while the 10 ms pulls are held, as a
// machine short of CPU holds its audio clock. Once the held pulls run
// again the jitter buffer has overflowed: what could not be produced in
// time is counted, said in the log, in the user's loss rate and at its end.
// Pulls that keep time lose nothing.
TEST_P(PullsHeldTest, AudioThePullsCouldNotProduceInTimeIsCountedAndSaid) {
  const HeldPulls c = GetParam();
  {
    tavro::me_test::ScopedTraceCapture capture;
    LossRates rates;
    parameters_.writeInt("che.audio.audioSampleRate", 48000);
    ASSERT_EQ(0, base_->StartReceive());
    ASSERT_EQ(0, base_->StartPlayout());
    dynamic_cast<OutputMixer*>(impl_->outputMixer())->SetStatisticsSink(&rates);

    std::atomic<bool> stop{false};
    std::thread packets([&] {
      int n = 0;
      uint32_t ts = 0;
      uint16_t seq = 0;
      auto next = std::chrono::steady_clock::now();
      while (!stop) {
        std::vector<uint8_t> p = Payload(440, n);
        network_->ReceivedRawPacket(3, p.data(), static_cast<int>(p.size()), kL16Wb, ts, seq++);
        ts += 160;
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    int pull = 0;
    tavro::me_test::PullThread10ms puller([&](int64_t) {
      if (++pull == 100 && c.hold_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
      std::vector<int16_t> block(960);
      uint32_t out = 0;
      static_cast<AudioTransport*>(impl_)->NeedMorePlayData(480, 4, 2, 48000, block.data(), out);
    });
    ASSERT_TRUE(puller.Start());
    // Past the hold and two statistics windows of 200 pulls.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (puller.steps() < 450 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    puller.Stop();
    stop = true;
    packets.join();
    const std::vector<int> loss = rates.Of(3);
    // The user's end says its total.
    dynamic_cast<OutputMixer*>(impl_->outputMixer())->SetStatisticsSink(nullptr);
    network_->Release();
    base_->Release();
    AudioEngine::Delete(engine_);
    network_ = nullptr;
    base_ = nullptr;
    engine_ = nullptr;
    const auto lines = capture.Flush();
    const long long total = FigureAfter(lines, "audio of user 3: ", "in time in all");
    const long long behind = FigureAfter(lines, "the 10 ms pulls are ", "so far");
    ASSERT_GE(loss.size(), 2u);
    if (c.hold_ms == 0) {
      // A busy machine's late wake-up is caught up from the jitter buffer.
      EXPECT_LE(total, 300) << "nothing lost";
      for (int rate : loss) EXPECT_LE(rate, 10);
      return;
    }
    EXPECT_GE(total, c.lost_at_least);
    EXPECT_LE(total, c.lost_at_most);
    EXPECT_GE(behind, c.hold_ms - 500) << "how far behind, when the pulls ran again";
    EXPECT_GE(*std::max_element(loss.begin(), loss.end()), 20) << "the window of the hold";
  }
}

// 300 packets of 10 ms fit the jitter buffer: a 4.5 s hold overflows it.
INSTANTIATE_TEST_SUITE_P(Holds, PullsHeldTest,
                         ::testing::Values(HeldPulls{0, -1, -1}, HeldPulls{4500, 1000, 4600}),
                         [](const ::testing::TestParamInfo<HeldPulls>& info) {
                           return info.param.hold_ms == 0 ? std::string("NotHeld")
                                                          : "Held" + std::to_string(info.param.hold_ms) + "ms";
                         });

}  // namespace
}  // namespace TavroRTC
