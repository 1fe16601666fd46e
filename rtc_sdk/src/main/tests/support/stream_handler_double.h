// Test double of the streamed handler: keeps the handler list and hands each
// packet undecoded to the handlers (extended ones through onEvent, plain ones
// through onWarning with the packet id as code). Test use only.
#pragma once

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "IRtcEngineEventHandler.h"

namespace tavro {
namespace rtc {
namespace testing {

class StreamHandlerDouble {
 public:
  StreamHandlerDouble(IRtcEngineEventHandler* handler, bool isEx) { handlers_.push_back({handler, isEx}); }
  virtual ~StreamHandlerDouble() {}

  virtual bool onEvent(RTC_EVENT id, std::string* payload) {
    for (const Registration& r : handlers_) {
      if (r.isEx)
        static_cast<IRtcEngineEventHandlerEx*>(r.handler)->onEvent(id, payload);
      else
        r.handler->onWarning(static_cast<int>(id), payload ? payload->c_str() : nullptr);
    }
    return true;
  }
  virtual bool registerEventHandler(IRtcEngineEventHandler* handler, bool isEx) {
    list_thread_ = std::this_thread::get_id();
    handlers_.push_back({handler, isEx});
    return true;
  }
  virtual bool unregisterEventHandler(IRtcEngineEventHandler* handler) {
    list_thread_ = std::this_thread::get_id();
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(),
                                   [handler](const Registration& r) { return r.handler == handler; }),
                    handlers_.end());
    return true;
  }

  // Thread of the last list change; read after the change was awaited.
  std::thread::id list_thread() const { return list_thread_; }

 private:
  struct Registration {
    IRtcEngineEventHandler* handler;
    bool isEx;
  };
  std::vector<Registration> handlers_;
  std::thread::id list_thread_;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavro
