// The API tracer as the engine meets it: records API calls and parameter
// texts. The quality-reporting component implements it (api_tracer_impl.h).
#pragma once

#include <string>

namespace tavro {
namespace base {

class ApiTracer {
 public:
  virtual ~ApiTracer() {}
  virtual void trace(const std::string& text, bool cache, bool silent) = 0;
  // "rtc.enable_api_tracer"; queued records are still sent when off.
  virtual void enable(bool /*on*/) {}
};

}  // namespace base
}  // namespace tavro
