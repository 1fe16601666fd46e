// The media-server links' view of the real call: the call context's fields
// and parameters, the engine context's worker, network monitor and
// notifications. Made per call by the engine's assembly, beside the ZEZI
// client and the VUR controller it serves.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/session_signals.h"
#include "rtc_sdk/src/call/sync_data_set.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_call.h"

namespace tavro {
namespace rtc {

class RtcContext;

// The SDK version text the requests to the network's servers name.
std::string sdkVersionText();

class VurCallAdapter : public IVurCall {
 public:
  VurCallAdapter(CallContext& call, RtcContext& engine);
  ~VurCallAdapter() override;
  VurCallAdapter(const VurCallAdapter&) = delete;
  VurCallAdapter& operator=(const VurCallAdapter&) = delete;

  // ---- ICallStateReader ----
  bool boolParameter(const char* key) const override;
  int intParameter(const char* key) const override;
  int channelProfile() const override;
  int clientRole() const override;

  // ---- plumbing ----
  base::IRtcClock& clock() override;
  const commons::io_engine_factory* ioEngineFactory() override;
  commons::io_engine_base* ioEngine() override;
  std::shared_ptr<commons::port_allocator> portAllocator() override;
  const commons::socks5_client* proxy() override;
  CallContext::SignalCollection& signals() override;
  // The call context's, which keeps them for the engine's life.
  MediaSessionSignals& sessionSignals() override;
  SyncDataSet& dataSet() override;
  ICapabilityManager* capabilityManager() override { return call_.getICapabilityManager(); }
  IVurPeerTable& peers() override;
  ICallManager* callManager() override;
  std::unique_ptr<IVideoRexferController> createRexferController(VurClient& link, bool paced) override;

  // ---- the call's fields ----
  uint32_t cid() const override;
  uint32_t uid() const override;
  void setCid(uint32_t cid) override;
  void setUid(uint32_t uid) override;
  int loginStrategy() const override;
  void setLoginStrategy(int strategy) override;
  int callMode() const override;
  std::string channelName() const override;
  std::string channelInfo() const override;
  std::string channelKey() const override;
  std::string userAccount() const override;
  std::string sessionId() const override;
  std::string allocatorDetail() const override;
  uint64_t joinStartTs() const override;
  int networkType() const override;
  commons::network::network_info_t networkInfo() const override;
  bool isIpv6Only() const override;
  std::string deviceId() const override;
  std::string sdkVersion() const override;
  bool isUnifiedCommunicationMode() const override;
  bool isAudioMuted() const override;
  bool isVideoMuted() const override;
  bool isEncryptionEnabled() const override { return call_.isEncryptionEnabled(); }
  bool hasJoinSuccess() const override;

  // ---- parameters ----
  std::string stringParameter(const char* key) const override;
  std::vector<std::string> listParameter(const char* key) const override;
  void setStringParameter(const char* key, const std::string& value) override;
  int onSetParameters(const std::string& json) override;

  // ---- the rest of the call ----
  void onClientRoleChanged(int role) override;
  void refreshRtt() override;
  void onWarning(int code, const char* text) override;
  void onError(int code, const char* text) override;
  void onConnectionBanned() override;
  bool hasMediaEngine() const override;
  // A peer's stream request to the call's media engine; -7 without one.
  int requestSwitchVideoStream(uint32_t uid, int streamType) override;
  void setActualSendBitrate(int audioKbps, int videoRexferKbps) override;
  bool hasCallReporter() const override;
  void setReporterEventCounter(int index, int value) override;
  void onVideoRexferBitrate(int bitrate) override;

 private:
  CallContext& call_;
  RtcContext& engine_;
  // Carries the links' quality and the server's reports on to the call's signals.
  sigslot::has_slots<> qualityRelay_;
};

}  // namespace rtc
}  // namespace tavro
