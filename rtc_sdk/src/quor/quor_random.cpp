#include "rtc_sdk/src/quor/quor_random.h"

#include <chrono>

namespace tavro {
namespace commons {

RndGenerator::RndGenerator() {
  std::random_device device("default");
  const uint64_t r1 = device(), r2 = device();
  const uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
  engine_.seed(((r1 << 32) | (r2 & 0xFFFFFFFFu)) + now);
}

uint64_t RndGenerator::uniform(uint64_t lo, uint64_t hi) {
  std::uniform_int_distribution<uint64_t> dist(lo, hi);
  std::lock_guard<std::mutex> guard(lock_);
  return dist(engine_);
}

RndGenerator& getRndGenerator() {
  static RndGenerator generator;
  return generator;
}

}  // namespace commons
}  // namespace tavro
