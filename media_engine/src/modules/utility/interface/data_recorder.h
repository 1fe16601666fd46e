// Diagnostic values of the video side: counters reset at every dump, states
// that persist, and time-stamped events. Values are text typed by the first
// letter of their names ("i", "b", "h" integers, "f" floats, "s" strings).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class TypedStringMap {
 public:
  int GetInt(const std::string& name, int fallback) const;
  bool GetBool(const std::string& name, bool fallback) const;
  double GetDouble(const std::string& name, double fallback) const;
  int64_t GetInt64(const std::string& name, int64_t fallback) const;
  std::string GetString(const std::string& name, const std::string& fallback) const;
  bool Has(const std::string& name) const { return values_.count(name) != 0; }

  void SetInt(const std::string& name, int value);
  void SetInt64(const std::string& name, int64_t value);
  void SetDouble(const std::string& name, double value);
  void SetBool(const std::string& name, bool value);
  void SetString(const std::string& name, const std::string& value);

  const std::map<std::string, std::string>& values() const { return values_; }
  std::map<std::string, std::string>& values() { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

struct RecordedEvent {
  int64_t time_ms;
  std::string name;
  std::string value;
};

class EventList {
 public:
  static constexpr size_t kMaxEvents = 200;
  // -1 and nothing stored when full.
  int Add(int64_t time_ms, const std::string& name, const std::string& value);
  // Takes the first event; -1 when empty.
  int PopFront(int64_t* time_ms, std::string* name, std::string* value);
  size_t size() const { return events_.size(); }
  void Clear() { events_.clear(); }
  const std::list<RecordedEvent>& events() const { return events_; }

 private:
  std::list<RecordedEvent> events_;
};

class DataRecorder {
 public:
  using Token = CriticalSectionWrapper*;

  DataRecorder();
  virtual ~DataRecorder();
  DataRecorder(const DataRecorder&) = delete;
  DataRecorder& operator=(const DataRecorder&) = delete;

  // Enters the lock; the token is the lock itself.
  Token Lock();
  void Unlock(Token token);

  std::string GetState(Token token, const std::string& name);
  void SetState(Token token, const std::string& name, const std::string& value);
  int GetCounter(Token token, const std::string& name);
  void SetCounter(Token token, const std::string& name, int value);
  void AddToCounter(Token token, const std::string& name, int delta);
  int AddEvent(Token token, const std::string& name, const std::string& value);
  void ResetCounters();

  // {"States":{...}, "Counters":{...}, "Events":[...]}; then resets the
  // counters and empties the events.
  virtual std::string ToJson();

  static bool IsEnabled();
  static void SetEnabled(bool enabled);

 private:
  void CheckToken(Token token, int line);
  void ResetCountersLocked();

  TypedStringMap counters_;
  TypedStringMap states_;
  EventList events_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
};

}  // namespace TavroRTC
