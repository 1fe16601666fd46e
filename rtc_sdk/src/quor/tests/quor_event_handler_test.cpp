#include "rtc_sdk/src/quor/quor_event_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "quor_test_support.h"
#include "rtc_sdk/src/quor/quor_notification.h"

namespace tavro {
namespace quor {
namespace {

using testing::RecordingHandler;

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(QuorEventRecordsTest, GoldenBytes) {
  EXPECT_EQ(event_records::codeRecord(8), bytes({0x06, 0x00, 0x08, 0x00, 0x00, 0x00}));
  EXPECT_EQ(event_records::messageStateRecord(0x0102030405060708LL, 3),
            bytes({0x0e, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x03, 0x00, 0x00, 0x00}));
  EXPECT_EQ(event_records::receivedUserMessage("ab", "xyz"),
            bytes({0x11, 0, 0, 0, 0x02, 0, 0, 0, 'a', 'b', 0x03, 0, 0, 0, 'x', 'y', 'z'}));
}

TEST(QuorEventRecordsTest, ReceivedTextOf65536BytesFitsAndShortRecordsAreRefused) {
  const std::string text(65536, 'q');
  const std::string record = event_records::receivedUserMessage("peer", text);
  std::string peer, out;
  ASSERT_TRUE(event_records::readReceivedUserMessage(record, peer, out));
  EXPECT_EQ(peer, "peer");
  EXPECT_EQ(out.size(), 65536u);
  const std::string small = event_records::receivedUserMessage("peer", "hi");
  for (size_t n = 0; n < small.size(); ++n)
    EXPECT_FALSE(event_records::readReceivedUserMessage(small.substr(0, n), peer, out)) << n;
  std::string lying = small;
  lying[4] = 100;  // peer-id length past the end
  std::string fixed_total = lying;
  EXPECT_FALSE(event_records::readReceivedUserMessage(fixed_total, peer, out));
}

// A stream handler decoding at once, so each notice maps to its call.
TEST(QuorStreamEventHandlerTest, EachNoticeReachesItsCallback) {
  RecordingHandler app;
  QuorStreamEventHandler stream(&app);
  stream.onLoginSuccess();
  stream.onLoginFailure(LOGIN_ERR_CONNECTION_LOST);
  stream.onLogout();
  stream.onConnectionLost();
  stream.onReconnected();
  stream.onConnectionStateChanged(CONNECTION_STATE_ABORTED);
  stream.onSendMessageState(77, PEER_MESSAGE_ACCEPTED);
  stream.onMessageReceivedFromPeer(std::string("bob"), std::string("hey"));
  stream.onMessageReceivedFromPeer("bob", nullptr);  // the pointer form does nothing
  stream.onEvent(EVENT_ERROR, nullptr);
  stream.onEvent(EVENT_WARNING, nullptr);
  stream.onEvent(static_cast<EVENT_TYPE>(2010), nullptr);
  stream.onEvent(static_cast<EVENT_TYPE>(2013), nullptr);
  std::string short_code = bytes({0x06, 0x00, 0x08});
  stream.onEvent(EVENT_LOGIN_FAILURE, &short_code);  // too short: nothing read past it
  const auto calls = app.calls();
  ASSERT_EQ(calls.size(), 8u);
  struct Row {
    const char* what;
    long long a, b;
  } rows[] = {{"loginSuccess", 0, 0},   {"loginFailure", 8, 0},    {"logout", 0, 0},
              {"connectionState", 2, 0}, {"connectionState", 1, 0}, {"connectionState", 3, 0},
              {"messageState", 77, 3}};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(calls[i].what, rows[i].what) << i;
    EXPECT_EQ(calls[i].a, rows[i].a) << i;
    EXPECT_EQ(calls[i].b, rows[i].b) << i;
  }
  EXPECT_EQ(calls[7].what, "message");
  EXPECT_EQ(calls[7].b, 1) << "a text message";
  EXPECT_EQ(calls[7].text, "bob:hey");
}

TEST(QuorStreamEventHandlerTest, NoHandlerDoesNothing) {
  QuorStreamEventHandler stream(nullptr);
  stream.onLoginSuccess();
  stream.onMessageReceivedFromPeer(std::string("bob"), std::string("hey"));
}

TEST(QuorNotificationTest, OnlyPeerMessagesReachTheApplication) {
  RecordingHandler app;
  auto n = std::make_shared<QuorServiceNotification>(nullptr, &app);
  n->onMessageReceived(1, "me", "chan", "channel text");
  n->onMessageReceived(100, "me", "server", "{}");
  n->onMessageReceived(0, "me", "bob", "hi");
  n->onConnectionAbort();
  n->onError(5);
  n->onWarn(6);
  EXPECT_TRUE(n->isApiCallNotificationSuppressed());
  ASSERT_TRUE(app.waitFor(2));
  const auto calls = app.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, "bob:hi");
  EXPECT_EQ(calls[1].what, "connectionState");
  EXPECT_EQ(calls[1].a, CONNECTION_STATE_ABORTED);
}

TEST(QuorAsyncEventHandlerTest, StopDropsQueuedEventsAndAJobOutlivingItsHandlerDoesNothing) {
  RecordingHandler app;
  testing::RecordingHandler* app_ptr = &app;
  (void)app_ptr;
  auto h = std::make_shared<QuorAsyncEventHandler>(&app, 0x12345);
  EXPECT_EQ(h->threadName(), "QuorNotificationThread_" + std::to_string(0x12345 & 0xFFFF));
  h->onLogout();
  ASSERT_TRUE(app.waitFor(1));
  h->stop(true);
  h->onLogout();  // no thread: stays queued, never delivered
  h.reset();
  EXPECT_EQ(app.calls().size(), 1u);
}

TEST(QuorAsyncEventHandlerTest, ABlockedApplicationLosesTheOldestEventsPastTheQueueCapacity) {
  RecordingHandler app;
  std::promise<void> entered, go;
  std::shared_future<void> released = go.get_future().share();
  app.inside = [&entered, released] {
    entered.set_value();
    released.wait();
  };
  auto h = std::make_shared<QuorAsyncEventHandler>(&app, 7);
  h->onSendMessageState(0, PEER_MESSAGE_ACCEPTED);
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(3)), std::future_status::ready);
  const long long kQueued = 1500;
  for (long long id = 1; id <= kQueued; ++id) h->onSendMessageState(id, PEER_MESSAGE_ACCEPTED);
  go.set_value();
  // A full queue holds its capacity plus the one being added.
  const size_t kept = static_cast<size_t>(QuorAsyncEventHandler::kQueueCapacity) + 1;
  ASSERT_TRUE(app.waitFor(1 + kept, 10000));
  h->stop(true);
  const auto calls = app.calls();
  ASSERT_EQ(calls.size(), 1 + kept);
  EXPECT_EQ(calls[0].a, 0);
  for (size_t i = 1; i < calls.size(); ++i)
    ASSERT_EQ(calls[i].a, kQueued - static_cast<long long>(kept) + static_cast<long long>(i)) << "the newest, in order";
}

}  // namespace
}  // namespace quor
}  // namespace tavro
