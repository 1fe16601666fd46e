// The messaging reports as the service context's report service receives
// them, decoded from their envelopes.
#include "rtc_sdk/src/quor/quor_chat_reporter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ITavroService.h"
#include "quor_test_support.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/main/tavro_service.h"
#include "rtc_sdk/src/quor/quor_chat_manager.h"
#include "rtc_sdk/src/quor/quor_context.h"
#include "rtc_sdk/src/quor/quor_service.h"
#include "rtc_sdk/src/report/report_context.h"
#include "rtc_sdk/src/report/report_service_impl.h"
#include "tests/support/call/recording_report_service.h"
#include "tests/support/network/report_standin.h"

namespace tavro {
namespace quor {
namespace {

using base::makeProtobufInstance;
using rtc::fake_call::RecordingReportService;

struct Report {
  std::string header;  // "level type retries"
  int id = 0;
  std::string item;
};

class QuorReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::TavroService::setReportServiceCreator([this](base::BaseContext&) {
      return std::unique_ptr<base::ReportService>(new RecordingReportService(shared_));
    });
    char tmpl[] = "/tmp/quor_reporter.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    object_.reset(static_cast<base::TavroService*>(createTavroService()));
    base::TavroServiceContextEx ex{"", "", "", dir_.c_str(), dir_.c_str(), dir_.c_str()};
    ASSERT_EQ(object_->initializeEx(ex), 0);
    quor_.reset(object_->createQuorService());
    ASSERT_EQ(quor_->initialize("0123456789abcdef0123456789abcdef", &handler_), 0);
  }
  void TearDown() override {
    quor_.reset();
    object_->release();
    object_.release();
    base::TavroService::setReportServiceCreator(base::createContextReportService);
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
  void login(const std::string& user, const std::string& token = "tok-secret") {
    onWorker([&](QuorChatContext& chat) {
      protocol::CmdLogin cmd;
      cmd.user_id = user, cmd.token = token;
      cmd.login_ms = static_cast<int64_t>(chat.context().clock()->steadyMs());
      ASSERT_EQ(chat.login(cmd), 0);
      // Only the reporter listens in this test.
      chat.chatManager()->resetChat();
    });
  }
  std::vector<Report> reports() {
    std::vector<Report> out;
    std::lock_guard<std::mutex> guard(shared_.lock);
    for (const std::string& r : shared_.reports) {
      const size_t colon = r.find(':');
      Report rep;
      rep.header = r.substr(0, colon);
      auto envelope = makeProtobufInstance<Io__Tavro__Pb__Message__Message>();
      if (!envelope.ReplaceMessage(r.substr(colon + 1))) continue;
      rep.id = envelope.message_->id;
      rep.item.assign(reinterpret_cast<const char*>(envelope.message_->msg.data), envelope.message_->msg.len);
      out.push_back(rep);
    }
    return out;
  }
  // The reports of `id` once `n` of them arrived (or what there is after 3 s).
  std::vector<Report> waitFor(int id, size_t n = 1) {
    std::vector<Report> of;
    for (int i = 0; i < 300; ++i) {
      of.clear();
      for (const Report& r : reports())
        if (r.id == id) of.push_back(r);
      if (of.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return of;
  }
  // Every event posted so far has reached the report service.
  void drainDefaultWorker() {
    object_->context()->acquireDefaultWorker()->await_async_call([] { return commons::cjson::JsonWrapper(); },
                                                                 nullptr, -1);
  }
  void setBool(QuorChatContext& chat, base::ParameterBase& slot, bool v) {
    (void)chat;
    cJSON* b = cJSON_CreateBool(v);
    slot.onSetParameter("", b);
    cJSON_Delete(b);
  }
  std::string readLog() {
    commons::flush_log();
    std::ifstream in(dir_ + "/tavrosdk.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  RecordingReportService::Shared shared_;
  std::string dir_;
  std::unique_ptr<base::TavroService> object_;
  std::unique_ptr<QuorService> quor_;
  testing::RecordingHandler handler_;
};

TEST_F(QuorReporterTest, SessionItemCarriesTheLoginButNeverTheToken) {
  login("alice", "tok-secret-4f1e");
  auto got = waitFor(167);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header, "0 1 5");
  auto s = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__Session>();
  ASSERT_TRUE(s.ReplaceMessage(got[0].item));
  std::string sid;
  onWorker([&](QuorChatContext& chat) { sid = chat.session_id; });
  EXPECT_EQ(std::string(s.message_->sid), sid);
  EXPECT_EQ(std::string(s.message_->userid), "alice");
  EXPECT_EQ(s.message_->os, 6);
  EXPECT_EQ(std::string(s.message_->appid), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(std::string(s.message_->ver).rfind(base::ITavroServiceEx::getSdkVersion(nullptr), 0), 0u);
  ASSERT_NE(s.message_->index, nullptr);
  EXPECT_EQ(std::string(s.message_->index->index1), "alice");
  EXPECT_EQ(std::string(s.message_->token), "");
  EXPECT_EQ(got[0].item.find("tok-secret-4f1e"), std::string::npos);
}

TEST_F(QuorReporterTest, LinkAndAccessPointItems) {
  login("alice");
  onWorker([&](QuorChatContext& chat) {
    signal::LinkEventData link;
    link.code = 100, link.value = 0, link.elapsed_ms = (uint64_t(1) << 32) + 5;
    chat.signals.linkEvent.emit(link);
    rtc::signal::APEventData zero;
    zero.server = commons::ip::to_address("0.0.0.0", 8000);
    zero.flag = 0x80, zero.opId = (uint64_t(1) << 40) + 3, zero.errorCode = 5, zero.serverCode = 9;
    chat.signals.apEvent.emit(zero);
    rtc::signal::APEventData full;
    full.server = commons::ip::to_address("127.0.0.9", 8000);
    full.addresses.resize(2);
    full.addresses[0].ip = "127.0.0.1", full.addresses[1].ip = "127.0.0.2";
    full.ispName = "isp";
    chat.signals.apEvent.emit(full);
  });
  auto links = waitFor(169);
  ASSERT_EQ(links.size(), 1u);
  auto l = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__Link>();
  ASSERT_TRUE(l.ReplaceMessage(links[0].item));
  EXPECT_EQ(l.message_->ec, 100);
  EXPECT_EQ(l.message_->responsetime, 5) << "the low 32 bits of 2^32 + 5";
  EXPECT_EQ(std::string(l.message_->ackedserverip), "");

  auto aps = waitFor(168, 2);
  ASSERT_EQ(aps.size(), 2u);
  auto a = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__ApEvent>();
  ASSERT_TRUE(a.ReplaceMessage(aps[0].item));
  EXPECT_EQ(std::string(a.message_->apaddr), "") << "0.0.0.0 gives the empty text";
  EXPECT_EQ(a.message_->n_linkserverlist, 0u);
  EXPECT_EQ(a.message_->flag, 0x80);
  EXPECT_EQ(a.message_->opid, int64_t((uint64_t(1) << 40) + 3));
  EXPECT_EQ(a.message_->errcode, 5);
  EXPECT_EQ(a.message_->servererrcode, 9);
  ASSERT_TRUE(a.ReplaceMessage(aps[1].item));
  EXPECT_EQ(std::string(a.message_->apaddr), "127.0.0.9") << "no port";
  ASSERT_EQ(a.message_->n_linkserverlist, 2u);
  EXPECT_EQ(std::string(a.message_->linkserverlist[1]), "127.0.0.2");
  EXPECT_EQ(std::string(a.message_->isp), "isp");
}

TEST_F(QuorReporterTest, MessageItemsFollowTheTwoSwitches) {
  login("alice");
  auto message = [](size_t length) {
    message_packet_t m;
    m.from = "alice", m.to = "bob", m.seq = length, m.payload = std::string(length, 'p');
    return m;
  };
  auto result = [](uint32_t state) {
    tx_message_res_t r;
    r.seq = state, r.state = state;
    return r;
  };
  onWorker([&](QuorChatContext& chat) {
    chat.signals.txMessage.emit(message(5));
    chat.signals.rxMessage.emit(message(5));
    for (uint32_t state : {3u, 2u, 4u}) chat.signals.txMessageResult.emit(result(state));
  });
  drainDefaultWorker();
  EXPECT_TRUE(waitFor(171, 0).empty());
  EXPECT_TRUE(waitFor(172, 0).empty());
  auto results = waitFor(175, 2);
  ASSERT_EQ(results.size(), 2u) << "reports off: only the failures";
  auto res = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__TxMessageRes>();
  ASSERT_TRUE(res.ReplaceMessage(results[1].item));
  EXPECT_EQ(res.message_->err_code, 4);
  EXPECT_EQ(results[1].header, "20 1 5");

  onWorker([&](QuorChatContext& chat) {
    setBool(chat, chat.parameters->chat.msg_report_enabled, true);
    chat.signals.txMessage.emit(message(5));  // no payload reporting yet
    setBool(chat, chat.parameters->chat.msg_payload_report_enabled, true);
    chat.signals.txMessage.emit(message(800));
  });
  EXPECT_EQ(readLog().find("[quor-report] payload too large"), std::string::npos) << "800 bytes go whole";
  onWorker([&](QuorChatContext& chat) {
    chat.signals.rxMessage.emit(message(801));
    chat.signals.txMessageResult.emit(result(3));
  });
  auto tx = waitFor(171, 2);
  ASSERT_EQ(tx.size(), 2u);
  auto t = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__TxMessage>();
  ASSERT_TRUE(t.ReplaceMessage(tx[0].item));
  EXPECT_EQ(std::string(t.message_->payload), "");
  EXPECT_EQ(std::string(t.message_->dstid), "bob");
  ASSERT_TRUE(t.ReplaceMessage(tx[1].item));
  EXPECT_EQ(std::string(t.message_->payload).size(), 800u);
  auto rx = waitFor(172);
  ASSERT_EQ(rx.size(), 1u);
  auto r = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__RxMessage>();
  ASSERT_TRUE(r.ReplaceMessage(rx[0].item));
  EXPECT_EQ(std::string(r.message_->payload), std::string(800, 'p'));
  EXPECT_NE(readLog().find("[quor-report] payload too large, shorten."), std::string::npos);
  EXPECT_EQ(waitFor(175, 3).size(), 3u) << "reports on: an accepted result too";
}

TEST_F(QuorReporterTest, ASendTaskRunAfterItsReporterIsGoneSendsNothing) {
  login("alice");
  ASSERT_EQ(waitFor(167).size(), 1u);
  // Hold the default worker while the login ends and takes its reporter.
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::promise<void> held;
  object_->context()->acquireDefaultWorker()->async_call([released, &held] {
    held.set_value();
    released.wait();
  });
  held.get_future().wait();
  onWorker([&](QuorChatContext& chat) {
    signal::LinkEventData link;
    chat.signals.linkEvent.emit(link);
    EXPECT_EQ(chat.logout(), 0);
  });
  go.set_value();
  drainDefaultWorker();
  EXPECT_TRUE(waitFor(169, 0).empty());
  EXPECT_TRUE(waitFor(170, 0).empty());
}

}  // namespace
}  // namespace quor
}  // namespace tavro

namespace tavro {
namespace quor {
namespace {

// The real report service of the service context, pointed at a loopback
// report server.
TEST(QuorReporterServerTest, TheSessionItemReachesTheReportServer) {
  test_support::ReportServerStandIn server("127.0.0.1", 8000);
  ASSERT_TRUE(server.ok());
  base::TavroService::setReportServiceCreator([](base::BaseContext& context) {
    base::ReportServiceConfig config;
    config.builtinServers = {"127.0.0.1", ""};
    config.reportHost.clear();
    config.lbs.lbsList.clear();
    config.lbs.ipv4Hosts.clear();
    config.lbs.ipv6Hosts.clear();
    return base::createContextReportServiceWith(context, config);
  });
  char tmpl[] = "/tmp/quor_report_server.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::unique_ptr<base::TavroService> object(static_cast<base::TavroService*>(createTavroService()));
  base::TavroServiceContextEx ex{"", "", "", dir.c_str(), dir.c_str(), dir.c_str()};
  ASSERT_EQ(object->initializeEx(ex), 0);
  testing::RecordingHandler handler;
  {
    std::unique_ptr<QuorService> quor(object->createQuorService());
    ASSERT_EQ(quor->initialize("0123456789abcdef0123456789abcdef", &handler), 0);
    QuorContext* ctx = quor->context();
    ctx->worker()->await_async_call(
        [&] {
          protocol::CmdLogin cmd;
          cmd.user_id = "carol", cmd.token = "tok-never-reported";
          EXPECT_EQ(ctx->chatContext()->login(cmd), 0);
          ctx->chatContext()->chatManager()->resetChat();
          return commons::cjson::JsonWrapper();
        },
        nullptr, -1);
    std::vector<test_support::ReportServerStandIn::Datagram> got;
    for (int i = 0; i < 300 && got.empty(); ++i) {
      for (const auto& d : server.received())
        if (d.envelope && d.reportId == 167) got.push_back(d);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(got.empty());
    auto s = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__Session>();
    ASSERT_TRUE(s.ReplaceMessage(got[0].item));
    EXPECT_EQ(std::string(s.message_->userid), "carol");
    EXPECT_EQ(s.message_->os, 6);
    EXPECT_EQ(std::string(s.message_->index->index1), "carol");
    EXPECT_EQ(got[0].payload.find("tok-never-reported"), std::string::npos);
  }
  object->release();
  object.release();
  base::TavroService::setReportServiceCreator(base::createContextReportService);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace quor
}  // namespace tavro
