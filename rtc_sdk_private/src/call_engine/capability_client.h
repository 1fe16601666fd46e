// Exchange of the capability-set text over one media-server link: the local
// text goes out with a version at once and every 200 ms until the server
// acknowledges that version; received texts are acknowledged and applied
// when newer than the last one taken.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/capability_manager_interface.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"

namespace tavro {
namespace rtc {

class CapabilityClient {
 public:
  // A repeating timer running the callback every period ms (null: none).
  typedef std::function<std::unique_ptr<commons::timer_base>(std::function<void()>, uint64_t)> TimerFactory;
  typedef std::function<int(uint64_t seq, uint32_t code)> ResponseSender;
  typedef std::function<int(uint64_t seq, const std::string& text)> RequestSender;

  CapabilityClient(ICapabilityManager& manager, TimerFactory timerFactory, ResponseSender responseSender,
                   RequestSender requestSender);

  // The same text as last time does nothing; a new one gets the next version.
  int SynchroniseCapabilitySet(std::string&& text);
  void OnSyncCapabilitySetRequest(protocol::PSyncCapabilitySetReq& req);
  void OnSyncCapabilitySetResponse(protocol::PSyncCapabilitySetRes& res);
  // Forgets the remote version and the kept text; the local version goes on.
  void Reset();
  void ClearSynchroniseTimer();
  // Sends the kept text; also the retry timer's callback.
  void InternalSynchroniseCapabilitySet();

  uint64_t localVersion() const { return localVersion_; }
  uint64_t remoteVersion() const { return remoteVersion_; }

 private:
  ICapabilityManager& manager_;
  TimerFactory timerFactory_;
  ResponseSender responseSender_;
  RequestSender requestSender_;
  uint64_t localVersion_ = 0;
  uint64_t remoteVersion_ = 0;
  // Old versions come again with every copy of a request played again.
  commons::drop_log oldVersions_{nullptr, "old capability sets"};
  std::string text_;
  // Last member: destroyed first, so no retry runs on a half-gone client.
  std::unique_ptr<commons::timer_base> timer_;
};

}  // namespace rtc
}  // namespace tavro
