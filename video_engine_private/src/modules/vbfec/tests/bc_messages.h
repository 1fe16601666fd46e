// Back-channel messages as a receiver would send them, for the manager's tests.
#pragma once

#include <cstdint>
#include <vector>

namespace TavroRTC {
namespace bc_test {

inline std::vector<uint8_t> Standard(uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> v = {0xAA, 0xAA, type, static_cast<uint8_t>(body.size()),
                            static_cast<uint8_t>(body.size() >> 8)};
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

// A standard type-8 body: n results from `first`, then up to 7 history bits.
inline std::vector<uint8_t> GoodBad(uint32_t first, const std::vector<int>& results,
                                    const std::vector<int>& history = {}) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(results.size()),
                            static_cast<uint8_t>(first >> 24), static_cast<uint8_t>(first >> 16),
                            static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first)};
  std::vector<int> bits = results;
  bits.insert(bits.end(), history.begin(), history.end());
  b.resize(5 + (bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) b[5 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return b;
}

// A standard network feedback message: the receive rate (kbit/s), with a raw
// loss (0..1) and a delay growth (ms) when they are not negative.
inline std::vector<uint8_t> Feedback(int rateKbps, double loss = -1, int delayMs = -1) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(rateKbps >> 8), static_cast<uint8_t>(rateKbps)};
  if (loss >= 0) {
    const int v = static_cast<int>(loss * 32768 + 0.5);
    b.insert(b.end(), {5 << 1, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  }
  if (delayMs >= 0) {
    // The receiver reports its delay change negated around 2^31.
    const uint32_t trend = 0x80000000u;
    const uint32_t delay = 0x80000000u - static_cast<uint32_t>(delayMs);
    b.push_back(7 << 1);
    for (uint32_t w : {trend, delay}) {
      for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
  }
  return Standard(0x84, b);
}

}  // namespace bc_test
}  // namespace TavroRTC
