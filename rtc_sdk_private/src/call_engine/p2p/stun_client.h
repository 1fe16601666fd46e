// The session with one rendezvous (STUN) server: login with resends and
// retries, a keep-alive touch every second with acknowledgement, the remote
// users' candidates from notifies, the start request and its response, and
// quit. Everything that matters to the owner goes out as a STUN event; the
// owner may destroy the client inside events 4 and 5, which are always the
// last thing a handler or timer does.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/call/connection_callbacks.h"
#include "rtc_sdk_private/src/call_engine/p2p/ice_peer.h"
#include "rtc_sdk_private/src/call_engine/protocol/packet_dispatcher.h"
#include "rtc_sdk_private/src/call_engine/protocol/stun_packets.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_call.h"

namespace tavro {
namespace rtc {

class StunClient;

namespace signal {

// Types: 0 log in again, 1 candidates changed, 2 server stopped direct mode,
// 3 login accepted, 4 login refused, 5 timed out or lost, 6 other notify,
// 7 start response.
struct StunEventData {
  StunClient* client = nullptr;
  int32_t elapsedMs = 0;
  uint32_t type = 0;
  const commons::ip::sockaddr_t* server = nullptr;
};

}  // namespace signal

// What a client asks of its owner: the direct links' current rates.
class IStunClientOwner {
 public:
  virtual ~IStunClientOwner() {}
  virtual void GetBandwidth(uint16_t* up, uint16_t* down) const = 0;
};

class StunClient : public sigslot::has_slots<> {
 public:
  StunClient(IVurCall& call, ConnectionCallbacks& callbacks, commons::udp_server_base& socket,
             const commons::ip::sockaddr_t& address, int linkId, IStunClientOwner* owner);
  ~StunClient() override;
  StunClient(const StunClient&) = delete;
  StunClient& operator=(const StunClient&) = delete;

  bool joined() const { return joined_; }
  int linkId() const { return linkId_; }
  const commons::ip::sockaddr_t& address() const { return address_; }
  uint16_t status() const { return status_; }
  uint32_t threshold() const { return threshold_; }
  const std::string& label() const { return label_; }
  const std::list<protocol::IcePeer>& icePeers() const { return icePeers_; }
  size_t pendingTouches() const { return pendingTouches_.size(); }

  int join(const std::string& ticket, int attempts);
  int join(int attempts);
  int sendLoginRequest();
  void onPacket(commons::udp_server_base* socket, const commons::ip::sockaddr_t& from, commons::unpacker& u,
                uint16_t service, uint16_t uri);
  int touch();
  int sendStartP2PRequest(const std::list<protocol::IcePeer>& peers);
  int sendQuitRequest();
  int leave();
  int onLeaveChannel();

 private:
  int attempt();
  void onLoginTimer();
  void onTouchTimer();
  void onLoggedIn(protocol::PStunLoginRes& res);
  void onNotified(protocol::PStunNotifyV2& n);
  void onStartResponse(protocol::PStunStartRes& res);
  void onJoinSuccess();
  void onJoinFailed();
  bool updateIcePeers(const protocol::PStunNotifyV2& n);
  static bool mergeAddressInfoList(const std::list<protocol::IcePeer::AddressInfo>& fresh,
                                   std::list<protocol::IcePeer::AddressInfo>& known);
  void emitStunEvent(uint16_t type);
  int send(const commons::packet& pk) { return socket_.send_message(address_, pk); }
  uint64_t now() const { return call_.clock().steadyMs(); }
  std::unique_ptr<commons::timer_base> makeTimer(void (StunClient::*fn)(), unsigned long ms);

  IVurCall& call_;
  ConnectionCallbacks& callbacks_;
  commons::udp_server_base& socket_;
  commons::ip::sockaddr_t address_;
  int32_t linkId_;
  protocol::PacketDispatcher handlers_;
  std::string ticket_;
  bool joined_ = false;
  int32_t remainingAttempts_ = 0;
  uint64_t loginStartMs_ = 0;
  uint64_t lastRecvMs_ = 0;
  uint64_t lastTouchMs_ = 0;
  uint16_t status_ = 2;
  uint32_t threshold_ = 0;
  std::string label_;
  int32_t loginResends_ = 0;
  std::unique_ptr<commons::timer_base> loginTimer_;
  std::unique_ptr<commons::timer_base> touchTimer_;
  std::list<protocol::IcePeer> icePeers_;
  uint64_t nextActivityNoticeMs_ = 0;
  IStunClientOwner* owner_;
  uint64_t touchSeq_ = 0;
  std::map<uint64_t, protocol::PStunTouchV2> pendingTouches_;
  commons::drop_log strangers_;  // datagrams from other sources, a line a second
};

}  // namespace rtc
}  // namespace tavro
