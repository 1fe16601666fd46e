#include <limits>
#include <memory>

#include "modules/utility/interface/process_thread.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/leak_parking.h"
#include "system_wrappers/interface/list_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

// Rounds stay this far apart while some module answers "due" (0 or less),
// so modules answering -1 cannot spin the thread.
constexpr unsigned long kMinRoundGapMs = 1;

// What the running thread touches; leaked with the thread when it cannot be
// stopped, never freed under it.
struct ProcessCore {
  std::unique_ptr<EventWrapper> time_event{EventWrapper::Create()};
  std::unique_ptr<CriticalSectionWrapper> crit_sect_modules{
      CriticalSectionWrapper::CreateCriticalSection()};
  ListWrapper modules;
  // Its own lock, so Stop can take the thread away (and give up after the
  // thread's limit) even while a round holds the modules lock.
  std::unique_ptr<CriticalSectionWrapper> crit_sect_thread{
      CriticalSectionWrapper::CreateCriticalSection()};
  ThreadWrapper* thread = nullptr;  // owned; null when stopped

  bool Running() {
    CriticalSectionScoped lock(crit_sect_thread.get());
    return thread != nullptr;
  }

  // The thread sleeps until the earliest module is due: a module whose due
  // time comes sooner by something other than its own round wakes the
  // thread (WakeUp), so no round runs with nothing due.
  bool Process() {
    int32_t min_time_to_next = std::numeric_limits<int32_t>::max();
    bool any = false;
    {
      CriticalSectionScoped lock(crit_sect_modules.get());
      for (ListItem* item = modules.First(); item; item = modules.Next(item)) {
        const int32_t t = static_cast<Module*>(item->GetItem())->TimeUntilNextProcess();
        if (t < min_time_to_next) min_time_to_next = t;
        any = true;
      }
    }
    // Without modules it sleeps until one registers or the thread stops
    // (both set the event).
    const unsigned long wait_ms =
        !any ? kEventInfinite
             : min_time_to_next > 0 ? static_cast<unsigned long>(min_time_to_next) : kMinRoundGapMs;
    if (time_event->Wait(wait_ms) == kEventError) return true;
    if (!Running()) return false;
    {
      CriticalSectionScoped lock(crit_sect_modules.get());
      for (ListItem* item = modules.First(); item; item = modules.Next(item)) {
        Module* module = static_cast<Module*>(item->GetItem());
        if (module->TimeUntilNextProcess() < 1) module->Process();
      }
    }
    return true;
  }

  static bool Run(void* obj) { return static_cast<ProcessCore*>(obj)->Process(); }
};

class ProcessThreadImpl : public ProcessThread {
 public:
  explicit ProcessThreadImpl(const char* thread_name)
      : core_(new ProcessCore()), thread_name_(thread_name) {
    Trace::Add(kTraceMemory, kTraceUtility, -1, "%s created", "ProcessThreadImpl");
  }

  ~ProcessThreadImpl() override {
    Trace::Add(kTraceMemory, kTraceUtility, -1, "%s deleted", "~ProcessThreadImpl");
    if (stuck_thread_ != nullptr || core_->Running()) {
      Trace::Add(kTraceError, kTraceUtility, -1,
                 "process thread still running at destruction; its state is leaked");
      ParkLeaked(core_);
      // Never stopped by its owner: ask it to end; its wrapper may go while
      // it runs (it detaches), the core it uses stays.
      ThreadWrapper* running = nullptr;
      {
        CriticalSectionScoped lock(core_->crit_sect_thread.get());
        running = core_->thread;
        core_->thread = nullptr;
      }
      if (running != nullptr) {
        running->ClearAlive();
        core_->time_event->Set();
        delete running;
      }
      delete stuck_thread_;
      return;
    }
    delete core_;
  }

  int32_t Start() override {
    CriticalSectionScoped lock(core_->crit_sect_thread.get());
    if (core_->thread != nullptr) return -1;
    core_->thread = ThreadWrapper::CreateThread(&ProcessCore::Run, core_, kNormalPriority,
                                                thread_name_ ? thread_name_ : "ProcessThread");
    if (core_->thread == nullptr) return -1;
    unsigned int id = 0;
    core_->thread->Start(id);
    return 0;
  }

  int32_t Stop() override {
    ThreadWrapper* thread;
    {
      CriticalSectionScoped lock(core_->crit_sect_thread.get());
      thread = core_->thread;
      if (thread == nullptr) return 0;
      thread->ClearAlive();
      core_->time_event->Set();
      core_->thread = nullptr;
    }
    if (thread->Stop()) {
      delete thread;
      return 0;
    }
    Trace::Add(kTraceError, kTraceUtility, -1, "process thread did not stop");
    stuck_thread_ = thread;  // keeps running on core_
    return -1;
  }

  int32_t RegisterModule(Module* module) override {
    CriticalSectionScoped lock(core_->crit_sect_modules.get());
    for (ListItem* item = core_->modules.First(); item; item = core_->modules.Next(item)) {
      if (item->GetItem() == module) return -1;
    }
    core_->modules.PushFront(module);
    core_->time_event->Set();
    return 0;
  }

  void WakeUp() override { core_->time_event->Set(); }

  int32_t UnregisterModule(const Module* module) override {
    CriticalSectionScoped lock(core_->crit_sect_modules.get());
    for (ListItem* item = core_->modules.First(); item; item = core_->modules.Next(item)) {
      if (item->GetItem() == module) {
        core_->modules.Erase(item);
        return 0;
      }
    }
    return -1;
  }

 private:
  ProcessCore* core_;
  ThreadWrapper* stuck_thread_ = nullptr;  // still running on core_
  const char* thread_name_;
};

}  // namespace

ProcessThread* ProcessThread::CreateProcessThread(const char* thread_name) {
  return new ProcessThreadImpl(thread_name);
}

void ProcessThread::DestroyProcessThread(ProcessThread* module) { delete module; }

}  // namespace TavroRTC
