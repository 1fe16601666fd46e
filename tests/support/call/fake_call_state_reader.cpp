#include "tests/support/call/fake_call_state_reader.h"

namespace tavro {
namespace rtc {
namespace fake_call {

bool FakeCallStateReader::boolParameter(const char* key) const {
  auto it = bools.find(key);
  return it != bools.end() && it->second;
}

int FakeCallStateReader::intParameter(const char* key) const {
  auto it = ints.find(key);
  return it == ints.end() ? 0 : it->second;
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
