#include "rtc_sdk/src/quor/quor_link_controller.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ITavroService.h"
#include "quor_test_support.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/main/tavro_service.h"
#include "rtc_sdk/src/quor/quor_chat_manager.h"
#include "rtc_sdk/src/quor/quor_context.h"
#include "rtc_sdk/src/quor/quor_service.h"
#include "tests/support/network/quor_edge_standin.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace quor {
namespace {

namespace ip = commons::ip;
using rtc::protocol::general_address_info;
using test_support::QuorEdgeStandIn;

general_address_info record(const std::string& ipText, uint16_t port, const std::string& ticket = "tk") {
  general_address_info i;
  i.ip = ipText, i.port = port, i.ticket = ticket;
  return i;
}

void setUint(base::ParameterBase& slot, unsigned v) {
  cJSON* n = cJSON_CreateNumber(v);
  slot.onSetParameter("", n);
  cJSON_Delete(n);
}

// Rules that need no socket: a context without service context or worker,
// so links cannot connect.
class QuorLinkControllerTableTest : public ::testing::Test {
 protected:
  QuorLinkControllerTableTest() : context_(nullptr, nullptr, std::string(32, 'a'), &handler_, options()), chat_(context_) {}
  QuorContext::Options options() {
    QuorContext::Options o;
    o.clock = clock_;
    return o;
  }
  testing::RecordingHandler handler_;
  std::shared_ptr<tavro::testing::ManualRtcClock> clock_ = std::make_shared<tavro::testing::ManualRtcClock>();
  QuorContext context_;
  QuorChatContext chat_;
};

TEST_F(QuorLinkControllerTableTest, LinkCountFollowsTheEnabledEnvironments) {
  struct Row {
    unsigned envs, links;
  } rows[] = {{0, 1}, {1, 1}, {3, 2}, {7, 3}};
  for (const Row& r : rows) {
    setUint(chat_.parameters->link_envs, r.envs);
    QuorLinkController c(chat_);
    EXPECT_EQ(c.maxLinkCount(), r.links) << r.envs;
  }
}

TEST_F(QuorLinkControllerTableTest, FailureValuesOfServerErrors) {
  const int expected[] = {0, 2, 2, 2, 2, 4, 2, 3, 2, 5, 6, 4, 5, 6, 5, 5};
  for (int e = 0; e < 16; ++e) EXPECT_EQ(QuorLinkController::loginFailureValue(e), expected[e]) << e;
  EXPECT_EQ(QuorLinkController::loginFailureValue(16), 2);
  EXPECT_EQ(QuorLinkController::loginFailureValue(-1), 2);
}

TEST_F(QuorLinkControllerTableTest, AccessPointAnswers) {
  QuorLinkController c(chat_);
  std::vector<std::pair<int, int>> status;
  c.onLinkStatusChanged = [&](int link, int code) { status.emplace_back(link, code); };
  rtc::signal::APEventData failed;
  failed.errorCode = 5, failed.serverCode = 9;
  failed.addresses = {record("127.0.0.1", 8000)};
  chat_.signals.apEvent.emit(failed);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0], std::make_pair(-1, 5));
  EXPECT_TRUE(c.links().empty());
  EXPECT_EQ(c.selector(), nullptr);

  rtc::signal::APEventData badPort;
  badPort.addresses = {record("127.0.0.1", 8002), record("127.0.0.1", 8000)};
  chat_.signals.apEvent.emit(badPort);
  EXPECT_TRUE(c.links().empty()) << "no env id from port 8002";

  rtc::signal::APEventData ok = failed;
  ok.serverCode = 0;  // maps to 0: used like a success
  ok.addresses = {record("127.0.0.1", 8000), record("127.0.0.2", 8001)};
  chat_.signals.apEvent.emit(ok);
  EXPECT_EQ(c.links().size(), 2u);
  ASSERT_NE(c.selector(), nullptr);
  EXPECT_TRUE(c.selector()->isAvailable(0));
  EXPECT_TRUE(c.selector()->isAvailable(1));
}

TEST_F(QuorLinkControllerTableTest, NetworkChanges) {
  QuorLinkController c(chat_);
  rtc::signal::APEventData ok;
  ok.addresses = {record("127.0.0.1", 8000), record("127.0.0.2", 8001)};
  chat_.signals.apEvent.emit(ok);
  ASSERT_EQ(c.links().size(), 2u);
  // Links that never received anything look stale: a mild change resets too.
  chat_.signals.networkChanged.emit(false, 5, 4);
  EXPECT_TRUE(c.links().empty());
  chat_.signals.apEvent.emit(ok);
  ASSERT_EQ(c.links().size(), 2u);
  chat_.signals.networkChanged.emit(false, 1, 2);
  EXPECT_TRUE(c.links().empty()) << "LAN to Wi-Fi always resets";
  EXPECT_FALSE(c.selector()->isAvailable(0));
}

TEST_F(QuorLinkControllerTableTest, FailedSelectionAsksForANewListAtMostOncePerBackoffWindow) {
  QuorLinkController c(chat_);
  struct Counter : sigslot::has_slots<> {
    int n = 0;
    void on() { ++n; }
  } requests;
  chat_.signals.linkListRequired.connect(&requests, &Counter::on);
  rtc::signal::APEventData ok;
  ok.addresses = {record("127.0.0.1", 8000), record("127.0.0.2", 8001)};
  chat_.signals.apEvent.emit(ok);  // no worker here: both connects fail
  ASSERT_EQ(c.links().size(), 2u);
  // Environment 0 idle again and left with an IPv6 server only: nothing can
  // be selected for link 0.
  c.selector()->reportFailure(ip::to_address("127.0.0.1", 8000));
  c.selector()->updateServerList(0, {record("::1", 8000)});
  QuorLinkClient* link = c.links().front().get();
  ASSERT_EQ(link->linkId(), 0);
  // The other link logging in stops the login timer, whose ticks would
  // raise the back-off index under the rows.
  signal::LinkEventData in;
  in.link = c.links().back().get();
  c.onLinkEvent(in);
  ASSERT_FALSE(c.loginTimerRunning());
  // With back-off index 1 the window is 1 + r seconds, r drawn from 1 to 1000 ms.
  struct Row {
    uint64_t advance;
    int requests;
  } rows[] = {{0, 1}, {0, 1}, {1000, 1}, {1001, 2}, {1000, 2}, {1001, 3}};
  for (const Row& r : rows) {
    clock_->advance(r.advance);
    EXPECT_EQ(c.loginLink(link), -22);
    EXPECT_EQ(requests.n, r.requests) << "after +" << r.advance << " ms";
  }
}

// Against the stand-in, with the messaging worker and a manual clock.
class QuorLinkControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(edge_.ok());
    char tmpl[] = "/tmp/quor_ctrl.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    object_.reset(static_cast<base::TavroService*>(createTavroService()));
    base::TavroServiceContextEx ex{"", "", "", dir_.c_str(), dir_.c_str(), dir_.c_str()};
    ASSERT_EQ(object_->initializeEx(ex), 0);
    QuorService::Binding b;
    b.context = [this]() { return object_->context(); };
    b.isValidUserId = &base::TavroService::isValidUserId;
    b.options.clock = clock_;
    quor_.reset(new QuorService(std::move(b)));
    ASSERT_EQ(quor_->initialize("0123456789abcdef0123456789abcdef", &handler_), 0);
    onWorker([this](QuorChatContext& chat) {
      protocol::CmdLogin cmd;
      cmd.user_id = "alice";
      ASSERT_EQ(chat.login(cmd), 0);
      // The login's own links and timers stay out of this test.
      chat.chatManager()->resetChat();
      controller_.reset(new QuorLinkController(chat));
      // The real monitor reports the namespace's network at some point after
      // start; that would reset the links mid-test (the table test covers
      // network changes).
      chat.signals.networkChanged.disconnect(controller_.get());
    });
  }
  void TearDown() override {
    onWorker([this](QuorChatContext&) { controller_.reset(); });
    quor_.reset();
    object_->release();
    object_.release();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void onWorker(std::function<void(QuorChatContext&)> f) {
    QuorContext* ctx = quor_->context();
    ctx->worker()->await_async_call(
        [&] {
          f(*ctx->chatContext());
          return commons::cjson::JsonWrapper();
        },
        nullptr, -1);
  }
  void answer() {
    onWorker([this](QuorChatContext& chat) {
      rtc::signal::APEventData ev;
      ev.flag = 0x80;
      ev.addresses = {record("127.0.0.1", edge_.port()), record("127.0.0.2", static_cast<uint16_t>(edge_.port() + 1))};
      chat.signals.apEvent.emit(ev);
    });
  }
  size_t loggedLinks() {
    size_t n = 0;
    onWorker([&](QuorChatContext&) {
      for (const auto& l : controller_->links()) n += l->loggedIn();
    });
    return n;
  }

  QuorEdgeStandIn edge_;
  std::shared_ptr<tavro::testing::ManualRtcClock> clock_ = std::make_shared<tavro::testing::ManualRtcClock>();
  std::string dir_;
  std::unique_ptr<base::TavroService> object_;
  std::unique_ptr<QuorService> quor_;
  testing::RecordingHandler handler_;
  std::unique_ptr<QuorLinkController> controller_;
};

TEST_F(QuorLinkControllerTest, BothRecordsLogTwoLinksInAndAMessageGoesOutOnBoth) {
  answer();
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return loggedLinks() == 2; }, 5000));
  EXPECT_EQ(edge_.loggedInConnections(), 2u);
  bool timer = true;
  onWorker([&](QuorChatContext&) {
    timer = controller_->loginTimerRunning();
    message_packet_t m;
    m.to = "bob", m.payload = "x";
    EXPECT_EQ(controller_->sendMessage(m), 0);
  });
  EXPECT_FALSE(timer) << "a logged-in link stops the login timer";
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return edge_.count(protocol::kUriMessage) == 2; }, 3000));
  const auto frames = edge_.frames();
  std::set<int> listeners;
  for (const auto& f : frames)
    if (f.uri == protocol::kUriMessage) listeners.insert(f.listener);
  EXPECT_EQ(listeners.size(), 2u);
}

TEST_F(QuorLinkControllerTest, BackoffDoublesOnStaleLoginsUpToSixtyFourAndResetsWhenBothLogIn) {
  edge_.setSilent(true);
  answer();
  std::vector<uint32_t> seen;
  for (int tick = 0; tick < 40; ++tick) {
    onWorker([&](QuorChatContext&) {
      clock_->advance(2000);
      seen.push_back(controller_->backoffIndex());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(seen.empty());
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_EQ(seen[i] & (seen[i] - 1), 0u) << "a power of two";
    EXPECT_LE(seen[i], 64u);
  }
  EXPECT_EQ(seen.back(), 64u);
  edge_.setSilent(false);
  uint32_t backoff = 64;
  for (int tick = 0; tick < 400 && backoff != 1; ++tick) {
    onWorker([&](QuorChatContext&) {
      clock_->advance(2000);
      backoff = controller_->backoffIndex();
    });
    // The first link to log in stops the login timer (its rule); the test
    // drives the timer's tick by hand from then on.
    onWorker([&](QuorChatContext&) {
      if (!controller_->loginTimerRunning()) controller_->onLoginTimer();
      backoff = controller_->backoffIndex();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(loggedLinks(), 2u);
  EXPECT_EQ(backoff, 1u);
}

TEST_F(QuorLinkControllerTest, NetworkChangeKeepsLinksWithFreshTrafficAndAlwaysResetsOnLanToWifi) {
  answer();
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return loggedLinks() == 2; }, 5000));
  struct Row {
    uint64_t sinceRx;
    int oldType, newType;
    bool kept;
  } rows[] = {
      {0, 5, 4, true},     // received just now
      {100, 5, 4, true},   // exactly 100 ms is still fresh
      {101, 5, 4, false},  // one link stale: reset
      {0, 1, 2, false},    // LAN to Wi-Fi resets whatever the traffic
  };
  for (const Row& r : rows) {
    if (loggedLinks() != 2) {
      answer();
      ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return loggedLinks() == 2; }, 5000)) << r.sinceRx;
    }
    size_t links = 0;
    onWorker([&](QuorChatContext&) {
      // Bring every link's last receive to the clock's present time.
      uint64_t newest = 0;
      for (const auto& l : controller_->links()) newest = std::max<uint64_t>(newest, l->lastReceive());
      for (const auto& l : controller_->links()) ASSERT_EQ(l->lastReceive(), newest) << "both links took the login";
      clock_->advance(newest - clock_->steadyMs() + r.sinceRx);
      controller_->onNetworkChanged(false, r.oldType, r.newType);
      links = controller_->links().size();
    });
    EXPECT_EQ(links, r.kept ? 2u : 0u) << r.oldType << " -> " << r.newType << " after " << r.sinceRx << " ms";
  }
}

TEST_F(QuorLinkControllerTest, SilentEdgeEndsBothLinksAndTheyLogInAgainOnTheLoginTimer) {
  std::vector<std::pair<int, int>> status;
  onWorker([&](QuorChatContext&) {
    controller_->onLinkStatusChanged = [&](int link, int code) { status.emplace_back(link, code); };
  });
  answer();
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return loggedLinks() == 2; }, 5000));
  edge_.setSilent(true);
  auto count = [&](int code) {
    size_t n = 0;
    onWorker([&](QuorChatContext&) {
      for (const auto& s : status) n += s.second == code;
    });
    return n;
  };
  // Keep-alive ticks of one second; nothing answers, so more than 4000 ms
  // pass without traffic on the fifth.
  for (int tick = 1; tick <= 4; ++tick) onWorker([&](QuorChatContext&) { clock_->advance(1000); });
  EXPECT_EQ(count(100), 0u);
  onWorker([&](QuorChatContext&) { clock_->advance(1000); });
  EXPECT_EQ(count(100), 2u) << "each link times out once";
  EXPECT_EQ(loggedLinks(), 0u);
  bool timer = false;
  onWorker([&](QuorChatContext&) { timer = controller_->loginTimerRunning(); });
  EXPECT_TRUE(timer) << "a timed-out link starts the login timer";
  const size_t loginsBefore = edge_.count(protocol::kUriLoginReq);

  edge_.setSilent(false);
  // A relogin waits at most 5000 ms of spreading plus one recycled
  // selection; the back-off index is 1 again once both are back.
  int ticks = 0;
  for (; ticks < 10 && loggedLinks() < 2; ++ticks) {
    onWorker([&](QuorChatContext&) {
      clock_->advance(2000);
      // The first link back stops the login timer; its ticks go on by hand.
      if (!controller_->loginTimerRunning()) controller_->onLoginTimer();
    });
    QuorEdgeStandIn::waitUntil([&] { return loggedLinks() == 2; }, 300);
  }
  EXPECT_EQ(loggedLinks(), 2u) << "after " << ticks << " login-timer ticks";
  EXPECT_GT(edge_.count(protocol::kUriLoginReq), loginsBefore);
  uint32_t backoff = 0;
  onWorker([&](QuorChatContext&) {
    controller_->onLoginTimer();  // a tick that finds both links in
    backoff = controller_->backoffIndex();
  });
  EXPECT_EQ(backoff, 1u);
}

}  // namespace
}  // namespace quor
}  // namespace tavro
