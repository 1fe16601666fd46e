// The call's direct path: one socket of its own, at most two STUN clients
// on servers from the access point's answers (or "rtc.stun_list"), one peer
// link per remote user they report, the start of direct mode once every
// remote user has a connected link, and the sends over the links while the
// mode is ready (-3 otherwise: the caller falls back to the media server).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "rtc_sdk/src/ap/ap_event.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/call/connection_callbacks.h"
#include "rtc_sdk/src/call/transport_interfaces.h"
#include "rtc_sdk_private/src/call_engine/p2p/peer_connection.h"
#include "rtc_sdk_private/src/call_engine/p2p/stun_client.h"
#include "rtc_sdk_private/src/call_engine/p2p/stun_selector.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_call.h"

namespace tavro {
namespace rtc {

class P2PController2 : public sigslot::has_slots<>, public IP2PController2, public IStunClientOwner {
 public:
  class IdManager {
   public:
    IdManager(int first, int last) : first_(first), last_(last) {}
    bool getAvailableId(int& id);
    void recycleId(int id) { used_.erase(id); }

   private:
    int first_, last_;
    std::set<int> used_;
  };

  P2PController2(IVurCall& call, ConnectionCallbacks& callbacks);
  ~P2PController2() override;
  P2PController2(const P2PController2&) = delete;
  P2PController2& operator=(const P2PController2&) = delete;

  // ---- IP2PController2 ----
  bool isReady() const override { return started_ && threshold_ != 0; }
  int sendAudioPacket(audio_packet_t& packet) override;
  int sendAudioPacket(SAudioPacket& packet) override;
  int sendVideoPacket(video_packet_t& packet) override;
  int sendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, std::string&& payload) override;
  int sendStreamMessage(data_stream_packet_t& packet) override;
  int sendStreamMessageSync(data_stream_sync_packet_t& packet) override;
  int sendStreamMessageNak(protocol::PStreamMessageNak& packet) override;
  int sendBroadcastPacket(broadcast_packet_t& packet) override;
  int sendAudioRexferReq3(uint32_t uid, uint32_t value, int count, const uint16_t* seqs) override;
  int sendVideoRexferReq4(uint32_t uid, uint32_t value, int count, const uint16_t* seqs, uint8_t flag) override;
  int getActiveLinkCount() const override;
  bool getQosStats(std::list<PeerP2PStat>& out) override;
  // Flag true: sent bytes.
  uint64_t transportBytes(int dataType, bool sent) const override;

  // ---- what the STUN clients ask ----
  void GetBandwidth(uint16_t* up, uint16_t* down) const override;
  int sendStartP2PRequest(const std::list<protocol::IcePeer>& peers);

  uint16_t getRtt() const;
  int joinStunServer();

  // ---- slots ----
  void onAPEvent(const signal::APEventData& event);
  void onStunEvent(const signal::StunEventData& data);
  void onIcePeerEvent(const signal::IcePeerEventData& e);
  void onNetworkChanged(bool ipv6OnlyChanged, int oldType, int newType);
  void onPeerOffline(uint32_t uid, const std::string& account, int reason);
  void onTokenExpired(bool expired);

  // ---- views ----
  const std::list<std::unique_ptr<StunClient>>& stunClients() const { return stunClients_; }
  const std::list<std::unique_ptr<PeerConnection>>& peers() const { return peers_; }
  const StunSelector& selector() const { return selector_; }
  bool started() const { return started_; }
  uint32_t threshold() const { return threshold_; }
  const std::string& label() const { return label_; }
  bool hasSocket() const { return udpServer_ != nullptr; }
  bool socketBound() const { return udpServer_ && udpServer_->binded(); }
  uint64_t audioTxBytes() const { return audioTxBytes_; }
  uint64_t audioRxBytes() const { return audioRxBytes_; }
  uint64_t videoTxBytes() const { return videoTxBytes_; }
  uint64_t videoRxBytes() const { return videoRxBytes_; }
  uint64_t otherSourceDatagrams() const { return otherSources_.total(); }

 private:
  void onPacket(commons::udp_server_base* server, const commons::ip::sockaddr_t& from, commons::unpacker& u,
                uint16_t service, uint16_t uri);
  void onTimerJoinStun();
  void establishConnection(StunClient& client);
  void tryP2P();
  bool canStartP2P() const;
  bool isAllPeersCanP2P();
  void onStartP2PResponse(StunClient& client);
  void onTimerCheckQos();
  void stopP2P(const std::string& reason);
  void onIcePeerDisconnected(uint32_t uid);
  void onIcePeerTransportStatsUpdated(uint32_t uid, P2PQos::DATA_TYPE type, bool sent, uint64_t bytes);
  void resetAll();
  std::list<std::unique_ptr<StunClient>>::iterator findClient(const commons::ip::sockaddr_t& address);
  std::list<std::unique_ptr<PeerConnection>>::iterator findPeer(uint32_t uid);
  void removeClient(std::list<std::unique_ptr<StunClient>>::iterator it);
  void onLinkStatusChanged(int linkId, int status);
  template <typename F>
  int sendAll(F&& f);
  uint64_t now() const { return call_.clock().steadyMs(); }

  IVurCall& call_;
  ConnectionCallbacks& callbacks_;
  std::unique_ptr<commons::udp_server_base> udpServer_;
  IdManager stunIds_{10, 19};
  IdManager peerIds_{20, 35};
  StunSelector selector_;
  std::list<std::unique_ptr<PeerConnection>> peers_;
  std::list<std::unique_ptr<StunClient>> stunClients_;
  std::unique_ptr<commons::timer_base> joinStunTimer_;
  std::unique_ptr<commons::timer_base> tryP2PTimer_;
  std::unique_ptr<commons::timer_base> checkQosTimer_;
  uint32_t threshold_ = 0;
  std::string label_;
  bool started_ = false;
  bool startedOnce_ = false;
  uint64_t stunTarget_ = 0;
  uint64_t videoTxBytes_ = 0, audioTxBytes_ = 0, videoRxBytes_ = 0, audioRxBytes_ = 0;
  bool tokenExpired_ = false;
  std::string localWanIp_ = "127.0.0.1";
  // Datagrams of no peer link and no STUN server this controller talks to.
  commons::drop_log otherSources_{[this] { return now(); }, "from other sources"};
};

}  // namespace rtc
}  // namespace tavro
