// A recording engine context for the real call context's tests: its own
// registry, a manual clock, and every notification and silent set as text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/call/call_engine_context.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {
namespace fake_call {

class FakeCallEngineContext : public ICallEngineContext, public base::INotification {
 public:
  base::ConfigEngine& callParameters() override { return registry; }
  base::INotification& callNotification() override { return *this; }
  int applyCallParameters(commons::cjson::JsonWrapper& object, bool silent, const std::string& tag) override;
  std::string callApplicationId() const override { return appId; }
  base::IRtcClock& callClock() override { return clock; }
  void notifyCallError(int code) override { events.push_back("onError " + std::to_string(code)); }
  void notifyRemoteDecryptionFailed(uint32_t uid) override {
    events.push_back("onRemoteDecryptionFailed " + std::to_string(uid));
  }
  void notifyStartCall() override { events.push_back("onStartCall"); }
  void notifyEndCall() override { events.push_back("onEndCall"); }
  void notifyStopEchoTest() override { events.push_back("onStopEchoTest"); }
  void notifyClientRoleChanged(int o, int n) override {
    events.push_back("onClientRoleChanged " + std::to_string(o) + " " + std::to_string(n));
  }
  void notifyLocalPublishFallbackToAudioOnly(bool f) override {
    events.push_back(std::string("onLocalPublishFallbackToAudioOnly ") + (f ? "true" : "false"));
  }
  void notifyFirstRemoteAudioFrame(uint32_t uid, int elapsed) override {
    events.push_back("onFirstRemoteAudioFrame " + std::to_string(uid) + " " + std::to_string(elapsed));
  }
  void notifyRemoteSubscribeFallbackToAudioOnly(uint32_t uid, bool f) override {
    events.push_back("onRemoteSubscribeFallbackToAudioOnly " + std::to_string(uid) + (f ? " true" : " false"));
  }
  void storeUserAccounts(std::shared_ptr<IUserAccountLookup> a) override { userAccounts = std::move(a); }
  std::shared_ptr<IUserAccountLookup> userAccounts;
  void clearCallDataStreams() override { events.push_back("clearDataStreams"); }
  base::ReportService* callReportService() override { return reportService; }
  base::INetworkTester* callNetworkTester() override { return networkTester; }
  CallSessionIdentity callSessionIdentity() override { return identity; }
  CallSessionIdentity identity;
  base::ApiTracer* callApiTracer() override { return apiTracer; }
  // Every profile answers `profileOptions`.
  bool callVideoProfileOptions(int, bool, VideoNetOptions& options) override {
    options = profileOptions;
    return true;
  }
  VideoNetOptions profileOptions;

  // The call manager's services.
  void notifyJoinedChannel() override { events.push_back("onJoinedChannel"); }
  void notifyUserInfoUpdated(uint32_t uid, const UserInfo& info) override {
    events.push_back("onUserInfoUpdated " + std::to_string(uid) + " " + info.userAccount);
  }
  void notifyLocalUserRegistered(uint32_t uid, const std::string& account) override {
    events.push_back("onLocalUserRegistered " + std::to_string(uid) + " " + account);
  }
  void notifyConnectionLost() override { events.push_back("onConnectionLost"); }
  void notifyConnectionInterrupted() override { events.push_back("onConnectionInterrupted"); }
  void notifyStreamMessage(uint32_t uid, uint16_t streamId, const char* data, size_t length) override {
    events.push_back("onStreamMessage " + std::to_string(uid) + " " + std::to_string(streamId) + " " +
                     std::string(data, length));
  }
  base::CacheManager* callCache() override { return cache; }
  IRtcAvTransportPacketInfoObserver* callTransportObserver() override { return transportObserver; }
  IPacketObserver* callPacketObserver() override { return packetObserver; }
  IMetadataObserver* callMetadataObserver(int type) override { return type == 0 ? metadataObserver : nullptr; }
  void forEachCallDataStream(const std::function<void(uint16_t, uint32_t&, uint32_t)>& visit) override {
    for (DataStream& s : dataStreams) visit(s.id, s.syncCounter, s.lastSeq);
  }
  int callNetworkType() override { return networkType; }
  std::vector<unsigned char> callCustomizedSei() override { return customizedSei; }
  std::vector<unsigned char> customizedSei;
  base::NetworkMonitor* callNetworkMonitor() override { return networkMonitor; }
  // The call's DNS observers while registered, in order.
  void registerCallDnsObserver(std::shared_ptr<commons::IDnsParserObserver>& o) override {
    dnsObservers.push_back(o);
  }
  void unregisterCallDnsObserver(std::shared_ptr<commons::IDnsParserObserver>& o) override {
    dnsObservers.erase(std::remove(dnsObservers.begin(), dnsObservers.end(), o), dnsObservers.end());
  }
  std::vector<std::shared_ptr<commons::IDnsParserObserver>> dnsObservers;
  base::APManager* callAPManager() override { return apManager; }
  base::APManager* apManager = nullptr;
  base::plugin::PluginEncryption* callEncryptionPlugin() override { return encryptionPlugin; }
  base::plugin::PluginEncryption* encryptionPlugin = nullptr;
  void startCallConfigService(bool cacheConfig) override {
    events.push_back(std::string("startConfigService ") + (cacheConfig ? "true" : "false"));
  }
  // Records the pause and moves the manual clock by it.
  void callSleepMs(unsigned ms) override {
    sleeps.push_back(ms);
    clock.advance(ms);
  }

  struct DataStream {
    uint16_t id;
    uint32_t syncCounter;
    uint32_t lastSeq;
  };
  base::CacheManager* cache = nullptr;
  IRtcAvTransportPacketInfoObserver* transportObserver = nullptr;
  IPacketObserver* packetObserver = nullptr;
  IMetadataObserver* metadataObserver = nullptr;
  std::vector<DataStream> dataStreams;
  int networkType = 2;
  base::NetworkMonitor* networkMonitor = nullptr;
  std::vector<unsigned> sleeps;

  // INotification
  void suppressApiCallNotification(bool s) override { suppressed_ = s; }
  bool isApiCallNotificationSuppressed() const override { return suppressed_; }
  void onApiCallExecuted(int err, const char* api, const char*) override;

  // Sets `text` the way the application does (not silent).
  int set(const std::string& text);
  // Events containing `part`.
  int count(const std::string& part) const;

  base::ConfigEngine registry;
  // The reporting components the call layer is handed (none by default).
  base::ReportService* reportService = nullptr;
  base::INetworkTester* networkTester = nullptr;
  base::ApiTracer* apiTracer = nullptr;
  testing::ManualRtcClock clock;
  std::string appId = "abcdefgh";
  std::vector<std::string> events;       // notifications in order
  std::vector<std::string> silentSets;   // compact JSON of each silent set
  std::vector<std::string> tags;         // tag of each non-silent set the call layer made

 private:
  bool suppressed_ = false;
};

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
