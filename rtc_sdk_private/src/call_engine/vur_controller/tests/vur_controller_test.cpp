// The controller with real links: against VUR stand-ins over loopback, the
// allocator's answers driven by the test, the manual clock.
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk_private/src/call_engine/vur_controller/tests/link_fixture.h"

namespace tavro {
namespace rtc {
namespace {

using namespace link_test;
using test_support::VurStandIn;
namespace p = protocol;

struct FakeZezi : IVurZezi {
  void updateWanIp(const std::string& ip, int type) override { wanIps.emplace_back(ip, type); }
  bool isRefreshNeeded() const override { return false; }
  int rejoinChannelForMultiIp() override { return ++rejoins; }
  int onDns6Responsed() override { return ++dns64; }
  std::vector<std::pair<std::string, int>> wanIps;
  int rejoins = 0, dns64 = 0;
};

struct Requests : sigslot::has_slots<> {
  explicit Requests(CallContext::SignalCollection& s) {
    s.refreshVurListRequested.connect(this, [this] { ++refresh; });
    s.findVurRequested.connect(this, [this] { ++find; });
  }
  int refresh = 0, find = 0;
};

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() : events(call.callSignals), requests(call.callSignals) {
    call.cid_ = 77;
    call.uid_ = 2;
    callbacks.onPacketReceived = [this] { ++notices; };
    callbacks.checkConnectionTimeout = [this] { return timedOut; };
    zezi = new FakeZezi;
    controller.reset(new VurController(call, callbacks, std::unique_ptr<IVurZezi>(zezi)));
  }
  ~ControllerTest() override { controller.reset(); }

  static p::vur_address_info server(const VurStandIn& s) {
    p::vur_address_info info;
    info.ip = "127.0.0.1";
    info.port = s.port();
    info.ticket = "ticket-" + std::to_string(s.port());
    return info;
  }
  void answer(const p::vur_address_list& list, uint32_t uid = 2) {
    signal::ZeziEventData e;
    e.code = 0;
    e.cid = 77;
    e.uid = uid;
    e.vurList = list;
    call.callSignals.zeziEvent(e);
  }
  size_t logins(const VurStandIn& s) { return countToServer(s, p::PLoginVur_v7::kUri); }
  bool waitLogins(const VurStandIn& s, size_t n) {
    return VurStandIn::waitUntil([&] { return logins(s) >= n; }, 1000) && logins(s) == n;
  }

  fake_call::FakeVurCall call;
  EventLog events;
  Requests requests;
  ConnectionCallbacks callbacks;
  FakeZezi* zezi = nullptr;
  std::unique_ptr<VurController> controller;
  int notices = 0;
  bool timedOut = false;
};

TEST_F(ControllerTest, SilentFirstServerIsWatchedThenFiledAndTheSecondJoined) {
  VurStandIn silent, second;
  ASSERT_TRUE(silent.ok() && second.ok());
  silent.setBlackhole(0, true);
  answer({server(silent), server(second)});
  ASSERT_EQ(controller->links().size(), 1u);
  EXPECT_TRUE(controller->joinTimerRunning());
  call.advance(1490);
  EXPECT_TRUE(waitLogins(silent, 3));
  EXPECT_EQ(events.countOf(106), 0);
  call.advance(10, 1);
  EXPECT_EQ(events.countOf(106), 1) << "the watchdog at 1500 ms";
  EXPECT_TRUE(waitLogins(silent, 4)) << "one more round there";
  call.advance(1490);
  EXPECT_TRUE(waitLogins(silent, 6));
  EXPECT_EQ(logins(second), 0u);
  call.advance(10, 1);
  EXPECT_EQ(events.countOf(106), 2);
  EXPECT_EQ(controller->selector().disabledCount(), 1u) << "budget spent: filed as failed";
  EXPECT_TRUE(waitLogins(second, 1));
  ASSERT_TRUE(call.pump([&] { return controller->joined(); }));
  EXPECT_EQ(call.strings["rtc.joined.vur"], "127.0.0.1");
  EXPECT_EQ(call.strings["rtc.active_vur_list"], "[\"127.0.0.1:" + std::to_string(second.port()) + "\"]");
  EXPECT_EQ(call.log.joinSuccesses, std::vector<int>{0});
  EXPECT_EQ(call.log.linkStatus.back(), std::make_pair(0, 0));
  call.advance(600);
  EXPECT_FALSE(controller->joinTimerRunning()) << "every link joined";
}

TEST_F(ControllerTest, RefusedLoginMovesOnAndAsksForServersWhenNoneIsLeft) {
  VurStandIn refusing;
  refusing.setLoginResult(8);
  answer({server(refusing)});
  ASSERT_TRUE(call.pump([&] { return requests.refresh > 0; }));
  EXPECT_EQ(events.codes, std::vector<int>{122});
  EXPECT_EQ(call.loginStrategy(), 1);
  EXPECT_EQ(call.log.linkStatus.back(), std::make_pair(0, 122));
  EXPECT_EQ(requests.find, 0);
  // A refused server comes back only when the allocator lists it again.
  VurStandIn other;
  answer({server(other)});
  EXPECT_TRUE(waitLogins(other, 1));
}

TEST_F(ControllerTest, BannedClientEndsTheJoin) {
  VurStandIn banning;
  banning.setLoginResult(14);
  answer({server(banning)});
  ASSERT_TRUE(call.pump([&] { return call.banned > 0; }));
  EXPECT_EQ(call.log.joinFailures, std::vector<int>{3});
  EXPECT_FALSE(controller->joinTimerRunning());
}

TEST_F(ControllerTest, AllocatorFailuresBecomeJoinFailureReasons) {
  struct Row {
    int code;
    int reason;
  } rows[] = {{101, 6}, {102, 7}, {105, 10}, {109, 9}, {110, 8}, {103, -1}, {104, -1}};
  for (const Row& r : rows) {
    call.log.joinFailures.clear();
    signal::ZeziEventData e;
    e.code = r.code;
    call.callSignals.zeziEvent(e);
    EXPECT_EQ(call.log.joinFailures, r.reason < 0 ? std::vector<int>{} : std::vector<int>{r.reason}) << r.code;
  }
  EXPECT_TRUE(controller->links().empty());
}

TEST_F(ControllerTest, AnswersForNoUidOrAnotherUidChangeNothing) {
  VurStandIn s;
  answer({server(s)}, 0);
  answer({server(s)}, 3);
  answer({}, 2);
  EXPECT_TRUE(controller->links().empty());
  call.uid_ = 0;
  call.cid_ = 0;
  answer({server(s)}, 5);
  EXPECT_EQ(call.uid(), 5u);
  EXPECT_EQ(call.cid(), 77u);
  ASSERT_EQ(controller->links().size(), 1u);
  // A second answer while link 0 joins: its server is in use.
  EXPECT_EQ(controller->joinVur(controller->findLink(0), false), -19);
}

TEST_F(ControllerTest, LinkIdsFillTheSmallestGap) {
  controller->setMaxLinkCount(4);
  ASSERT_EQ(controller->links().size(), 4u);
  EXPECT_EQ(controller->shutdownLink(2), 0);
  EXPECT_EQ(controller->limit(), 3);
  EXPECT_EQ(controller->shutdownLink(9), -2);
  controller->setMaxLinkCount(4);
  std::vector<int> ids;
  for (const auto& l : controller->links()) ids.push_back(l->linkId());
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 3, 2}));
  EXPECT_EQ(call.log.linkStatus.front(), std::make_pair(2, 20));
  controller->setMaxLinkCount(1);
  ASSERT_EQ(controller->links().size(), 1u);
  EXPECT_EQ(controller->links().front()->linkId(), 0);
  call.advance(10);
}

TEST_F(ControllerTest, NetworkChangeRule) {
  struct Row {
    bool changed;
    int from, to;
    uint64_t quietMs;
    bool kept;
  } rows[] = {
      {false, 4, 5, 0, true},    {false, 3, 5, 100, true}, {false, 4, 5, 101, false},
      {false, 1, 2, 0, false},   {false, 5, 1, 0, false},  {true, 1, 1, 0, false},
      {false, 1, 1, 0, true},
  };
  for (const Row& r : rows) {
    VurStandIn s;
    controller.reset(new VurController(call, callbacks, nullptr));
    answer({server(s)});
    ASSERT_TRUE(call.pump([&] { return controller->joined(); }));
    call.pumpFor(30);  // the pong and stream answer of the join are in
    call.manualClock.advance(r.quietMs);
    call.callSignals.networkChanged(r.changed, r.from, r.to);
    EXPECT_EQ(controller->links().size(), r.kept ? 1u : 0u) << r.from << "->" << r.to << " quiet " << r.quietMs;
    if (!r.kept) {
      EXPECT_EQ(call.log.linkStatus.back(), std::make_pair(-1, 20));
    }
    call.advance(10);
  }
}

TEST_F(ControllerTest, FanOutAndReportsReachEveryLink) {
  VurStandIn a, b;
  controller->setMaxLinkCount(2);
  answer({server(a), server(b)});
  ASSERT_TRUE(call.pump([&] { return controller->getActiveLinkCount() == 2; }));
  audio_packet_t audio;
  audio.payload = "pcm";
  controller->sendAudioPacket(audio);
  EXPECT_EQ(audio.payload, "pcm") << "the record is intact after the sends";
  protocol::S2LInfo info;
  info.peerFlag = 1;
  call.callSignals.audioReceiveStatistics(9, info);
  call.callSignals.videoReceiveStatistics(9, info);
  protocol::PVideoStats stats;
  stats.remotes.resize(2);
  stats.remotes[0].uid = 9;
  stats.remotes[1].uid = 10;
  call.peerTable.videoBytes[9] = 1234;
  stats.local.highWidth = 640;
  stats.remotes[0].width = 320;
  call.callSignals.videoStats(stats);
  // The billing report's figures reach the peer table.
  ASSERT_EQ(call.peerTable.localVideoStats.size(), 1u);
  EXPECT_EQ(call.peerTable.localVideoStats[0].highWidth, 640);
  ASSERT_EQ(call.peerTable.remoteVideoStats.size(), 2u);
  EXPECT_EQ(call.peerTable.remoteVideoStats[0].width, 320);
  protocol::PAudioReport_v4 report;
  report.peerUid = 9;
  report.lost = 7;
  call.callSignals.audioReport(report, signal::AudioReportData2());
  for (VurStandIn* s : {&a, &b}) {
    ASSERT_TRUE(VurStandIn::waitUntil([&] { return countToServer(*s, p::PVideoDownlinkStat::kUri) == 2; }, 1000));
    EXPECT_EQ(countToServer(*s, p::PAudioData_v2::kUri), 1u);
    int listeners40 = 0, listeners73 = 0;
    for (const auto& d : s->record()) {
      if (d.direction != VurStandIn::kToServer || d.uri != p::PUserReport::kUri) continue;
      if (d.innerUri == 40) {
        ++listeners40;
        p::PListenerAudioReport_v2 inner;
        ASSERT_TRUE(commons::unpack_whole(d.inner.data(), d.inner.size(), inner));
        EXPECT_EQ(inner.peerUid, 9u);
        EXPECT_EQ(inner.peerFlag, 1);
        ASSERT_EQ(inner.servers.size(), 2u) << "one entry per link";
      }
      listeners73 += d.innerUri == 73;
    }
    EXPECT_EQ(listeners40, 1);
    EXPECT_EQ(listeners73, 1);
    ASSERT_TRUE(VurStandIn::waitUntil(
        [&] {
          for (const auto& d : s->record()) {
            p::PAudioReport_v4 inner;
            if (d.direction == VurStandIn::kToServer && d.uri == p::PUserReport::kUri && d.innerUri == 35 &&
                commons::unpack_whole(d.inner.data(), d.inner.size(), inner))
              return inner.peerUid == 9u && inner.lost == 7;
          }
          return false;
        },
        1000))
        << "the audio report on every link";
  }
}

TEST_F(ControllerTest, EventOfALinkNoLongerOwnedIsIgnored) {
  VurStandIn s;
  answer({server(s)});
  VurClient* link = controller->findLink(0);
  ASSERT_NE(link, nullptr);
  controller->shutdownLink(0);
  size_t before = call.log.linkStatus.size();
  signal::VurEventData e;
  e.code = 106;
  e.client = link;  // still parked, freed once the event returns
  call.callSignals.vurEvent(e);
  EXPECT_EQ(call.log.linkStatus.size(), before);
  call.advance(10);
}

TEST_F(ControllerTest, ConnectionTimeoutStopsTheRejoin) {
  VurStandIn silent, other;
  silent.setBlackhole(0, true);
  answer({server(silent), server(other)});
  timedOut = true;
  call.advance(1500);
  EXPECT_EQ(events.countOf(106), 1);
  EXPECT_TRUE(waitLogins(silent, 3)) << "no new round after the time-out";
  call.advance(2000);
  EXPECT_EQ(logins(other), 0u);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
