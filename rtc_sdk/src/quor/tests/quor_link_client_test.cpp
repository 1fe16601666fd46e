// The link client against the loopback messaging edge stand-in, with the
// messaging timers on a manual clock.
#include "rtc_sdk/src/quor/quor_link_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ITavroService.h"
#include "quor_test_support.h"
#include "rtc_sdk/src/base/log.h"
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
using test_support::QuorEdgeStandIn;

class QuorLinkClientTest : public ::testing::Test {
 protected:
  struct Events : sigslot::has_slots<> {
    std::vector<std::pair<int, int>> seen;
  };

  void SetUp() override {
    ASSERT_TRUE(edge_.ok());
    char tmpl[] = "/tmp/quor_link.XXXXXX";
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
      cmd.login_ms = static_cast<int64_t>(clock_->steadyMs());
      ASSERT_EQ(chat.login(cmd), 0);
      // The login's own links and timers stay out of this test.
      chat.chatManager()->resetChat();
      instance_ = chat.instance_id;
      chat.signals.linkEvent.connect(&events_, [this](const signal::LinkEventData& e) {
        events_.seen.emplace_back(e.code, e.value);
      });
      link_.reset(new QuorLinkClient(chat, 0));
    });
  }
  void TearDown() override {
    onWorker([this](QuorChatContext&) { link_.reset(); });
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
  std::vector<std::pair<int, int>> events() {
    std::vector<std::pair<int, int>> out;
    onWorker([&](QuorChatContext&) { out = events_.seen; });
    return out;
  }
  bool waitEvents(size_t n) {
    return QuorEdgeStandIn::waitUntil([&] { return events().size() >= n; }, 3000);
  }
  int loginTo(int listener, const std::string& ticket = "tk") {
    int r = -100;
    const std::string host = listener == 0 ? "127.0.0.1" : "127.0.0.2";
    onWorker([&](QuorChatContext&) {
      r = link_->login(ip::to_address(host, static_cast<uint16_t>(edge_.port() + listener)), ticket);
    });
    return r;
  }
  std::string readLog() {
    commons::flush_log();
    std::ifstream in(dir_ + "/tavrosdk.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void advance(uint64_t ms) {
    onWorker([&](QuorChatContext&) { clock_->advance(ms); });
  }
  bool loggedIn() {
    bool in = false;
    onWorker([&](QuorChatContext&) { in = link_->loggedIn(); });
    return in;
  }
  // Waits until the link has taken something at the clock's present time.
  bool receivedNow() {
    return QuorEdgeStandIn::waitUntil(
        [&] {
          bool now = false;
          onWorker([&](QuorChatContext&) { now = link_->lastReceive() == clock_->steadyMs(); });
          return now;
        },
        3000);
  }

  QuorEdgeStandIn edge_;
  std::shared_ptr<tavro::testing::ManualRtcClock> clock_ = std::make_shared<tavro::testing::ManualRtcClock>();
  std::string dir_;
  std::unique_ptr<base::TavroService> object_;
  std::unique_ptr<QuorService> quor_;
  testing::RecordingHandler handler_;
  Events events_;
  std::unique_ptr<QuorLinkClient> link_;
  uint64_t instance_ = 0;
};

TEST_F(QuorLinkClientTest, LogsInWithTicketAndPingsOnTheFirstTickThenEveryThird) {
  edge_.expectLogin("alice", "tk", instance_);
  EXPECT_EQ(loginTo(1, ""), -2) << "an empty ticket makes no connection";
  ASSERT_EQ(loginTo(1), 0);
  ASSERT_TRUE(waitEvents(1));
  EXPECT_EQ(events()[0], std::make_pair(0, 0));
  EXPECT_EQ(edge_.frames().at(0).listener, 1);
  EXPECT_EQ(loginTo(1), -5) << "logged in already";
  ASSERT_TRUE(receivedNow());
  const size_t pings[] = {1, 1, 1, 2, 2, 2, 3};
  for (size_t i = 0; i < sizeof(pings) / sizeof(pings[0]); ++i) {
    advance(1000);
    ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return edge_.count(protocol::kUriPing) == pings[i]; }, 3000))
        << "tick " << i + 1;
    if (pings[i] != (i ? pings[i - 1] : 0)) {
      ASSERT_TRUE(receivedNow()) << "pong of tick " << i + 1;
    }
  }
  EXPECT_TRUE(loggedIn());
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(QuorLinkClientTest, SilentServerEndsTheLinkAfterTheKeepAliveTimeout) {
  ASSERT_EQ(loginTo(0), 0);
  ASSERT_TRUE(waitEvents(1));
  ASSERT_TRUE(receivedNow());
  edge_.setSilent(true);
  for (int i = 0; i < 4; ++i) advance(1000);
  EXPECT_EQ(events().size(), 1u) << "4000 ms is not more than the timeout";
  // Pings on ticks 1 and 4, unanswered.
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return edge_.count(protocol::kUriPing) == 2; }, 3000));
  const size_t pings = 2;
  advance(1000);
  QuorEdgeStandIn::waitUntil([] { return false; }, 100);  // time for a wrong ping to arrive
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[1], std::make_pair(100, 0));
  EXPECT_FALSE(loggedIn());
  EXPECT_EQ(edge_.count(protocol::kUriPing), pings) << "no ping on the timing-out tick";
}

TEST_F(QuorLinkClientTest, RefusedLoginCodesMapToTheirEvents) {
  struct Row {
    uint32_t code;
    std::pair<int, int> event;
  } rows[] = {{19, {7, 19}}, {3, {1, 3}}, {10, {2, 10}}, {17, {5, 17}}};
  size_t n = 0;
  for (const Row& row : rows) {
    edge_.setLoginCode(row.code);
    ASSERT_EQ(loginTo(0), 0) << row.code;
    ASSERT_TRUE(waitEvents(++n)) << row.code;
    EXPECT_EQ(events().back(), row.event) << row.code;
    EXPECT_FALSE(loggedIn());
  }
}

TEST_F(QuorLinkClientTest, KickedOffElevenOnceThenLoginIsRefused) {
  ASSERT_EQ(loginTo(0), 0);
  ASSERT_TRUE(waitEvents(1));
  edge_.kickOff(10);
  QuorEdgeStandIn::waitUntil([] { return false; }, 100);  // time for a wrong event to arrive
  EXPECT_EQ(events().size(), 1u) << "code 10 is ignored";
  edge_.kickOff(11);
  ASSERT_TRUE(waitEvents(2));
  EXPECT_EQ(events()[1], std::make_pair(3, 11));
  onWorker([&](QuorChatContext& chat) {
    EXPECT_EQ(chat.session_status, 3);
    EXPECT_EQ(link_->login(), -2);
  });
  ASSERT_TRUE(handler_.waitFor(1));
  EXPECT_EQ(handler_.calls()[0].what, "connectionState");
  EXPECT_EQ(handler_.calls()[0].a, CONNECTION_STATE_ABORTED);
  edge_.kickOff(11);
  QuorEdgeStandIn::waitUntil([] { return false; }, 100);  // time for a wrong event to arrive
  EXPECT_EQ(events().size(), 2u) << "once";
}

TEST_F(QuorLinkClientTest, UnknownUriAndShortFramesAreDroppedAndTheLinkStays) {
  ASSERT_EQ(loginTo(0), 0);
  ASSERT_TRUE(waitEvents(1));
  std::string unknown("\x0a\x00\x9a\x01\x17\x00\x01\x02\x03\x04", 10);  // uri 23
  edge_.sendRaw(unknown);
  std::string shortRes("\x08\x00\x9a\x01\x0c\x00\x01\x02", 8);  // PLoginRes cut after 2 bytes
  edge_.sendRaw(shortRes);
  std::string shortKick("\x08\x00\x9a\x01\x16\x00\x0b\x00", 8);  // PKickedOff without its code's high half
  edge_.sendRaw(shortKick);
  advance(1);
  ASSERT_TRUE(receivedNow());
  EXPECT_TRUE(loggedIn());
  EXPECT_EQ(events().size(), 1u);
  EXPECT_NE(readLog().find("unrecognized uri 23 from server 127.0.0.1:" + std::to_string(edge_.port())),
            std::string::npos);
}

TEST_F(QuorLinkClientTest, TheTicketNeverReachesTheLog) {
  const std::string ticket = "tkt-5f0c9e2a71d4-secret";
  edge_.expectLogin("alice", ticket, instance_);
  ASSERT_EQ(loginTo(1, ticket), 0);
  ASSERT_TRUE(waitEvents(1));
  EXPECT_EQ(events()[0], std::make_pair(0, 0));
  const std::string log = readLog();
  EXPECT_NE(log.find("send login request"), std::string::npos) << "the login was logged";
  EXPECT_EQ(log.find(ticket), std::string::npos);
}

TEST_F(QuorLinkClientTest, ReceivedMessageIsAckedAndResultsMapped) {
  std::vector<message_packet_t> got;
  std::vector<tx_message_res_t> results;
  onWorker([&](QuorChatContext&) {
    link_->onMessage = [&](const message_packet_t& m) { got.push_back(m); };
    link_->onMessageResult = [&](const tx_message_res_t& r) { results.push_back(r); };
  });
  ASSERT_EQ(loginTo(0), 0);
  ASSERT_TRUE(waitEvents(1));
  edge_.pushServerCommand("server", "alice", "{\"cmd\":1}");
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return edge_.count(protocol::kUriMessageRes) == 1; }, 3000))
      << "acked";
  edge_.setMessageResult(9);
  onWorker([&](QuorChatContext&) {
    message_packet_t m;
    m.ins = 5, m.dial = 6, m.seq = 7, m.to = "bob", m.payload = "hi";
    EXPECT_EQ(link_->sendMessage(m), 0);
  });
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil(
      [&] {
        size_t n = 0;
        onWorker([&](QuorChatContext&) { n = results.size(); });
        return n == 1;
      },
      3000));
  onWorker([&](QuorChatContext&) {
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 100u);
    EXPECT_EQ(got[0].payload, "{\"cmd\":1}");
    EXPECT_EQ(results[0].seq, 7u);
    EXPECT_EQ(results[0].state, 2u) << "refused by the server";
  });
}

TEST_F(QuorLinkClientTest, MessageToTheOwnUserComesBackWithTheServersAnswer) {
  std::vector<message_packet_t> got;
  std::vector<tx_message_res_t> results;
  onWorker([&](QuorChatContext&) {
    link_->onMessage = [&](const message_packet_t& m) { got.push_back(m); };
    link_->onMessageResult = [&](const tx_message_res_t& r) { results.push_back(r); };
  });
  ASSERT_EQ(loginTo(0), 0);
  ASSERT_TRUE(waitEvents(1));
  struct Row {
    uint32_t code;
    bool withheld;
    int copies;
    uint32_t zip;
    size_t received, answers;
    uint32_t state;
  } rows[] = {
      {0, false, 1, 0, 1, 1, 3},  // accepted
      {9, false, 2, 0, 2, 1, 2},  // refused; the receiver's copy comes twice
      {0, true, 1, 0, 1, 0, 0},   // no answer at all
      {0, false, 1, 1, 1, 1, 3},  // zipped text travels as it is
  };
  uint64_t seq = 0;
  for (const Row& r : rows) {
    edge_.setMessageResult(r.code, r.withheld);
    edge_.setForwardCopies(r.copies);
    size_t got0 = 0, res0 = 0;
    onWorker([&](QuorChatContext&) { got0 = got.size(), res0 = results.size(); });
    const size_t acks0 = edge_.count(protocol::kUriMessageRes);
    ++seq;
    onWorker([&](QuorChatContext&) {
      message_packet_t m;
      m.ins = 11, m.dial = 12, m.seq = seq, m.to = "alice", m.zip = r.zip;
      (r.zip ? m.zipped_payload : m.payload) = std::string("text\0x", 6);
      EXPECT_EQ(link_->sendMessage(m), 0);
    });
    ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return edge_.count(protocol::kUriMessageRes) == acks0 + r.received; },
                                           3000))
        << "every received copy is acked, seq " << seq;
    QuorEdgeStandIn::waitUntil([] { return false; }, 50);  // time for a wrong answer to arrive
    onWorker([&](QuorChatContext&) {
      ASSERT_EQ(got.size() - got0, r.received) << seq;
      for (size_t i = got0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].from, "alice");
        EXPECT_EQ(got[i].seq, seq);
        EXPECT_EQ(got[i].type, 0u);
        EXPECT_EQ(got[i].zip, r.zip);
        EXPECT_EQ(r.zip ? got[i].zipped_payload : got[i].payload, std::string("text\0x", 6));
      }
      ASSERT_EQ(results.size() - res0, r.answers) << seq;
      if (r.answers) {
        EXPECT_EQ(results.back().seq, seq);
        EXPECT_EQ(results.back().state, r.state);
      }
    });
  }
  EXPECT_TRUE(loggedIn());
}

TEST_F(QuorLinkClientTest, ReceivedCompressionMethodAndTypeAreKeptAndPropertiesSkipped) {
  std::vector<message_packet_t> got;
  onWorker([&](QuorChatContext&) { link_->onMessage = [&](const message_packet_t& m) { got.push_back(m); }; });
  ASSERT_EQ(loginTo(0), 0);
  ASSERT_TRUE(waitEvents(1));
  struct Row {
    uint64_t flags;
    uint32_t type, zip;
  } rows[] = {{0x0000, 0, 0}, {0x1001, 1, 1}, {0x2000, 0, 2}, {0x3064, 100, 3}, {0xC0FF, 0xFF, 0}};
  uint64_t seq = 0;
  for (const Row& r : rows) {
    protocol::PMessage m;
    m.ins = 3, m.dial = 4, m.seq = ++seq, m.flags = r.flags;
    m.from = "carol", m.to = "alice", m.payload = "body";
    m.properties = {{"k1", "v1"}, {"k2", std::string(300, 'p')}};
    m.reserved = 77;
    edge_.sendRaw(commons::packed_bytes(m));
  }
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil(
      [&] {
        size_t n = 0;
        onWorker([&](QuorChatContext&) { n = got.size(); });
        return n == sizeof(rows) / sizeof(rows[0]);
      },
      3000));
  onWorker([&](QuorChatContext&) {
    for (size_t i = 0; i < got.size(); ++i) {
      const Row& r = rows[i];
      EXPECT_EQ(got[i].seq, i + 1);
      EXPECT_EQ(got[i].from, "carol");
      EXPECT_EQ(got[i].type, r.type) << std::hex << r.flags;
      EXPECT_EQ(got[i].zip, r.zip) << std::hex << r.flags;
      EXPECT_EQ(r.zip ? got[i].zipped_payload : got[i].payload, "body") << std::hex << r.flags;
      EXPECT_TRUE(r.zip ? got[i].payload.empty() : got[i].zipped_payload.empty()) << std::hex << r.flags;
    }
  });
  EXPECT_TRUE(QuorEdgeStandIn::waitUntil([&] { return edge_.count(protocol::kUriMessageRes) == 5; }, 3000))
      << "each is acked";
  EXPECT_TRUE(loggedIn());
}

}  // namespace
}  // namespace quor
}  // namespace tavro
