#include "chat_engine/parameters/parameter_slot_holder.h"

#include <algorithm>

#include "chat_engine/parameters/media_engine_parameter_collection.h"

namespace tavro {
namespace media {

namespace {

constexpr int kSlotInvalidArgument = -22;

commons::cjson::JsonWrapper View(const void* node) {
  return commons::cjson::JsonWrapper(static_cast<cJSON*>(const_cast<void*>(node)), false);
}

}  // namespace

void ParameterSlotHolder::flag(MediaEngineParameterCollection& c, const char* key, bool now,
                               std::function<int(bool)> op, std::function<int(bool&)> get) {
  if (auto* b = c.observerBinding<bool>(key)) {
    b->setCallback = [op](const bool& v) { return op(v); };
    if (get) b->getCallback = get;
    connect(b, now);
  }
}

void ParameterSlotHolder::trueOnly(MediaEngineParameterCollection& c, const char* key,
                                   std::function<int()> op) {
  flag(c, key, true, [op](bool v) { return v ? op() : kSlotInvalidArgument; });
}

void ParameterSlotHolder::number(MediaEngineParameterCollection& c, const char* key, bool now,
                                 std::function<int(int)> op, std::function<int(int&)> get) {
  if (auto* b = c.observerBinding<int>(key)) {
    b->setCallback = [op](const int& v) { return op(v); };
    if (get) b->getCallback = get;
    connect(b, now);
  }
}

void ParameterSlotHolder::unsignedNumber(MediaEngineParameterCollection& c, const char* key,
                                         bool now, std::function<int(unsigned)> op) {
  if (auto* b = c.observerBinding<unsigned>(key)) {
    b->setCallback = [op](const unsigned& v) { return op(v); };
    connect(b, now);
  }
}

void ParameterSlotHolder::real(MediaEngineParameterCollection& c, const char* key, bool now,
                               std::function<int(double)> op) {
  if (auto* b = c.observerBinding<double>(key)) {
    b->setCallback = [op](const double& v) { return op(v); };
    connect(b, now);
  }
}

void ParameterSlotHolder::text(MediaEngineParameterCollection& c, const char* key, bool now,
                               std::function<int(const char*)> op) {
  if (auto* b = c.observerBinding<StringValue>(key)) {
    b->setCallback = [op](const char* const& v) { return op(v); };
    connect(b, now);
  }
}

void ParameterSlotHolder::json(MediaEngineParameterCollection& c, const char* key, bool now,
                               std::function<int(const Json&)> op) {
  if (auto* b = c.observerBinding<JsonValue>(key)) {
    b->setCallback = [op](const void* const& node) { return op(View(node)); };
    connect(b, now);
  }
}

void ParameterSlotHolder::rawJson(MediaEngineParameterCollection& c, const char* key, bool now,
                                  std::function<int(const void*)> op) {
  if (auto* b = c.observerBinding<JsonValue>(key)) {
    b->setCallback = [op](const void* const& node) { return op(node); };
    connect(b, now);
  }
}

void ParameterSlotHolder::valueFilter(MediaEngineParameterCollection& c, const char* key, bool now,
                                      std::function<int(int)> op) {
  if (auto* b = c.filterBinding(key)) {
    b->valueCallback = [op](int v) { return op(v); };
    connect(b, now);
  }
}

void ParameterSlotHolder::connect(ParameterBinding* binding, bool now) {
  if (!binding->parameter) return;
  if (std::find(connected_.begin(), connected_.end(), binding) == connected_.end())
    connected_.push_back(binding);
  binding->connect(now);
}

void ParameterSlotHolder::disconnectAll() {
  for (auto it = connected_.rbegin(); it != connected_.rend(); ++it) (*it)->disconnect();
  connected_.clear();
}

}  // namespace media
}  // namespace tavro
