#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/thread_test_hooks.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "system_wrappers/source/event_posix.h"

namespace TavroRTC {
namespace {

constexpr int kDefaultLimitMs = 10000;
std::atomic<int> start_timeout_ms{kDefaultLimitMs};
std::atomic<int> stop_timeout_ms{kDefaultLimitMs};
std::mutex hook_mutex;
std::function<void()> before_start_signal;

struct ThreadState {
  std::function<bool()> run;
  std::function<void()> stop;
  std::unique_ptr<CriticalSectionWrapper> lock{CriticalSectionWrapper::CreateCriticalSection()};
  bool alive = false;
  bool dead = true;
  bool joinable = false;  // created and not yet joined or detached
  ThreadPriority priority = kNormalPriority;
  std::unique_ptr<EventWrapper> start_event;
  // Set once dead: a stop waits for it instead of polling (ten users
  // stopped one after another took 10-20 ms each).
  std::unique_ptr<EventWrapper> dead_event;
  std::string name;
  int32_t kernel_id = -1;
  pthread_attr_t attr;
  bool attr_ok = false;
  pthread_t handle{};

  ~ThreadState() {
    if (attr_ok) pthread_attr_destroy(&attr);
  }
};

// Runs on the new thread before it signals, so the setting is in place when
// Start returns and the handle is never used after the thread may be gone.
// The problem, if any, is traced after the signal (the trace's own start
// waits for it).
const char* ApplyPriority(ThreadPriority priority) {
  const int min_prio = sched_get_priority_min(SCHED_RR);
  const int max_prio = sched_get_priority_max(SCHED_RR);
  if (min_prio == -1 || max_prio == -1) return "unable to retreive min or max priority for threads";
  if (max_prio - min_prio <= 2) return nullptr;
  sched_param param;
  param.sched_priority = ConvertToSystemPriority(priority, min_prio, max_prio);
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == EINVAL) {
    return "unable to set thread priority";
  }
  return nullptr;
}

void* ThreadBody(void* arg) {
  std::shared_ptr<ThreadState> st = std::move(*static_cast<std::shared_ptr<ThreadState>*>(arg));
  delete static_cast<std::shared_ptr<ThreadState>*>(arg);
  {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(hook_mutex);
      hook = before_start_signal;
    }
    if (hook) hook();
  }
  const char* priority_problem = ApplyPriority(st->priority);
  st->lock->Enter();
  st->kernel_id = static_cast<int32_t>(ThreadWrapper::GetThreadId());
  st->lock->Leave();
  st->start_event->Set();
  if (priority_problem) Trace::Add(kTraceError, kTraceUtility, -1, "%s", priority_problem);

  if (!st->name.empty()) {
    prctl(PR_SET_NAME, st->name.c_str());
    Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Thread with name:%s started ",
               st->name.c_str());
  } else {
    Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Thread without name started");
  }

  for (;;) {
    st->lock->Enter();
    const bool alive = st->alive;
    st->lock->Leave();
    if (!alive) break;
    if (!st->run()) {
      st->lock->Enter();
      st->alive = false;
      st->lock->Leave();
    }
  }
  if (st->stop) st->stop();

  if (st->name.empty()) {
    Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Thread without name stopped");
  } else if (st->name != "Trace") {  // that thread stops while the trace is torn down
    Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Thread with name:%s stopped",
               st->name.c_str());
  }
  st->lock->Enter();
  st->dead = true;
  st->lock->Leave();
  st->dead_event->Set();
  return nullptr;
}

class ThreadPosix : public ThreadWrapper {
 public:
  explicit ThreadPosix(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}

  ~ThreadPosix() override {
    // A thread that was never joined (it is still running, or its owner
    // never called Stop) is left to end on its own.
    state_->lock->Enter();
    const bool detach = state_->joinable;
    state_->joinable = false;
    state_->lock->Leave();
    if (detach) pthread_detach(state_->handle);
  }

  void ClearAlive() override {
    state_->lock->Enter();
    state_->alive = false;
    state_->lock->Leave();
  }

  bool Start(unsigned int& id) override {
    ThreadState& st = *state_;
    st.lock->Enter();
    const bool running = !st.dead || st.joinable;
    st.lock->Leave();
    if (running) return false;
    if (pthread_attr_setdetachstate(&st.attr, PTHREAD_CREATE_JOINABLE) != 0) return false;
    if (pthread_attr_setstacksize(&st.attr, 0x100000) != 0) return false;
    st.start_event->Reset();
    st.dead_event->Reset();
    // Marked running before the thread exists: a run function that ends at
    // once must not have its dead mark overwritten afterwards.
    st.lock->Enter();
    st.alive = true;
    st.dead = false;
    st.lock->Leave();
    auto* arg = new std::shared_ptr<ThreadState>(state_);
    pthread_t handle;
    if (pthread_create(&handle, &st.attr, &ThreadBody, arg) != 0) {
      delete arg;
      st.lock->Enter();
      st.alive = false;
      st.dead = true;
      st.lock->Leave();
      return false;
    }
    st.lock->Enter();
    st.handle = handle;
    st.joinable = true;
    st.lock->Leave();

    if (st.start_event->Wait(static_cast<unsigned long>(start_timeout_ms.load())) !=
        kEventSignaled) {
      Trace::Add(kTraceError, kTraceUtility, -1, "posix thread event never triggered");
      ClearAlive();
      return false;
    }
    id = static_cast<unsigned int>(static_cast<uint64_t>(handle) & 0xffffffffu);
    return true;
  }

  bool SetAffinity(const int* processor_numbers, unsigned int amount) override {
    if (processor_numbers == nullptr || amount == 0) return false;
    cpu_set_t* mask = CPU_ALLOC(1024);
    const size_t size = CPU_ALLOC_SIZE(1024);
    CPU_ZERO_S(size, mask);
    for (unsigned int i = 0; i < amount; ++i) {
      const int cpu = processor_numbers[i];
      if (cpu >= 0 && cpu < 1024) CPU_SET_S(cpu, size, mask);
    }
    state_->lock->Enter();
    const pid_t tid = state_->kernel_id;
    state_->lock->Leave();
    const bool ok = tid > 0 && sched_setaffinity(tid, size, mask) == 0;
    CPU_FREE(mask);
    return ok;
  }

  bool Stop() override {
    ThreadState& st = *state_;
    st.lock->Enter();
    st.alive = false;
    bool dead = st.dead;
    st.lock->Leave();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stop_timeout_ms.load());
    while (!dead) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      st.dead_event->Wait(static_cast<unsigned long>(left));
      st.lock->Enter();
      dead = st.dead;
      st.lock->Leave();
    }
    if (!dead) return false;
    st.lock->Enter();
    const bool join = st.joinable;
    st.joinable = false;
    st.lock->Leave();
    if (join) pthread_join(st.handle, nullptr);
    return true;
  }

 private:
  std::shared_ptr<ThreadState> state_;
};

ThreadWrapper* Create(std::function<bool()> run, std::function<void()> stop,
                      ThreadPriority prio, const char* thread_name) {
  auto state = std::make_shared<ThreadState>();
  state->run = std::move(run);
  state->stop = std::move(stop);
  state->priority = prio;
  state->name = thread_name ? thread_name : "";
  state->start_event.reset(CreateRealTimeEvent());
  state->dead_event.reset(CreateRealTimeEvent());
  if (!state->start_event || !state->dead_event || pthread_attr_init(&state->attr) != 0) return nullptr;
  state->attr_ok = true;
  return new ThreadPosix(std::move(state));
}

}  // namespace

ThreadWrapper* ThreadWrapper::CreateThread(ThreadRunFunction func, void* obj,
                                           ThreadPriority prio, const char* thread_name) {
  return CreateThread(func, obj, nullptr, prio, thread_name);
}

ThreadWrapper* ThreadWrapper::CreateThread(std::function<bool()> func, ThreadPriority prio,
                                           const char* thread_name) {
  return Create(std::move(func), nullptr, prio, thread_name);
}

ThreadWrapper* ThreadWrapper::CreateThread(ThreadRunFunction func, void* obj,
                                           std::function<void()> stop_func,
                                           ThreadPriority prio, const char* thread_name) {
  if (func == nullptr) return nullptr;
  return Create([func, obj] { return func(obj); }, std::move(stop_func), prio, thread_name);
}

ThreadWrapper* ThreadWrapper::CreateThread(std::function<bool()> func,
                                           std::function<void()> stop_func,
                                           ThreadPriority prio, const char* thread_name) {
  return Create(std::move(func), std::move(stop_func), prio, thread_name);
}

uint32_t ThreadWrapper::GetThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

int ConvertToSystemPriority(ThreadPriority priority, int min_prio, int max_prio) {
  const int low = min_prio + 1;
  const int top = max_prio - 1;
  switch (priority) {
    case kLowPriority:
      return low;
    case kNormalPriority:
      return (low + top - 1) / 2;
    case kHighPriority:
      return top - 2 > low ? top - 2 : low;
    case kHighestPriority:
      return top - 1 > low ? top - 1 : low;
    case kRealtimePriority:
      return top;
  }
  return low;
}

void SleepMs(int ms) {
  timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&ts, nullptr);
}

namespace thread_test_hooks {

void SetStartTimeoutMs(int ms) { start_timeout_ms = ms > 0 ? ms : kDefaultLimitMs; }
void SetStopTimeoutMs(int ms) { stop_timeout_ms = ms > 0 ? ms : kDefaultLimitMs; }
void SetBeforeStartSignal(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  before_start_signal = std::move(hook);
}

}  // namespace thread_test_hooks
}  // namespace TavroRTC
