#include "modules/utility/interface/data_recorder.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "modules/utility/interface/json_text.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr char kSourceName[] = "media_engine/src/modules/utility/source/data_recorder";

std::atomic<bool> g_enabled{false};

template <typename T>
T Extract(const std::map<std::string, std::string>& values, const std::string& name, T fallback) {
  auto it = values.find(name);
  if (it == values.end()) return fallback;
  std::istringstream in(it->second);
  T value = fallback;
  in >> value;
  return value;
}

}  // namespace

int TypedStringMap::GetInt(const std::string& name, int fallback) const {
  return Extract<int>(values_, name, fallback);
}

bool TypedStringMap::GetBool(const std::string& name, bool fallback) const {
  return Extract<bool>(values_, name, fallback);
}

double TypedStringMap::GetDouble(const std::string& name, double fallback) const {
  return Extract<double>(values_, name, fallback);
}

int64_t TypedStringMap::GetInt64(const std::string& name, int64_t fallback) const {
  auto it = values_.find(name);
  if (it == values_.end()) return fallback;
  long long value = fallback;
  std::sscanf(it->second.c_str(), "%lld", &value);
  return value;
}

std::string TypedStringMap::GetString(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

void TypedStringMap::SetInt(const std::string& name, int value) {
  values_[name] = std::to_string(value);
}

void TypedStringMap::SetInt64(const std::string& name, int64_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
  values_[name] = text;
}

void TypedStringMap::SetDouble(const std::string& name, double value) {
  char text[512];
  std::snprintf(text, sizeof(text), "%f", value);
  values_[name] = text;
}

void TypedStringMap::SetBool(const std::string& name, bool value) {
  values_[name] = value ? "1" : "0";
}

void TypedStringMap::SetString(const std::string& name, const std::string& value) {
  values_[name] = value;
}

int EventList::Add(int64_t time_ms, const std::string& name, const std::string& value) {
  if (events_.size() >= kMaxEvents) return -1;
  events_.push_back({time_ms, name, value});
  return 0;
}

int EventList::PopFront(int64_t* time_ms, std::string* name, std::string* value) {
  if (events_.empty()) return -1;
  const RecordedEvent& e = events_.front();
  if (time_ms) *time_ms = e.time_ms;
  if (name) *name = e.name;
  if (value) *value = e.value;
  events_.pop_front();
  return 0;
}

DataRecorder::DataRecorder() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

DataRecorder::~DataRecorder() = default;

DataRecorder::Token DataRecorder::Lock() {
  lock_->Enter();
  return lock_.get();
}

void DataRecorder::CheckToken(Token token, int line) {
  if (token != lock_.get()) {
    Trace::Add(kTraceError, kTraceVideo, 0, "ASSERTION FAILED! (%s:%d)", kSourceName, line);
  }
}

void DataRecorder::Unlock(Token token) {
  CheckToken(token, 1225);
  lock_->Leave();
}

std::string DataRecorder::GetState(Token token, const std::string& name) {
  CheckToken(token, 1140);
  return states_.GetString(name, "");
}

void DataRecorder::SetState(Token token, const std::string& name, const std::string& value) {
  CheckToken(token, 1152);
  states_.SetString(name, value);
}

int DataRecorder::GetCounter(Token token, const std::string& name) {
  CheckToken(token, 1163);
  return counters_.GetInt(name, 0);
}

void DataRecorder::SetCounter(Token token, const std::string& name, int value) {
  CheckToken(token, 1175);
  counters_.SetInt(name, value);
}

void DataRecorder::AddToCounter(Token token, const std::string& name, int delta) {
  CheckToken(token, 1194);
  counters_.SetInt(name, counters_.GetInt(name, 0) + delta);
}

int DataRecorder::AddEvent(Token token, const std::string& name, const std::string& value) {
  CheckToken(token, 1208);
  return events_.Add(WallClockMs(), name, value);
}

void DataRecorder::ResetCountersLocked() {
  for (auto& entry : counters_.values()) {
    const char first = entry.first.empty() ? '\0' : entry.first[0];
    if (first == 'b' || first == 'h' || first == 'i') {
      entry.second = "0";
    } else if (first == 'f') {
      entry.second = "0.0";
    } else if (first == 's') {
      entry.second.clear();
    }
  }
}

void DataRecorder::ResetCounters() {
  CriticalSectionScoped lock(lock_.get());
  ResetCountersLocked();
}

namespace {
cJSON* MapJson(const std::map<std::string, std::string>& values) {
  cJSON* object = cJSON_CreateObject();
  for (const auto& entry : values) {
    cJSON_AddItemToObject(object, entry.first.c_str(), cJSON_CreateString(entry.second.c_str()));
  }
  return object;
}
}  // namespace

std::string DataRecorder::ToJson() {
  CriticalSectionScoped lock(lock_.get());
  cJSON* out = cJSON_CreateObject();
  cJSON_AddItemToObject(out, "States", MapJson(states_.values()));
  cJSON_AddItemToObject(out, "Counters", MapJson(counters_.values()));
  cJSON* events = cJSON_CreateArray();
  for (const RecordedEvent& e : events_.events()) {
    const std::string text = e.name + " " + std::to_string(e.time_ms) + " " + e.value;
    cJSON_AddItemToArray(events, cJSON_CreateString(text.c_str()));
  }
  cJSON_AddItemToObject(out, "Events", events);
  ResetCountersLocked();
  events_.Clear();
  return TakeJsonText(out);
}

bool DataRecorder::IsEnabled() { return g_enabled.load(); }

void DataRecorder::SetEnabled(bool enabled) { g_enabled = enabled; }

}  // namespace TavroRTC
