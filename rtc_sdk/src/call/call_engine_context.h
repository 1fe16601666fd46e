// What the call layer needs of the engine context above it. Declared here,
// below the engine; the engine context implements it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/call/user_account_lookup.h"
#include "rtc_sdk/src/call/video_net_options.h"

namespace tavro {
namespace commons {
class IDnsParserObserver;
}  // namespace commons
namespace base {
class APManager;
class ApiTracer;
class LogReporter;
class CacheManager;
class NetworkMonitor;
class ReportService;
class INetworkTester;
namespace plugin {
class PluginEncryption;
}  // namespace plugin
}  // namespace base

namespace rtc {

class IMetadataObserver;
class IRtcAvTransportPacketInfoObserver;
class IPacketObserver;

// Who is calling, for the call's session report.
struct CallSessionIdentity {
  std::string sdkVersion;  // "<SDK version>_<source version>"
  int sdkBuildNumber = 0;
  std::string mediaEngineVersion;
  int mediaEngineBuildNumber = 0;
  std::string deviceId;
  std::string serviceId;
  int appType = 0;
};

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
  // The user's media cannot be decrypted here (once per user and call).
  virtual void notifyRemoteDecryptionFailed(uint32_t uid) = 0;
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

  // The service context's reporting components; null where there are none.
  virtual base::ReportService* callReportService() { return nullptr; }
  virtual base::ApiTracer* callApiTracer() { return nullptr; }
  virtual base::LogReporter* callLogReporter() { return nullptr; }
  // The service context's network tester; null: none.
  virtual base::INetworkTester* callNetworkTester() { return nullptr; }
  // Versions, device and service of the session report.
  virtual CallSessionIdentity callSessionIdentity() { return CallSessionIdentity(); }
  // ---- what the call manager uses; the defaults are an absent service ----
  virtual void notifyJoinedChannel() {}
  virtual void notifyUserInfoUpdated(uint32_t /*uid*/, const UserInfo& /*info*/) {}
  // The registration service answered the local user's account.
  virtual void notifyLocalUserRegistered(uint32_t /*uid*/, const std::string& /*userAccount*/) {}
  virtual void notifyConnectionLost() {}
  virtual void notifyConnectionInterrupted() {}
  virtual void notifyStreamMessage(uint32_t /*uid*/, uint16_t /*streamId*/, const char* /*data*/, size_t /*length*/) {}
  // The persistent cache document ("lastsid", "failedsid"); null: none.
  virtual base::CacheManager* callCache() { return nullptr; }
  virtual IRtcAvTransportPacketInfoObserver* callTransportObserver() { return nullptr; }
  // The application's registered packet observer; null: none.
  virtual IPacketObserver* callPacketObserver() { return nullptr; }
  // The application's metadata observer of that type; null: none.
  virtual IMetadataObserver* callMetadataObserver(int /*type*/) { return nullptr; }
  // Each data stream of the engine's table: its id, its sync counter (the
  // visitor may change it) and its last sent sequence number.
  virtual void forEachCallDataStream(const std::function<void(uint16_t, uint32_t&, uint32_t)>& /*visit*/) {}
  // The service's network monitor, whose changes the call manager follows;
  // null: none.
  virtual base::NetworkMonitor* callNetworkMonitor() { return nullptr; }
  // -1 unknown, 0 disconnected, 1 LAN, 2 WIFI, 3 2G, 4 3G, 5 4G.
  virtual int callNetworkType() { return -1; }
  // The bytes an extended event handler gives for the next SEI; empty: none.
  virtual std::vector<unsigned char> callCustomizedSei() { return {}; }
  // The service's host-name lookups report to the registered observers.
  virtual void registerCallDnsObserver(std::shared_ptr<commons::IDnsParserObserver>& /*observer*/) {}
  virtual void unregisterCallDnsObserver(std::shared_ptr<commons::IDnsParserObserver>& /*observer*/) {}
  // The service's access-point manager, which makes the call's client; null:
  // none.
  virtual base::APManager* callAPManager() { return nullptr; }
  // The crypto plug-in of the media encryption; null: none.
  virtual base::plugin::PluginEncryption* callEncryptionPlugin() { return nullptr; }
  // Replaces the engine's configuration service by a new one
  // ("rtc.test_config_service" was set).
  virtual void startCallConfigService(bool /*cacheConfig*/) {}
  // Blocks the worker thread (the quit broadcast's pauses).
  virtual void callSleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

 protected:
  ~ICallEngineContext() = default;
};

}  // namespace rtc
}  // namespace tavro
