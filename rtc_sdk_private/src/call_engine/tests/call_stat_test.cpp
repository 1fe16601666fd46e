#include "rtc_sdk_private/src/call_engine/call_stat.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"
#include "tests/support/call/recording_call_stat_env.h"

namespace tavro {
namespace rtc {
namespace {

class CallStatTest : public ::testing::Test {
 protected:
  void make() { stat_.reset(new CallStat(env_, &signals_)); }
  // One 2000 ms tick.
  void tick() { env_.clock_.advance(2000); }
  int counter(int id) const { return env_.reporterObject.eventCounter(id); }
  size_t windows() const {
    size_t n = 0;
    for (const std::string& c : env_.reporterObject.calls()) n += c == "counters";
    return n;
  }

  fake_call::RecordingCallStatEnv env_;
  CallContext::SignalCollection signals_;
  std::unique_ptr<CallStat> stat_;
};

TEST_F(CallStatTest, TicksHandTheApplicationItsStatisticsFieldByField) {
  make();
  env_.totals.txBytes = 1000;
  env_.totals.rxBytes = 3000;
  tick();
  ASSERT_EQ(env_.rtcStats.size(), 1u);
  // The first tick only takes the totals.
  EXPECT_EQ(env_.rtcStats[0].txKBitRate, 0);
  EXPECT_EQ(env_.rtcStats[0].txBytes, 1000u);

  env_.totals.txBytes += 50000;  // 200 kbit/s over 2000 ms
  env_.totals.rxBytes += 25000;  // 100
  stat_->countSentAudio(true, 0, 2500);                              // audio tx 10
  stat_->countSentVideo(0, false, 7500);                             // video tx 30
  stat_->recordReceive(ICallStat::kAudioPacket, false, 5000, 1);     // audio rx 20
  stat_->recordReceive(ICallStat::kVideoPacket, false, 10000, 1);    // video rx 40
  stat_->recordReceive(ICallStat::kAudioFrame, false, 99999, 1);     // frames carry no bytes of their own
  env_.rtt = 90;
  env_.peers = 2;
  env_.cpu.app = 1250;
  env_.cpu.total = 4075;
  tick();
  ASSERT_EQ(env_.rtcStats.size(), 2u);
  const RtcStats& s = env_.rtcStats[1];
  EXPECT_EQ(s.duration, 4u);
  EXPECT_EQ(s.txBytes, 51000u);
  EXPECT_EQ(s.rxBytes, 28000u);
  EXPECT_EQ(s.txAudioBytes, 2500u);
  EXPECT_EQ(s.txVideoBytes, 7500u);
  EXPECT_EQ(s.rxAudioBytes, 5000u);
  EXPECT_EQ(s.rxVideoBytes, 10000u);
  EXPECT_EQ(s.txKBitRate, 200);
  EXPECT_EQ(s.rxKBitRate, 100);
  EXPECT_EQ(s.rxAudioKBitRate, 20);
  EXPECT_EQ(s.txAudioKBitRate, 10);
  EXPECT_EQ(s.rxVideoKBitRate, 40);
  EXPECT_EQ(s.txVideoKBitRate, 30);
  EXPECT_EQ(s.lastmileDelay, 45);
  EXPECT_EQ(s.userCount, 3u);
  EXPECT_DOUBLE_EQ(s.cpuAppUsage, 12.5);
  EXPECT_DOUBLE_EQ(s.cpuTotalUsage, 40.75);
  EXPECT_EQ(env_.periodicCalls, 2);

  env_.joined = false;
  tick();
  EXPECT_EQ(env_.rtcStats.back().userCount, 0u);
}

// A 200-user channel is received at some 88 000 kbit/s: its rates are whole,
// not stuck at a 16-bit field's top.
TEST_F(CallStatTest, ChannelRatesPastSixteenBitsAreWhole) {
  make();
  tick();
  env_.totals.rxBytes += 22000000;                                       // 88 000 kbit/s over 2000 ms
  stat_->recordReceive(ICallStat::kVideoPacket, false, 21000000, 1);    // 84 000
  stat_->recordReceive(ICallStat::kAudioPacket, false, 1000000, 1);     // 4 000
  env_.totals.rxPackets += 40000;
  tick();
  const RtcStats& s = env_.rtcStats.back();
  EXPECT_EQ(s.rxKBitRate, 88000u);
  EXPECT_EQ(s.rxVideoKBitRate, 84000u);
  EXPECT_EQ(s.rxAudioKBitRate, 4000u);
  EXPECT_EQ(stat_->traffic().rxPacketRate, 20000u);
}

TEST_F(CallStatTest, ATickInTheSameMillisecondCountsOneMillisecondAndGradesTheTimerBad) {
  make();
  tick();
  stat_->forceReport();
  env_.totals.txBytes += 50000;
  env_.totals.txPackets += 100;
  stat_->forceReport();  // 1 ms by the rule
  EXPECT_EQ(env_.rtcStats.back().txKBitRate, 400000u);
  // The monitor was told it missed the 2000 ms by 1999.
  EXPECT_EQ(stat_->monitor().quality().throughput.grades[0], 4);
}

TEST_F(CallStatTest, TheCallsEndLeavesItsTotals) {
  make();
  env_.totals.txBytes = 4096;
  tick();
  env_.clock_.advance(1000);
  stat_.reset();
  ASSERT_EQ(env_.leaves.size(), 1u);
  EXPECT_EQ(env_.leaves[0].txBytes, 4096u);
  EXPECT_EQ(env_.leaves[0].duration, 2u);
  // No timer is left behind.
  EXPECT_EQ(env_.clock_.pendingTimers(), 0u);
}

TEST(CallStatTexts, DurationsAndSizesReadAsThePrintLineShowsThem) {
  const struct {
    uint32_t seconds;
    const char* text;
  } durations[] = {{3725, "1h2m5s"}, {65, "1m5s"}, {5, "5s"}, {0, "0s"}, {3600, "1h0m0s"}};
  for (const auto& d : durations) EXPECT_EQ(CallStat::durationText(d.seconds), d.text) << d.seconds;
  const struct {
    uint32_t value;
    const char* text;
  } sizes[] = {{1536, "1.512K"}, {3145728, "3.0M"}, {1000, "1000"}, {1048575, "1023.1023K"}, {1024, "1.0K"}};
  for (const auto& s : sizes) EXPECT_EQ(CallStat::sizeText(s.value), s.text) << s.value;
}

TEST_F(CallStatTest, ThePrintLineShowsTheHighestCpuSinceTheLastLine) {
  make();
  env_.cpu.app = 1205;
  env_.cpu.total = 3000;
  tick();
  env_.cpu.app = 100;  // lower: the maximum stays
  env_.cpu.total = 5001;
  tick();
  env_.totals.txBytes = 1536;
  const std::string line = stat_->statLine();
  EXPECT_NE(line.find("**CALL STATS: duration "), std::string::npos) << line;
  EXPECT_NE(line.find("cpu app/total 12.5/50.1 battery 255"), std::string::npos) << line;
  // The maxima start again after each line.
  EXPECT_NE(stat_->statLine().find("cpu app/total 0.0/0.0"), std::string::npos);
}

TEST_F(CallStatTest, ReportWindowsComeEverySixSecondsOrOnAForcedTickAfterThree) {
  make();
  tick();  // the first occasion only starts the windows
  EXPECT_EQ(windows(), 0u);
  tick();
  tick();
  tick();  // 6000 ms after the first: not above it
  EXPECT_EQ(windows(), 0u);
  tick();
  EXPECT_EQ(windows(), 1u);
  EXPECT_EQ(env_.reporterObject.calls(), (std::vector<std::string>{"rtt", "counters", "bitrates"}));

  env_.clock_.advance(2500);  // a tick at 2000 on the way
  stat_->forceReport();
  EXPECT_EQ(windows(), 1u);
  env_.clock_.advance(500);
  stat_->forceReport();
  EXPECT_EQ(windows(), 2u);

  env_.quick = true;
  tick();
  tick();
  EXPECT_EQ(windows(), 4u);
}

TEST_F(CallStatTest, AWindowWithoutAReporterReportsNothingButKeepsTicking) {
  env_.hasReporter = false;
  make();
  for (int i = 0; i < 5; ++i) {
    signals_.qosReport(0, signal::QosData());
    tick();
  }
  EXPECT_EQ(windows(), 0u);
  EXPECT_EQ(env_.rtcStats.size(), 5u);
}

TEST_F(CallStatTest, WindowCountersCarryTheWindowsTrafficAndFlags) {
  make();
  env_.totals = {102400, 51200, 100, 50, 3, 4};
  tick();  // the window's rates start here
  env_.totals.txBytes += 60000 * 8 / 8;  // 60000 bytes over the 8000 ms window: 60 kbps
  env_.totals.txPackets += 400;          // 50 per second
  env_.peers = 2;
  env_.mute = 1 | 8;
  env_.profileOne = true;
  env_.role = 2;
  env_.hasP2p = true;
  env_.p2p.audio.txLost = 11;
  env_.p2p.audio.rxLost = 12;
  env_.p2p.audio.txRate = 13;
  env_.p2p.audio.rxRate = 14;
  env_.p2p.video.txLost = 15;
  env_.network.network_type = 2;
  for (int i = 0; i < 4; ++i) tick();
  ASSERT_EQ(windows(), 1u);
  EXPECT_EQ(counter(60), 60);
  EXPECT_EQ(counter(64), 50);
  EXPECT_EQ(counter(62), (102400 + 60000) / 1024);
  EXPECT_EQ(counter(63), 50);
  EXPECT_EQ(counter(71), 2);
  EXPECT_EQ(counter(42), 9);
  EXPECT_EQ(counter(58), 2);
  EXPECT_EQ(counter(132), 2);
  EXPECT_EQ(counter(124), 3);
  EXPECT_EQ(counter(125), 4);
  // Third, fourth, first, second, fifth.
  EXPECT_EQ(counter(120), 13);
  EXPECT_EQ(counter(121), 14);
  EXPECT_EQ(counter(122), 11);
  EXPECT_EQ(counter(123), 12);
  EXPECT_EQ(counter(67), 15);
  EXPECT_EQ(env_.observerReports, 1);

  env_.reporterObject.clearCounters();
  env_.profileOne = false;
  for (int i = 0; i < 4; ++i) tick();
  EXPECT_FALSE(env_.reporterObject.counterTouched(58));
}

TEST_F(CallStatTest, TheErrorCacheKeepsAHundredAndHandsTheNewestThree) {
  make();
  for (int code = 1; code <= 101; ++code) stat_->cacheError(code);
  std::vector<int32_t> kept = stat_->cachedErrors();
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.front(), 2);
  EXPECT_EQ(kept.back(), 101);

  const struct {
    std::vector<int> cached;
    int c38, c39, c40;
  } cases[] = {{{7, 8}, 8, 7, -1}, {{1, 2, 3, 4}, 4, 3, 2}, {{}, -1, -1, -1}};
  tick();
  env_.clock_.advance(8000);  // a window takes the hundred
  EXPECT_EQ(counter(38), 101);
  for (const auto& c : cases) {
    for (int code : c.cached) stat_->cacheError(code);
    env_.clock_.advance(8000);
    EXPECT_EQ(counter(38), c.c38);
    EXPECT_EQ(counter(39), c.c39);
    EXPECT_EQ(counter(40), c.c40);
    EXPECT_TRUE(stat_->cachedErrors().empty());
  }
}

// One quality record of each direction with these figures.
signal::QosData quality(uint64_t ts, int32_t sent, uint32_t received) {
  signal::QosData d;
  for (signal::QosQuality* q : {&d.audioUp, &d.audioDown, &d.videoUp, &d.videoDown}) {
    q->updateTs = ts;
    q->sent = sent;
    q->received = received;
  }
  d.videoDown.sent = sent * 2;  // video down loses more
  return d;
}

TEST_F(CallStatTest, LinkQualityIsAveragedOverTheWindowsFreshRecords) {
  make();
  tick();
  const struct {
    std::vector<signal::QosData> records;
    int audioLoss, videoDownLoss;
  } cases[] = {
      // Under 90 sent: no loss figure (video down sent 178).
      {{quality(0, 89, 0)}, 0, 100},
      {{quality(0, 100, 90)}, 10, 55},
      // A record repeating its predecessor's time counts once.
      {{quality(0, 50, 40), quality(0, 50, 40), quality(1, 50, 40)}, 20, 60},
      // Records older than the window are dropped first.
      {{quality(static_cast<uint64_t>(-20000), 1000, 0), quality(0, 100, 100)}, 0, 50},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) tick();  // one window of 8000 ms
    const uint64_t now = env_.clock_.steadyMs();
    for (signal::QosData d : c.records) {
      for (signal::QosQuality* q : {&d.audioUp, &d.audioDown, &d.videoUp, &d.videoDown}) {
        // Halfway into the next window.
        q->updateTs = now + 4000 + q->updateTs;
      }
      signals_.qosReport(0, d);
    }
    env_.clock_.advance(8000);
    EXPECT_EQ(counter(126), c.audioLoss);
    EXPECT_EQ(counter(128), c.audioLoss);
    EXPECT_EQ(counter(129), c.audioLoss);
    EXPECT_EQ(counter(127), c.videoDownLoss);
  }
}

TEST_F(CallStatTest, TraceFiguresBecomePerMilleAndRatesOfTheWindow) {
  make();
  tick();
  InternalRemoteAudioStats audio;
  for (int i = 0; i < 6; ++i) audio.values[i] = static_cast<uint16_t>(10 * (i + 1));
  audio.samples = 20;
  stat_->updateAudioTraceStats(audio);
  stat_->updateAudioTraceStats(audio);
  for (int i = 0; i < 16; ++i) stat_->countSentAudio(true, 0, 10);
  stat_->recordSend(ICallStat::kVideoPacket, true, 3);

  che::LocalVideoStats local;
  local.highBitrate = 7;    // L2
  local.framesEncoded = 4;  // L4
  local.encodeFigure = 8;   // L8
  local.frames = 2;         // L16
  che::RemoteVideoStats remote;
  remote.packetsReceived = 5;  // R0
  remote.periodSum = 4;        // R8: the remote frame count
  stat_->updateVideoTraceStats(local, remote);

  for (int i = 0; i < 4; ++i) tick();
  EXPECT_EQ(counter(80), 20);
  EXPECT_EQ(counter(81), 40 * 1000 / 40);
  EXPECT_EQ(counter(85), 120 * 1000 / 40);
  EXPECT_EQ(counter(106), 2);  // 16 packets in 8 s
  EXPECT_EQ(counter(89), 7 * 1000 / 2);
  EXPECT_EQ(counter(91), 4 * 1000 / 2);
  EXPECT_EQ(counter(30), 8 * 50 / 4);
  EXPECT_EQ(counter(101), 5 * 1000 / 4);
  EXPECT_EQ(counter(114), 1);
  // Encoder figure L8 × 50 / L4 to the monitor.
  EXPECT_EQ(stat_->monitor().chatEngine().videoEncoderTime, 100);

  // Cleared after the window; video counters only with video on.
  env_.reporterObject.clearCounters();
  env_.video = false;
  for (int i = 0; i < 4; ++i) tick();
  EXPECT_EQ(counter(80), 0);
  EXPECT_FALSE(env_.reporterObject.counterTouched(89));
}

TEST_F(CallStatTest, ChatEngineCountersAreTheRecordsFieldsAndRatesOverTheGap) {
  env_.hasEvents = true;
  make();
  tick();
  tick();
  env_.events[11] = 33;
  env_.events[22] = 1000;   // 17: per second over the 8 s gap, rounded, capped
  env_.events[27] = 40;     // 15: integer rate
  env_.events[31] = 80000;  // 86: no cap
  env_.clock_.advance(4000);  // window after 8000 ms
  tick();
  EXPECT_EQ(counter(3), 33);
  EXPECT_EQ(counter(15), 5);
  EXPECT_EQ(counter(17), 125);
  EXPECT_EQ(counter(86), 10000);
  env_.events[22] = 1000 + 80000;
  for (int i = 0; i < 4; ++i) tick();
  EXPECT_EQ(counter(17), 1000);
}

// On a real call: the last-mile delay is half the round trip of the link
// that is up; with the link down no round trip is measured.
TEST(CallStatOnTheCall, TheLastMileDelayIsNoneWhileTheLinkIsDown) {
  char folder[] = "/tmp/call_stat_test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  fake_call::ServiceLog services;
  fake_call::installFakeCallServices(&services);
  fake_call::FakeCallEngineContext host;
  {
    CallContext call(host, folder);
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "abcdefgh";
    cmd.channelName = "room";
    cmd.uid = 7;
    ASSERT_EQ(call.joinChannel(cmd), 0);
    std::vector<RtcStats> stats;
    CallStatHooks hooks;
    hooks.rtcStats = [&stats](const RtcStats& s) { stats.push_back(s); };
    std::unique_ptr<ICallStat> stat = createCallStat(call, hooks);
    call.impl().rtt = 90;
    for (const bool up : {true, false}) {
      call.impl().joined = up;
      host.clock.advance(2000);
      ASSERT_FALSE(stats.empty());
      EXPECT_EQ(stats.back().lastmileDelay, up ? 45 : 0) << (up ? "up" : "down");
    }
    stat.reset();
    call.leaveChannel();
  }
  fake_call::installFakeCallServices(nullptr);
  rmdir(folder);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
