// A seeded packet network for receive-path tests: packets sent at a fixed
// interval are lost, swapped with their successor or delayed by a uniform
// jitter, and come out in arrival order.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace tavro {
namespace me_test {

class PacketNetworkModel {
 public:
  struct Arrival {
    int index = 0;          // the packet's send index
    int64_t arrival_ms = 0;  // send time + delay
  };

  PacketNetworkModel(uint32_t seed, int interval_ms) : seed_(seed), interval_ms_(interval_ms) {}

  void Lose(int index) { lost_.insert(index); }
  void LoseRange(int first, int last) {
    for (int i = first; i <= last; ++i) lost_.insert(i);
  }
  // Packet `index` arrives just after packet index + 1.
  void Swap(int index) { swapped_.insert(index); }
  // Packets in [first, last] get a delay drawn from [0, max_ms].
  void Jitter(int first, int last, int max_ms) { jitter_.push_back({first, last, max_ms}); }
  void set_base_delay_ms(int ms) { base_delay_ms_ = ms; }

  bool lost(int index) const { return lost_.count(index) != 0; }
  int64_t send_ms(int index) const { return static_cast<int64_t>(index) * interval_ms_; }

  // Arrivals of packets 0 .. count - 1 sorted by arrival time (ties keep
  // send order); the same seed and script give the same schedule.
  std::vector<Arrival> Schedule(int count) const;

 private:
  struct JitterSpan {
    int first;
    int last;
    int max_ms;
  };
  uint32_t seed_;
  int interval_ms_;
  int base_delay_ms_ = 0;
  std::set<int> lost_;
  std::set<int> swapped_;
  std::vector<JitterSpan> jitter_;
};

}  // namespace me_test
}  // namespace tavro
