#include "rtc_sdk/src/main/async_event_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "support/stream_handler_double.h"

namespace tc = tavro::commons;
namespace tr = tavro::rtc;
using namespace std::chrono;

namespace {

typedef tr::AsyncEventHandler<tr::testing::StreamHandlerDouble> Notifier;

tr::RTC_EVENT ev(int n) { return static_cast<tr::RTC_EVENT>(n); }

struct Delivery {
  int id;
  std::string text;  // "<null>" for a null payload
  std::thread::id thread;
};

// Application handler that records what reaches it; `hook` runs inside the
// callback, before recording.
class RecordingHandler : public tr::IRtcEngineEventHandlerEx {
 public:
  std::function<void(int)> hook;

  bool onEvent(tr::RTC_EVENT id, std::string* payload) override {
    if (hook) hook(static_cast<int>(id));
    std::lock_guard<std::mutex> lock(m_);
    got_.push_back({static_cast<int>(id), payload ? *payload : "<null>", std::this_thread::get_id()});
    cv_.notify_all();
    return true;
  }
  bool wait_for_id(int id) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, seconds(5), [&] {
      for (const Delivery& d : got_)
        if (d.id == id) return true;
      return false;
    });
  }
  std::vector<Delivery> got() {
    std::lock_guard<std::mutex> lock(m_);
    return got_;
  }
  std::vector<int> ids() {
    std::vector<int> out;
    for (const Delivery& d : got()) out.push_back(d.id);
    return out;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Delivery> got_;
};

using tc::testing::Gate;

class NotificationThreadTest : public tc::testing::LogFileTest {
 protected:
  NotificationThreadTest() : LogFileTest("rtc_notification_test") {}
  void SetUp() override {
    LogFileTest::SetUp();
    timeouts_.deadlock_ms = 200;
    timeouts_.poll_ms = 20;
  }
  static void post(Notifier& n, int id, std::string text = "x") { ASSERT_TRUE(n.onEvent(ev(id), &text)); }

  tc::async_task::stop_timeouts timeouts_;
};

TEST_F(NotificationThreadTest, EventsReachTheHandlerInOrderOnTheNotificationThread) {
  RecordingHandler app;
  auto notifier = std::make_shared<Notifier>(&app, true, timeouts_);
  std::string moved = "payload-0";
  ASSERT_TRUE(notifier->onEvent(ev(0), &moved));
  EXPECT_TRUE(moved.empty());  // moved, not copied
  for (int i = 1; i < 50; ++i) post(*notifier, i, "payload-" + std::to_string(i));
  std::string empty;
  ASSERT_TRUE(notifier->onEvent(ev(50), &empty));
  ASSERT_TRUE(notifier->onEvent(ev(51), nullptr));
  ASSERT_TRUE(app.wait_for_id(51));

  auto got = app.got();
  ASSERT_EQ(got.size(), 52u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(got[i].id, i);
    EXPECT_EQ(got[i].text, "payload-" + std::to_string(i));
  }
  EXPECT_EQ(got[50].text, "<null>");  // empty payload dispatched as none
  EXPECT_EQ(got[51].text, "<null>");
  for (const Delivery& d : got) {
    EXPECT_EQ(d.thread, got.front().thread);
    EXPECT_NE(d.thread, std::this_thread::get_id());
  }
}

// A packet of per-user figures: its length, the uid, a counter.
std::string figures(uint32_t uid, uint32_t n) {
  std::string p(10, '\0');
  const uint16_t length = 10;
  std::memcpy(&p[0], &length, 2);
  std::memcpy(&p[2], &uid, 4);
  std::memcpy(&p[6], &n, 4);
  return p;
}

uint32_t field(const std::string& packet, size_t at) {
  uint32_t v = 0;
  if (packet.size() >= at + 4) std::memcpy(&v, packet.data() + at, 4);
  return v;
}

// A backlog behind a slow application: each subject's figures (a user's
// statistics, the call's) wait once, the latest replacing the one before and
// taking its turn after the events raised meanwhile; every event (joins,
// leaves, errors, warnings) is delivered, in order, however long the backlog,
// and no figure is dropped for room, however many users' figures wait.
TEST_F(NotificationThreadTest, ABackloggedQueueCoalescesFiguresAndDeliversEveryEvent) {
  struct Case {
    uint32_t users;  // subjects of per-user statistics
    uint32_t rounds;  // of every user's figures
  } const cases[] = {{500, 3}, {2 * tr::kNotificationJobLimit, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.users);
    RecordingHandler app;
    Gate gate;
    app.hook = [&gate](int id) {
      if (id == tr::RTC_EVENT_JOIN_CHANNEL) gate.block();
    };
    auto notifier = std::make_shared<Notifier>(&app, true, timeouts_);
    post(*notifier, tr::RTC_EVENT_JOIN_CHANNEL);
    gate.wait_entered();

    const int stats = tr::RTC_EVENT_REMOTE_AUDIO_STATS;
    std::vector<std::pair<int, std::string>> events;
    const uint32_t rounds = c.rounds * c.users;
    for (uint32_t r = 0; r < rounds; ++r) {
      post(*notifier, stats, figures(1000 + r % c.users, r));
      if (r % 50 == 0) post(*notifier, tr::RTC_EVENT_RTC_STATS, figures(0, r));
      const int kinds[] = {tr::RTC_EVENT_USER_JOINED, tr::RTC_EVENT_USER_OFFLINE, tr::RTC_EVENT_ERROR,
                           tr::RTC_EVENT_WARNING};
      if (r % 3 == 0) {
        const int kind = kinds[(r / 3) % 4];
        events.push_back({kind, "e" + std::to_string(r)});
        post(*notifier, kind, events.back().second);
      }
    }
    tc::perf_counter_data waiting;
    ASSERT_TRUE(notifier->getQueuePerfCounters(waiting));
    EXPECT_EQ(waiting.waiting, events.size() + c.users + 1);

    gate.open();
    const size_t expected = 1 + events.size() + c.users + 1;
    std::vector<Delivery> got;
    for (int n = 0; n < 500 && got.size() < expected; ++n) {
      got = app.got();
      if (got.size() < expected) std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_EQ(got.size(), expected);
    std::vector<std::pair<int, std::string>> delivered;
    std::map<uint32_t, uint32_t> latest;
    uint32_t call = 0;
    for (const Delivery& d : got) {
      if (d.id == stats) {
        EXPECT_EQ(latest.count(field(d.text, 2)), 0u) << "a user's figures twice";
        latest[field(d.text, 2)] = field(d.text, 6);
      } else if (d.id == tr::RTC_EVENT_RTC_STATS) {
        call = field(d.text, 6);
      } else if (d.id != tr::RTC_EVENT_JOIN_CHANNEL) {
        delivered.push_back({d.id, d.text});
      }
    }
    EXPECT_EQ(delivered, events);
    EXPECT_EQ(call, (rounds - 1) / 50 * 50);
    EXPECT_EQ(latest.size(), c.users);
    for (const auto& l : latest) EXPECT_EQ(l.second, (c.rounds - 1) * c.users + (l.first - 1000)) << l.first;
    EXPECT_EQ(log_count("RtcEngineNotificationThread full"), 0);
  }
}

// Pending events are discarded, whether the engine stops the thread without
// waiting or just drops the object; neither waits for the busy callback.
TEST_F(NotificationThreadTest, NonWaitingEndsDiscardPendingEvents) {
  enum End { kStopNoWait, kDestroy };
  for (End end : {kStopNoWait, kDestroy}) {
    SCOPED_TRACE(end);
    RecordingHandler app;
    Gate gate;
    std::promise<void> left;
    app.hook = [&gate, &left](int id) {
      if (id == 0) {
        gate.block();
        left.set_value();
      }
    };
    auto notifier = std::make_shared<Notifier>(&app, true, timeouts_);
    post(*notifier, 0);
    gate.wait_entered();
    for (int i = 1; i <= 5; ++i) post(*notifier, i);

    auto t0 = steady_clock::now();
    if (end == kStopNoWait)
      notifier->stop(false);
    notifier.reset();  // the running callback keeps its own reference
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 150);

    gate.open();
    ASSERT_EQ(left.get_future().wait_for(seconds(5)), std::future_status::ready);
    std::this_thread::sleep_for(milliseconds(50));  // the detached thread ends
    EXPECT_EQ(app.ids(), std::vector<int>{0});
  }
  EXPECT_EQ(log_count("async task notify worker thread to exit and return"), 2);
}

TEST_F(NotificationThreadTest, WaitingStopOnIdleThreadJoinsAtOnce) {
  RecordingHandler app;
  auto notifier = std::make_shared<Notifier>(&app, true, timeouts_);
  post(*notifier, 7);
  ASSERT_TRUE(app.wait_for_id(7));
  auto t0 = steady_clock::now();
  notifier->stop(true);
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 150);
  EXPECT_EQ(log_count("async task worker thread exited gracefully"), 1);
  EXPECT_EQ(log_count("!!DEAD LOCKED"), 0);
}

TEST_F(NotificationThreadTest, WaitingStopFromInsideCallbackDetachesAfterDeadLockInterval) {
  RecordingHandler app;
  auto notifier = std::make_shared<Notifier>(&app, true, timeouts_);
  std::weak_ptr<Notifier> weak = notifier;
  long long took = -1;
  std::promise<void> returned;
  app.hook = [&](int id) {
    if (id != 1) return;
    auto t0 = steady_clock::now();
    if (auto n = weak.lock()) n->stop(true);  // release(true) from inside a callback
    took = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    returned.set_value();
  };
  post(*notifier, 1);
  post(*notifier, 2);  // pending: discarded by the stop
  ASSERT_EQ(returned.get_future().wait_for(seconds(5)), std::future_status::ready);
  EXPECT_GE(took, 200);
  EXPECT_LT(took, 1500);
  ASSERT_TRUE(app.wait_for_id(1));
  notifier.reset();
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(app.ids(), std::vector<int>{1});
  EXPECT_EQ(log_count("!!DEAD LOCKED detected in async task! Don't release RTC engine within its "
                      "callbacks. Call release(false) instead, or call release(true) in a separate thread."),
            1);
}

TEST_F(NotificationThreadTest, RegistrationsTakeEffectOnTheNotificationThreadInPostingOrder) {
  RecordingHandler first, second;
  auto notifier = std::make_shared<Notifier>(&first, true, timeouts_);
  post(*notifier, 1);
  ASSERT_TRUE(notifier->registerEventHandler(&second, true));
  post(*notifier, 2);
  ASSERT_TRUE(notifier->unregisterEventHandler(&first));
  post(*notifier, 3);
  ASSERT_TRUE(second.wait_for_id(3));
  notifier->stop(true);

  EXPECT_EQ(first.ids(), (std::vector<int>{1, 2}));
  EXPECT_EQ(second.ids(), (std::vector<int>{2, 3}));
  EXPECT_EQ(notifier->list_thread(), second.got().front().thread);
}

}  // namespace
