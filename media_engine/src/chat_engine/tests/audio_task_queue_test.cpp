#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat_engine/audio_task_queue.h"
#include "media_engine/recording_trace_sink.h"

namespace tavro {
namespace media {
namespace {

using Task = AudioTaskQueue::TASK_TYPE;

// Records each task with its argument and thread; START_CALL can be held
// until released, and RESTART_ENGINE posts a routing task from the worker.
class Runner : public AudioTaskQueue::Runner {
 public:
  int runTask(Task type, int argument) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    {
      std::unique_lock<std::mutex> lock(mutex);
      runs.push_back(std::to_string(type) + ":" + std::to_string(argument) + "@" + name);
      cv.notify_all();
      if (type == AudioTaskQueue::START_CALL) cv.wait(lock, [this] { return !hold; });
    }
    if (type == AudioTaskQueue::RESTART_ENGINE && queue)
      inline_result = queue->post(AudioTaskQueue::APPLY_ROUTING, 9);
    return 7;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    hold = false;
    cv.notify_all();
  }
  bool WaitRuns(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return runs.size() >= n; });
  }
  std::vector<std::string> Runs() {
    std::lock_guard<std::mutex> lock(mutex);
    return runs;
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> runs;
  bool hold = false;
  AudioTaskQueue* queue = nullptr;
  int inline_result = -100;
};

TEST(AudioTaskQueue, RunsQueuedTasksInOrderOnItsThreadWithTheLastArgument) {
  Runner runner;
  runner.hold = true;
  auto queue = std::make_unique<AudioTaskQueue>(&runner);
  EXPECT_EQ(queue->post(AudioTaskQueue::START_CALL), 0);
  ASSERT_TRUE(runner.WaitRuns(1));  // the worker is now held inside the call start
  queue->post(AudioTaskQueue::APPLY_ROUTING, 1);
  queue->post(AudioTaskQueue::APPLY_ENGINE_MODE, 4);
  queue->post(AudioTaskQueue::APPLY_ROUTING, 2);
  EXPECT_FALSE(queue->onTaskThread());
  runner.Release();
  ASSERT_TRUE(runner.WaitRuns(4));
  EXPECT_EQ(runner.Runs(), (std::vector<std::string>{"1:0@AudioAsyncTask", "3:2@AudioAsyncTask",
                                                      "2:4@AudioAsyncTask", "3:2@AudioAsyncTask"}));
}

TEST(AudioTaskQueue, APostFromTheWorkerRunsAtOnce) {
  Runner runner;
  auto queue = std::make_unique<AudioTaskQueue>(&runner);
  runner.queue = queue.get();
  queue->post(AudioTaskQueue::RESTART_ENGINE);
  ASSERT_TRUE(runner.WaitRuns(2));
  EXPECT_TRUE(queue->waitForTasks());
  EXPECT_EQ(runner.inline_result, 7);
  EXPECT_EQ(runner.Runs(),
            (std::vector<std::string>{"4:0@AudioAsyncTask", "3:9@AudioAsyncTask"}));
  queue.reset();
}

TEST(AudioTaskQueue, WaitingForABusyWorkerIsBoundedAndTraced) {
  me_test::ScopedTraceCapture trace;
  Runner runner;
  runner.hold = true;
  auto queue = std::make_unique<AudioTaskQueue>(&runner, /*maxWaitMs=*/400);
  queue->post(AudioTaskQueue::START_CALL);
  ASSERT_TRUE(runner.WaitRuns(1));
  EXPECT_FALSE(queue->waitForTasks());
  runner.Release();
  EXPECT_TRUE(queue->waitForTasks());
  int blocking = 0, gave_up = 0;
  for (const auto& l : trace.Flush()) {
    blocking += l.text.find("blocking isCalling() ") != std::string::npos;
    gave_up += l.text.find("gave up waiting after 400 ms") != std::string::npos;
  }
  EXPECT_GE(blocking, 2);  // passes of 100 and 200 ms before the bound
  EXPECT_EQ(gave_up, 1);
}

TEST(AudioTaskQueue, DestructionDrainsTheQueue) {
  Runner runner;
  {
    AudioTaskQueue queue(&runner);
    queue.post(AudioTaskQueue::APPLY_ENGINE_MODE, 1);
    queue.post(AudioTaskQueue::APPLY_ROUTING, 3);
    queue.post(AudioTaskQueue::RESTART_ENGINE);
  }
  EXPECT_EQ(runner.Runs().size(), 3u);
}

}  // namespace
}  // namespace media
}  // namespace tavro
