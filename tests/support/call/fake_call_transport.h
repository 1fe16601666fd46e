// Fakes of the call manager's links and transport objects (media-server
// session, peer-to-peer controller, statistics, encryption, bitrate
// controller, audio assembler, packet caches) and of the peer manager, all
// recording into one log the test reads.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/call/peer_manager_interface.h"
#include "rtc_sdk/src/call/transport_interfaces.h"
#include "rtc_sdk/src/call/vur_controller_interface.h"

namespace tavro {
namespace rtc {
namespace fake_call {

struct TransportLog {
  // Media-server session.
  int vurMade = 0;
  bool vurJoined = false;
  int vurRtt = 0;
  int vurLinks = 0;
  // A code-0 ZEZI event with a uid also joins: onJoinChannelSuccess(0),
  // then onLinkStatusChanged(0, 0).
  bool joinOnZeziEvent = false;
  std::vector<std::string> vurSends;  // kind of each send, in order
  std::vector<broadcast_packet_t> vurBroadcasts;
  std::vector<std::string> vurCompat;   // payloads of the compatible path
  std::vector<std::string> vurReports;  // packed user reports
  ConnectionCallbacks* callbacks = nullptr;
  ICallManager* callManager = nullptr;

  // Peer-to-peer controller: -3 until ready, then the scripted result.
  int p2pMade = 0;
  bool p2pReady = false;
  int p2pResult = 0;
  int p2pLinks = 0;
  uint64_t p2pBytes[4] = {0, 0, 0, 0};  // type 0, 1 clear; type 0, 1 set
  std::vector<std::string> p2pSends;  // kinds the controller was asked to send

  // Call statistics.
  int statsMade = 0;
  int statsAlive = 0;
  int forcedReports = 0;
  std::vector<std::string> statCounts;  // "sent audio voice 3", "recv video dropped 10", ...
  uint32_t sentVideoFrameRate = 0;
  uint32_t sentVideoBitrate = 0;

  // Encryption and bitrate.
  bool encryptionInitialized = true;
  int encryptionsMade = 0;
  int encryptionsAlive = 0;
  int bitrateAlive = 0;

  // Assembler: the frames fed, and the packets it will yield.
  int assemblersMade = 0;
  unsigned char fecFrames = 0, fecInterleave = 0;
  int sweeps = 0;
  int streamChanges = 0;
  std::vector<std::shared_ptr<SAudioFrame>> fedFrames;
  std::deque<SAudioPacket> readyPackets;

  // Caches: alive counts and the answer each gives.
  int audioCacheAlive = 0, videoCacheAlive = 0, streamCacheAlive = 0;
  int audioCacheClears = 0;
  int cacheResult = 0;
  std::vector<std::string> cached;  // "audio seq", "video seq", "stream seq"
};

class FakeVurController : public IVurController, public sigslot::has_slots<> {
 public:
  FakeVurController(CallContext& context, ConnectionCallbacks& callbacks, ICallManager& manager, TransportLog& log);
  ~FakeVurController() override;

  bool joined() const override { return log_.vurJoined; }
  int getRtt() override { return log_.vurRtt; }
  int getActiveLinkCount() const override { return log_.vurLinks; }
  void sendAudioPacket(audio_packet_t&) override { log_.vurSends.push_back("audio"); }
  void sendAudioPacket(SAudioPacket&) override { log_.vurSends.push_back("audio frames"); }
  void sendVideoPacket(video_packet_t&) override { log_.vurSends.push_back("video"); }
  void sendVideoRtcpPacket(std::string&&) override { log_.vurSends.push_back("video rtcp"); }
  void sendVideoRtcpFeedbackPacket(uint16_t, uint32_t, std::string&&) override {
    log_.vurSends.push_back("video rtcp feedback");
  }
  void sendStreamMessage(data_stream_packet_t& p) override {
    log_.vurSends.push_back("stream " + std::to_string(p.streamId) + " " + p.payload);
  }
  void sendStreamMessageSync(data_stream_sync_packet_t& p) override {
    log_.vurSends.push_back("sync " + std::to_string(p.streamId) + " " + std::to_string(p.seq) + " " +
                            std::to_string(p.latestSeq));
  }
  void sendStreamMessageNak(protocol::PStreamMessageNak&) override { log_.vurSends.push_back("nak"); }
  void sendBroadcastPacket(broadcast_packet_t& p) override {
    log_.vurSends.push_back("broadcast");
    log_.vurBroadcasts.push_back(p);
  }
  void sendBroadcastPacket_compat(std::string&& payload) override {
    log_.vurSends.push_back("compat");
    log_.vurCompat.push_back(payload);
  }
  void sendAudioRexferReq3(uint32_t, uint32_t, int, const uint16_t*) override { log_.vurSends.push_back("audio nak"); }
  void sendVideoRexferReq4(uint32_t, uint32_t, int, const uint16_t*, uint8_t) override {
    log_.vurSends.push_back("video nak");
  }
  void sendUserReport(const commons::packet& report) override;
  void sendClientRoleChangeReq() override { log_.vurSends.push_back("role change"); }

 protected:
  CallContext& context_;
  ConnectionCallbacks& callbacks_;
  ICallManager& manager_;
  TransportLog& log_;
};

class FakeP2PController : public IP2PController2 {
 public:
  explicit FakeP2PController(TransportLog& log) : log_(log) { ++log_.p2pMade; }
  int sendAudioPacket(audio_packet_t&) override { return send("audio"); }
  int sendAudioPacket(SAudioPacket&) override { return send("audio frames"); }
  int sendVideoPacket(video_packet_t&) override { return send("video"); }
  int sendVideoRtcpFeedbackPacket(uint16_t, uint32_t, std::string&&) override { return send("video rtcp feedback"); }
  int sendStreamMessage(data_stream_packet_t&) override { return send("stream"); }
  int sendStreamMessageSync(data_stream_sync_packet_t&) override { return send("sync"); }
  int sendStreamMessageNak(protocol::PStreamMessageNak&) override { return send("nak"); }
  int sendBroadcastPacket(broadcast_packet_t&) override { return send("broadcast"); }
  int sendAudioRexferReq3(uint32_t, uint32_t, int, const uint16_t*) override { return send("audio nak"); }
  int sendVideoRexferReq4(uint32_t, uint32_t, int, const uint16_t*, uint8_t) override { return send("video nak"); }
  bool isReady() const override { return log_.p2pReady; }
  int getActiveLinkCount() const override { return log_.p2pLinks; }
  bool getQosStats(std::list<PeerP2PStat>& stats) override {
    if (!log_.p2pReady) return false;
    stats.push_back(PeerP2PStat());
    return true;
  }
  uint64_t transportBytes(int dataType, bool flag) const override {
    return log_.p2pBytes[(flag ? 2 : 0) + (dataType ? 1 : 0)];
  }

 private:
  int send(const char* kind) {
    log_.p2pSends.push_back(kind);
    return log_.p2pReady ? log_.p2pResult : -3;
  }
  TransportLog& log_;
};

class FakeCallStat : public ICallStat {
 public:
  explicit FakeCallStat(TransportLog& log) : log_(log) {
    ++log_.statsMade;
    ++log_.statsAlive;
  }
  ~FakeCallStat() override { --log_.statsAlive; }
  void cacheError(int code) override { add("error " + std::to_string(code)); }
  void forceReport() override { ++log_.forcedReports; }
  void addBroadcastTxBytes(uint32_t bytes) override { add("broadcast tx " + std::to_string(bytes)); }
  void addBroadcastRxBytes(uint32_t bytes) override { add("broadcast rx " + std::to_string(bytes)); }
  void countAssembledAudio(bool retransmission, uint8_t, uint32_t bytes) override {
    add(std::string("assembled ") + (retransmission ? "rexfer " : "fresh ") + std::to_string(bytes));
  }
  void countSentAudio(bool voice, uint8_t, uint32_t bytes) override {
    add(std::string("sent audio ") + (voice ? "voice " : "silence ") + std::to_string(bytes));
  }
  void countSentVideo(uint8_t streamType, bool keyFrame, uint32_t bytes) override {
    add("sent video " + std::to_string(streamType) + (keyFrame ? " key " : " delta ") + std::to_string(bytes));
  }
  void recordSend(Kind kind, bool failed, uint32_t) override {
    add("send " + std::to_string(kind) + (failed ? " failed" : " ok"));
  }
  void recordReceive(Kind kind, bool dropped, uint32_t bytes, uint32_t) override {
    add("recv " + std::to_string(kind) + (dropped ? " dropped " : " delivered ") + std::to_string(bytes));
  }
  uint32_t sentVideoFrameRate() const override { return log_.sentVideoFrameRate; }
  uint32_t sentVideoBitrate() const override { return log_.sentVideoBitrate; }

 private:
  void add(std::string text) { log_.statCounts.push_back(std::move(text)); }
  TransportLog& log_;
};

// Seals a sent unit (uid 0) with the prefix "sealed:"; a received record
// opens when it carries the prefix (it goes) and fails (1) otherwise.
class FakeCipher : public IPacketObserverFilter, public IFrameObserverFilter {
 public:
  int onFilterAudioPacket(audio_packet_t& p) override { return apply(p.uid, p.payload); }
  int onFilterVideoPacket(video_packet_t& p) override { return apply(p.uid, p.payload); }
  int onFilterAudioFrame(SAudioFrame& f) override { return apply(f.uid, f.payload); }
  void reportStats(ICallReporter*) override {}
  void reportFrameStats(ICallReporter*) override {}

 private:
  static int apply(uint32_t uid, std::string& payload) {
    static const std::string kPrefix = "sealed:";
    if (uid == 0) {
      payload.insert(0, kPrefix);
      return 0;
    }
    if (payload.compare(0, kPrefix.size(), kPrefix) != 0) return 1;
    payload.erase(0, kPrefix.size());
    return 0;
  }
};

class FakePacketEncryption : public IPacketEncryption {
 public:
  explicit FakePacketEncryption(TransportLog& log) : log_(log) {
    ++log_.encryptionsMade;
    ++log_.encryptionsAlive;
  }
  ~FakePacketEncryption() override { --log_.encryptionsAlive; }
  bool isInitialized() const override { return log_.encryptionInitialized; }
  IPacketObserverFilter* packetFilter() override { return &cipher_; }
  IFrameObserverFilter* frameFilter() override { return &cipher_; }

 private:
  TransportLog& log_;
  FakeCipher cipher_;
};

class FakeBitrateController : public IBitrateController {
 public:
  explicit FakeBitrateController(TransportLog& log) : log_(log) { ++log_.bitrateAlive; }
  ~FakeBitrateController() override { --log_.bitrateAlive; }

 private:
  TransportLog& log_;
};

class FakeAudioPacketAssembler : public IAudioPacketAssembler {
 public:
  explicit FakeAudioPacketAssembler(TransportLog& log) : log_(log) { ++log_.assemblersMade; }
  void setMultiFrameAndInterleave(unsigned char frames, unsigned char interleave) override {
    log_.fecFrames = frames;
    log_.fecInterleave = interleave;
  }
  void getMultiFrameAndInterleave(unsigned char& frames, unsigned char& interleave) override {
    frames = log_.fecFrames;
    interleave = log_.fecInterleave;
  }
  void feedAudioFrame(std::shared_ptr<SAudioFrame> frame) override { log_.fedFrames.push_back(frame); }
  bool getAudioSendingPacket(SAudioPacket& packet) override {
    if (log_.readyPackets.empty()) return false;
    packet = log_.readyPackets.front();
    log_.readyPackets.pop_front();
    return true;
  }
  void sweep(uint64_t) override { ++log_.sweeps; }
  void audioStreamChanged() override { ++log_.streamChanges; }

 private:
  TransportLog& log_;
};

class FakeAudioPacketCache : public IAudioPacketCache {
 public:
  explicit FakeAudioPacketCache(TransportLog& log) : log_(log) { ++log_.audioCacheAlive; }
  ~FakeAudioPacketCache() override { --log_.audioCacheAlive; }
  int onFilterAudioPacket(audio_packet_t& p) override {
    log_.cached.push_back("audio " + std::to_string(p.seq));
    return log_.cacheResult;
  }
  void clear() override { ++log_.audioCacheClears; }

 private:
  TransportLog& log_;
};

class FakeVideoPacketCache : public IVideoPacketCache {
 public:
  explicit FakeVideoPacketCache(TransportLog& log) : log_(log) { ++log_.videoCacheAlive; }
  ~FakeVideoPacketCache() override { --log_.videoCacheAlive; }
  int onFilterVideoPacket(video_packet_t& p) override {
    log_.cached.push_back("video " + std::to_string(p.seq));
    return log_.cacheResult;
  }

 private:
  TransportLog& log_;
};

class FakeDataStreamPacketCache : public IDataStreamPacketCache {
 public:
  explicit FakeDataStreamPacketCache(TransportLog& log) : log_(log) { ++log_.streamCacheAlive; }
  ~FakeDataStreamPacketCache() override { --log_.streamCacheAlive; }
  int onFilterDataStreamPacket(data_stream_packet_t& p) override {
    log_.cached.push_back("stream " + std::to_string(p.seq));
    return log_.cacheResult;
  }
  int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t&) override { return 0; }

 private:
  TransportLog& log_;
};

// The peer manager's face: records every update; its filters answer
// `filterResult` (per chain) and note what they saw.
class FakePeerManager : public IPeerManager {
 public:
  int onFilterAudioPacket(audio_packet_t& p) override { return seen("audio packet " + std::to_string(p.uid)); }
  int onFilterAudioFrame(SAudioFrame& f) override { return seen("audio frame " + std::to_string(f.uid)); }
  int onFilterVideoPacket(video_packet_t& p) override { return seen("video " + std::to_string(p.uid)); }
  int onFilterBroadcastPacket(broadcast_packet_t& p) override { return seen("broadcast " + std::to_string(p.uid)); }
  int onFilterDataStreamPacket(data_stream_packet_t& p) override { return seen("stream " + std::to_string(p.uid)); }
  int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& p) override {
    return seen("stream rexferred " + std::to_string(p.uid));
  }
  void updatePeerState(uint32_t uid, uint32_t state) override {
    note("state " + std::to_string(uid) + " " + std::to_string(state));
  }
  void updatePeerHeartbeat(uint32_t uid) override { note("heartbeat " + std::to_string(uid)); }
  void setPeerQuit(uint32_t uid, int reason) override {
    note("quit " + std::to_string(uid) + " " + std::to_string(reason));
  }
  int setPeerRemoteMuteAudioState(uint32_t uid, bool muted) override {
    note("mute audio " + std::to_string(uid) + (muted ? " true" : " false"));
    return 1;
  }
  int setPeerRemoteMuteVideoState(uint32_t uid, bool muted) override {
    note("mute video " + std::to_string(uid) + (muted ? " true" : " false"));
    return 1;
  }
  void setPeerUnifiedCommunicationMode(uint32_t uid) override { note("unified " + std::to_string(uid)); }
  bool isPeerOnline(uint32_t) override { return peerCount > 0; }
  void setHeldAudioOnward(std::function<void(SAudioFrame&, bool)>) override {}
  void setHeldAudioPacketOnward(std::function<void(audio_packet_t&, bool)>) override {}
  bool admitAudioSender(uint32_t) override { return true; }
  bool admitLeaving(broadcast_packet_t&) override { return true; }
  bool admitUnnumberedState(uint32_t) override { return true; }
  int getPeerCount() override { return peerCount; }
  bool getAnyPeerInUnifiedCommunicationMode() override { return anyUnified; }
  bool getAllSendStates(std::vector<protocol::PStreamInfo>& states) override {
    states.insert(states.end(), sendStates.begin(), sendStates.end());
    return true;
  }
  bool getAllPeerStates(std::vector<protocol::PPeerState_v3>& states) override {
    states.insert(states.end(), peerStates.begin(), peerStates.end());
    return true;
  }

  uint64_t getLastVideoTick() const override { return 0; }
  int getPeerDelay(uint32_t, uint16_t& delay) override { return peerCount > 0 ? (delay = peerDelay, 1) : 0; }
  int getPeerLastRxAVSourceFromVur(uint32_t, bool&) override { return 0; }
  int getPeerActualVideoStreamType(uint32_t, int&) override { return 0; }
  int getPeerSentStreamType(uint32_t, int&) override { return 0; }
  void onMutePeerAudio(uint32_t uid, bool muted) override {
    note("local mute audio " + std::to_string(uid) + (muted ? " true" : " false"));
  }
  void onMutePeerVideo(uint32_t uid, bool muted) override {
    note("local mute video " + std::to_string(uid) + (muted ? " true" : " false"));
  }
  void onSwitchVideoStream(uint32_t uid, int type) override {
    note("switch " + std::to_string(uid) + " " + std::to_string(type));
  }

  int peerCount = 0;
  uint16_t peerDelay = 0;
  bool anyUnified = false;
  int filterResult = 0;
  std::vector<protocol::PStreamInfo> sendStates;
  std::vector<protocol::PPeerState_v3> peerStates;
  std::vector<std::string> updates;  // in order
  std::vector<std::string> filtered;

 private:
  int seen(std::string text) {
    filtered.push_back(std::move(text));
    return filterResult;
  }
  void note(std::string text) { updates.push_back(std::move(text)); }
};

// Fills the transport creators of `creators` with these fakes recording
// into `log`; `vur` false leaves the media-server session out.
void addFakeCallTransport(CallServiceCreators& creators, TransportLog& log, bool vur = true, bool p2p = true);

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
