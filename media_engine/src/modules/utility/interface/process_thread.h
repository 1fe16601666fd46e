// Runs registered modules when they are due, waking at least every 100 ms.
#pragma once

#include <cstdint>

#include "modules/utility/interface/module.h"

namespace TavroRTC {

class ProcessThread {
 public:
  // The name is kept by pointer, not copied; null gives "ProcessThread".
  static ProcessThread* CreateProcessThread(const char* thread_name = nullptr);
  static void DestroyProcessThread(ProcessThread* module);

  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t RegisterModule(Module* module) = 0;
  virtual int32_t UnregisterModule(const Module* module) = 0;
  // A module has become due sooner than it last answered: the thread asks
  // every module again at once.
  virtual void WakeUp() {}

 protected:
  virtual ~ProcessThread() = default;
};

}  // namespace TavroRTC
