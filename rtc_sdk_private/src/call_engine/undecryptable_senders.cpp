#include "rtc_sdk_private/src/call_engine/undecryptable_senders.h"

namespace tavro {
namespace rtc {

void UndecryptableSenders::note(uint32_t uid, bool undecryptable) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = runs_.find(uid);
    if (it != runs_.end() && it->second == kTold) return;
    if (!undecryptable) {
      if (it != runs_.end()) runs_.erase(it);
      return;
    }
    int& run = it != runs_.end() ? it->second : runs_[uid];
    if (++run < kInARow) return;
    run = kTold;
  }
  if (tell_) tell_(uid);
}

bool UndecryptableSenders::told(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = runs_.find(uid);
  return it != runs_.end() && it->second == kTold;
}

}  // namespace rtc
}  // namespace tavro
