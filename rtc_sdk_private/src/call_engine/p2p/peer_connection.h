// One direct UDP link with one remote user (the peer): probes the peer's
// candidate addresses with touches every 2000 ms, answers its touches,
// measures the round-trip time per address, exchanges data sets and
// capabilities, and carries media both ways in the media-server formats
// through the owner's socket. It times out when no address was heard from
// for 4500 ms; the owner may destroy it inside `onTimeout`.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk_private/src/call_engine/p2p/ice_peer.h"
#include "rtc_sdk_private/src/call_engine/p2p/p2p_qos.h"
#include "rtc_sdk_private/src/call_engine/p2p/peer_subscription.h"
#include "rtc_sdk_private/src/call_engine/p2p/sdp_manager.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/packet_dispatcher.h"
#include "rtc_sdk_private/src/call_engine/protocol/peer_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_call.h"

namespace tavro {
namespace rtc {
namespace signal {

// Event 0 connected (with the answering address), 1 timed out.
struct IcePeerEventData {
  uint32_t elapsedMs = 0;
  uint32_t event = 0;
  uint32_t peerUid = 0;
  std::string reason;
  const commons::ip::sockaddr_t* address = nullptr;
  int32_t linkId = 0;
  std::unordered_set<std::string> stunServers;
  bool everConnected = false;
};

}  // namespace signal

class PeerConnection : public IPeerSubscriptionObserver, public IP2PQosLink {
 public:
  struct Callbacks {
    std::function<void(uint32_t peerUid)> onTimeout;
    std::function<void(uint32_t peerUid, P2PQos::DATA_TYPE type, bool sent, uint64_t bytes)> onTransportStats;
  };
  struct Connection {
    commons::ip::sockaddr_t address{};
    uint64_t createdMs = 0;
    uint64_t lastActiveMs = 0;
    uint16_t rtt = 0;  // 0: no valid touch answer yet
    bool isWan = false;
    int32_t linkId = 0;
    std::list<uint16_t> rttSamples;  // newest first, at most 8
    void updateRtt(uint16_t sample);
  };

  PeerConnection(IVurCall& call, commons::udp_server_base& socket, Callbacks callbacks, int32_t linkId,
                 uint32_t peerUid);
  ~PeerConnection() override;
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  void updateIcePeer(const protocol::IcePeer& peer, const std::string& source);
  void onPacket(commons::udp_server_base* socket, const commons::ip::sockaddr_t& from, commons::unpacker& u,
                uint16_t service, uint16_t uri);
  bool ownTheConnection(const commons::ip::sockaddr_t& address) const;
  bool isConnected() const { return connected_; }
  int32_t linkId() const override { return linkId_; }
  uint32_t getPeerUid() const override { return peerUid_; }
  uint16_t getRtt() const override;
  uint64_t nowMs() const override { return call_.clock().steadyMs(); }
  unsigned getActiveLinkCount() const;
  bool getActiveIcePeer(protocol::IcePeer& out) const;
  const PeerP2PStat& getPeerP2PStat() const { return qos_.getPeerP2PStat(); }
  void onSubscriptionUpdated() override;

  int sendAudioPacket(audio_packet_t& rec);
  int sendAudioPacket(SAudioPacket& rec);
  int sendVideoPacket(video_packet_t& rec);
  int sendBroadcast(broadcast_packet_t& rec);
  int sendStreamMessage(data_stream_packet_t& rec);
  int sendStreamMessageNak(protocol::PStreamMessageNak& nak);
  int sendStreamMessageSync(data_stream_sync_packet_t& rec);
  int sendVideoRtcpFeedbackPacket(uint16_t type, const std::string& payload);
  int sendAudioRexferReq3(uint32_t value, int count, const uint16_t* seqs);
  int sendVideoRexferReq4(uint32_t value, int count, const uint16_t* seqs, uint8_t flag);

  // Views for the owner's checks and tests.
  const std::list<Connection>& connections() const { return connections_; }
  const P2PQos& qos() const { return qos_; }
  const SdpManager& sdp() const { return sdp_; }
  uint32_t peerDataSetFlags() const { return peerDataSetFlags_; }
  bool hasTouchTimer() const { return touchTimer_ != nullptr; }

 private:
  void registerHandlers();
  void touch();
  void onTouchTimer();
  Connection* updateConnection(const commons::ip::sockaddr_t& from);
  const Connection* activeConnection() const;
  bool active(const Connection& c) const;
  int sendPacket(const commons::packet& pk, P2PQos::DATA_TYPE type);
  void onReceivePacket(P2PQos::DATA_TYPE type);
  void emitIcePeerEvent(uint32_t event, const commons::ip::sockaddr_t* address, const std::string& reason);
  void sendSyncDataSet();
  bool shouldSendAudio() const { return (peerDataSetFlags_ & 1) != 0; }
  bool shouldSendVideoWithType(uint8_t streamType);
  bool audioGateOpen() const;
  int sendAudioResendReq(uint32_t uid, std::set<uint16_t>&& seqs);
  void fillCommon(rtc_packet_t& rec, uint8_t sourceKind) const;

  // handlers
  void onPeerTouch(protocol::PPeerTouchReq& req, const commons::ip::sockaddr_t& from);
  void onPeerTouchRes(protocol::PPeerTouchRes& res, const commons::ip::sockaddr_t& from);
  void onPeerSyncDataSet(protocol::PPeerSyncDataSet& p);
  void onPeerSDPRequest(protocol::PPeerSDPReq& p);
  void onPeerSDPResponse(protocol::PPeerSDPRes& p);
  void onAudioData(protocol::PAudioDataV2Body& p, bool rexfer);
  void onAudio3Data(protocol::PAudioDataV3Body& p, bool rexfer);
  void onVideoData(video_packet_t& rec, uint16_t flags);
  void onBroadcast3(protocol::PBroadcastPacket3& p);
  void onDataStreamMessage(protocol::PStreamMessage& p);
  void onDataStreamMessageRexferred(protocol::PStreamMessageRexferred& p);
  void onDataStreamMessageNak(protocol::PStreamMessageNak& p);
  void onAudioRexferReq3(protocol::PAudioRexferReq_v3& p);
  void onVideoRtcpFeedback(protocol::PVideoRtcpFeedback& p);

  IVurCall& call_;
  commons::udp_server_base& socket_;
  Callbacks callbacks_;
  int32_t linkId_;
  uint32_t peerUid_;
  PeerSubscription subscription_;
  SdpManager sdp_;
  P2PQos qos_;
  protocol::PacketDispatcher peerHandlers_;
  protocol::PacketDispatcher mediaHandlers_;
  bool connected_ = false;
  std::list<Connection> connections_;
  uint64_t createdMs_;
  uint64_t lastRecvMs_ = 0;
  uint32_t peerDataSetFlags_ = 0;
  uint32_t peerDataSetVersion_ = 0;
  bool videoTypeMatched_ = false;
  uint16_t audioPacketCounter_ = 0;
  std::unique_ptr<commons::timer_base> touchTimer_;
  std::map<std::string, std::unordered_set<std::string>> candidateSources_;
  bool everConnected_ = false;
  // Lines any sender to the socket can repeat: a line a second each.
  commons::drop_log otherSenders_{[this] { return nowMs(); }};
  commons::drop_log strangeTouches_{[this] { return nowMs(); }};
  commons::drop_log strangeTouchAnswers_{[this] { return nowMs(); }};
  commons::drop_log rexferRequests_{[this] { return nowMs(); }, "requests"};
};

}  // namespace rtc
}  // namespace tavro
