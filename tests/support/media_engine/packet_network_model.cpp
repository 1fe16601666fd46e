#include "packet_network_model.h"

#include <algorithm>

namespace tavro {
namespace me_test {

std::vector<PacketNetworkModel::Arrival> PacketNetworkModel::Schedule(int count) const {
  uint32_t state = seed_ ? seed_ : 1;
  std::vector<Arrival> out;
  for (int i = 0; i < count; ++i) {
    // One draw per packet, lost or not, so the script does not shift the rest.
    state = state * 1103515245u + 12345u;
    const uint32_t draw = (state >> 8) & 0xFFFF;
    if (lost(i)) continue;
    int delay = base_delay_ms_;
    for (const JitterSpan& span : jitter_) {
      if (i >= span.first && i <= span.last) {
        delay += static_cast<int>(draw % static_cast<uint32_t>(span.max_ms + 1));
      }
    }
    Arrival a;
    a.index = i;
    a.arrival_ms = send_ms(i) + delay;
    if (swapped_.count(i)) a.arrival_ms = std::max(a.arrival_ms, send_ms(i + 1) + delay) + 1;
    out.push_back(a);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Arrival& a, const Arrival& b) { return a.arrival_ms < b.arrival_ms; });
  return out;
}

}  // namespace me_test
}  // namespace tavro
