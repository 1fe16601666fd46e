// The call layer's face towards the engine: the per-engine call context the
// engine context makes and owns. Declared here, below the engine; the call
// layer implements it (a test build links the fake call layer instead).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/async_queue.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_engine_context.h"
#include "rtc_sdk/src/call/call_signal_records.h"
#include "rtc_sdk/src/call/call_reporter_interface.h"
#include "rtc_sdk/src/call/engine_command_records.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"

namespace tavro {
namespace commons {
class port_allocator;
struct socks5_client;
}  // namespace commons
namespace base {
class TimeConsumptionReporter;
class INetworkTester;
class ReportService;
}  // namespace base
namespace rtc {

class RtcContext;
class CallParameterCollection;
class IPeerManager;
class ICallManager;
class ICallStat;
class ICapabilityManager;
class MediaEngine;
struct VideoNetOptions;

// Valid configuration text: an object with a "configs" object and a
// non-empty "version" string; both outputs are emptied first.
bool getValidConfigs(const std::string& text, std::string& configs, std::string& version);
class SubscriptionState;

class CallContext {
 public:
  enum CallState : int { kIdle = 0, kInCall = 1, kInEchoTest = 2 };

  // Registers the call parameters in the engine context's registry.
  CallContext(ICallEngineContext& context, const std::string& configDir);
  // Unregisters them again.
  ~CallContext();
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  // Applies "tavrosdk.json" of `configDir` through the engine context;
  // whether the file was read (a missing or malformed file is no error).
  bool loadConfigFromFile(const std::string& configDir);
  void applyConfiguration(const std::string& text, unsigned long elapsed);
  void applyStoreConfiguration(std::list<std::string>& items, uint32_t value);
  int leaveChannel();
  // 1 (disconnected) without a call manager.
  int getConnectionState() const;

  int callState() const;
  bool mediaLinkUp() const;
  std::string channelName() const;
  uint32_t localUid() const;
  // Steady clock, milliseconds, truncated to 32 bits.
  uint32_t joinStartTime() const;

  // Call parameters.
  bool audioQualityIndication() const;      // "rtc.audio_quality_indication"
  bool transportQualityIndication() const;  // "rtc.transport_quality_indication"
  int reportType() const;                   // "rtc.report_type"
  std::vector<std::string> apList() const;  // "rtc.ap_list"
  uint16_t apPort() const;                  // "rtc.ap_port"
  bool cacheConfig() const;                 // "rtc.cache_config"
  bool applyDefaultConfig() const;          // "rtc.apply_default_config"
  // "rtc.test_config_service": features for the configuration requests.
  commons::cjson::JsonWrapper testConfigService() const;

  // Performance counters being collected, on the worker.
  sigslot::signal1<commons::perf_counter_data&> inboundPerfCounters;
  sigslot::signal1<commons::perf_counter_data&> outboundPerfCounters;

  // The seventeen signals the engine's bridge connects, all on the worker.
  sigslot::signal1<int> signalStrength;
  sigslot::signal1<const signal::ZeziEventData&> zeziEvent;
  sigslot::signal1<const signal::VurEventData&> vurEvent;
  sigslot::signal5<uint32_t, int, int, bool, int> firstVideoFrame;
  sigslot::signal2<const protocol::PAudioReport_v4&, const signal::AudioReportData2&> audioReport;
  sigslot::signal1<const protocol::PVideoStats&> videoStats;
  sigslot::signal2<uint32_t, const protocol::S2LInfo&> audioListenerStats;
  sigslot::signal2<uint32_t, const protocol::S2LInfo&> videoListenerStats;
  sigslot::signal2<uint32_t, int> peerJoined;
  sigslot::signal3<uint32_t, const std::string&, int> peerOffline;
  sigslot::signal2<uint32_t, bool> peerMuteAudio;
  sigslot::signal2<uint32_t, bool> peerMuteVideo;
  sigslot::signal2<uint32_t, bool> peerEnableVideo;
  sigslot::signal2<uint32_t, bool> peerEnableLocalVideo;
  sigslot::signal1<const signal::DataStreamEventData&> dataStreamError;
  sigslot::signal1<protocol::PPrivilegeWillExpireRes> privilegeWillExpire;
  // old state, new state, reason, milliseconds since the call manager's start
  sigslot::signal4<int, int, int, uint32_t> connectionState;

  // Emitted by the bridge's error task while the link is up.
  sigslot::signal2<int, const std::string&> errorSignal;

  // ---- Engine API operations (join, leave, video, reports) ----
  // Each runs on the worker, in the engine's task for the API call.
  int joinChannel(protocol::CmdJoinChannel& record);
  int switchChannel(protocol::CmdJoinChannel& record);
  int registerLocalUserAccount(const std::string& appId, const std::string& userAccount);
  int setVideoEncoderConfiguration(protocol::CmdSetVideoEncoderConfiguration& record);
  int setVideoProfileEx(protocol::CmdSetVideoProfileEx& record);
  // "rtc.video.custom_profile": its values win over the application's; the
  // encoder is set once the application's configuration is complete.
  void onSetCustomVideoProfile(const commons::cjson::JsonWrapper& json);
  // The profile checked again (the channel profile changed); a valid one
  // goes to the media engine whole, or as its bitrate only.
  void revalidateVideoParameters();
  void updateVideoBitrate();
  // Hands the rating to the call reporter's rating report.
  static int sendCallRating(RtcContext& context, const std::string& callId, int rating,
                            const std::string& description);
  // The application's customized data as a report under reportSid().
  void onReportCustomizedData(const commons::cjson::JsonWrapper& data);
  // Reports an access-point event under reportSid(); the report's result,
  // -1 when nothing reports.
  int reportAPEvent(const signal::APEventData& event);
  // The call manager's reporter; null without a call manager.
  ICallReporter* getICallReporter();
  // The call manager's statistics; null without a call manager.
  ICallStat* getICallStat();
  // The call's capability manager; null outside a call or when none is made.
  ICapabilityManager* getICapabilityManager();
  // Audio part (kbps) of the initial bitrate the call reports to ZEZI.
  void setAudioBitrate(int kbps);
  int audioBitrate() const;
  // ---- end of the engine API operations ----

  // Calls: 0 or a negated code, each refusal also reported with onError.
  int startEchoTest();
  int stopEchoTest();
  int resetToIdleMode();
  void applyABTestConfiguration(std::list<signal::ABTestData>& items);
  // The current call's session id; outside a call a preset one, made on
  // first use and taken by the next call.
  const std::string& reportSid();
  std::string sessionId() const;
  int clientRole() const;

  // Local mute and the local subscription state.
  void muteLocalAudioStream(bool muted);
  void muteLocalVideoStream(bool muted);
  bool setLocalMuteAudioState(bool muted, int priority);
  bool setLocalMuteVideoState(bool muted, int priority);
  bool unsetLocalMuteAudioState(int priority);
  bool unsetLocalMuteVideoState(int priority);
  bool isAudioMuted() const;
  bool isVideoMuted() const;
  void onClientRoleChanged(int role);

  // Audio plus video bitrate of the current profile (the audio alone when
  // the profile has no bitrate).
  uint32_t getInitialTotalBitrate();
  // A scope guard timing one engine step and reporting it for this call;
  // the caller owns it.
  std::unique_ptr<base::TimeConsumptionReporter> createTimeConsumptionReporter(int id);
  // Last-mile tests, allowed outside a call or to an audience member of a
  // live broadcast; 0 in every case.
  int doLastmileTest(bool enable);
  int doStartLastmileProbeTest(bool probeUplink, bool probeDownlink, unsigned expectedUplinkBitrate,
                               unsigned expectedDownlinkBitrate);
  int doStopLastmileProbeTest();
  // The results the last last-mile test left behind.
  void lastMileResults(int32_t out[3]) const;

  // Cross-channel media relay: 0 or -2, -5, -12.
  int startChannelMediaRelay(const protocol::CmdCrossChannelInfos& infos);
  int updateChannelMediaRelay(const protocol::CmdCrossChannelInfos& infos);
  int stopChannelMediaRelay();

  // Asks the peers for another video stream of `uid`.
  void switchVideoStream(uint32_t uid, int streamType);

  CallParameterCollection& parameters();
  base::IRtcClock& clock();
  // The service context's network tester and report service; null: none.
  base::INetworkTester* networkTester();
  base::ReportService* reportService();

  // The call's peer manager; null outside a call.
  IPeerManager* getPeerManager();
  // The call's manager; null outside a call.
  ICallManager* getCallManager();

  // The call layer's bus of typed signals (call_signal_collection.h).
  struct SignalCollection;
  SignalCollection& signals();

  // ---- what the media transport's screeners and controllers read ----
  // The call's own unified-communication flag or
  // "rtc.force_unified_communication_mode".
  bool isUnifiedCommunicationMode() const;
  // The media engine adapter; null when none is made.
  MediaEngine* getMediaEngine();
  // The current video profile's options; false when none are known.
  bool getVideoProfileOptions(VideoNetOptions& options);
  // Hands an application's data-stream message to the call manager; -7
  // without one.
  int sendStreamMessage(uint16_t streamId, uint32_t seq, std::string&& message);
  // Hands the priority to the call manager; false without one.
  bool setRemoteUserPriority(uint32_t uid, int priority);
  // Hands a data-stream message to the application.
  void deliverStreamMessage(uint32_t uid, uint16_t streamId, const std::string& payload);

  // ---- what the channel-allocation (ZEZI) client reads and writes ----
  std::string applicationId() const;
  std::string joinInfo() const;
  std::string channelKey() const;
  void setChannelKey(const std::string& key);
  std::string userAccount() const;
  uint32_t vid() const;
  void setVid(uint32_t vid);
  int loginStrategy() const;
  void setLoginStrategy(int strategy);
  int countryFlag() const;
  void setCountryFlag(int flag);
  // The last allocation answer's server time and the steady ms it arrived.
  void setServerTime(int64_t serverMs, int64_t arrivalMs);
  int64_t serverTime() const;
  int64_t serverTimeArrival() const;
  // A text the allocation answer asks the VUR login to carry.
  std::string vurLoginHint() const;
  void setVurLoginHint(const std::string& hint);
  std::shared_ptr<commons::port_allocator> portAllocator() const;
  // The SOCKS5 relay UDP sockets go through; null without a proxy.
  const commons::socks5_client* proxyClient() const;
  void setProxyClient(const commons::socks5_client* proxy);
  // The cloud-proxy manager's address changed (null: no proxy): kept, told
  // to the call's links in a call, and to the services that send on their own.
  void onProxyAddrUpdated(const commons::ip::sockaddr_t* address);
  // A renewed token arrived at the allocation client.
  void onRenewToken();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace rtc
}  // namespace tavro
