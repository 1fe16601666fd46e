#include "base/gallivor.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/time_helpers.h"

namespace tavro {
namespace base {
namespace {

// Records what the loop called, in order.
struct trace {
  gallivor* loop = nullptr;
  std::vector<std::string> calls;
  bool stop_in_read = false;
  bool stop_in_timer = false;
  int timer_calls = 0;
  std::vector<uint64_t> timer_ticks;
  int stop_after_timers = 0;
};

void on_read(int fd, void* ctx) {
  auto* t = static_cast<trace*>(ctx);
  t->calls.push_back("read " + std::to_string(fd));
  char buf[16];
  ssize_t ignored = read(fd, buf, sizeof buf);
  (void)ignored;
  if (t->stop_in_read) t->loop->stop();
}

void on_error(int fd, void* ctx, int events) {
  auto* t = static_cast<trace*>(ctx);
  t->calls.push_back("error " + std::to_string(fd) + " " + std::to_string(events));
}

void on_timer(int fd, void* ctx) {
  auto* t = static_cast<trace*>(ctx);
  EXPECT_EQ(fd, -1);
  t->calls.push_back("timer");
  t->timer_ticks.push_back(tick_ms());
  ++t->timer_calls;
  if (t->stop_in_timer || (t->stop_after_timers > 0 && t->timer_calls >= t->stop_after_timers)) {
    t->loop->stop();
  }
}

struct pipe_pair {
  int fds[2] = {-1, -1};
  pipe_pair() { EXPECT_EQ(pipe(fds), 0); }
  ~pipe_pair() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void close_write() {
    close(fds[1]);
    fds[1] = -1;
  }
};

TEST(Gallivor, HangupWithDataCallsErrorBeforeRead) {
  gallivor loop;
  trace t;
  t.loop = &loop;
  t.stop_in_read = true;
  pipe_pair p;
  ASSERT_EQ(write(p.fds[1], "x", 1), 1);
  p.close_write();
  loop.add_watcher(p.fds[0], &t, on_read, nullptr, on_error);
  loop.add_timer(1000, on_timer, &t);
  EXPECT_EQ(loop.run(), 0);
  const std::string fd = std::to_string(p.fds[0]);
  ASSERT_EQ(t.calls.size(), 2u);
  EXPECT_EQ(t.calls[0], "error " + fd + " " + std::to_string(POLLIN | POLLHUP));
  EXPECT_EQ(t.calls[1], "read " + fd);
}

TEST(Gallivor, StopInReadEndsTheIterationAtOnce) {
  gallivor loop;
  trace t;
  t.loop = &loop;
  t.stop_in_read = true;
  pipe_pair a, b;
  ASSERT_EQ(write(a.fds[1], "x", 1), 1);
  ASSERT_EQ(write(b.fds[1], "x", 1), 1);
  // The table is ordered by descriptor: the lower one is dispatched first.
  loop.add_watcher(a.fds[0], &t, on_read, nullptr, nullptr);
  loop.add_watcher(b.fds[0], &t, on_read, nullptr, nullptr);
  loop.add_timer(0, on_timer, &t);  // already due
  EXPECT_EQ(loop.run(), 0);
  ASSERT_EQ(t.calls.size(), 1u);
  EXPECT_EQ(t.calls[0], "read " + std::to_string(std::min(a.fds[0], b.fds[0])));
}

TEST(Gallivor, StopInTimerUnschedulesIt) {
  gallivor loop;
  trace t;
  t.loop = &loop;
  t.stop_in_timer = true;
  timer_event* timer = loop.add_timer(0, on_timer, &t);
  EXPECT_EQ(loop.run(true), 0);
  EXPECT_EQ(t.timer_calls, 1);
  EXPECT_EQ(loop.run(true), 0);  // still stopped; the timer is not run again
  EXPECT_EQ(t.timer_calls, 1);
  EXPECT_EQ(loop.remove_timer(timer), 1);  // freed, not leaked
}

TEST(Gallivor, IdleTimerFiresEveryFiveHundredMs) {
  gallivor loop;
  trace t;
  t.loop = &loop;
  t.stop_after_timers = 3;
  const uint64_t start = tick_ms();
  loop.add_timer(500, on_timer, &t);
  EXPECT_EQ(loop.run(), 0);
  ASSERT_EQ(t.timer_ticks.size(), 3u);
  uint64_t prev = start;
  for (uint64_t at : t.timer_ticks) {
    EXPECT_GE(at - prev, 500u);
    EXPECT_LE(at - prev, 1100u);
    prev = at;
  }
}

// A 10 ms timer runs once per wait of the loop. Run again in the same timer
// pass when a busy machine held the loop 10 ms after its callback (as the
// pass allows), so the test looks for the wait between passes: the first
// run after one, and a run a wait after another within a few runs.
TEST(Gallivor, NoWatchersMeansHalfSecondWaits) {
  gallivor loop;
  struct waits {
    gallivor* loop;
    std::vector<uint64_t> ticks;
  } w{&loop, {}};
  const uint64_t start = tick_ms();
  loop.add_timer(10, [](int, void* ctx) {
    auto* x = static_cast<waits*>(ctx);
    x->ticks.push_back(tick_ms());
    const size_t n = x->ticks.size();
    if (n == 5 || (n >= 2 && x->ticks[n - 1] - x->ticks[n - 2] >= 480)) x->loop->stop();
  }, &w);
  EXPECT_EQ(loop.run(), 0);
  ASSERT_FALSE(w.ticks.empty());
  EXPECT_GE(w.ticks[0] - start, 480u) << "the first timer pass came before a wait";
  std::string gaps;
  for (size_t i = 1; i < w.ticks.size(); ++i) gaps += " " + std::to_string(w.ticks[i] - w.ticks[i - 1]);
  ASSERT_GE(w.ticks.size(), 2u);
  EXPECT_GE(w.ticks.back() - w.ticks[w.ticks.size() - 2], 480u) << "no wait between five runs; ms apart:" << gaps;
}

void ignore_signal(int) {}

TEST(Gallivor, InterruptedPollDoesNotEndTheLoop) {
  struct sigaction sa = {};
  sa.sa_handler = ignore_signal;  // no SA_RESTART: poll gets EINTR
  struct sigaction old = {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  gallivor loop;
  std::atomic<int> ticks{0};
  loop.add_timer(20, [](int, void* ctx) { ++*static_cast<std::atomic<int>*>(ctx); }, &ticks);
  std::atomic<int> result{42};
  std::thread runner([&] { result = loop.run(); });
  for (int i = 0; i < 5; ++i) {
    pthread_kill(runner.native_handle(), SIGUSR1);
    usleep(20 * 1000);
  }
  const int before = ticks.load();
  const uint64_t deadline = tick_ms() + 3000;
  while (ticks.load() < before + 2 && tick_ms() < deadline) usleep(10 * 1000);
  EXPECT_EQ(result.load(), 42);  // still running
  loop.stop();
  runner.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_GE(ticks.load(), before + 2);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(Gallivor, WatcherAndTimerBookkeeping) {
  gallivor a, b;
  trace t;
  EXPECT_EQ(a.remove_watcher(12345), -1);
  EXPECT_EQ(a.add_watcher(7, &t, on_read, nullptr, nullptr), 0);
  EXPECT_EQ(a.add_watcher(7, &t, nullptr, nullptr, on_error), 0);  // replaces
  ASSERT_NE(a.find_watcher(7), nullptr);
  EXPECT_EQ(a.find_watcher(7)->read_callback, nullptr);
  EXPECT_EQ(a.find_watcher(7)->error_callback, on_error);
  EXPECT_EQ(a.watcher_count(), 1u);
  EXPECT_EQ(a.remove_watcher(7), 0);
  EXPECT_EQ(a.remove_watcher(7), -1);

  timer_event* tb = b.add_timer(100, on_timer, &t);
  EXPECT_EQ(a.remove_timer(tb), 0);  // another loop's timer is left alone
  EXPECT_EQ(b.remove_timer(tb), 1);
}

// A clock the test moves: each read advances 10 ms.
uint64_t g_fake_now = 0;
uint64_t fake_clock() { return g_fake_now += 10; }

TEST(Gallivor, TimersRunInDueOrderAndCountFromTheirEnd) {
  g_fake_now = 0;
  gallivor loop;
  loop.set_clock(fake_clock);
  struct rec {
    gallivor* loop;
    std::vector<std::pair<char, uint64_t>> runs;
  } r{&loop, {}};
  auto a = [](int, void* ctx) {
    auto* x = static_cast<rec*>(ctx);
    x->runs.push_back({'a', g_fake_now});
    if (x->runs.size() >= 6) x->loop->stop();
  };
  auto b = [](int, void* ctx) {
    auto* x = static_cast<rec*>(ctx);
    x->runs.push_back({'b', g_fake_now});
    if (x->runs.size() >= 6) x->loop->stop();
  };
  loop.add_timer(55, b, &r);  // due at 65
  loop.add_timer(30, a, &r);  // due at 50
  EXPECT_EQ(loop.run(true), 0);
  std::string order;
  for (auto& run : r.runs) order += run.first;
  EXPECT_EQ(order, "abaaba");
  // Each run was at or after its due time.
  for (size_t i = 1; i < r.runs.size(); ++i) EXPECT_GE(r.runs[i].second, r.runs[i - 1].second);
}

}  // namespace
}  // namespace base
}  // namespace tavro
