#include "rtc_sdk/src/quor/quor_link_client.h"

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/base/tcp_client.h"
#include "rtc_sdk/src/quor/quor_context.h"
#include "rtc_sdk/src/quor/quor_message_manager.h"
#include "rtc_sdk/src/quor/quor_notification.h"
#include "rtc_sdk/src/quor/quor_peer_manager.h"

namespace tavro {
namespace quor {

using commons::log;
namespace ip = commons::ip;

namespace {
std::string text(const ip::sockaddr_t* a) { return a ? ip::to_string(*a) : std::string("null"); }
}  // namespace

template <typename P>
void QuorLinkClient::bind(uint16_t uri, void (QuorLinkClient::*method)(const P&, const ip::sockaddr_t*)) {
  dispatch_[uri] = [this, uri, method](commons::unpacker& u, const ip::sockaddr_t* from) {
    P pk;
    pk.unmarshall(u);
    if (!u.ok()) {
      // A short frame is dropped; the link stays.
      shortLines_.drop(commons::LOG_FILTER_WARN, "[quor-link%d] short packet uri %d from server %s dropped", link_id_,
                       uri, text(from).c_str());
      return;
    }
    (this->*method)(pk, from);
  };
}

QuorLinkClient::QuorLinkClient(QuorChatContext& chat, int linkId) : chat_(chat), link_id_(linkId) {
  bind<protocol::PPong>(protocol::kUriPong, &QuorLinkClient::onPong);
  bind<protocol::PLoginRes>(protocol::kUriLoginRes, &QuorLinkClient::onLoginRes);
  bind<protocol::PKickedOff>(protocol::kUriKickedOff, &QuorLinkClient::onKickedOff);
  bind<protocol::PJoinChannelRes>(protocol::kUriJoinChannelRes, &QuorLinkClient::onJoinChannelRes);
  bind<protocol::PMessage>(protocol::kUriMessage, &QuorLinkClient::onReceiveMessage);
  bind<protocol::PMessageRes>(protocol::kUriMessageRes, &QuorLinkClient::onSendMessageRes);
}

QuorLinkClient::~QuorLinkClient() {
  logout();
  resetLink();
}

uint64_t QuorLinkClient::now() const { return chat_.context().clock()->steadyMs(); }

bool QuorLinkClient::usable() const { return connection_ && !connection_->is_closed(); }

int QuorLinkClient::send(const commons::packet& pk) {
  if (!usable()) return -3;
  return connection_->send_message(pk);
}

int QuorLinkClient::login(const ip::sockaddr_t& server, const std::string& ticket) {
  if (logged_in_) {
    log(commons::LOG_FILTER_WARN, "[quor-link%d] the link has logged in", link_id_);
    return -5;
  }
  if (ticket.empty()) {
    log(commons::LOG_FILTER_ERROR, "[quor-link%d] login ticket is empty", link_id_);
    return -2;
  }
  ticket_ = ticket;
  server_ = server;
  remaining_ = static_cast<int>(chat_.parameters->chat.link_max_retries.value());
  login_start_ = now();
  return login();
}

int QuorLinkClient::login() {
  log(commons::LOG_FILTER_INFO, "[quor-link%d] login available times: %d for server:%s", link_id_, remaining_,
      ip::to_string(server_).c_str());
  --remaining_;
  if (chat_.session_status == QuorChatContext::kSessionStatusKickedOff) return -2;
  if (usable()) return 0;
  base::BaseServiceWorker* worker = chat_.context().worker().get();
  const commons::io_engine_factory* factory = worker ? worker->getIoEngineFactory() : nullptr;
  commons::tcp_client_callbacks cb;
  cb.connect_handler = [this](commons::tcp_client_base* c, bool connected) { on_connect(c, connected); };
  cb.data_handler = [this](commons::tcp_client_base* c, const char* data, unsigned long len) {
    return commons::default_tcp_packet_handler(
        [this](commons::tcp_client_base* l, commons::unpacker& u, uint16_t service, uint16_t uri) {
          on_packet(l, u, service, uri);
        },
        c, data, len);
  };
  cb.error_handler = [this](commons::tcp_client_base* c) { on_socket_error(c); };
  retireConnection();
  if (factory && factory->tcp_client_creator && worker->getIoEngine())
    connection_.reset(factory->tcp_client_creator(worker->getIoEngine(), server_, std::move(cb), true));
  if (!connection_ || !connection_->connect()) {
    log(commons::LOG_FILTER_ERROR, "[quor-link%d] tcp link failed to connect server %s ", link_id_,
        ip::to_string(server_).c_str());
    resetLink();
    return -1;
  }
  return 0;
}

void QuorLinkClient::on_connect(commons::tcp_client_base* client, bool connected) {
  log(commons::LOG_FILTER_INFO, "[quor-link%d] tcp %s with %p : %s", link_id_, connected ? "connected" : "disconnected",
      static_cast<void*>(client), ip::to_string(server_).c_str());
  if (connected) {
    sendLoginRequest();
  } else {
    ip::sockaddr_t remote = client->remote_socket_address();
    emitLinkEvent(101, -1, &remote);
  }
}

int QuorLinkClient::sendLoginRequest() {
  if (!usable()) {
    log(commons::LOG_FILTER_ERROR, "[quor-link%d] login, but the link connection not ready", link_id_);
    return -3;
  }
  protocol::PLoginReq req;
  req.seq = now();
  req.ins = chat_.instance_id;
  req.user_id = chat_.user_id;
  req.ticket = ticket_;
  // The ticket is a secret: never logged.
  log(commons::LOG_FILTER_INFO, "[quor-link%d] send login request(seq %llu, elapse %llu) to server %s", link_id_,
      static_cast<unsigned long long>(req.seq),
      static_cast<unsigned long long>(req.seq - static_cast<uint64_t>(chat_.login_time)),
      ip::to_string(server_).c_str());
  return send(req);
}

void QuorLinkClient::on_packet(commons::tcp_client_base* client, commons::unpacker& u, uint16_t, uint16_t uri) {
  last_rx_ = now();
  log(commons::LOG_FILTER_DEBUG, "[quor-link%d] receive packet uri %d", link_id_, uri);
  const ip::sockaddr_t* from = client ? &client->remote_socket_address() : nullptr;
  auto it = dispatch_.find(uri);
  if (it == dispatch_.end()) {
    unknownUris_.drop(commons::LOG_FILTER_WARN, "unrecognized uri %d from server %s", uri, text(from).c_str());
    return;
  }
  // The unpacker stands after the length field; the packet reads its header.
  it->second(u, from);
}

void QuorLinkClient::on_socket_error(commons::tcp_client_base* client) {
  log(commons::LOG_FILTER_INFO, "[quor-link%d] tcp error with %p", link_id_, static_cast<void*>(client));
  ip::sockaddr_t remote = client ? client->remote_socket_address() : ip::sockaddr_t{};
  emitLinkEvent(101, -1, &remote);
}

void QuorLinkClient::onLoginRes(const protocol::PLoginRes& res, const ip::sockaddr_t* from) {
  log(commons::LOG_FILTER_INFO,
      "[quor-link%d] **login response (seq %llu, code %d,  elapse %llu) from %s, and current dest server %s",
      link_id_, static_cast<unsigned long long>(res.seq), static_cast<int>(res.code),
      static_cast<unsigned long long>(now() - static_cast<uint64_t>(chat_.login_time)), text(from).c_str(),
      ip::to_string(server_).c_str());
  if (res.code == 0)
    onLoginSuccess(from);
  else
    onLoginFailure(static_cast<int>(res.code), from);
}

void QuorLinkClient::onLoginSuccess(const ip::sockaddr_t* from) {
  if (logged_in_) {
    log(commons::LOG_FILTER_ERROR, "[quor-link%d] already loggedIn", link_id_);
    return;
  }
  logged_in_ = true;
  if (!keep_alive_) keep_alive_ = chat_.context().clock()->createTimer([this]() { onTimer(); }, 1000, true);
  emitLinkEvent(0, 0, from);
}

void QuorLinkClient::onLoginFailure(int code, const ip::sockaddr_t* from) {
  int event = 1;
  if (code == 1 || code == 10)
    event = 2;
  else if (code == 4 || code == 17 || code == 18 || code == 20)
    event = 5;
  else if (code == 19)
    event = 7;
  emitLinkEvent(event, code, from);
}

void QuorLinkClient::onPong(const protocol::PPong&, const ip::sockaddr_t*) {
  log(commons::LOG_FILTER_DEBUG, "[quor-link%d] pong", link_id_);
}

void QuorLinkClient::onKickedOff(const protocol::PKickedOff& p, const ip::sockaddr_t* from) {
  if (chat_.session_status == QuorChatContext::kSessionStatusKickedOff || p.code != 11) return;
  log(commons::LOG_FILTER_WARN, "[quor-link%d] client: %p get notice from server, kicked off, code: %d", link_id_,
      static_cast<void*>(connection_.get()), 11);
  emitLinkEvent(3, 11, from);
  chat_.session_status = QuorChatContext::kSessionStatusKickedOff;
  if (chat_.context().notification()) chat_.context().notification()->onConnectionAbort();
}

void QuorLinkClient::onJoinChannelRes(const protocol::PJoinChannelRes& res, const ip::sockaddr_t*) {
  join_channel_res_t r;
  r.channel_id = res.channel_id;
  r.seq = static_cast<uint32_t>(res.seq);
  r.code = res.code;
  if (onJoinResult)
    onJoinResult(r);
  else if (QuorChannelManager* channels = chat_.channelManager())
    channels->onJoinChannelRes(r);
}

void QuorLinkClient::onReceiveMessage(const protocol::PMessage& msg, const ip::sockaddr_t* from) {
  log(commons::LOG_FILTER_DEBUG, "[quor-link%d] receive message elapse %llu from %s, and server %s", link_id_,
      static_cast<unsigned long long>(now() - static_cast<uint64_t>(chat_.login_time)), msg.from.c_str(),
      text(from).c_str());
  message_packet_t record;
  record.from = msg.from;
  record.ins = msg.ins;
  record.dial = msg.dial;
  record.seq = msg.seq;
  record.to = msg.to;
  record.type = static_cast<uint32_t>(msg.flags & protocol::kFlagsTypeMask);
  const uint32_t zip = static_cast<uint32_t>((msg.flags >> protocol::kFlagsZipShift) & protocol::kFlagsZipMask);
  if (zip) {
    record.zip = zip;
    record.zipped_payload = msg.payload;
  } else {
    record.payload = msg.payload;
  }
  if (onMessage)
    onMessage(record);
  else if (QuorMessageManager* messages = chat_.messageManager())
    messages->onReceiveMessage(record);
  tx_message_ack_t ack;
  ack.ins = msg.ins, ack.dial = msg.dial, ack.seq = msg.seq;
  sendMessageAck(ack);
}

int QuorLinkClient::sendMessageAck(const tx_message_ack_t& ack) {
  log(commons::LOG_FILTER_DEBUG, "[quor-link%d] send message ack(ins:%llu, dial:%llu, seq:%llu), elapse %llu", link_id_,
      static_cast<unsigned long long>(ack.ins), static_cast<unsigned long long>(ack.dial),
      static_cast<unsigned long long>(ack.seq),
      static_cast<unsigned long long>(now() - static_cast<uint64_t>(chat_.login_time)));
  protocol::PMessageAck p;
  p.ins = ack.ins, p.dial = ack.dial, p.seq = ack.seq, p.code = 0;
  return send(p);
}

void QuorLinkClient::onSendMessageRes(const protocol::PMessageRes& res, const ip::sockaddr_t* from) {
  log(commons::LOG_FILTER_DEBUG,
      "[quor-link%d] get message ack(ins:%llu, dial:%llu, seq:%llu) from server %s, code %u elapse %llu", link_id_,
      static_cast<unsigned long long>(res.ins), static_cast<unsigned long long>(res.dial),
      static_cast<unsigned long long>(res.seq), text(from).c_str(), res.code,
      static_cast<unsigned long long>(now() - static_cast<uint64_t>(chat_.login_time)));
  tx_message_res_t r;
  r.ins = res.ins, r.dial = res.dial, r.seq = res.seq, r.state = res.code == 0 ? 3 : 2;
  if (onMessageResult)
    onMessageResult(r);
  else if (QuorMessageManager* messages = chat_.messageManager())
    messages->onSendMessageRes(r);
}

int QuorLinkClient::sendMessage(const message_packet_t& record) {
  log(commons::LOG_FILTER_DEBUG, "[quor-link%d] send message to server: %s, message: %s", link_id_,
      ip::to_string(server_).c_str(), record.payload.c_str());
  protocol::PMessage p;
  p.ins = record.ins, p.dial = record.dial, p.seq = record.seq;
  p.flags = (record.type & protocol::kFlagsTypeMask) |
            (static_cast<uint64_t>(record.zip & protocol::kFlagsZipMask) << protocol::kFlagsZipShift);
  p.from = chat_.user_id;
  p.to = record.to;
  p.payload = record.zip == 1 ? record.zipped_payload : record.payload;
  return send(p);
}

int QuorLinkClient::joinChannel(const join_channel_req_t& req) {
  log(commons::LOG_FILTER_DEBUG, "[quor-link%d] send join channel %s request to server: %s", link_id_,
      req.channel_id.c_str(), ip::to_string(server_).c_str());
  protocol::PJoinChannelReq p;
  p.seq = static_cast<uint32_t>(req.seq);
  p.channel_id = req.channel_id;
  return send(p);
}

int QuorLinkClient::leaveChannel(const leave_channel_req_t& req) {
  log(commons::LOG_FILTER_DEBUG, "[quor-link%d] send leave channel %s request to server: %s", link_id_,
      req.channel_id.c_str(), ip::to_string(server_).c_str());
  protocol::PLeaveChannelReq p;
  p.channel_id = req.channel_id;
  return send(p);
}

void QuorLinkClient::onTimer() {
  const uint64_t t = now();
  if (static_cast<uint32_t>(t - last_rx_) > chat_.parameters->chat.link_keep_alive_timeout.value()) {
    log(commons::LOG_FILTER_ERROR, "[quor-link%d] link connection keep alive timeout", link_id_);
    emitLinkEvent(100, 0, &server_);
    return;
  }
  if (t - last_ping_ > chat_.parameters->chat.link_ping_interval.value()) ping();
}

int QuorLinkClient::ping() {
  last_ping_ = now();
  log(commons::LOG_FILTER_DEBUG, "[quor-link%d] ping", link_id_);
  protocol::PPing p;
  p.ts_ms = chat_.context().clock()->wallMs();
  return send(p);
}

int QuorLinkClient::logout() {
  log(commons::LOG_FILTER_INFO, "[quor-link%d] send logout request", link_id_);
  return send(protocol::PLogoutReq());
}

void QuorLinkClient::emitLinkEvent(int code, int value, const ip::sockaddr_t* address) {
  log(commons::LOG_FILTER_DEBUG, "[quor-link%d] link event err code: %d", link_id_, code);
  signal::LinkEventData e;
  e.code = code;
  e.value = value;
  e.link = this;
  if (address) e.address = ip::to_string(*address);
  e.elapsed_ms = now() - login_start_;
  if (code != 0) resetLink();
  chat_.signals.linkEvent.emit(e);
}

void QuorLinkClient::resetLink() {
  keep_alive_.reset();
  logged_in_ = false;
  last_ping_ = last_rx_ = relogin_not_before_ = login_start_ = 0;
  remaining_ = 0;
  ticket_.clear();
  retireConnection();
}

void QuorLinkClient::retireConnection() {
  if (!connection_) return;
  connection_->close(false);
  std::shared_ptr<commons::tcp_client_base> retired(connection_.release());
  base::BaseServiceWorker* worker = chat_.context().worker().get();
  // Without a running worker no callback of the client can be in progress.
  if (worker) worker->async_call([retired]() {});
}

}  // namespace quor
}  // namespace tavro
