// The per-engine context of the RTC core: registry, bridge, worker, the call
// context of the current call layer and the engine API's observers.
#pragma once

#include <cstdint>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "IRtcEngineEx.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/base/parameter_helper.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_engine_context.h"
#include "rtc_sdk/src/call/user_account_lookup.h"
#include "rtc_sdk/src/call/video_net_options.h"
#include "rtc_sdk/src/main/rtc_engine_notification.h"

namespace tavro {
namespace rtc {

class IMediaEngineContext;
class ConfigService;

// The engine API's data-stream bookkeeping.
class DataStreamManager {
 public:
  struct SendRecord {
    int64_t sentMs;
    uint16_t length;
  };
  struct DataStream {
    uint32_t sequence = 0;
    int32_t windowBytes = 0;
    std::list<SendRecord> window;
    // Counts the call's sync packets of the stream.
    uint32_t syncCounter = 0;
    int32_t reserved2 = 0;
  };

  DataStreamManager() : streams(10) {}
  // Milliseconds of the steady clock; tests install a manual one.
  std::function<int64_t()> steadyMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  void clear() {
    std::lock_guard<std::mutex> guard(lock);
    window.clear();
    streams.clear();
  }

  uint16_t lastStreamNumber = 0;
  std::mutex lock;
  std::unordered_map<uint16_t, DataStream> streams;
  int32_t windowBytes = 0;
  std::list<SendRecord> window;
};

// A text setting written on the worker and read on API threads.
class LockedTextSlot : public base::RegisteredSlot {
 public:
  LockedTextSlot(base::ConfigEngine* registry, const char* key) : RegisteredSlot(registry, key) { registerSelf(); }
  std::string value() const {
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
  }
  int onSetParameter(const std::string&, cJSON* const& value) override {
    std::string text;
    if (!base::ParameterConvertor<std::string>::from_json(value, text)) return base::kParamBadType;
    std::lock_guard<std::mutex> guard(lock_);
    value_ = std::move(text);
    return base::kParamOk;
  }
  int onGetParameter(const std::string&, const char*, commons::cjson::JsonWrapper& answer) override {
    base::ParameterConvertor<std::string>::to_json(value(), answer);
    return base::kParamOk;
  }

 private:
  mutable std::mutex lock_;
  std::string value_;
};

class MediaIOController;

// The application's packet observer as the call layer sees it: read at each
// packet, so a cleared registration passes everything.
class PacketObserverBridge : public IPacketObserver {
 public:
  explicit PacketObserverBridge(const std::atomic<IPacketObserver*>& observer) : observer_(observer) {}
  bool onSendAudioPacket(Packet& packet) override { return forward(&IPacketObserver::onSendAudioPacket, packet); }
  bool onSendVideoPacket(Packet& packet) override { return forward(&IPacketObserver::onSendVideoPacket, packet); }
  bool onReceiveAudioPacket(Packet& packet) override {
    return forward(&IPacketObserver::onReceiveAudioPacket, packet);
  }
  bool onReceiveVideoPacket(Packet& packet) override {
    return forward(&IPacketObserver::onReceiveVideoPacket, packet);
  }

 private:
  bool forward(bool (IPacketObserver::*op)(Packet&), Packet& packet);
  const std::atomic<IPacketObserver*>& observer_;
};

class RtcContext : public ICallEngineContext {
 public:
  RtcContext(base::BaseContext& service, IRtcEngineEx& engine, const RtcEngineContextEx& record);
  virtual ~RtcContext();
  RtcContext(const RtcContext&) = delete;
  RtcContext& operator=(const RtcContext&) = delete;

  void startService(const RtcEngineContextEx& record);
  void stopService();
  // A new configuration service replaces the earlier one (destroyed after
  // the new one is stored).
  void startConfigService(bool cacheConfig);
  ConfigService* configService() const { return config_service_.get(); }
  void applyProfile();
  int onSetParameters(const std::string& text, bool cache, bool silent, const std::string& tag);
  int onSetParameters(commons::cjson::JsonWrapper& object, bool cache, bool silent, bool asOriginal,
                      const std::string& tag);
  void applyConfiguration(const std::string& text, unsigned long elapsed);
  void applyStoreConfiguration(std::list<std::string>& items, uint32_t value);
  void applyABTestConfiguration(std::list<signal::ABTestData>& items);
  // The call context's report; 0 without a call context.
  int reportAPEvent(const signal::APEventData& event);
  bool getVideoOptionsByProfile(int profile, bool swap, VideoNetOptions& options);
  int setVideoProfileEx(int profile, int width, int height, int frameRate, int bitrate);
  // 0, 2 (bad arguments) or 9 (media link up).
  int setMetadataObserver(IMetadataObserver* observer, IMetadataObserver::METADATA_TYPE type);

  base::BaseContext& getServiceContext() { return service_; }
  RtcEngineNotification& notification() { return bridge_; }
  base::BaseServiceWorker* worker() const { return worker_.get(); }
  CallContext* getCallContext() const { return call_.get(); }
  base::ConfigEngine& parameters() { return registry_; }
  IRtcEngineEx& engine() { return engine_; }
  DataStreamManager& dataStreams() { return data_streams_; }
  // From the start of the service to its stop; null outside.
  MediaIOController* mediaIO() const { return media_io_.get(); }
  // Owned; replaces (and destroys) the previous profile.
  void setProfile(commons::cjson::JsonWrapper* profile);
  // Worker thread; null until a profile was set.
  commons::cjson::JsonWrapper* profile() const { return profile_.get(); }
  // Owned; replaces (and destroys) the previous one.
  void setMediaEngineContext(IMediaEngineContext* context);
  IMediaEngineContext* mediaEngineContext() const { return media_context_.get(); }
  // The call layer's user-account table; empty until a call provides one.
  std::shared_ptr<IUserAccountLookup> userAccounts() const;
  void setUserAccounts(std::shared_ptr<IUserAccountLookup> accounts);
  // Host of the call-quality page ("rtc.quality_report_host"); empty by default.
  std::string qualityReportHost() const;
  // Stored on the application's thread, read on the worker.
  void setTransportPacketObserver(IRtcAvTransportPacketInfoObserver* o) { transport_observer_.store(o); }
  void setPacketObserver(IPacketObserver* o) { packet_observer_.store(o); }
  IPacketObserver* packetObserver() const { return packet_observer_.load(); }
  IRtcAvTransportPacketInfoObserver* transportPacketObserver() const { return transport_observer_.load(); }
  std::unordered_map<uint32_t, IMetadataObserver*> metadataObservers() const {
    std::lock_guard<std::mutex> guard(metadata_lock_);
    return metadata_;
  }

  // ICallEngineContext: the call layer's narrow view of this context.
  base::ConfigEngine& callParameters() override { return registry_; }
  base::INotification& callNotification() override { return bridge_; }
  int applyCallParameters(commons::cjson::JsonWrapper& object, bool silent, const std::string& tag) override {
    return onSetParameters(object, false, silent, false, tag);
  }
  std::string callApplicationId() const override { return service_.appId(); }
  base::IRtcClock& callClock() override { return clock_; }
  void notifyCallError(int code) override { bridge_.onError(code, nullptr); }
  void notifyRemoteDecryptionFailed(uint32_t uid) override { bridge_.onRemoteDecryptionFailed(uid); }
  void notifyStartCall() override { bridge_.onStartCall(); }
  void notifyEndCall() override { bridge_.onEndCall(); }
  void notifyStopEchoTest() override { bridge_.onStopEchoTest(); }
  void notifyClientRoleChanged(int oldRole, int newRole) override { bridge_.onClientRoleChanged(oldRole, newRole); }
  void notifyLocalPublishFallbackToAudioOnly(bool fallback) override {
    bridge_.onLocalPublishFallbackToAudioOnly(fallback);
  }
  void notifyStreamMessage(uint32_t uid, uint16_t streamId, const char* data, size_t length) override {
    bridge_.onStreamMessage(uid, streamId, data, length);
  }
  void notifyUserInfoUpdated(uint32_t uid, const UserInfo& info) override { bridge_.onUserInfoUpdated(uid, info); }
  void notifyLocalUserRegistered(uint32_t uid, const std::string& userAccount) override {
    bridge_.onLocalUserRegistered(uid, userAccount.c_str());
  }
  void notifyFirstRemoteAudioFrame(uint32_t uid, int elapsed) override { bridge_.onFirstRemoteAudioFrame(uid, elapsed); }
  void notifyRemoteSubscribeFallbackToAudioOnly(uint32_t uid, bool fallback) override {
    bridge_.onRemoteSubscribeFallbackToAudioOnly(uid, fallback);
  }
  void storeUserAccounts(std::shared_ptr<IUserAccountLookup> accounts) override { setUserAccounts(std::move(accounts)); }
  void clearCallDataStreams() override;
  base::ReportService* callReportService() override { return service_.getReportService(); }
  base::ApiTracer* callApiTracer() override { return service_.getApiTracer(); }
  base::LogReporter* callLogReporter() override { return service_.getLogReporter(); }
  base::INetworkTester* callNetworkTester() override { return service_.networkTester(); }
  CallSessionIdentity callSessionIdentity() override;
  bool callVideoProfileOptions(int profile, bool swap, VideoNetOptions& options) override {
    return getVideoOptionsByProfile(profile, swap, options);
  }
  void notifyJoinedChannel() override { bridge_.onJoinedChannel(); }
  void notifyConnectionInterrupted() override { bridge_.onConnectionInterrupted(); }
  void notifyConnectionLost() override { bridge_.onConnectionLost(); }
  base::CacheManager* callCache() override { return &service_.cacheManager(); }
  IRtcAvTransportPacketInfoObserver* callTransportObserver() override { return transportPacketObserver(); }
  IPacketObserver* callPacketObserver() override { return packetObserver() ? &packet_bridge_ : nullptr; }
  IMetadataObserver* callMetadataObserver(int type) override;
  void forEachCallDataStream(const std::function<void(uint16_t, uint32_t&, uint32_t)>& visit) override;
  base::NetworkMonitor* callNetworkMonitor() override { return service_.networkMonitor(); }
  int callNetworkType() override;
  std::vector<unsigned char> callCustomizedSei() override;
  void registerCallDnsObserver(std::shared_ptr<commons::IDnsParserObserver>& observer) override {
    service_.registerDnsParserObserver(observer);
  }
  void unregisterCallDnsObserver(std::shared_ptr<commons::IDnsParserObserver>& observer) override {
    service_.unregisterDnsParserObserver(observer);
  }
  base::APManager* callAPManager() override { return service_.getAPManager(); }
  base::plugin::PluginEncryption* callEncryptionPlugin() override;
  void startCallConfigService(bool cacheConfig) override { startConfigService(cacheConfig); }

 private:
  base::BaseContext& service_;
  RtcEngineNotification bridge_;
  std::shared_ptr<base::BaseServiceWorker> worker_;
  base::WorkerRtcClock clock_;
  // Declared before the call context: the call layer's slots unregister
  // from it when the call context goes.
  base::ConfigEngine registry_;
  LockedTextSlot quality_report_host_;
  mutable std::mutex settings_lock_;
  std::shared_ptr<IUserAccountLookup> user_accounts_;
  std::unique_ptr<CallContext> call_;
  // Reads the call context: it goes before it.
  std::unique_ptr<ConfigService> config_service_;
  std::unique_ptr<commons::cjson::JsonWrapper> profile_;
  std::unique_ptr<IMediaEngineContext> media_context_;
  IRtcEngineEx& engine_;
  std::atomic<IRtcAvTransportPacketInfoObserver*> transport_observer_{nullptr};
  std::atomic<IPacketObserver*> packet_observer_{nullptr};
  PacketObserverBridge packet_bridge_{packet_observer_};
  DataStreamManager data_streams_;
  std::unique_ptr<MediaIOController> media_io_;
  // Set on the application's thread, read by the worker during a join.
  mutable std::mutex metadata_lock_;
  std::unordered_map<uint32_t, IMetadataObserver*> metadata_;
};

}  // namespace rtc
}  // namespace tavro
