// Named worker thread calling a run function in a loop until it returns
// false or the owner stops it; Start returns after the thread signalled.
#pragma once

#include <cstdint>
#include <functional>

namespace TavroRTC {

enum ThreadPriority {
  kLowPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 3,
  kHighestPriority = 4,
  kRealtimePriority = 5,
};

using ThreadRunFunction = bool (*)(void*);

class ThreadWrapper {
 public:
  static ThreadWrapper* CreateThread(ThreadRunFunction func, void* obj,
                                     ThreadPriority prio = kNormalPriority,
                                     const char* thread_name = nullptr);
  static ThreadWrapper* CreateThread(std::function<bool()> func,
                                     ThreadPriority prio = kNormalPriority,
                                     const char* thread_name = nullptr);
  // The stop function runs once on the thread after its loop ends.
  static ThreadWrapper* CreateThread(ThreadRunFunction func, void* obj,
                                     std::function<void()> stop_func,
                                     ThreadPriority prio, const char* thread_name);
  static ThreadWrapper* CreateThread(std::function<bool()> func,
                                     std::function<void()> stop_func,
                                     ThreadPriority prio, const char* thread_name);

  // Kernel thread id of the calling thread.
  static uint32_t GetThreadId();

  virtual ~ThreadWrapper() = default;
  virtual void ClearAlive() = 0;
  virtual bool Start(unsigned int& id) = 0;
  virtual bool SetAffinity(const int* /*processor_numbers*/, unsigned int /*amount*/) {
    return false;
  }
  // True when the thread has ended (waits up to 10 s).
  virtual bool Stop() = 0;
};

int ConvertToSystemPriority(ThreadPriority priority, int min_prio, int max_prio);

// Sleeps ms in one nanosleep; an interruption is not resumed.
void SleepMs(int ms);

}  // namespace TavroRTC
