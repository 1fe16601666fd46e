// One TCP link to one messaging edge server: connects, logs in with the
// server's ticket, keeps alive with pings, carries messages and channel
// requests, and reports every change of state as a link event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/quor/quor_protocol.h"
#include "rtc_sdk/src/quor/quor_records.h"

namespace tavro {
namespace commons {
class tcp_client_base;
class timer_base;
}  // namespace commons

namespace quor {

class QuorChatContext;

class QuorLinkClient : public sigslot::has_slots<> {
 public:
  QuorLinkClient(QuorChatContext& chat, int linkId);
  ~QuorLinkClient() override;
  QuorLinkClient(const QuorLinkClient&) = delete;
  QuorLinkClient& operator=(const QuorLinkClient&) = delete;

  // -5 logged in already, -2 empty ticket; else as login().
  int login(const commons::ip::sockaddr_t& server, const std::string& ticket);
  // One attempt on the stored server: 0, -1 connect failed, -2 kicked off.
  int login();
  int sendLoginRequest();
  int logout();
  int ping();
  int joinChannel(const join_channel_req_t& req);
  int leaveChannel(const leave_channel_req_t& req);
  int sendMessage(const message_packet_t& record);
  int sendMessageAck(const tx_message_ack_t& ack);
  void resetLink();

  void on_connect(commons::tcp_client_base* client, bool connected);
  void on_packet(commons::tcp_client_base* client, commons::unpacker& u, uint16_t serviceId, uint16_t uri);
  void on_socket_error(commons::tcp_client_base* client);
  void onTimer();

  // What a received message or result is handed to (the message manager's
  // receive operations once it exists); the link acks every message anyway.
  std::function<void(const message_packet_t&)> onMessage;
  std::function<void(const tx_message_res_t&)> onMessageResult;
  std::function<void(const join_channel_res_t&)> onJoinResult;

  int linkId() const { return link_id_; }
  bool loggedIn() const { return logged_in_; }
  const commons::ip::sockaddr_t& server() const { return server_; }
  uint64_t lastReceive() const { return last_rx_; }
  int remainingAttempts() const { return remaining_; }
  uint64_t reloginNotBefore() const { return relogin_not_before_; }
  void setReloginNotBefore(uint64_t ms) { relogin_not_before_ = ms; }

 private:
  typedef std::function<void(commons::unpacker&, const commons::ip::sockaddr_t*)> handler_type;
  template <typename P>
  void bind(uint16_t uri, void (QuorLinkClient::*method)(const P&, const commons::ip::sockaddr_t*));
  bool usable() const;
  int send(const commons::packet& pk);
  uint64_t now() const;
  void retireConnection();
  void emitLinkEvent(int code, int value, const commons::ip::sockaddr_t* address);

  void onLoginRes(const protocol::PLoginRes& res, const commons::ip::sockaddr_t* from);
  void onPong(const protocol::PPong& res, const commons::ip::sockaddr_t* from);
  void onKickedOff(const protocol::PKickedOff& res, const commons::ip::sockaddr_t* from);
  void onJoinChannelRes(const protocol::PJoinChannelRes& res, const commons::ip::sockaddr_t* from);
  void onReceiveMessage(const protocol::PMessage& msg, const commons::ip::sockaddr_t* from);
  void onSendMessageRes(const protocol::PMessageRes& res, const commons::ip::sockaddr_t* from);
  void onLoginSuccess(const commons::ip::sockaddr_t* from);
  void onLoginFailure(int code, const commons::ip::sockaddr_t* from);

  QuorChatContext& chat_;
  commons::ip::sockaddr_t server_{};
  // Owned. A reset may come from inside the client's own callbacks, so a
  // closed client is deleted by a later task on the worker, not under itself.
  std::unique_ptr<commons::tcp_client_base> connection_;
  std::unordered_map<uint16_t, handler_type> dispatch_;
  std::unique_ptr<commons::timer_base> keep_alive_;
  std::string ticket_;
  int link_id_;
  uint64_t last_rx_ = 0;
  uint64_t last_ping_ = 0;
  bool logged_in_ = false;
  uint64_t relogin_not_before_ = 0;
  int remaining_ = 0;
  uint64_t login_start_ = 0;
  commons::drop_log shortLines_;  // short frames from the server, a line a second
  commons::drop_log unknownUris_;
};

}  // namespace quor
}  // namespace tavro
