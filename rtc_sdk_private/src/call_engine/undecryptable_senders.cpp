#include "rtc_sdk_private/src/call_engine/undecryptable_senders.h"

#include <string>

#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_signal_collection.h"

namespace tavro {
namespace rtc {

UndecryptableSenders::UndecryptableSenders(CallContext& call)
    : tell_([&call](uint32_t uid) { call.impl().host.notifyRemoteDecryptionFailed(uid); }) {
  call.signals().peerOffline.connect(this, [this](uint32_t uid, const std::string&, int) { forget(uid); });
}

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

void UndecryptableSenders::forget(uint32_t uid) {
  std::lock_guard<std::mutex> guard(lock_);
  runs_.erase(uid);
}

bool UndecryptableSenders::told(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = runs_.find(uid);
  return it != runs_.end() && it->second == kTold;
}

}  // namespace rtc
}  // namespace tavro
