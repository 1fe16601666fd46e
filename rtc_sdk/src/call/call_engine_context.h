// What the call layer needs of the engine context above it. Declared here,
// below the engine; the engine context implements it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/call/user_account_lookup.h"
#include "rtc_sdk/src/call/video_net_options.h"

namespace tavro {
namespace rtc {

class ICallEngineContext {
 public:
  // The engine's parameter registry and the notification its sets report to.
  virtual base::ConfigEngine& callParameters() = 0;
  virtual base::INotification& callNotification() = 0;
  // Applies every member of `object` as a parameter (the engine context's
  // set of parameters, with its notification); the set's result.
  virtual int applyCallParameters(commons::cjson::JsonWrapper& object, bool silent, const std::string& tag) = 0;
  virtual std::string callApplicationId() const = 0;
  // The one clock and timer source of the call layer.
  virtual base::IRtcClock& callClock() = 0;

  // Application notifications.
  virtual void notifyCallError(int code) = 0;
  virtual void notifyStartCall() = 0;
  virtual void notifyEndCall() = 0;
  virtual void notifyStopEchoTest() = 0;
  virtual void notifyClientRoleChanged(int oldRole, int newRole) = 0;
  virtual void notifyLocalPublishFallbackToAudioOnly(bool fallback) = 0;
  virtual void notifyFirstRemoteAudioFrame(uint32_t uid, int elapsed) = 0;
  virtual void notifyRemoteSubscribeFallbackToAudioOnly(uint32_t uid, bool fallback) = 0;

  // The options of a video profile from the engine's profile table; false
  // for a profile it does not know.
  virtual bool callVideoProfileOptions(int profile, bool swap, VideoNetOptions& options) = 0;

  // The latest snapshot of the channel's user accounts for the engine's
  // user-info queries (null forgets them).
  virtual void storeUserAccounts(std::shared_ptr<IUserAccountLookup> accounts) = 0;

  // Empties the engine API's data-stream table under its lock.
  virtual void clearCallDataStreams() = 0;

 protected:
  ~ICallEngineContext() = default;
};

}  // namespace rtc
}  // namespace tavro
