// Fakes of the call context's per-call neighbours (media engine, call
// manager), installed through the call services' creators.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/call/call_signal_records.h"
#include "rtc_sdk/src/call/capability_manager_interface.h"

namespace tavro {
namespace rtc {
namespace fake_call {

// What the fakes were asked, shared by every instance of one test.
struct ServiceLog {
  std::vector<std::string> calls;
  int mediaEnginesAlive = 0;
  int mediaEnginesMade = 0;
  bool capturing = false;
  uint32_t engineEvents[37] = {};
  // What the media engine answers as its capabilities, and what it was given.
  capability::Capabilities engineCapabilities;
  std::vector<capability::Capabilities> negotiatedCapabilities;
  // The call's capability manager: how many live, and the two functions the
  // call context gave the last one made.
  // Customized-data reports: (session id, record).
  std::vector<std::pair<std::string, signal::CustomizedData>> customizedData;
  int capabilityManagersAlive = 0;
  std::function<bool(capability::Capabilities&)> localCapabilities;
  std::function<void(const capability::Capabilities&)> remoteCapabilities;
  bool startedInEngine = false;  // the call manager's hasStartCallInEngine
  bool quickReport = false;      // the call manager's isQuickOmbrisReport
  int joinResult = 0;
  int lastMileAlive = 0;
  int lastMileMade = 0;
  int probesAlive = 0;
  int32_t lastMileResults[3] = {11, 22, 33};
  int relayLinkState = 0;
  int relayState = 0;
  int proxyResult = 0;
  int proxyManagersMade = 0;
  // What the media-server links handed the call manager.
  std::vector<std::pair<int, int>> linkStatus;  // (link id, status)
  std::vector<int> joinSuccesses;               // link ids
  std::vector<int> joinFailures;                // reasons
  std::vector<audio_packet_t> audio;
  std::vector<SAudioPacket> audio3;
  std::vector<video_packet_t> video;
  std::vector<data_stream_packet_t> streamMessages;
  std::vector<data_stream_rexferred_packet_t> rexferredMessages;
  std::vector<rtc_packet_t> broadcasts;
  std::vector<broadcast_packet_t> broadcasts3;
  // With `online` set: whether each broadcast's user was online as it came.
  std::function<bool(uint32_t)> online;
  std::vector<bool> broadcasts3Online;
  std::vector<std::pair<uint32_t, std::string>> rtcp;
  std::vector<protocol::PStreamMessageNak> naks;  // sent by the call manager
  std::vector<std::string> audioCodecs;           // codec names the media engine was given
  // Retransmission requests the call manager was asked to send.
  struct RexferRequest {
    uint32_t uid;
    uint32_t ts;
    std::vector<uint16_t> seqs;
    int streamType;  // -1 for audio
  };
  std::vector<RexferRequest> rexferRequests;
  // What the media engine was given by the transport.
  std::vector<int> videoBitrates;                // setVideoNetOptions bitrates
  std::vector<std::pair<uint32_t, int>> minimumPlayouts;  // (uid, delay)
  std::vector<int> audioMinPlayoutDelays;
  // The call manager's video packet cache, data-stream cache and audio
  // packet assembler (null: none).
  IVideoPacketCache* videoCache = nullptr;
  IDataStreamPacketCache* dataStreamCache = nullptr;
  IAudioPacketAssembler* audioAssembler = nullptr;
  // A call context made while set owns a FakeVideoEncoderProfile (else it
  // has none); the profile answers `profileOptions`, refuses while
  // `refuseProfile`, and logs what it is asked under "vp.".
  bool videoProfile = false;
  bool refuseProfile = false;
  VideoNetOptions profileOptions;
  VideoNetOptions profileTableEntry;  // what any known profile number gives
};

// Keeps what it is given, unchecked.
class FakeVideoEncoderProfile : public IVideoEncoderProfile {
 public:
  explicit FakeVideoEncoderProfile(ServiceLog& log) : log_(log) {}
  bool setUpdatedProfile(int w, int h, int fps, int minFps, int bitrate, int minBitrate, int orientation,
                         int degradation) override {
    log_.calls.push_back("vp.set " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(fps) + " " +
                         std::to_string(minFps) + " " + std::to_string(bitrate) + " " + std::to_string(minBitrate) +
                         " " + std::to_string(orientation) + " " + std::to_string(degradation));
    if (log_.refuseProfile) return false;
    VideoNetOptions& o = log_.profileOptions;
    o.width = w;
    o.height = h;
    o.frameRate = fps;
    o.minFrameRate = minFps;
    o.bitrate = bitrate;
    o.minBitrate = minBitrate;
    o.orientationMode = orientation;
    o.degradationPreference = degradation;
    return true;
  }
  bool setUpdatedProfile(int profile, bool swap) override {
    log_.calls.push_back("vp.profile " + std::to_string(profile) + (swap ? " true" : " false"));
    if (log_.refuseProfile || profile < 0) return false;
    log_.profileOptions = log_.profileTableEntry;
    return true;
  }
  bool revalidateVideoParameters() override {
    log_.calls.push_back("vp.revalidate");
    return !log_.refuseProfile;
  }
  bool getVideoProfileOptions(VideoNetOptions& options) const override {
    options = log_.profileOptions;
    return true;
  }

 private:
  ServiceLog& log_;
};

class FakeMediaEngine : public MediaEngine {
 public:
  explicit FakeMediaEngine(ServiceLog& log) : log_(log) {
    ++log_.mediaEnginesAlive;
    ++log_.mediaEnginesMade;
  }
  ~FakeMediaEngine() override { --log_.mediaEnginesAlive; }
  int onApplicationModeChanged(bool mode) override { return logged(std::string("me.mode ") + (mode ? "true" : "false")); }
  int setVideoNetOptions(const VideoNetOptions& o) override {
    log_.videoBitrates.push_back(o.bitrate);
    return 0;
  }
  int setVideoMinimumPlayout(uint32_t uid, int delay) override {
    log_.minimumPlayouts.emplace_back(uid, delay);
    return 0;
  }
  void setAudioNetOptions(const AudioNetOptions& o) override {
    log_.audioMinPlayoutDelays.push_back(o.minPlayoutDelay);
    log_.calls.push_back("me.audioNetOptions " + std::to_string(o.minPlayoutDelay) +
                         (o.codecName.empty() ? std::string() : " " + o.codecName));
    if (!o.codecName.empty()) log_.audioCodecs.push_back(o.codecName);
  }
  int applyVideoProfile() override { return logged("me.applyVideoProfile"); }
  int updateVideoBitrate() override { return logged("me.updateVideoBitrate"); }
  bool isVideoCapturing() override { return log_.capturing; }
  int getEngineEvents(uint32_t words[37]) override {
    for (int i = 0; i < 37; ++i) words[i] = log_.engineEvents[i];
    return 0;
  }
  int getEngineCapabilities(capability::Capabilities* map) override {
    if (!map) return 0;
    *map = log_.engineCapabilities;
    return 1;
  }
  int setEngineCapabilities(const capability::Capabilities& map) override {
    log_.negotiatedCapabilities.push_back(map);
    return 0;
  }

 private:
  int logged(const std::string& call) {
    log_.calls.push_back(call);
    return 0;
  }
  ServiceLog& log_;
};

// Keeps no sets: the functions go to the log for the test to call.
class FakeCapabilityManager : public ICapabilityManager {
 public:
  FakeCapabilityManager(ServiceLog& log, std::function<bool(capability::Capabilities&)> local,
                        std::function<void(const capability::Capabilities&)> remote)
      : log_(log) {
    ++log_.capabilityManagersAlive;
    log_.localCapabilities = std::move(local);
    log_.remoteCapabilities = std::move(remote);
  }
  ~FakeCapabilityManager() override { --log_.capabilityManagersAlive; }
  void OnRemoteCapabilitySetChanged(const std::string&) override {}
  std::string CapabilitiesString() override { return std::string(); }

 private:
  ServiceLog& log_;
};

class ScriptedCallManager : public ICallManager {
 public:
  explicit ScriptedCallManager(ServiceLog& log) : log_(log) {}
  int joinChannel(protocol::CmdJoinChannel& cmd) override {
    log_.calls.push_back("cm.join " + cmd.channelName);
    return log_.joinResult;
  }
  int leaveChannel(bool switching) override {
    log_.calls.push_back(std::string("cm.leave ") + (switching ? "true" : "false"));
    return 0;
  }
  int startEchoTest() override {
    log_.calls.push_back("cm.startEchoTest");
    return 0;
  }
  int stopEchoTest() override {
    log_.calls.push_back("cm.stopEchoTest");
    return 0;
  }
  int getConnectionState() const override { return 2; }
  bool hasStartCallInEngine() const override { return log_.startedInEngine; }
  void sendClientRoleChangeReq() override { log_.calls.push_back("cm.sendClientRoleChangeReq"); }
  void checkCommunicationMode() override { log_.calls.push_back("cm.checkCommunicationMode"); }
  void checkUnifiedCommunicationMode() override { log_.calls.push_back("cm.checkUnifiedCommunicationMode"); }
  void notifyWebPeerJoined() override { log_.calls.push_back("cm.notifyWebPeerJoined"); }

  void onLinkStatusChanged(int linkId, int status) override { log_.linkStatus.emplace_back(linkId, status); }
  int onJoinChannelSuccess(int linkId) override {
    log_.joinSuccesses.push_back(linkId);
    return 0;
  }
  void onJoinChannelFailed(CONNECTION_CHANGED_REASON_TYPE reason) override { log_.joinFailures.push_back(reason); }
  void onRecvAudioPacket(audio_packet_t& p) override { log_.audio.push_back(p); }
  void onRecvAudioPacket(SAudioPacket& p) override { log_.audio3.push_back(p); }
  void onRecvVideoPacket(video_packet_t& p) override { log_.video.push_back(p); }
  void onRecvStreamMessagePacket(data_stream_packet_t& p) override { log_.streamMessages.push_back(p); }
  void onRecvStreamMessageRexferredPacket(data_stream_rexferred_packet_t& p) override {
    log_.rexferredMessages.push_back(p);
  }
  void onRecvBroadcastPacket(rtc_packet_t& p, bool) override { log_.broadcasts.push_back(p); }
  void onRecvBroadcastPacket3(broadcast_packet_t& p) override {
    log_.broadcasts3.push_back(p);
    if (log_.online) log_.broadcasts3Online.push_back(log_.online(p.uid));
  }
  void onRecvVideoRtcpPacket(uint32_t uid, std::string& payload, bool) override {
    log_.rtcp.emplace_back(uid, payload);
  }
  void onRecvVideoRtcpFeedbackPacket(uint32_t uid, uint16_t, std::string& payload) override {
    log_.rtcp.emplace_back(uid, payload);
  }
  // The sends and queries: recorded by name.
  void sendAudioRexferReq3(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs) override {
    log_.rexferRequests.push_back({uid, ts, std::vector<uint16_t>(seqs, seqs + count), -1});
    note("cm.sendAudioRexferReq3");
  }
  void sendVideoRexferRequest4(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs, uint8_t type) override {
    log_.rexferRequests.push_back({uid, ts, std::vector<uint16_t>(seqs, seqs + count), type});
    note("cm.sendVideoRexferRequest4");
  }
  int doSendAudioPacket(audio_packet_t&) override { return note("cm.doSendAudioPacket"); }
  int doSendAudioPacket(SAudioPacket&) override { return note("cm.doSendAudioPacket frames"); }
  int doSendVideoPacket(video_packet_t&) override { return note("cm.doSendVideoPacket"); }
  int sendBroadcastPacket(broadcast_packet_t&, bool) override { return note("cm.sendBroadcastPacket"); }
  int sendStreamMessage(uint16_t, uint32_t, std::string&&) override { return note("cm.sendStreamMessage"); }
  int sendStreamMessageNak(protocol::PStreamMessageNak& nak) override {
    log_.naks.push_back(nak);
    return note("cm.sendStreamMessageNak");
  }
  int sendStreamMessageSync(data_stream_sync_packet_t&) override { return note("cm.sendStreamMessageSync"); }
  void onSendVideoRtcpFeedbackPacket(uint16_t, uint32_t, std::string&&) override {
    note("cm.onSendVideoRtcpFeedbackPacket");
  }
  void setupP2PChannel() override { note("cm.setupP2PChannel"); }
  void requestInCallAddressWitFlag(uint16_t flags) override {
    log_.calls.push_back("cm.requestInCallAddressWitFlag " + std::to_string(flags));
  }
  void refreshRtt() override { note("cm.refreshRtt"); }
  ICallStat* getCallStat() override { return stat; }
  ICallStat* stat = nullptr;  // the test's, when set
  bool isQuickOmbrisReport() override { return log_.quickReport; }
  bool getLocalMuteAudioState(bool&, SubscriptionPriority) const override { return false; }
  bool getLocalMuteVideoState(bool&, SubscriptionPriority) const override { return false; }
  bool getP2PQosStats(std::list<PeerP2PStat>&) const override { return false; }
  IPacketObserverFilter* getPacketObserverFilter() override { return nullptr; }
  IFrameObserverFilter* getFrameObserverFilter() override { return nullptr; }
  ICallReporter* getCallReporter() override { return nullptr; }
  IDataStreamPacketCache* getDataStreamPacketCache() override { return log_.dataStreamCache; }
  IVideoPacketCache* getVideoPacketCache() override { return log_.videoCache; }
  IAudioPacketAssembler* getAudioPacketAssembler() override { return log_.audioAssembler; }
  bool hasJoinSucceeded() const override { return false; }
  int getActiveLinkCount() override { return 0; }

 private:
  int note(const char* what) {
    log_.calls.push_back(what);
    return 0;
  }
  ServiceLog& log_;
};

class FakeLastMileTest : public ILastMileTest {
 public:
  explicit FakeLastMileTest(ServiceLog& log) : log_(log) {
    ++log_.lastMileAlive;
    ++log_.lastMileMade;
  }
  ~FakeLastMileTest() override { --log_.lastMileAlive; }
  void results(int32_t out[3]) const override {
    for (int i = 0; i < 3; ++i) out[i] = log_.lastMileResults[i];
  }

 private:
  ServiceLog& log_;
};

class FakeLastmileProbe : public ILastmileTestController {
 public:
  explicit FakeLastmileProbe(ServiceLog& log) : log_(log) { ++log_.probesAlive; }
  ~FakeLastmileProbe() override { --log_.probesAlive; }

 private:
  ServiceLog& log_;
};

// Relay whose states the test sets; a started relay links at once.
class FakeCrossChannelManager : public ICrossChannelManager {
 public:
  explicit FakeCrossChannelManager(ServiceLog& log) : log_(log) {}
  int linkState() const override { return log_.relayLinkState; }
  int relayState() const override { return log_.relayState; }
  int requireWorker(const protocol::CmdCrossChannelInfos&) override {
    log_.calls.push_back("relay.requireWorker");
    log_.relayLinkState = 1;
    return 0;
  }
  int updateChannelMediaRelay(const protocol::CmdCrossChannelInfos&) override {
    log_.calls.push_back("relay.update");
    return 0;
  }
  void stopCrossChannel() override {
    log_.calls.push_back("relay.stop");
    log_.relayLinkState = 0;
  }

 private:
  ServiceLog& log_;
};

// Proxy manager that records its configurations and answers `proxyResult`.
class FakeProxyManager : public IProxyManager {
 public:
  explicit FakeProxyManager(ServiceLog& log) : log_(log) {}
  int setProxyConfig(int type, const std::string& value, int port) override {
    log_.calls.push_back("proxy.config " + std::to_string(type) + " " + value + " " + std::to_string(port));
    return log_.proxyResult;
  }
  void setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator) override {
    log_.calls.push_back(allocator ? "proxy.allocator" : "proxy.no allocator");
  }

 private:
  ServiceLog& log_;
};

// Installs creators of these fakes recording into `log` (null: none).
void installFakeCallServices(ServiceLog* log);

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
