// Holder of the RTC engine's parameter interface for the whole session,
// with the two text operations the event handler uses. Texts that carry
// outside input are built with a JSON writer by the caller; the formatted
// forms here are only for fixed keys with numbers and literals.
#pragma once

#include <cstdarg>
#include <string>

#include "IRtcEngine.h"

namespace tavro {
namespace rtc {

class RtcEngineParameters {
 public:
  // -7: no parameter interface held (the engine's "not initialised").
  static constexpr int kNotInitialized = -7;

  explicit RtcEngineParameters(IRtcEngineParameter* parameter) : parameter_(parameter) {}
  ~RtcEngineParameters() {
    if (parameter_ != nullptr) parameter_->release();
  }
  RtcEngineParameters(const RtcEngineParameters&) = delete;
  RtcEngineParameters& operator=(const RtcEngineParameters&) = delete;

  IRtcEngineParameter* get() const { return parameter_; }
  explicit operator bool() const { return parameter_ != nullptr; }

  int setParameters(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, format);
    const std::string text = vformat(format, ap);
    va_end(ap);
    return parameter_ ? parameter_->setParameters(text.c_str()) : kNotInitialized;
  }

  int setObject(const char* key, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    va_list ap;
    va_start(ap, format);
    const std::string text = vformat(format, ap);
    va_end(ap);
    return parameter_ ? parameter_->setObject(key, text.c_str()) : kNotInitialized;
  }

 private:
  // Sized to the text: nothing is cut.
  static std::string vformat(const char* format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    char small[512];
    const int n = vsnprintf(small, sizeof small, format, ap);
    std::string out;
    if (n >= static_cast<int>(sizeof small)) {
      out.resize(static_cast<size_t>(n) + 1);
      vsnprintf(&out[0], out.size(), format, again);
      out.resize(static_cast<size_t>(n));
    } else if (n > 0) {
      out.assign(small, static_cast<size_t>(n));
    }
    va_end(again);
    return out;
  }

  IRtcEngineParameter* parameter_;
};

}  // namespace rtc
}  // namespace tavro
