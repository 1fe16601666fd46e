// Capability-set texts come from other participants: any bytes. A text is
// refused or turned into lists, never read past; lists taken from a text
// build a text of their own that reads back as the same lists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk_private/src/call_engine/capability_manager.h"

namespace {

using tavro::capability::Capabilities;
using tavro::rtc::CapabilityManager;

bool sameLists(const Capabilities& a, const Capabilities& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.size() != ib->second.size()) return false;
    for (auto xa = ia->second.begin(), xb = ib->second.begin(); xa != ia->second.end(); ++xa, ++xb)
      if (xa->id != xb->id) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    tavro::commons::log_config::set_log_filters(0);
    return true;
  }();
  (void)quiet;

  int calls = 0;
  Capabilities received;
  CapabilityManager remote(nullptr, [&](const Capabilities& lists) {
    ++calls;
    received = lists;
  });
  remote.OnRemoteCapabilitySetChanged(std::string(reinterpret_cast<const char*>(data), size));
  if (calls == 0) return 0;
  if (calls != 1) std::abort();

  CapabilityManager local([&](Capabilities& out) {
    out = received;
    return true;
  }, nullptr);
  const std::string text = local.CapabilitiesString();
  Capabilities again;
  CapabilityManager reader(nullptr, [&](const Capabilities& lists) { again = lists; });
  reader.OnRemoteCapabilitySetChanged(text);
  if (!sameLists(received, again)) std::abort();
  return 0;
}
