// The cost of one push into a task queue of the chat engine's kind (room
// for 1000 plain tasks, full, so every push drops the oldest), with none
// and with 20 000 events waiting ahead, as when the worker is far behind
// (200 users leaving at once); and of a figure replacing the waiting one
// of its key. Neither may grow with the events ahead. Ours only, in this
// process: the queue alone, no media.
#include <event2/event.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cases.h"
#include "rtc_sdk/src/base/async_queue.h"

namespace tavro {
namespace bench {

namespace {

typedef std::function<void()> Task;
typedef commons::libevent::async_queue<Task, int, commons::libevent::efd_event_fd, std::mutex> Queue;

constexpr unsigned long kRoom = 1000;
constexpr int kWaiting[] = {0, 20000};
constexpr int kBatches = 5, kPushes = 2000;

// Microseconds a push, the best of a few batches.
double pushUs(int waiting, bool figure) {
  event_base* base = event_base_new();
  double best = 1e9;
  {
    Queue q(base, [](Task& t) { t(); });
    q.set_capacity(kRoom);
    for (int i = 0; i < waiting; ++i) q.async_call_kept([] {});
    for (unsigned long i = 0; i <= kRoom; ++i) q.async_call([] {}, 0);
    q.async_call_latest(1, [] {});
    for (int b = 0; b < kBatches; ++b) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kPushes; ++i) {
        if (figure)
          q.async_call_latest(1, [] {});
        else
          q.async_call([] {}, 0);
      }
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      best = std::min(best, us / kPushes);
    }
    q.clear();
  }
  event_base_free(base);
  return best;
}

void ours(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    double first[2] = {0, 0};
    for (int waiting : kWaiting) {
      for (int figure = 0; figure < 2; ++figure) {
        const double us = pushUs(waiting, figure != 0);
        const std::string metric = std::string(figure ? "figure_us_" : "plain_us_") + std::to_string(waiting);
        Registry::get().add("queue_push", "ours", metric, us);
        state.counters[metric] = us;
        if (waiting == 0) first[figure] = us;
        else if (first[figure] > 0)
          Registry::get().add("queue_push", "ours", figure ? "figure_growth" : "plain_growth", us / first[figure]);
      }
    }
    state.SetIterationTime(
        std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1e-6));
  }
}

}  // namespace

void registerQueueCases() {
  addSide("queue_push/ours", ours);
  addRow({"queue_push", "task queue push, full (1000)", "plain_us_0", "plain task us, none waiting", 0, 0, false});
  addRow({"queue_push", "", "plain_us_20000", "  20 000 events waiting", 0, 0, false});
  addRow({"queue_push", "", "plain_growth", "  ratio", 0, 2.0, false, 0, false});
  addRow({"queue_push", "", "figure_us_0", "figure replaced us, none waiting", 0, 0, false});
  addRow({"queue_push", "", "figure_us_20000", "  20 000 events waiting", 0, 0, false});
  addRow({"queue_push", "", "figure_growth", "  ratio", 0, 2.0, false, 0, false});
}

}  // namespace bench
}  // namespace tavro
