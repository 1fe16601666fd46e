#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chat_engine/audio_engine_callbacks.h"
#include "media_engine/engine_call_log.h"
#include "media_engine/fake_engine_listeners.h"
#include "media_engine/recording_trace_sink.h"

namespace tavro {
namespace media {
namespace {

class Callbacks : public AudioEngineCallbacks {
 public:
  explicit Callbacks(me_test::EngineCallLog* log) : log_(log) {}
  ~Callbacks() override = default;
  int applyRouteChange(int route) override {
    log_->Add("route:" + std::to_string(route));
    return 0;
  }
  me_test::EngineCallLog* log_;
};

class CallbacksTest : public ::testing::Test {
 protected:
  me_test::EngineCallLog log_;
  Callbacks callbacks_{&log_};
  me_test::FakeChatEngineObserver observer_{&log_};
  me_test::FakeJitterStatistics stats_{&log_};
};

struct ForwardRow {
  const char* name;
  std::function<void(AudioEngineCallbacks&)> call;
  const char* forwarded;  // null: nothing reaches the observer
};

TEST_F(CallbacksTest, EngineCallbacksReachTheObserverInTheirOwnForm) {
  const ForwardRow rows[] = {
      {"event", [](AudioEngineCallbacks& c) { c.onEngineEvent(14, 0); },
       "observer:OnChatEngineEvent(14)"},
      {"error", [](AudioEngineCallbacks& c) { c.onEngineError(1005); },
       "observer:OnChatEngineError(1005)"},
      {"warning", [](AudioEngineCallbacks& c) { c.onEngineWarning(1031); },
       "observer:OnChatEngineWarning(1031)"},
      {"device state", [](AudioEngineCallbacks& c) { c.onAudioDeviceStateChange("mic", 1, 2); },
       "observer:OnAudioDeviceStateChange(mic,1,2)"},
      {"current device",
       [](AudioEngineCallbacks& c) { c.onAudioCurrentDeviceChange("id", "Mic", 3, 4); },
       "observer:OnAudioCurrentDeviceChange(id,Mic,3,4)"},
      {"slot 6", [](AudioEngineCallbacks& c) { c.onEngineCallback6(); }, nullptr},
      {"call state", [](AudioEngineCallbacks& c) { c.onCallStateChanged(true); }, nullptr},
      {"status", [](AudioEngineCallbacks& c) { c.onEngineStatus(3, 0x1234567); },
       "observer:OnChatEngineStatus(52643175)"},  // 3 * 2^24 + 0x234567
      {"status keeps the low 24 bits of a negative code",
       [](AudioEngineCallbacks& c) { c.onEngineStatus(1, -1); },
       "observer:OnChatEngineStatus(33554431)"},  // 2^24 + 0xFFFFFF
      {"effect finished", [](AudioEngineCallbacks& c) { c.onAudioEffectFinished(8); },
       "observer:OnAudioEffectFinished(8)"},
      {"player destroyed", [](AudioEngineCallbacks& c) { c.onAudioPlayerDestroyed(5, true); },
       "observer:OnAudioPlayerDestroyed(5,true)"},
      {"frame frozen", [](AudioEngineCallbacks& c) { c.onAudioFrameFrozen(6, false); },
       "observer:OnAudioFrameFrozen(6,false)"},
      {"first decoded", [](AudioEngineCallbacks& c) { c.onFirstRemoteAudioDecoded(9); },
       "observer:OnFirstRemoteAudioDecoded(9)"},
      {"local state", [](AudioEngineCallbacks& c) { c.onLocalAudioStateChanged(2, 0); },
       "observer:OnLocalAudioStateChanged(2,0)"},
  };
  for (const ForwardRow& row : rows) {
    SCOPED_TRACE(row.name);
    callbacks_.setChatEngineObserver(nullptr);
    log_.calls.clear();
    row.call(callbacks_);
    EXPECT_TRUE(log_.Calls().empty()) << "forwarded without an observer";
    callbacks_.setChatEngineObserver(&observer_);
    row.call(callbacks_);
    const auto calls = log_.Calls();
    if (row.forwarded) {
      EXPECT_EQ(calls, std::vector<std::string>{row.forwarded});
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST_F(CallbacksTest, CallStateIsKeptAndTracedAndRouteChangeReappliesTheRoute) {
  me_test::ScopedTraceCapture trace;
  callbacks_.onCallStateChanged(true);
  EXPECT_TRUE(callbacks_.callInterrupted());
  callbacks_.onCallStateChanged(false);
  EXPECT_FALSE(callbacks_.callInterrupted());
  const auto lines = trace.Flush();
  int interrupted = 0, uninterrupted = 0;
  for (const auto& l : lines) {
    interrupted += l.text.find("call is interrupted") != std::string::npos;
    uninterrupted += l.text.find("call is uninterrupted") != std::string::npos;
  }
  EXPECT_EQ(interrupted, 1);
  EXPECT_EQ(uninterrupted, 1);
  callbacks_.onDeviceEvent(3, 0, 0, 0, 0);
  EXPECT_EQ(log_.Calls(), std::vector<std::string>{"route:3"});
}

TEST_F(CallbacksTest, StatisticsReportsWithoutAListenerGiveTheirOwnResults) {
  TavroRTC::JitterStatisticsReport report{};
  long values[4] = {};
  unsigned short counts[4] = {};
  TavroRTC::SpeakerVolume speaker{1, 2};
  TavroRTC::LocalAudioSendStats local{1, 48000, 32};
  EXPECT_EQ(callbacks_.OnJitterStatistics(1, report), -1);
  EXPECT_EQ(callbacks_.OnJitterStatisticsByPkt(1, values, counts), -1);
  EXPECT_EQ(callbacks_.OnRecapStatistics(nullptr, 0), 0);
  EXPECT_EQ(callbacks_.OnSpeakersReport(&speaker, 1, 5), 0);
  EXPECT_EQ(callbacks_.OnActiveSpeaker(1), 0);
  EXPECT_EQ(callbacks_.OnLocalStats(local), -1);
}

TEST_F(CallbacksTest, StatisticsReportsReachTheListener) {
  callbacks_.setJitterListener(&stats_);
  TavroRTC::JitterStatisticsReport report{};
  report.networkDelay = 11;
  report.reportDataB = -4;
  report.frozenTime = 77;
  long values[4] = {};
  unsigned short counts[4] = {};
  unsigned char recap[3] = {1, 2, 3};
  callbacks_.OnJitterStatistics(42, report);
  callbacks_.OnJitterStatisticsByPkt(42, values, counts);
  callbacks_.OnRecapStatistics(recap, 3);
  callbacks_.OnActiveSpeaker(43);
  callbacks_.OnLocalStats(TavroRTC::LocalAudioSendStats{2, 48000, 64});
  EXPECT_EQ(log_.Calls(), (std::vector<std::string>{
                              "stats:GetJitterStatistics(42)", "stats:GetJitterStatisticsByPkt(42)",
                              "stats:GetRecapStatistics(3)", "stats:GetActiveSpeakerUid(43)",
                              "stats:GetLocalStats(2,48000,64)"}));
  EXPECT_EQ(stats_.last_jitter.networkDelay, 11);
  EXPECT_EQ(stats_.last_jitter.reportDataB, -4);
  EXPECT_EQ(stats_.last_jitter.frozenTime, 77);
}

TEST_F(CallbacksTest, SpeakersReportPassesAtMostTenWithTheLocalUserGivenTheTotal) {
  callbacks_.setJitterListener(&stats_);
  std::vector<TavroRTC::SpeakerVolume> speakers;
  for (uint32_t i = 0; i < 12; ++i) speakers.push_back({i == 3 ? 0u : 100 + i, int32_t(i)});
  callbacks_.OnSpeakersReport(speakers.data(), 12, 200);
  EXPECT_EQ(log_.Calls(), std::vector<std::string>{"stats:GetSpeakersReport(10,200)"});
  ASSERT_EQ(stats_.last_speakers.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stats_.last_speakers[i].uid, speakers[i].uid);
    EXPECT_EQ(stats_.last_speakers[i].volume, i == 3 ? 200 : i);
  }
}

}  // namespace
}  // namespace media
}  // namespace tavro
