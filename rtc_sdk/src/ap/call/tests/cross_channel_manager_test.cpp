// The cross-channel media relay over the real call context against the
// access-point stand-in and the worker-manager stand-in's scripted relay
// worker on 127.0.0.1. The relay's timers run on the manual clock; the
// worker-manager channel keeps real time.
#include "rtc_sdk/src/ap/call/cross_channel_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"
#include "tests/support/network/ap_standin.h"
#include "tests/support/network/worker_manager_standin.h"

namespace tavro {
namespace base {
namespace {

using test_support::ApStandIn;
using test_support::WorkerManagerStandIn;
typedef std::vector<std::string> Texts;

rtc::protocol::CmdCrossChannelInfos relayTo(const std::vector<std::string>& names,
                                            const std::string& tokenPrefix = "dest-token-") {
  rtc::protocol::CmdCrossChannelInfos infos;
  infos.srcInfo.token = "src-token-0123";
  for (const std::string& n : names) {
    rtc::protocol::CmdChannelInfo d;
    d.channelName = n;
    d.token = tokenPrefix + n;
    d.uid = 7;
    infos.destInfos.push_back(d);
  }
  return infos;
}

class CrossChannelTest : public commons::testing::LogFileTest {
 protected:
  CrossChannelTest() : LogFileTest("cross_channel_manager_test") {}
  void SetUp() override {
    LogFileTest::SetUp();
    ASSERT_TRUE(ap_.ok() && wm_.ok());
    ap_.setWorkerAnswer("{\"code\":200,\"servers\":[{\"address\":\"127.0.0.1\",\"tcp\":" +
                        std::to_string(wm_.port()) + "}]}");
    wm_.setRelayWorker(true);
    host_.profileOptions.width = 360;  // portrait: sent as 640x360
    host_.profileOptions.height = 640;
    rtc::fake_call::installFakeCallServices(&services_);
    rtc::CallServiceCreators creators = rtc::callServiceCreators();
    creators.crossChannelManager = [this](rtc::CallContext& call) {
      CrossChannelManager::Hooks hooks;
      hooks.env.clock = realClock_.get();
      hooks.env.engine = worker_->getIoEngine();
      hooks.env.factory = &factory_;
      hooks.env.random = [] { return 4u; };
      hooks.clock = &host_.clock;
      hooks.sdkVersion = [] { return std::string("9.9.9"); };
      hooks.onStateChanged = [this](int s, int e) { seen_.push_back("state " + std::to_string(s) + " " + std::to_string(e)); };
      hooks.onEvent = [this](int e) { seen_.push_back("event " + std::to_string(e)); };
      auto made = std::unique_ptr<CrossChannelManager>(new CrossChannelManager(call, hooks));
      relay_ = made.get();
      return std::unique_ptr<rtc::ICrossChannelManager>(std::move(made));
    };
    rtc::installCallServiceCreators(creators);
    worker_.reset(new BaseServiceWorker(&factory_, "CrossChannelTest", 1, [] {}, BaseServiceWorker::task_type()));
    realClock_.reset(new WorkerRtcClock(worker_.get()));
    onWorker([this] {
      call_.reset(new rtc::CallContext(host_, "/nonexistent"));
      EXPECT_EQ(host_.set("{\"rtc.ap_list\":[\"127.0.0.1\"],\"rtc.ap_port\":" + std::to_string(ap_.port()) + "}"), 0);
    });
  }
  void TearDown() override {
    onWorker([this] { call_.reset(); });
    worker_->stop();
    rtc::fake_call::installFakeCallServices(nullptr);
    LogFileTest::TearDown();
  }
  void onWorker(std::function<void()> f) {
    worker_->await_async_call(
        [&f] {
          f();
          return commons::cjson::JsonWrapper();
        },
        nullptr, 10000);
  }
  void join() {
    onWorker([this] {
      rtc::protocol::CmdJoinChannel cmd;
      cmd.channelName = "room";
      cmd.channelKey = "call-token-0123";
      cmd.uid = 4242;
      ASSERT_EQ(call_->joinChannel(cmd), 0);
    });
  }
  int start(const rtc::protocol::CmdCrossChannelInfos& infos) {
    int r = 0;
    onWorker([&] { r = call_->startChannelMediaRelay(infos); });
    return r;
  }
  Texts seen() {
    Texts out;
    onWorker([&] { out = seen_; });
    return out;
  }
  // Until `text` was reported (the channel's own 5 s silence check bounds
  // every wait).
  bool waitSeen(const std::string& text, int ms = 4000) {
    return WorkerManagerStandIn::waitUntil(
        [&] {
          Texts s = seen();
          return std::find(s.begin(), s.end(), text) != s.end();
        },
        ms);
  }
  size_t sent(const std::string& command) {
    size_t n = 0;
    for (const auto& m : wm_.messages()) n += m.command == command ? 1 : 0;
    return n;
  }
  std::string first(const std::string& command) {
    for (const auto& m : wm_.messages())
      if (m.command == command) return m.json;
    return "";
  }
  bool waitSent(const std::string& command, size_t n) {
    return WorkerManagerStandIn::waitUntil([&] { return sent(command) >= n; }, 10000);
  }
  // In a call, relaying into b and a until packet transfer runs and the
  // video profile was accepted.
  void running() {
    join();
    ASSERT_EQ(start(relayTo({"b", "a"})), 0);
    ASSERT_TRUE(waitSeen("event 11")) << ::testing::PrintToString(seen());
    onWorker([this] { seen_.clear(); });
  }
  void advance(uint64_t ms) {
    onWorker([&] { host_.clock.advance(ms); });
  }

  ApStandIn ap_;
  WorkerManagerStandIn wm_;
  rtc::fake_call::ServiceLog services_;
  rtc::fake_call::FakeCallEngineContext host_;
  commons::io_engine_factory factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  std::unique_ptr<BaseServiceWorker> worker_;
  std::unique_ptr<IRtcClock> realClock_;
  std::unique_ptr<rtc::CallContext> call_;
  CrossChannelManager* relay_ = nullptr;  // the call context owns it
  Texts seen_;                            // worker only
};

TEST_F(CrossChannelTest, ARelayRunsThroughItsStepsAndStops) {
  EXPECT_EQ(start(relayTo({"a"})), -5) << "outside a call";
  join();
  EXPECT_EQ(start(relayTo({"a", "b", "c", "d", "e"})), 1) << "five destinations";
  onWorker([this] { EXPECT_EQ(call_->stopChannelMediaRelay(), 0); });
  EXPECT_TRUE(seen().empty()) << "a refused start stops without a report";

  rtc::protocol::CmdCrossChannelInfos infos = relayTo({"b", "a"});
  infos.destInfos[0].token = "null";  // b: the call's token
  ASSERT_EQ(start(infos), 0);
  ASSERT_TRUE(waitSeen("event 11")) << ::testing::PrintToString(seen());
  EXPECT_EQ(seen(), (Texts{"state 1 0", "event 1", "event 2", "event 3", "state 2 0", "event 4", "event 11"}));
  EXPECT_EQ(start(relayTo({"a"})), -12) << "one runs";
  Texts commands;
  for (const auto& m : wm_.messages()) commands.push_back(m.command);
  EXPECT_EQ(commands, (Texts{"SetSdkProfile", "SetSourceChannel", "SetSourceUserId", "SetDestChannel",
                             "StartPacketTransfer", "SetVideoProfile"}));
  EXPECT_NE(first("SetSdkProfile").find("\"clientRequest\":{\"command\":\"SetSdkProfile\",\"type\":\"multi_channel\"}"),
            std::string::npos);
  EXPECT_NE(first("SetSourceChannel").find("\"token\":\"src-token-0123\",\"channelName\":\"room\",\"uid\":\"0\""),
            std::string::npos)
      << first("SetSourceChannel");
  EXPECT_NE(first("SetSourceUserId").find("\"clientRequest\":{\"command\":\"SetSourceUserId\",\"uid\":\"4242\"}"),
            std::string::npos)
      << "source uid 0: the local one";
  EXPECT_NE(first("SetDestChannel").find("\"channelName\":[\"a\", \"b\"],\"token\":[\"dest-token-a\", "
                                         "\"call-token-0123\"],\"uid\":[\"7\", \"7\"]"),
            std::string::npos)
      << first("SetDestChannel");
  EXPECT_NE(first("SetVideoProfile").find("\"width\":640,\"height\":360"), std::string::npos);
  // Counters shared by the process, from 10000 (other relays of this
  // process may have moved them on).
  const std::string profile = first("SetSdkProfile");
  const size_t seq = profile.find("\"seq\":");
  ASSERT_NE(seq, std::string::npos) << profile;
  EXPECT_GE(std::stoul(profile.substr(seq + 6)), 10000u) << profile;
  // App id and tokens never in clear in the log.
  EXPECT_GE(log_count("\"appId\":\"ab****gh\""), 5);
  EXPECT_EQ(log_count("\"appId\":\"abcdefgh\""), 0);
  EXPECT_EQ(log_count("src-token-0123"), 0);
  EXPECT_EQ(log_count("dest-token-a"), 0);
  EXPECT_EQ(log_count("call-token-0123"), 0);

  onWorker([this] {
    seen_.clear();
    EXPECT_EQ(call_->stopChannelMediaRelay(), 0);
  });
  ASSERT_TRUE(waitSeen("state 0 0"));
  EXPECT_EQ(sent("StopPacketTransfer"), 3u);
  EXPECT_EQ(seen(), Texts{"state 0 0"});
  onWorker([this] { EXPECT_EQ(relay_->linkState(), 0); });
}

TEST_F(CrossChannelTest, ASilentStepFailsAfterFiveSeconds) {
  WorkerManagerStandIn::RelayAnswer silent;
  silent.silent = true;
  wm_.setRelayAnswer("SetSdkProfile", silent);
  join();
  ASSERT_EQ(start(relayTo({"a"})), 0);
  ASSERT_TRUE(waitSent("SetSdkProfile", 1));
  advance(4999);
  EXPECT_EQ(seen(), Texts{"state 1 0"});
  advance(1);
  EXPECT_EQ(seen(), (Texts{"state 1 0", "state 3 2"}));
  EXPECT_EQ(sent("StopPacketTransfer"), 0u) << "not running: stopped locally";
}

TEST_F(CrossChannelTest, AStatusForAChannelNotRelayedToFails) {
  WorkerManagerStandIn::RelayAnswer stranger;
  stranger.statusChannels = {"a", "zz"};
  wm_.setRelayAnswer("SetDestChannel", stranger);
  join();
  ASSERT_EQ(start(relayTo({"a", "b"})), 0);
  ASSERT_TRUE(waitSeen("state 3 9")) << ::testing::PrintToString(seen());
}

TEST_F(CrossChannelTest, ThirtyMissedPongsFailAtTheThirtyFirstTick) {
  running();
  WorkerManagerStandIn::RelayAnswer silent;
  silent.silent = true;
  wm_.setRelayAnswer("ping", silent);
  // Tick by tick, so each ping leaves before the next step.
  for (size_t tick = 1; tick <= 30; ++tick) {
    advance(2000);
    ASSERT_TRUE(waitSent("ping", tick));
  }
  EXPECT_TRUE(seen().empty());
  advance(2000);
  EXPECT_EQ(seen(), Texts{"state 3 2"});
  EXPECT_EQ(sent("ping"), 30u);
}

TEST_F(CrossChannelTest, AnUnacknowledgedStopGivesUpAfterTenResends) {
  running();
  WorkerManagerStandIn::RelayAnswer silent;
  silent.silent = true;
  wm_.setRelayAnswer("StopPacketTransfer", silent);
  onWorker([this] {
    call_->stopChannelMediaRelay();
    call_->stopChannelMediaRelay();  // refused: one is under way
  });
  EXPECT_EQ(log_count("[cmr] refused stopCrossChannel 1"), 1);
  // Three copies, then three at each of the ten resends.
  ASSERT_TRUE(waitSent("StopPacketTransfer", 3));
  for (size_t resend = 1; resend <= 10; ++resend) {
    advance(3000);
    ASSERT_TRUE(waitSent("StopPacketTransfer", 3 + 3 * resend));
  }
  EXPECT_TRUE(seen().empty());
  advance(3000);
  EXPECT_EQ(seen(), Texts{"state 3 8"});
  EXPECT_EQ(log_count("[cmr] sendStopPacket time out and try to reSend 10"), 1);
  onWorker([this] { EXPECT_EQ(relay_->linkState(), 0); });
}

TEST_F(CrossChannelTest, ANetworkLossWaitsFiveMinutesForTheNetwork) {
  running();
  onWorker([this] { call_->signals().networkChanged(false, 2, 0); });
  EXPECT_EQ(seen(), Texts{"event 0"});
  advance(299999);
  EXPECT_EQ(seen(), Texts{"event 0"});
  advance(1);
  EXPECT_EQ(seen(), (Texts{"event 0", "state 3 2"}));
}

TEST_F(CrossChannelTest, TheNetworkBackReconnectsTheRelay) {
  running();
  onWorker([this] { call_->signals().networkChanged(false, 2, 0); });
  onWorker([this] { call_->signals().networkChanged(false, 0, 2); });
  ASSERT_TRUE(waitSeen("event 1")) << ::testing::PrintToString(seen());
  EXPECT_EQ(seen(), (Texts{"event 0", "event 1"}));
  EXPECT_EQ(sent("Reconnect"), 1u);
  onWorker([this] {
    EXPECT_EQ(relay_->linkState(), 19);
    EXPECT_EQ(relay_->relayState(), 2);
  });
  EXPECT_EQ(log_count("[cmr] response reconnect response check ok"), 1);
}

TEST_F(CrossChannelTest, ResultTwoRestartsTheRelayWithoutAReport) {
  WorkerManagerStandIn::RelayAnswer outOfSync;
  outOfSync.result = 2;
  outOfSync.times = 1;
  wm_.setRelayAnswer("SetSourceUserId", outOfSync);
  join();
  ASSERT_EQ(start(relayTo({"a"})), 0);
  ASSERT_TRUE(waitSeen("event 11")) << ::testing::PrintToString(seen());
  EXPECT_EQ(seen(), (Texts{"state 1 0", "event 1", "event 2", "event 1", "event 2", "event 3", "state 2 0",
                           "event 4", "event 11"}));
  EXPECT_EQ(sent("StopPacketTransfer"), 3u);
  EXPECT_EQ(sent("SetSdkProfile"), 2u);
}

// Status codes: 503 is ignored, 501 reconnects without a report, others
// fail the relay.
TEST_F(CrossChannelTest, StatusCodesOfTheWorker) {
  const struct {
    int code;
    Texts after;
    size_t reconnects;
  } rows[] = {{503, {}, 0}, {501, {}, 1}, {500, {"state 3 1"}, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    running();
    const size_t reconnects = sent("Reconnect");
    WorkerManagerStandIn::RelayAnswer status;
    status.statusCode = row.code;
    status.times = 1;
    wm_.setRelayAnswer("UpdateDestChannel", status);
    int r = -1;
    onWorker([&] { r = call_->updateChannelMediaRelay(relayTo({"a", "b", "c"})); });
    EXPECT_EQ(r, 0);
    const std::string line = "[cmr] dealWithCallbackStatus " + std::to_string(row.code) + " serverStatus";
    ASSERT_TRUE(WorkerManagerStandIn::waitUntil([&] { return log_count(line) > 0; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Texts s = seen();
    s.erase(std::remove(s.begin(), s.end(), "event 7"), s.end());
    EXPECT_EQ(s, row.after);
    EXPECT_EQ(sent("Reconnect") - reconnects, row.reconnects);
    onWorker([this] {
      call_->signals().callLeft();
      call_->leaveChannel();
      EXPECT_EQ(relay_->linkState(), 0);
      seen_.clear();
    });
    wm_.setRelayAnswer("UpdateDestChannel", WorkerManagerStandIn::RelayAnswer());
  }
}

TEST_F(CrossChannelTest, UpdatesAreRefusedUnlessTheDestinationsChange) {
  running();
  const struct {
    const char* name;
    rtc::protocol::CmdCrossChannelInfos infos;
    Texts events;
  } refused[] = {
      {"new tokens only", relayTo({"a", "b"}, "other-"), {"event 9"}},
      {"a null name", relayTo({"a", "null"}), {"event 10"}},
      {"an empty name", relayTo({"", "a"}), {"event 10"}},
      {"no destination", relayTo({}), {}},
      {"five", relayTo({"a", "b", "c", "d", "e"}), {}},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    onWorker([&] {
      seen_.clear();
      EXPECT_EQ(call_->updateChannelMediaRelay(row.infos), 5);
      EXPECT_EQ(seen_, row.events);
    });
  }
  EXPECT_EQ(sent("UpdateDestChannel"), 0u);

  // Removing b completes on the response; b's leave then restarts the
  // transfer.
  onWorker([this] {
    seen_.clear();
    EXPECT_EQ(call_->updateChannelMediaRelay(relayTo({"a"})), 0);
    EXPECT_EQ(relay_->linkState(), 8);
    EXPECT_EQ(call_->updateChannelMediaRelay(relayTo({"a", "c"})), 5) << "one update at a time";
  });
  ASSERT_TRUE(waitSent("StartPacketTransfer", 2));
  ASSERT_TRUE(waitSeen("event 4")) << ::testing::PrintToString(seen());
  EXPECT_EQ(seen(), (Texts{"event 8", "event 7", "event 3", "state 2 0", "event 4"}));
  onWorker([this] {
    EXPECT_EQ(relay_->destChannels().size(), 1u);
    ASSERT_EQ(relay_->removedChannels().count("b"), 1u);
    EXPECT_EQ(relay_->removedChannels().at("b").joinState, 0);
  });
}

TEST_F(CrossChannelTest, ANewVideoProfileIsSentAndResentUntilAccepted) {
  running();
  WorkerManagerStandIn::RelayAnswer silent;
  silent.silent = true;
  wm_.setRelayAnswer("SetVideoProfile", silent);
  host_.profileOptions.width = 1280;
  host_.profileOptions.height = 720;
  onWorker([this] { call_->signals().videoProfileUpdated(); });
  ASSERT_TRUE(waitSent("SetVideoProfile", 2));
  const auto sentProfiles = [this] {
    Texts out;
    for (const auto& m : wm_.messages())
      if (m.command == "SetVideoProfile") out.push_back(m.json.substr(m.json.find("\"width\"")));
    return out;
  };
  EXPECT_EQ(sentProfiles().back(), "\"width\":1280,\"height\":720}}");
  onWorker([this] { call_->signals().videoProfileUpdated(); });  // unchanged: nothing sent
  advance(4999);
  EXPECT_EQ(sent("SetVideoProfile"), 2u);
  advance(1);
  ASSERT_TRUE(waitSent("SetVideoProfile", 3));
  EXPECT_EQ(sentProfiles().back(), "\"width\":1280,\"height\":720}}");
  EXPECT_TRUE(seen().empty());
}

TEST_F(CrossChannelTest, AStopWhileReconnectingBeforeRunningIsLocal) {
  WorkerManagerStandIn::RelayAnswer silent;
  silent.silent = true;
  wm_.setRelayAnswer("SetSdkProfile", silent);
  join();
  ASSERT_EQ(start(relayTo({"a"})), 0);
  ASSERT_TRUE(waitSent("SetSdkProfile", 1));
  onWorker([this] {
    call_->signals().networkChanged(false, 1, -1);
    seen_.clear();
    EXPECT_EQ(call_->stopChannelMediaRelay(), 0);
    EXPECT_EQ(seen_, Texts{"state 0 0"});
    EXPECT_EQ(relay_->linkState(), 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sent("StopPacketTransfer"), 0u);
}

}  // namespace
}  // namespace base
}  // namespace tavro
