// Call parameters and client role for the media-server session's tests: a
// key never set reads false or 0.
#pragma once

#include <map>
#include <string>

#include "rtc_sdk/src/call/call_state_reader.h"

namespace tavro {
namespace rtc {
namespace fake_call {

class FakeCallStateReader : public ICallStateReader {
 public:
  bool boolParameter(const char* key) const override;
  int intParameter(const char* key) const override;
  int clientRole() const override { return role; }

  void setBool(const std::string& key, bool value) { bools[key] = value; }
  void setInt(const std::string& key, int value) { ints[key] = value; }

  std::map<std::string, bool> bools;
  std::map<std::string, int> ints;
  int role = 1;
};

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
