#include "system_wrappers/interface/shared_random.h"

#include <sys/time.h>
#include <unistd.h>

#include <mutex>
#include <random>

namespace TavroRTC {

namespace {

std::mutex& RandomMutex() {
  static std::mutex m;
  return m;
}

std::mt19937& Engine() {
  static std::mt19937 engine([] {
    std::random_device device;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::seed_seq seq{device(), device(), static_cast<unsigned>(tv.tv_usec),
                      static_cast<unsigned>(tv.tv_sec), static_cast<unsigned>(getpid())};
    return std::mt19937(seq);
  }());
  return engine;
}

}  // namespace

uint32_t SharedRandom31() {
  std::lock_guard<std::mutex> lock(RandomMutex());
  return Engine()() & 0x7FFFFFFFu;
}

}  // namespace TavroRTC
