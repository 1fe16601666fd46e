// The media-server links' call for their tests: a manual clock, a real event
// engine with the event library's socket factory (pump() runs its loop),
// the call's signals, a real data set, the fake peer table and call manager,
// and plain fields for every call value. Parameters read through the fake
// state reader, preset with the call's defaults.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtc_sdk/src/call/sync_data_set.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_call.h"
#include "tests/support/call/fake_call_services.h"
#include "tests/support/call/fake_call_state_reader.h"
#include "tests/support/call/fake_vur_peer_table.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {
namespace fake_call {

// A retransmission controller that records what it is told.
class RecordingRexferController : public IVideoRexferController {
 public:
  struct Log {
    int made = 0;
    int paced = 0;
    int processed = 0;
    std::vector<std::pair<int, bool>> bitrates;
    int requests = 0;
  };
  RecordingRexferController(Log& log, bool paced) : log_(log) {
    ++log_.made;
    if (paced) ++log_.paced;
  }
  void Process() override { ++log_.processed; }
  void UpdateBitrate(int bps, bool boost) override { log_.bitrates.emplace_back(bps, boost); }
  void onVideoRexferReq4(protocol::PVideoRexferReq4&) override { ++log_.requests; }

 private:
  Log& log_;
};

class FakeVurCall : public IVurCall {
 public:
  // `withSockets` false: no socket factory (links are made without one).
  explicit FakeVurCall(bool withSockets = true);
  ~FakeVurCall() override;

  // Runs the event loop until `done` holds or `timeoutMs` of a quiet
  // machine's real time pass (scaled to this one's, as every wait below).
  bool pump(const std::function<bool()>& done, int timeoutMs = 1000);
  // Runs the loop for `ms` of real time: a moment for loopback datagrams.
  void pumpFor(int ms);
  // Moves the manual clock in steps of `step` ms, running the loop between.
  void advance(uint64_t ms, uint64_t step = 10);

  // ---- IVurCall ----
  bool boolParameter(const char* key) const override { return params.boolParameter(key); }
  int intParameter(const char* key) const override { return params.intParameter(key); }
  int channelProfile() const override { return params.intParameter("rtc.channel_profile"); }
  int clientRole() const override { return params.clientRole(); }
  base::IRtcClock& clock() override { return manualClock; }
  const commons::io_engine_factory* ioEngineFactory() override { return withSockets_ ? &factory_ : nullptr; }
  commons::io_engine_base* ioEngine() override { return engine_.get(); }
  std::shared_ptr<commons::port_allocator> portAllocator() override { return nullptr; }
  const commons::socks5_client* proxy() override { return nullptr; }
  CallContext::SignalCollection& signals() override { return callSignals; }
  MediaSessionSignals& sessionSignals() override { return mediaSignals; }
  SyncDataSet& dataSet() override { return *dataSet_; }
  ICapabilityManager* capabilityManager() override { return capabilities; }
  IVurPeerTable& peers() override { return peerTable; }
  ICallManager* callManager() override { return &callManager_; }
  std::unique_ptr<IVideoRexferController> createRexferController(VurClient& link, bool paced) override {
    if (rexferMaker) return rexferMaker(link, paced);
    return std::unique_ptr<IVideoRexferController>(new RecordingRexferController(rexfer, paced));
  }
  // Makes the links' retransmission controllers when set (a test's real one).
  std::function<std::unique_ptr<IVideoRexferController>(VurClient&, bool)> rexferMaker;
  uint32_t cid() const override { return cid_; }
  uint32_t uid() const override { return uid_; }
  void setCid(uint32_t v) override { cid_ = v; }
  void setUid(uint32_t v) override { uid_ = v; }
  int loginStrategy() const override { return loginStrategy_; }
  void setLoginStrategy(int s) override { loginStrategy_ = s; }
  int callMode() const override { return mode; }
  std::string channelName() const override { return channel; }
  std::string channelInfo() const override { return info; }
  std::string channelKey() const override { return key; }
  std::string userAccount() const override { return account; }
  std::string sessionId() const override { return sid; }
  std::string allocatorDetail() const override { return allocatorText; }
  uint64_t joinStartTs() const override { return joinStart; }
  int networkType() const override { return network; }
  commons::network::network_info_t networkInfo() const override { return netInfo; }
  bool isIpv6Only() const override { return ipv6Only; }
  std::string deviceId() const override { return device; }
  std::string sdkVersion() const override { return "3.0.0"; }
  bool isUnifiedCommunicationMode() const override { return unified; }
  bool isAudioMuted() const override { return audioMuted; }
  bool isVideoMuted() const override { return videoMuted; }
  bool isEncryptionEnabled() const override { return encryption; }
  bool hasJoinSuccess() const override { return !log.joinSuccesses.empty(); }
  std::string stringParameter(const char* k) const override;
  std::vector<std::string> listParameter(const char* k) const override;
  void setStringParameter(const char* k, const std::string& v) override { strings[k] = v; }
  int onSetParameters(const std::string& json) override {
    appliedParameters.push_back(json);
    return 0;
  }
  void onClientRoleChanged(int role) override { rolesChanged.push_back(role); }
  void refreshRtt() override { ++rttRefreshes; }
  void onWarning(int code, const char*) override { warnings.push_back(code); }
  void onError(int code, const char*) override { errors.push_back(code); }
  void onConnectionBanned() override { ++banned; }
  bool hasMediaEngine() const override { return mediaEngine; }
  int requestSwitchVideoStream(uint32_t uid, int type) override {
    keyFrameRequests.emplace_back(uid, type);
    return 0;
  }
  void setActualSendBitrate(int, int video) override { actualBitrates.push_back(video); }
  bool hasCallReporter() const override { return reporter; }
  void setReporterEventCounter(int counter, int value) override { counters[counter] = value; }
  void onVideoRexferBitrate(int kbps) override { rexferRates.push_back(kbps); }

  // ---- state a test sets or reads ----
  testing::ManualRtcClock manualClock;
  FakeCallStateReader params;
  CallContext::SignalCollection callSignals;
  MediaSessionSignals mediaSignals;
  FakeVurPeerTable peerTable;
  ServiceLog log;  // what the call manager was handed
  RecordingRexferController::Log rexfer;
  ICapabilityManager* capabilities = nullptr;
  uint32_t cid_ = 0, uid_ = 0;
  int loginStrategy_ = 2;
  int mode = 1;
  std::string channel = "loopback-channel", info, key, account, sid = "session-1", allocatorText;
  uint64_t joinStart = 0;
  int network = 1;
  commons::network::network_info_t netInfo;
  bool ipv6Only = false;
  std::string device = "device-1";
  bool unified = false, audioMuted = false, videoMuted = false, encryption = false;
  bool mediaEngine = true, reporter = true;
  std::map<std::string, std::string> strings;
  std::map<std::string, std::vector<std::string>> lists;
  std::vector<std::string> appliedParameters;
  std::vector<int> rolesChanged, warnings, errors, actualBitrates, rexferRates;
  int rttRefreshes = 0, banned = 0;
  std::vector<std::pair<uint32_t, int>> keyFrameRequests;
  std::map<int, int> counters;

 private:
  bool withSockets_;
  std::unique_ptr<commons::libevent::event_engine> engine_;
  commons::io_engine_factory factory_;
  ScriptedCallManager callManager_{log};
  std::unique_ptr<SyncDataSet> dataSet_;
};

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
