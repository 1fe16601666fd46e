#include "system_wrappers/interface/leak_parking.h"

#include <mutex>
#include <vector>

namespace TavroRTC {

void ParkLeaked(const void* state) {
  static std::mutex* mutex = new std::mutex();
  static std::vector<const void*>* parked = new std::vector<const void*>();
  std::lock_guard<std::mutex> lock(*mutex);
  parked->push_back(state);
}

}  // namespace TavroRTC
