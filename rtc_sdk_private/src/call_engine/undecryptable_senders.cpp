#include "rtc_sdk_private/src/call_engine/undecryptable_senders.h"

#include <string>

#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_signal_collection.h"

namespace tavro {
namespace rtc {

UndecryptableSenders::UndecryptableSenders(CallContext& call)
    : tell_([&call](uint32_t uid) { call.impl().host.notifyRemoteDecryptionFailed(uid); }),
      now_([&call] { return call.clock().steadyMs(); }) {
  call.signals().peerOffline.connect(this, [this](uint32_t uid, const std::string&, int) { forget(uid); });
}

void UndecryptableSenders::note(uint32_t uid, bool undecryptable) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = runs_.find(uid);
    if (it != runs_.end() && it->second.count == kTold) return;
    if (!undecryptable) {
      if (it != runs_.end()) runs_.erase(it);
      return;
    }
    const uint64_t now = now_();
    if (it == runs_.end()) it = runs_.emplace(uid, Run{0, now}).first;
    Run& run = it->second;
    if (++run.count < kInARow || now - run.sinceMs < kSpanMs) return;
    run.count = kTold;
  }
  tell_(uid);
}

void UndecryptableSenders::forget(uint32_t uid) {
  std::lock_guard<std::mutex> guard(lock_);
  runs_.erase(uid);
}

bool UndecryptableSenders::told(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = runs_.find(uid);
  return it != runs_.end() && it->second.count == kTold;
}

}  // namespace rtc
}  // namespace tavro
