#include "rtc_sdk/src/quor/quor_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ITavroService.h"
#include "quor_test_support.h"
#include "rtc_sdk/src/ap/ap_client.h"
#include "rtc_sdk/src/base/cache.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/main/tavro_service.h"
#include "rtc_sdk/src/quor/quor_chat_manager.h"
#include "rtc_sdk/src/quor/quor_random.h"
#include "rtc_sdk/src/quor/quor_service.h"

namespace tavro {
namespace quor {
namespace {

const char kContextAppId[] = "0123456789abcdef0123456789abcdef";

class QuorContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quor_context.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    object_.reset(static_cast<base::TavroService*>(createTavroService()));
    base::TavroServiceContextEx ex{"", "", "", dir_.c_str(), dir_.c_str(), dir_.c_str()};
    ASSERT_EQ(object_->initializeEx(ex), 0);
    quor_.reset(object_->createQuorService());
    ASSERT_EQ(quor_->initialize(kContextAppId, &handler_), 0);
  }
  void TearDown() override {
    quor_.reset();
    object_->release();
    object_.release();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void onWorker(std::function<void(QuorContext&)> f) {
    QuorContext* ctx = quor_->context();
    ctx->worker()->await_async_call(
        [&] {
          f(*ctx);
          return commons::cjson::JsonWrapper();
        },
        nullptr, -1);
  }

  std::string dir_;
  std::unique_ptr<base::TavroService> object_;
  std::unique_ptr<QuorService> quor_;
  testing::RecordingHandler handler_;
};

TEST_F(QuorContextTest, StartServiceMakesChatContextAndAccessPointManager) {
  onWorker([](QuorContext& ctx) {
    ASSERT_NE(ctx.chatContext(), nullptr);
    EXPECT_NE(ctx.apManager(), nullptr);
    EXPECT_NE(ctx.createAPClient(), nullptr);
    EXPECT_EQ(ctx.chatContext()->session_status, 2);
    EXPECT_EQ(ctx.chatContext()->chat_state, 0);
  });
}

TEST_F(QuorContextTest, ParametersHaveTheirDefaultsAndLinkPortTakesTwoNumbers) {
  onWorker([this](QuorContext& ctx) {
    auto& p = *ctx.chatContext()->parameters;
    EXPECT_EQ(p.link_envs.value(), 3u);
    EXPECT_EQ(p.link_login_interval.value(), 2000u);
    EXPECT_EQ(p.chat.connection_lost_period.value(), 4000u);
    EXPECT_EQ(p.chat.link_max_retries.value(), 2u);
    EXPECT_EQ(p.chat.link_ping_interval.value(), 2000u);
    EXPECT_EQ(p.chat.link_keep_alive_timeout.value(), 4000u);
    EXPECT_EQ(p.chat.msg_min_zip_length.value(), 128u);
    EXPECT_FALSE(p.chat.msg_report_enabled.value());
    EXPECT_EQ(ctx.registry().findHandler("quor.link_port") != nullptr, true);
    cJSON* good = cJSON_Parse("[80, 443]");
    EXPECT_EQ(p.link_port.onSetParameter("quor.link_port", good), 0);
    cJSON_Delete(good);
    EXPECT_EQ(p.link_port.first(), 80);
    EXPECT_EQ(p.link_port.second(), 443);
    cJSON* three = cJSON_Parse("[1, 2, 3]");
    EXPECT_EQ(p.link_port.onSetParameter("quor.link_port", three), -2);
    cJSON_Delete(three);
    EXPECT_EQ(p.link_port.first(), 80);
    // Unknown keys go to the chat context, which keeps nothing.
    EXPECT_EQ(ctx.chatContext()->onSetParameter("quor.unknown", nullptr), 0);
  });
}

TEST_F(QuorContextTest, LoginPreparesAFreshSessionEachTime) {
  std::set<uint64_t> instances;
  for (int i = 0; i < 2; ++i) {
    onWorker([&](QuorContext& ctx) {
      QuorChatContext& chat = *ctx.chatContext();
      protocol::CmdLogin cmd;
      cmd.login_ms = 1234;
      cmd.token = "ticket-token";
      cmd.user_id = "alice";
      ASSERT_EQ(chat.login(cmd), 0);
      EXPECT_EQ(chat.login(cmd), -428);
      EXPECT_EQ(chat.login_time, 1234);
      EXPECT_EQ(chat.key, "ticket-token");
      EXPECT_EQ(chat.session_id.size(), 32u);
      EXPECT_GE(chat.instance_id, uint64_t(1) << 32);
      ASSERT_NE(chat.idAllocator(), nullptr);
      const uint64_t id = chat.idAllocator()->allocateId();
      EXPECT_GE(id, 1u);
      EXPECT_LE(id, 0x7FFFFFFFu);
      EXPECT_EQ(chat.idAllocator()->allocateId(), id + 1);
      protocol::CmdSendMessage send;
      EXPECT_EQ(chat.sendMessage(send), -3) << "no link logged in";
      instances.insert(chat.instance_id);
      EXPECT_EQ(chat.logout(), 0);
      EXPECT_EQ(chat.chat_state, 0);
      EXPECT_TRUE(chat.session_id.empty());
      EXPECT_EQ(chat.instance_id, 0u);
      EXPECT_EQ(chat.logout(), -1);
      chat.resetContext();  // not in chat: refused, nothing happens
      EXPECT_EQ(chat.chat_state, 0);
    });
  }
  EXPECT_EQ(instances.size(), 2u);
}

TEST_F(QuorContextTest, NetworkChangeReachesTheChatSignalOnTheWorker) {
  struct Receiver : sigslot::has_slots<> {
    std::vector<std::tuple<bool, int, int>> seen;
    bool on_worker = false;
  } receiver;
  onWorker([&](QuorContext& ctx) {
    ctx.chatContext()->signals.networkChanged.connect(&receiver, [&](bool c, int o, int n) {
      receiver.seen.emplace_back(c, o, n);
      receiver.on_worker = ctx.worker()->isWorkerThread();
    });
  });
  quor_->context()->onNetworkChanged(false, 7, 9);
  onWorker([&](QuorContext& ctx) {
    // The real monitor may report the loopback network too, before or
    // after ours.
    EXPECT_NE(std::find(receiver.seen.begin(), receiver.seen.end(), std::make_tuple(false, 7, 9)),
              receiver.seen.end());
    EXPECT_TRUE(receiver.on_worker);
    ctx.chatContext()->signals.networkChanged.disconnect(&receiver);
    ctx.stopService();
  });
  quor_->context()->onNetworkChanged(false, 1, 2);  // no chat context: nothing
  onWorker([&](QuorContext& ctx) { EXPECT_EQ(ctx.chatContext(), nullptr); });
}

TEST_F(QuorContextTest, SessionIdsOfEarlierSessionsAreLoggedAndReplaced) {
  onWorker([](QuorContext& ctx) {
    base::CacheManager& cache = ctx.serviceContext()->cacheManager();
    *cache.document().getString("lastsid") = "old-session";
    *cache.document().getString("failedsid") = "";
    QuorChatContext& chat = *ctx.chatContext();
    protocol::CmdLogin cmd;
    cmd.user_id = "alice";
    ASSERT_EQ(chat.login(cmd), 0);
    chat.chatManager()->checkAndCacheSessionId();
    EXPECT_EQ(*cache.document().getString("lastsid"), chat.session_id);
    EXPECT_EQ(*cache.document().getString("failedsid"), chat.session_id);
    chat.logout();
  });
  commons::flush_log();
  std::ifstream in(dir_ + "/tavrosdk.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[cm] session 'old-session' was not terminated properly"), std::string::npos);
  EXPECT_EQ(log.find("was not joined successfully"), std::string::npos) << "an empty entry is not logged";
}

TEST(QuorRandomTest, DrawsFromTwoThreadsStayInRange) {
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        uint64_t v = commons::getRndGenerator().uniform(1, 5000);
        if (v < 1 || v > 5000) ++bad;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(commons::getRndGenerator().uniform(7, 7), 7u);
}

}  // namespace
}  // namespace quor
}  // namespace tavro
