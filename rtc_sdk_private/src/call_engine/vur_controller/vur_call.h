// What the media-server links and their controller need of their call: the
// call context's fields and parameters, its signals, data set, socket
// factory and clock, its call manager and peer manager, the engine's
// notifications, the media engine and the call reporter. The engine's
// assembly adapts the call context to it; tests use a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/call/call_state_reader.h"
#include "rtc_sdk/src/call/capability_manager_interface.h"
#include "rtc_sdk/src/call/session_signals.h"
#include "rtc_sdk/src/call/vur_peer_table.h"

namespace tavro {
namespace commons {
class port_allocator;
}  // namespace commons
namespace rtc {

class SyncDataSet;
class VurClient;
namespace protocol {
struct PVideoRexferReq4;
}  // namespace protocol

// The video retransmission controller of one link (paced or not).
class IVideoRexferController {
 public:
  virtual ~IVideoRexferController() {}
  virtual void Process() = 0;
  virtual void UpdateBitrate(int bitsPerSecond, bool boost) = 0;
  virtual void onVideoRexferReq4(protocol::PVideoRexferReq4& req) = 0;
};

class IVurCall : public ICallStateReader {
 public:
  // ---- plumbing ----
  virtual base::IRtcClock& clock() = 0;
  // Null when the worker offers none: links are then made without a socket.
  virtual const commons::io_engine_factory* ioEngineFactory() = 0;
  virtual commons::io_engine_base* ioEngine() = 0;
  virtual std::shared_ptr<commons::port_allocator> portAllocator() = 0;
  virtual const commons::socks5_client* proxy() = 0;
  virtual CallContext::SignalCollection& signals() = 0;
  virtual MediaSessionSignals& sessionSignals() = 0;
  virtual SyncDataSet& dataSet() = 0;
  virtual ICapabilityManager* capabilityManager() = 0;  // may be null
  virtual IVurPeerTable& peers() = 0;
  virtual ICallManager* callManager() = 0;  // may be null
  // Null while the send side offers none.
  virtual std::unique_ptr<IVideoRexferController> createRexferController(VurClient& link, bool paced) = 0;

  // ---- the call's fields ----
  virtual uint32_t cid() const = 0;
  virtual uint32_t uid() const = 0;
  virtual void setCid(uint32_t cid) = 0;
  virtual void setUid(uint32_t uid) = 0;
  virtual int loginStrategy() const = 0;
  virtual void setLoginStrategy(int strategy) = 0;
  virtual int callMode() const = 0;  // 0 idle, 1 call, 2 echo test
  virtual std::string channelName() const = 0;
  virtual std::string channelInfo() const = 0;
  virtual std::string channelKey() const = 0;
  virtual std::string userAccount() const = 0;
  virtual std::string sessionId() const = 0;
  // Detail entry 4 of the channel allocator's answer.
  virtual std::string allocatorDetail() const = 0;
  virtual uint64_t joinStartTs() const = 0;  // steady ms
  virtual int networkType() const = 0;       // -1 unknown .. 5 4G
  virtual commons::network::network_info_t networkInfo() const = 0;
  virtual bool isIpv6Only() const = 0;
  virtual std::string deviceId() const = 0;
  virtual std::string sdkVersion() const = 0;
  virtual bool isUnifiedCommunicationMode() const = 0;
  virtual bool isAudioMuted() const = 0;
  virtual bool isVideoMuted() const = 0;
  virtual bool isEncryptionEnabled() const = 0;
  // The call manager has recorded a join success for the call.
  virtual bool hasJoinSuccess() const = 0;

  // ---- parameters ----
  // "rtc.channel_profile" (0 communication, 1 live broadcasting), read from
  // its slot: the links ask per media packet.
  virtual int channelProfile() const = 0;
  virtual std::string stringParameter(const char* key) const = 0;
  // A list parameter such as "rtc.vur_list"; empty when unset.
  virtual std::vector<std::string> listParameter(const char* key) const = 0;
  virtual void setStringParameter(const char* key, const std::string& value) = 0;
  // Applies a JSON text of parameters as the application's calls do.
  virtual int onSetParameters(const std::string& json) = 0;

  // ---- the rest of the call ----
  virtual void onClientRoleChanged(int role) = 0;
  virtual void refreshRtt() = 0;
  virtual void onWarning(int code, const char* text) = 0;
  virtual void onError(int code, const char* text) = 0;
  virtual void onConnectionBanned() = 0;
  virtual bool hasMediaEngine() const = 0;
  virtual int requestSwitchVideoStream(uint32_t uid, int streamType) = 0;
  virtual void setActualSendBitrate(int audioKbps, int videoRexferKbps) = 0;
  virtual bool hasCallReporter() const = 0;
  virtual void setReporterEventCounter(int counter, int value) = 0;
  virtual void onVideoRexferBitrate(int kbps) = 0;
};

}  // namespace rtc
}  // namespace tavro
