#include "rtc_sdk/src/quor/quor_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ITavroService.h"
#include "quor_test_support.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/main/tavro_service.h"
#include "rtc_sdk/src/quor/quor_context.h"
#include "rtc_sdk/src/quor/quor_message.h"
#include "rtc_sdk/src/quor/quor_notification.h"
#include "tests/support/fresh_process.h"

namespace tavro {
namespace quor {
namespace {

using testing::RecordingHandler;

const char kAppId[] = "0123456789abcdef0123456789abcdef";

// An initialised service object in a fresh folder, and its messaging service.
class QuorServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quor_service.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    object_.reset(static_cast<base::TavroService*>(createTavroService()));
    base::TavroServiceContextEx ex{"", "", "", dir_.c_str(), dir_.c_str(), dir_.c_str()};
    ASSERT_EQ(object_->initializeEx(ex), 0);
    quor_.reset(object_->createQuorService());
    ASSERT_NE(quor_, nullptr);
  }
  void TearDown() override {
    quor_.reset();
    object_->release();
    object_.release();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string readLog() {
    commons::flush_log();
    std::ifstream in(dir_ + "/tavrosdk.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Runs `f` on the messaging worker and waits.
  void onWorker(std::function<void()> f) {
    quor_->context()->worker()->await_async_call(
        [&] {
          f();
          return commons::cjson::JsonWrapper();
        },
        nullptr, -1);
  }

  std::string dir_;
  std::unique_ptr<base::TavroService> object_;
  std::unique_ptr<QuorService> quor_;
  RecordingHandler handler_;
};

TEST_F(QuorServiceTest, InitializeChecksTheApplicationIdAndTheHandler) {
  EXPECT_EQ(quor_->initialize(std::string(31, 'a').c_str(), &handler_), -101);
  EXPECT_EQ(quor_->initialize(std::string(33, 'a').c_str(), &handler_), -101);
  EXPECT_EQ(quor_->initialize(nullptr, &handler_), -101);
  EXPECT_EQ(quor_->initialize(kAppId, nullptr), -2);
  EXPECT_EQ(quor_->context(), nullptr);
  EXPECT_EQ(quor_->login("", "user"), 2) << "refused before initialize";
  EXPECT_EQ(quor_->logout(), 1);
  std::unique_ptr<IMessage> m(IMessage::createMessage());
  m->setText("x");
  EXPECT_EQ(quor_->sendMessageToPeer("peer", m.get()), 1);

  ASSERT_EQ(quor_->initialize(kAppId, &handler_), 0);
  QuorContext* first = quor_->context();
  RecordingHandler other;
  EXPECT_EQ(quor_->initialize(kAppId, &other), 0);
  EXPECT_EQ(quor_->context(), first) << "a second initialize keeps the first context";
  EXPECT_EQ(quor_->release(true), 0);
  EXPECT_EQ(quor_->context(), nullptr);
  EXPECT_EQ(quor_->release(true), 0) << "release when not initialised";
  EXPECT_EQ(quor_->initialize(kAppId, &handler_), 0) << "initialise again after release";
}

TEST_F(QuorServiceTest, InitializeWithoutServiceContextIsRefused) {
  std::unique_ptr<base::TavroService> bare(static_cast<base::TavroService*>(createTavroService()));
  std::unique_ptr<QuorService> q(bare->createQuorService());
  EXPECT_EQ(q->initialize(kAppId, &handler_), -7);
  EXPECT_EQ(q->login("", "user"), 2);
  q.reset();
  bare->release();
  bare.release();
}

TEST_F(QuorServiceTest, LoginRefusesInvalidUserIds) {
  ASSERT_EQ(quor_->initialize(kAppId, &handler_), 0);
  for (const char* id : {"null", "", " lead", "bad/slash"}) EXPECT_EQ(quor_->login("", id), 3) << id;
  EXPECT_EQ(quor_->login("", nullptr), 3);
  EXPECT_EQ(quor_->login("", std::string(65, 'u').c_str()), 3);
  EXPECT_EQ(quor_->login("", std::string(64, 'u').c_str()), 0);
}

TEST_F(QuorServiceTest, SendMessageBoundsTheText) {
  ASSERT_EQ(quor_->initialize(kAppId, &handler_), 0);
  std::unique_ptr<IMessage> m(IMessage::createMessage());
  EXPECT_EQ(quor_->sendMessageToPeer("", m.get()), 1);
  EXPECT_EQ(quor_->sendMessageToPeer(nullptr, m.get()), 1);
  EXPECT_EQ(quor_->sendMessageToPeer("peer", nullptr), 1);
  m->setText(std::string(64511, 't').c_str());
  EXPECT_EQ(quor_->sendMessageToPeer("peer", m.get()), 0);
  m->setText(std::string(64512, 't').c_str());
  EXPECT_EQ(quor_->sendMessageToPeer("peer", m.get()), 1);
  m->setText("");
  EXPECT_EQ(quor_->sendMessageToPeer("peer", m.get()), 0) << "an empty text passes";
  // Not logged in: both accepted sends come back refused before sending.
  ASSERT_TRUE(handler_.waitFor(2));
  for (const auto& c : handler_.calls()) {
    EXPECT_EQ(c.what, "messageState");
    EXPECT_EQ(c.a, m->getMessageId());
    EXPECT_EQ(c.b, PEER_MESSAGE_REFUSED_LOCALLY);
  }
}

TEST(QuorMessageTest, IdsCountFromOneAndTextMakesATextMessage) {
  // The first messages of a process: other cases of this binary make some.
  tavro::test_support::RunInAFreshProcess([] {
    std::unique_ptr<IMessage> a(IMessage::createMessage()), b(IMessage::createMessage());
    EXPECT_EQ(a->getMessageId(), 1);
    EXPECT_EQ(b->getMessageId(), 2);
  });
  std::unique_ptr<IMessage> a(IMessage::createMessage());
  EXPECT_EQ(a->getMessageType(), 0);
  EXPECT_STREQ(a->getText(), "");
  a->setText("hello");
  EXPECT_EQ(a->getMessageType(), 1);
  EXPECT_STREQ(a->getText(), "hello");
  a->release();  // no effect
  EXPECT_STREQ(a->getText(), "hello");
}

TEST_F(QuorServiceTest, ChannelsAreInert) {
  EXPECT_EQ(quor_->createChannel("c", nullptr), nullptr);
  EXPECT_EQ(IChannelAttributes::createChannelAttributes(), nullptr);
  ChannelImpl channel;
  long long request = 42;
  EXPECT_EQ(channel.updateAttributes(nullptr, request), 0);
  EXPECT_EQ(request, 42);
  EXPECT_STREQ(channel.getId(), "");
}

TEST_F(QuorServiceTest, SecondLoginFailsWithTwoAndKeepsTheFirstSession) {
  ASSERT_EQ(quor_->initialize(kAppId, &handler_), 0);
  ASSERT_EQ(quor_->login("tok", "alice"), 0);
  std::string session;
  uint64_t instance = 0;
  onWorker([&] {
    session = quor_->context()->chatContext()->session_id;
    instance = quor_->context()->chatContext()->instance_id;
  });
  ASSERT_EQ(session.size(), 32u);
  EXPECT_GE(instance, uint64_t(1) << 32);
  const std::string digits = std::to_string(instance);
  EXPECT_EQ(session.substr(0, digits.size()), digits);
  EXPECT_EQ(session.substr(digits.size()), std::string(32 - digits.size(), '0'));

  ASSERT_EQ(quor_->login("tok", "bob"), 0);
  ASSERT_TRUE(handler_.waitFor(1));
  EXPECT_EQ(handler_.calls()[0].what, "loginFailure");
  EXPECT_EQ(handler_.calls()[0].a, LOGIN_ERR_ALREADY_LOGGED_IN);
  onWorker([&] {
    EXPECT_EQ(quor_->context()->chatContext()->session_id, session);
    EXPECT_EQ(quor_->context()->chatContext()->user_id, "alice");
    EXPECT_EQ(quor_->context()->chatContext()->key, "tok");
  });
}

TEST_F(QuorServiceTest, CallbacksRunOnTheNotificationThreadInProductionOrder) {
  ASSERT_EQ(quor_->initialize(kAppId, &handler_), 0);
  const std::string worker = quor_->context()->workerName();
  ASSERT_EQ(worker.rfind("TavroQuorThread_", 0), 0u);
  const std::string n = worker.substr(16);
  const std::string expected = ("QuorNotificationThread_" + n).substr(0, 15);
  EXPECT_EQ(quor_->context()->notification()->asyncHandler()->threadName(), "QuorNotificationThread_" + n);

  ASSERT_EQ(quor_->logout(), 0);  // no login: one onLogout
  std::unique_ptr<IMessage> m(IMessage::createMessage());
  m->setText("x");
  ASSERT_EQ(quor_->sendMessageToPeer("p", m.get()), 0);
  ASSERT_EQ(quor_->login("", "alice"), 0);
  ASSERT_EQ(quor_->login("", "alice"), 0);
  ASSERT_EQ(quor_->logout(), 0);  // ends the login: one onLogout
  ASSERT_TRUE(handler_.waitFor(4));
  auto calls = handler_.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].what, "logout");
  EXPECT_EQ(calls[1].what, "messageState");
  EXPECT_EQ(calls[2].what, "loginFailure");
  EXPECT_EQ(calls[3].what, "logout");
  for (const auto& c : calls) EXPECT_EQ(c.thread, expected);
}

TEST_F(QuorServiceTest, LoginFailureOtherThanTwoResetsTheLogin) {
  ASSERT_EQ(quor_->initialize(kAppId, &handler_), 0);
  ASSERT_EQ(quor_->login("", "alice"), 0);
  uint64_t first = 0;
  onWorker([&] {
    first = quor_->context()->chatContext()->instance_id;
    EXPECT_EQ(quor_->context()->chatContext()->key, kAppId) << "an empty token keys with the app id";
    quor_->context()->notification()->onLoginFailure(2);
  });
  onWorker([&] { EXPECT_EQ(quor_->context()->chatContext()->chat_state, 1) << "code 2 keeps the login"; });
  onWorker([&] { quor_->context()->notification()->onLoginFailure(LOGIN_ERR_CONNECTION_LOST); });
  onWorker([&] { EXPECT_EQ(quor_->context()->chatContext()->chat_state, 0) << "code 8 reset it"; });
  ASSERT_EQ(quor_->login("", "alice"), 0);
  onWorker([&] {
    EXPECT_EQ(quor_->context()->chatContext()->chat_state, 1);
    EXPECT_NE(quor_->context()->chatContext()->instance_id, first);
  });
  ASSERT_TRUE(handler_.waitFor(2));
  EXPECT_EQ(handler_.calls()[1].a, LOGIN_ERR_CONNECTION_LOST);
}

TEST_F(QuorServiceTest, ReleaseInsideACallbackGivesUpAfterTheDeadlockBound) {
  ASSERT_EQ(quor_->initialize(kAppId, &handler_), 0);
  std::chrono::milliseconds took{0};
  int result = -100;
  handler_.inside = [&] {
    auto t0 = std::chrono::steady_clock::now();
    result = quor_->release(true);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  };
  ASSERT_EQ(quor_->logout(), 0);
  ASSERT_TRUE(handler_.waitFor(1, 6000));
  EXPECT_EQ(result, 0);
  EXPECT_GE(took.count(), 1900);
  EXPECT_LT(took.count(), 4000);
  EXPECT_NE(readLog().find("!!DEAD LOCKED detected in async task!"), std::string::npos);
}

// The network monitor lives on the default worker and takes no lock: the
// messaging context joins and leaves its signal there, never from the
// caller's thread while the monitor may be emitting.
TEST_F(QuorServiceTest, TheMonitorSignalIsJoinedAndLeftOnTheDefaultWorker) {
  base::BaseContext* service = object_->context();
  base::NetworkMonitor* monitor = service->networkMonitor();
  ASSERT_NE(monitor, nullptr);
  std::shared_ptr<base::BaseServiceWorker> default_worker = service->acquireDefaultWorker();
  ASSERT_NE(default_worker, nullptr);
  auto drain = [&] {
    default_worker->await_async_call([] { return commons::cjson::JsonWrapper(); }, nullptr, -1);
  };
  // Holds the default worker until the returned promise is set.
  auto hold = [&] {
    auto go = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = go->get_future().share();
    std::promise<void> held;
    default_worker->async_call([released, &held] {
      held.set_value();
      released.wait();
    });
    held.get_future().wait();
    return go;
  };

  auto go = hold();
  ASSERT_EQ(quor_->initialize(kAppId, &handler_), 0);
  QuorContext* ctx = quor_->context();
  EXPECT_FALSE(monitor->networkChangedSignal.connected(ctx)) << "joined off the default worker";
  EXPECT_FALSE(monitor->dns64ResponsedSignal.connected(ctx));
  go->set_value();
  drain();
  EXPECT_TRUE(monitor->networkChangedSignal.connected(ctx));
  EXPECT_TRUE(monitor->dns64ResponsedSignal.connected(ctx));

  // A change the monitor emits on its worker reaches the chat signal.
  struct Receiver : sigslot::has_slots<> {
    std::vector<std::tuple<bool, int, int>> seen;
  } receiver;
  onWorker([&] {
    quor_->context()->chatContext()->signals.networkChanged.connect(
        &receiver, [&](bool c, int o, int n) { receiver.seen.emplace_back(c, o, n); });
  });
  default_worker->await_async_call(
      [&] {
        monitor->networkChangedSignal.emit(false, 7, 9);
        return commons::cjson::JsonWrapper();
      },
      nullptr, -1);
  onWorker([&] {
    EXPECT_NE(std::find(receiver.seen.begin(), receiver.seen.end(), std::make_tuple(false, 7, 9)),
              receiver.seen.end());
    quor_->context()->chatContext()->signals.networkChanged.disconnect(&receiver);
  });

  // Release leaves the signal on the default worker, so it waits for it.
  go = hold();
  auto released = std::async(std::launch::async, [&] { return quor_->release(true); });
  EXPECT_EQ(released.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "released while the default worker was busy";
  EXPECT_TRUE(monitor->networkChangedSignal.connected(ctx)) << "left off the default worker";
  go->set_value();
  EXPECT_EQ(released.get(), 0);
  drain();
  EXPECT_FALSE(monitor->networkChangedSignal.connected(ctx));
  EXPECT_FALSE(monitor->dns64ResponsedSignal.connected(ctx));
}

}  // namespace
}  // namespace quor
}  // namespace tavro
