// Two messaging services log in through the access-point stand-in and the
// messaging edge stand-in and talk to each other.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ITavroService.h"
#include "quor_test_support.h"
#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/common/zip_wrapper.h"
#include "rtc_sdk/src/main/tavro_service.h"
#include "rtc_sdk/src/quor/quor_chat_manager.h"
#include "rtc_sdk/src/quor/quor_context.h"
#include "rtc_sdk/src/quor/quor_link_controller.h"
#include "rtc_sdk/src/quor/quor_protocol.h"
#include "rtc_sdk/src/quor/quor_service.h"
#include "tests/support/network/ap_standin.h"
#include "tests/support/network/quor_edge_standin.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace quor {
namespace {

using test_support::ApStandIn;
using test_support::QuorEdgeStandIn;
using Calls = std::vector<testing::RecordingHandler::Call>;

const char kAppId[] = "0123456789abcdef0123456789abcdef";

size_t countOf(const Calls& calls, const std::string& what, long long a = -1) {
  size_t n = 0;
  for (const auto& c : calls) n += c.what == what && (a < 0 || c.a == a);
  return n;
}

class QuorLoginTest : public ::testing::Test {
 protected:
  struct Side {
    std::shared_ptr<tavro::testing::ManualRtcClock> clock;  // null: real time
    testing::RecordingHandler handler;  // outlives the service's notification thread
    std::unique_ptr<QuorService> quor;
  };

  void SetUp() override {
    ASSERT_TRUE(edge_.ok());
    ASSERT_TRUE(ap_.ok());
    std::vector<rtc::protocol::ap_address_info> edges(2);
    for (int i = 0; i < 2; ++i) {
      edges[i].ip.resize(4);
      inet_pton(AF_INET, i ? "127.0.0.2" : "127.0.0.1", edges[i].ip.data());
      edges[i].port = static_cast<uint16_t>(edge_.port() + i);
      edges[i].ticket = "tk" + std::to_string(i);
    }
    ap_.setVurAddresses(edges);
    char tmpl[] = "/tmp/quor_login.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    object_.reset(static_cast<base::TavroService*>(createTavroService()));
    base::TavroServiceContextEx ex{"", "", "", dir_.c_str(), dir_.c_str(), dir_.c_str()};
    ASSERT_EQ(object_->initializeEx(ex), 0);
  }
  void TearDown() override {
    sides_.clear();
    object_->release();
    object_.release();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  Side& side(bool manualClock = false) {
    sides_.emplace_back(new Side());
    Side& s = *sides_.back();
    if (manualClock) s.clock = std::make_shared<tavro::testing::ManualRtcClock>();
    QuorService::Binding b;
    b.context = [this]() { return object_->context(); };
    b.isValidUserId = &base::TavroService::isValidUserId;
    b.options.clock = s.clock;
    b.options.logFileName = [this]() { return logFile_; };
    s.quor.reset(new QuorService(std::move(b)));
    EXPECT_EQ(s.quor->initialize(kAppId, &s.handler), 0);
    onWorker(s, [this](QuorContext& ctx) { ctx.apManager()->updateDefaultAPList({"127.0.0.1"}, ap_.port()); });
    return s;
  }
  void onWorker(Side& s, std::function<void(QuorContext&)> f) {
    QuorContext* ctx = s.quor->context();
    ctx->worker()->await_async_call(
        [&] {
          f(*ctx);
          return commons::cjson::JsonWrapper();
        },
        nullptr, -1);
  }
  void advance(Side& s, uint64_t ms) {
    onWorker(s, [&](QuorContext&) { s.clock->advance(ms); });
  }
  bool waitCall(Side& s, const std::string& what, long long a = -1, size_t n = 1, int ms = 5000) {
    return QuorEdgeStandIn::waitUntil([&] { return countOf(s.handler.calls(), what, a) >= n; }, ms);
  }
  void settle(int ms = 200) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // Both links logged in, as the edge and the client see them.
  bool bothLinksUp(Side& s) {
    return QuorEdgeStandIn::waitUntil(
        [&] {
          size_t n = 0;
          onWorker(s, [&](QuorContext& ctx) {
            QuorChatManager* chat = ctx.chatContext() ? ctx.chatContext()->chatManager() : nullptr;
            if (chat && chat->linkController())
              for (const auto& l : chat->linkController()->links()) n += l->loggedIn();
          });
          return n == 2;
        },
        5000);
  }
  bool loggedIn(Side& s, const char* user) {
    return s.quor->login("", user) == 0 && waitCall(s, "loginSuccess");
  }
  // The messages the edge received from `from`, decoded.
  std::vector<protocol::PMessage> messagesFrom(const std::string& from) {
    std::vector<protocol::PMessage> out;
    for (const auto& f : edge_.frames()) {
      if (f.uri != protocol::kUriMessage) continue;
      protocol::PMessage m;
      if (protocol::readFrame(f.bytes.data(), f.bytes.size(), m) && m.from == from) out.push_back(m);
    }
    return out;
  }
  std::string readLog() {
    commons::flush_log();
    std::ifstream in(dir_ + "/tavrosdk.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  long long send(Side& s, const char* peer, const std::string& text) {
    std::unique_ptr<IMessage> m(IMessage::createMessage());
    m->setText(text.c_str());
    EXPECT_EQ(s.quor->sendMessageToPeer(peer, m.get()), 0);
    return m->getMessageId();
  }

  QuorEdgeStandIn edge_;
  ApStandIn ap_;
  std::string dir_;
  std::string logFile_;
  std::unique_ptr<base::TavroService> object_;
  std::vector<std::unique_ptr<Side>> sides_;
};

TEST_F(QuorLoginTest, TwoUsersLogInOnceEachAndAMessageArrivesOnceThoughDeliveredEightTimes) {
  Side& a = side();
  Side& b = side();
  ASSERT_TRUE(loggedIn(a, "A"));
  ASSERT_TRUE(loggedIn(b, "B"));
  ASSERT_TRUE(bothLinksUp(a));
  ASSERT_TRUE(bothLinksUp(b));
  settle();
  EXPECT_EQ(countOf(a.handler.calls(), "loginSuccess"), 1u) << "two links, one success";
  EXPECT_EQ(countOf(b.handler.calls(), "loginSuccess"), 1u);
  for (const auto& r : ap_.requests())
    if (r.uri == rtc::protocol::kApAddrsReq8Uri) {
      EXPECT_EQ(r.flag, QuorChatManager::kLinkListFlag);
    }

  edge_.setForwardCopies(2);
  const size_t acks0 = edge_.count(protocol::kUriMessageRes);
  const long long id = send(a, "B", "hi");
  ASSERT_TRUE(waitCall(b, "message"));
  ASSERT_TRUE(waitCall(a, "messageState", id));
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return edge_.count(protocol::kUriMessageRes) == acks0 + 8; }, 3000))
      << "every copy is acknowledged: A's two links, B's two links, two copies each";
  settle();
  const Calls got = b.handler.calls();
  ASSERT_EQ(countOf(got, "message"), 1u);
  for (const auto& c : got)
    if (c.what == "message") {
      EXPECT_EQ(c.text, "A:hi");
      EXPECT_EQ(c.b, 1) << "a text message";
    }
  const Calls sent = a.handler.calls();
  ASSERT_EQ(countOf(sent, "messageState"), 1u) << "one outcome though both links were answered";
  for (const auto& c : sent)
    if (c.what == "messageState") {
      EXPECT_EQ(c.b, PEER_MESSAGE_ACCEPTED);
    }

  // Zipped from the minimum length on; both arrive intact.
  edge_.setForwardCopies(1);
  const std::string longer(128, 'L'), shorter(127, 's');
  send(a, "B", longer);
  send(a, "B", shorter);
  ASSERT_TRUE(waitCall(b, "message", -1, 3)) << [&] {
    std::string s;
    for (const auto& c : b.handler.calls()) s += c.what + " " + c.text.substr(0, 20) + "; ";
    return s;
  }();
  bool sawZipped = false, sawPlain = false;
  for (const auto& m : messagesFrom("A")) {
    const uint64_t zip = (m.flags >> protocol::kFlagsZipShift) & protocol::kFlagsZipMask;
    if (zip == 1) {
      sawZipped = true;
      EXPECT_EQ(m.payload.substr(0, 2), "\x78\x9c");
      std::string text;
      ASSERT_EQ(commons::zip::uncompress_to_buffer(m.payload, text), 0);
      EXPECT_EQ(text, longer);
    } else if (m.payload == shorter) {
      sawPlain = true;
    }
  }
  EXPECT_TRUE(sawZipped);
  EXPECT_TRUE(sawPlain);
  std::set<std::string> texts;
  for (const auto& c : b.handler.calls())
    if (c.what == "message") texts.insert(c.text);
  EXPECT_TRUE(texts.count("A:" + longer));
  EXPECT_TRUE(texts.count("A:" + shorter));
}

TEST_F(QuorLoginTest, NoAccessPointAnswerFailsTheLoginWithEightAfterTheConnectionLostPeriod) {
  ApStandIn::UriBehavior silent;
  silent.silent = true;
  ap_.setBehavior(rtc::protocol::kApAddrsReq8Uri, silent);
  Side& a = side(true);
  const std::string token = "tok-8c1d7a9e5b3f-secret";
  ASSERT_EQ(a.quor->login(token.c_str(), "A"), 0);
  ASSERT_TRUE(ApStandIn::waitUntil([&] { return ap_.count(rtc::protocol::kApAddrsReq8Uri) > 0; }, 3000));
  advance(a, 3999);
  settle(100);
  EXPECT_EQ(a.handler.calls().size(), 0u);
  advance(a, 1);
  ASSERT_TRUE(waitCall(a, "loginFailure", LOGIN_ERR_CONNECTION_LOST));
  const std::string log = readLog();
  EXPECT_EQ(log.find(token), std::string::npos) << "the key is masked";
  EXPECT_NE(log.find("key: to*******************et"), std::string::npos);
  // The reset that follows lets a new login in.
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil(
      [&] {
        int state = -1;
        onWorker(a, [&](QuorContext& ctx) { state = ctx.chatContext()->chat_state; });
        return state == 0;
      },
      3000));
}

TEST_F(QuorLoginTest, AFinalRefusalOnBothLinksIsReportedOnceAndResetsTheLogin) {
  edge_.setLoginCode(4);
  Side& a = side();
  ASSERT_EQ(a.quor->login("", "A"), 0);
  ASSERT_TRUE(waitCall(a, "loginFailure", 5));
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return edge_.count(protocol::kUriLoginReq) >= 2; }, 3000));
  settle(300);
  EXPECT_EQ(countOf(a.handler.calls(), "loginFailure"), 1u);
  int state = -1;
  onWorker(a, [&](QuorContext& ctx) { state = ctx.chatContext()->chat_state; });
  EXPECT_EQ(state, 0) << "reset";
  edge_.setLoginCode(0);
  EXPECT_TRUE(loggedIn(a, "A")) << "a new login is accepted";
}

TEST_F(QuorLoginTest, SilentLinksAreReportedLostAfterThePeriodAndReconnectedWhenBack) {
  Side& a = side(true);
  ASSERT_TRUE(loggedIn(a, "A"));
  ASSERT_TRUE(bothLinksUp(a));
  edge_.setSilent(true);
  for (int i = 0; i < 5; ++i) advance(a, 1000);  // keep-alive loss on the fifth tick
  for (int i = 0; i < 3; ++i) advance(a, 1000);
  settle(100);
  EXPECT_EQ(countOf(a.handler.calls(), "connectionState"), 0u) << "3000 ms after the loss";
  advance(a, 1000);
  ASSERT_TRUE(waitCall(a, "connectionState", CONNECTION_STATE_LOST));
  edge_.setSilent(false);
  for (int i = 0; i < 40 && !countOf(a.handler.calls(), "connectionState", CONNECTION_STATE_RECONNECTED); ++i) {
    advance(a, 2000);
    waitCall(a, "connectionState", CONNECTION_STATE_RECONNECTED, 1, 200);
  }
  EXPECT_EQ(countOf(a.handler.calls(), "connectionState", CONNECTION_STATE_RECONNECTED), 1u);
  EXPECT_EQ(countOf(a.handler.calls(), "loginSuccess"), 1u);
}

TEST_F(QuorLoginTest, AfterANetworkChangeMessagesAreRefusedUntilALinkLogsInAgain) {
  Side& a = side();
  ASSERT_TRUE(loggedIn(a, "A"));
  int refused = 0;
  onWorker(a, [&](QuorContext& ctx) {
    ctx.chatContext()->signals.networkChanged.emit(false, 1, 2);
    protocol::CmdSendMessage cmd;
    cmd.peer_id = "B", cmd.text = "x";
    refused = ctx.chatContext()->sendMessage(cmd);
  });
  EXPECT_EQ(refused, -3) << "reported as state 1 by the service";
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil(
      [&] {
        bool ready = false;
        onWorker(a, [&](QuorContext& ctx) { ready = ctx.chatContext()->link_ready; });
        return ready;
      },
      5000));
  const long long id = send(a, "B", "again");
  ASSERT_TRUE(waitCall(a, "messageState", id));
  settle();
  EXPECT_EQ(countOf(a.handler.calls(), "loginSuccess"), 1u) << "nothing more to tell";
  EXPECT_EQ(countOf(a.handler.calls(), "connectionState"), 0u);
}

TEST_F(QuorLoginTest, UnansweredMessageIsResentThenTimesOutAndALateAnswerIsIgnored) {
  Side& a = side(true);
  ASSERT_TRUE(loggedIn(a, "A"));
  ASSERT_TRUE(bothLinksUp(a));
  edge_.setMessageResult(0, true);
  const long long id = send(a, "nobody", "wait");
  auto copies = [&] { return messagesFrom("A").size(); };
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return copies() == 2; }, 3000)) << "one on each link";
  // Ticks every 500 ms: resends at 500, 1000 and 2000 ms on both links.
  const size_t expected[] = {4, 6, 6, 8, 8, 8, 8, 8, 8, 8, 8};
  for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
    advance(a, 500);
    ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return copies() == expected[i]; }, 3000))
        << "at " << (i + 1) * 500 << " ms: " << copies();
  }
  settle(100);
  EXPECT_EQ(countOf(a.handler.calls(), "messageState"), 0u) << "5500 ms is not past the time-out";
  advance(a, 500);
  ASSERT_TRUE(waitCall(a, "messageState", id));
  const protocol::PMessage m = messagesFrom("A").front();
  protocol::PMessageRes late;
  late.ins = m.ins, late.dial = m.dial, late.seq = m.seq;
  edge_.sendRaw(commons::packed_bytes(late));
  settle();
  const Calls calls = a.handler.calls();
  ASSERT_EQ(countOf(calls, "messageState"), 1u) << "the late answer is ignored";
  for (const auto& c : calls)
    if (c.what == "messageState") {
      EXPECT_EQ(c.b, PEER_MESSAGE_TIMED_OUT);
    }
  EXPECT_EQ(copies(), 8u);
}

TEST_F(QuorLoginTest, TheMessagePastTheRateWindowIsRefusedLocally) {
  Side& a = side(true);
  ASSERT_TRUE(loggedIn(a, "A"));
  edge_.setMessageResult(0, true);
  long long last = 0;
  for (int i = 0; i < 3002; ++i) last = send(a, "nobody", "m");
  ASSERT_TRUE(waitCall(a, "messageState", last));
  settle();
  const Calls calls = a.handler.calls();
  ASSERT_EQ(countOf(calls, "messageState"), 1u);
  for (const auto& c : calls)
    if (c.what == "messageState") {
      EXPECT_EQ(c.b, PEER_MESSAGE_REFUSED_LOCALLY);
    }
}

TEST_F(QuorLoginTest, AChannelJoinThroughTheEdgeIsAnswered) {
  Side& a = side();
  ASSERT_TRUE(loggedIn(a, "A"));
  ASSERT_TRUE(bothLinksUp(a));
  struct Sink : sigslot::has_slots<> {
    std::vector<JoinChannelEventData> seen;
  } sink;
  onWorker(a, [&](QuorContext& ctx) {
    ctx.chatContext()->signals.joinChannelResult.connect(&sink, [&](const JoinChannelEventData& e) {
      sink.seen.push_back(e);
    });
    EXPECT_EQ(ctx.chatContext()->joinChannel("room"), 0);
  });
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return edge_.count(protocol::kUriJoinChannelReq) == 2; }, 3000));
  settle();
  onWorker(a, [&](QuorContext& ctx) {
    ASSERT_EQ(sink.seen.size(), 1u) << "the second link's answer finds the channel joined";
    EXPECT_EQ(sink.seen[0].code, 0);
    EXPECT_EQ(sink.seen[0].result, 0);
    EXPECT_EQ(sink.seen[0].reserved, 0u);
    EXPECT_EQ(sink.seen[0].seq, 1u);
    EXPECT_EQ(sink.seen[0].channel_id, "room");
    ctx.chatContext()->signals.joinChannelResult.disconnect(&sink);
  });
}

TEST_F(QuorLoginTest, ServerCommandsAreObeyedFromTheConfiguredSenderOnly) {
  logFile_ = dir_ + "/x.log";
  std::string big;
  for (int i = 0; i < 400; ++i) big += "line " + std::to_string(i) + " " + std::string(90, 'a' + i % 26) + "\n";
  std::ofstream(logFile_) << big;
  const std::string small = "first\nsecond\n";
  std::ofstream(dir_ + "/x_1.log") << small;

  Side& b = side();
  ASSERT_TRUE(loggedIn(b, "B"));
  ASSERT_TRUE(bothLinksUp(b));
  onWorker(b, [&](QuorContext& ctx) {
    cJSON* sender = cJSON_CreateString("svc");
    EXPECT_EQ(ctx.registry().findHandler("quor.server_command_sender")->onSetParameter("", sender), 0);
    cJSON_Delete(sender);
  });
  auto reportsOn = [&] {
    bool on = false;
    onWorker(b, [&](QuorContext& ctx) { on = ctx.chatContext()->parameters->chat.msg_report_enabled.value(); });
    return on;
  };
  const size_t acks0 = edge_.count(protocol::kUriMessageRes);
  edge_.pushServerCommand("other", "B", "{\"server_command\":\"enable_msg_report\"}");
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return edge_.count(protocol::kUriMessageRes) >= acks0 + 2; }, 3000));
  EXPECT_FALSE(reportsOn()) << "another user's command changes nothing";
  edge_.pushServerCommand("svc", "B", "{\"server_command\":\"enable_msg_report\"}");
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil([&] { return reportsOn(); }, 3000));
  EXPECT_EQ(countOf(b.handler.calls(), "message"), 0u) << "commands never reach the application";

  edge_.pushServerCommand("svc", "B", "{\"server_command\":\"upload_sdk_log_req\"}");
  // Chunks by (dial, seq), each sent on both links.
  std::map<uint64_t, protocol::PMessage> chunks;
  ASSERT_TRUE(QuorEdgeStandIn::waitUntil(
      [&] {
        chunks.clear();
        for (const auto& m : messagesFrom("B")) chunks[m.seq] = m;
        return chunks.size() == 3;
      },
      5000));
  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<int>> seqs;
  for (const auto& entry : chunks) {
    const protocol::PMessage& m = entry.second;
    EXPECT_EQ(m.to, "svc") << "to the sender only";
    EXPECT_EQ(m.flags & protocol::kFlagsTypeMask, kServerCommandType);
    std::string text = m.payload;
    if ((m.flags >> protocol::kFlagsZipShift) & protocol::kFlagsZipMask) {
      ASSERT_EQ(commons::zip::uncompress_to_buffer(m.payload, text), 0);
    }
    const size_t mark = text.find("<<<tavrologdetails>>>");
    ASSERT_NE(mark, std::string::npos);
    cJSON* head = cJSON_ParseWithLength(text.data(), mark);
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(head, "server_command")->valuestring, "upload_sdk_log_res");
    const std::string file = cJSON_GetObjectItem(head, "log_file")->valuestring;
    seqs[file].push_back(cJSON_GetObjectItem(head, "seq")->valueint);
    cJSON_Delete(head);
    files[file] += text.substr(mark + std::strlen("<<<tavrologdetails>>>"));
  }
  EXPECT_EQ(files[logFile_], big) << "lines intact, the remainder sent last";
  EXPECT_EQ(files[dir_ + "/x_1.log"], small);
  EXPECT_EQ(seqs[logFile_], (std::vector<int>{1, 2}));
  EXPECT_EQ(seqs[dir_ + "/x_1.log"], (std::vector<int>{1}));
}

}  // namespace
}  // namespace quor
}  // namespace tavro
