// The set of "che." slots one module connected itself to: typed helpers fill
// a key's binding and connect it with the holder as owner; disconnectAll (or
// the destructor) detaches every one, so later sets reach nothing.
#pragma once

#include <functional>
#include <vector>

#include "rtc_sdk/src/base/json_wrapper.h"

namespace tavro {
namespace media {

class MediaEngineParameterCollection;
class ParameterBinding;

class ParameterSlotHolder {
 public:
  ParameterSlotHolder() = default;
  virtual ~ParameterSlotHolder() { disconnectAll(); }
  ParameterSlotHolder(const ParameterSlotHolder&) = delete;
  ParameterSlotHolder& operator=(const ParameterSlotHolder&) = delete;

  using Json = commons::cjson::JsonWrapper;

  // Each helper skips a key the registry did not create; `now` hands the
  // current (or pending) value to the operation during the connection.
  void flag(MediaEngineParameterCollection& c, const char* key, bool now,
            std::function<int(bool)> op, std::function<int(bool&)> get = nullptr);
  // A bool key whose false value is refused with -22.
  void trueOnly(MediaEngineParameterCollection& c, const char* key, std::function<int()> op);
  void number(MediaEngineParameterCollection& c, const char* key, bool now,
              std::function<int(int)> op, std::function<int(int&)> get = nullptr);
  void unsignedNumber(MediaEngineParameterCollection& c, const char* key, bool now,
                      std::function<int(unsigned)> op);
  void real(MediaEngineParameterCollection& c, const char* key, bool now,
            std::function<int(double)> op);
  void text(MediaEngineParameterCollection& c, const char* key, bool now,
            std::function<int(const char*)> op);
  void json(MediaEngineParameterCollection& c, const char* key, bool now,
            std::function<int(const Json&)> op);
  // The node as the registry holds it (null for an empty value).
  void rawJson(MediaEngineParameterCollection& c, const char* key, bool now,
               std::function<int(const void*)> op);
  // An int filter that is shown each candidate value; 0 lets it be stored.
  void valueFilter(MediaEngineParameterCollection& c, const char* key, bool now,
                   std::function<int(int)> op);

  // Disconnects in reverse connection order and empties the set.
  void disconnectAll();
  int connectedCount() const { return static_cast<int>(connected_.size()); }

 private:
  void connect(ParameterBinding* binding, bool now);
  std::vector<ParameterBinding*> connected_;
};

}  // namespace media
}  // namespace tavro
