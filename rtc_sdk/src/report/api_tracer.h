// The API tracer as the engine meets it: records API calls and parameter
// texts. The quality-reporting component implements it.
#pragma once

#include <string>

namespace tavro {
namespace base {

class ApiTracer {
 public:
  virtual ~ApiTracer() {}
  virtual void trace(const std::string& text, bool cache, bool silent) = 0;
};

}  // namespace base
}  // namespace tavro
