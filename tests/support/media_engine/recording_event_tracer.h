// Trace events for tests: while an instance lives, every category is on and
// each event is kept as text, "phase name [#id] arg=value ...". String
// arguments (type 6) show their text, signed ones (type 3) their sign.
// The hook is process-wide: one instance at a time.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "system_wrappers/interface/event_tracer.h"

namespace tavro {
namespace me_test {

class RecordingEventTracer {
 public:
  RecordingEventTracer() {
    Clear();
    TavroRTC::InstallEventTracer(&CategoryOn, &Record);
  }
  ~RecordingEventTracer() { TavroRTC::InstallEventTracer(nullptr, nullptr); }
  RecordingEventTracer(const RecordingEventTracer&) = delete;
  RecordingEventTracer& operator=(const RecordingEventTracer&) = delete;

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Events();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Events().clear();
  }

 private:
  static const unsigned char* CategoryOn(const char*) {
    static const unsigned char on = 1;
    return &on;
  }
  static void Record(char phase, const unsigned char*, const char* name, unsigned long long id,
                     int num_args, const char** names, const unsigned char* types,
                     const unsigned long long* values, unsigned char flags) {
    std::string text = std::string(1, phase) + " " + name;
    if (flags & 2) text += " #" + std::to_string(id);
    for (int i = 0; i < num_args; ++i) {
      text += std::string(" ") + names[i] + "=";
      switch (types[i]) {
        case 6: text += reinterpret_cast<const char*>(static_cast<uintptr_t>(values[i])); break;
        case 3: text += std::to_string(static_cast<long long>(values[i])); break;
        default: text += std::to_string(values[i]);
      }
    }
    std::lock_guard<std::mutex> lock(Mutex());
    Events().push_back(text);
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
  }
};

}  // namespace me_test
}  // namespace tavro
