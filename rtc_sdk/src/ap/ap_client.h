// One session of questions to the access points: each pending request goes
// to up to three access points over UDP and over one TCP link, retried on a
// 1000 ms round with a 2000 ms answer time-out; every answer and time-out
// round is published as an APEventData record. Runs on the thread of its
// manager's environment.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc_sdk/src/ap/ap_event.h"
#include "rtc_sdk/src/ap/ap_protocol.h"
#include "rtc_sdk/src/ap/ap_request.h"
#include "rtc_sdk/src/ap/ap_selector.h"
#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/sigslot.h"

namespace tavro {
namespace commons {
class udp_server_base;
class tcp_client_base;
class port_allocator;
struct socks5_client;
}  // namespace commons

namespace base {

class APManager;

struct APClientCallbacks {
  // (32-bit service flag, addresses out, port out): true when the application
  // configured a fixed server list for that service.
  std::function<bool(uint32_t, std::list<std::string>&, uint16_t&)> configuredAddresses;
  // 2 without a provider; 3 forbids contacting access points.
  std::function<int()> loginStrategy;
};

// Subtracts 0x80 from every byte, then XORs it with the key's byte at the
// same position modulo the key's length.
void descrambleConfig(std::string& text, const std::string& key);
// The access points' side of it.
void scrambleConfig(std::string& text, const std::string& key);
// The answer text of a worker manager with every token value masked.
std::string maskTokens(const std::string& text);

class APClient {
 public:
  static constexpr unsigned long kWorkIntervalMs = 1000;
  static constexpr uint64_t kAnswerTimeoutMs = 2000;

  explicit APClient(APManager& manager);
  ~APClient();
  APClient(const APClient&) = delete;
  APClient& operator=(const APClient&) = delete;

  sigslot::signal1<const rtc::signal::APEventData&> apEvent;

  void setCallbacks(APClientCallbacks&& callbacks);
  int requireInCallAddress(uint16_t flag, const std::string& channel, const std::string& key, uint32_t uid,
                           uint32_t vid, const std::string& sid, const std::string& userAccount);
  int requireConfiguration(std::map<std::string, std::string>& params, uint16_t flag);
  int requireWorkerManager(const std::string& serviceName, const std::string& request);
  int requireLastmileTestAddrs(const std::string& key);
  int registerUserAccount(const std::string& sid, const std::string& appId, const std::string& userAccount);
  void cancelRequestUserAccount(const std::string& userAccount, const std::string& appId);
  void clearWorkerRequest();
  void doWork();
  void stopWork();
  void shutDownChannels();
  void updateAPList(const std::list<commons::ip::sockaddr_t>& addresses);
  void clearAPList();
  void setPortAllocator(std::shared_ptr<commons::port_allocator> allocator);
  void setProxyServer(const commons::socks5_client* proxy);
  void updateWanIp(const std::string& ip, int type);
  int loginStrategy() const;
  bool isWorking() const;

  int getResCode(uint32_t serverCode, uint16_t flag, const commons::ip::sockaddr_t& from, bool overUdp);

  // Views for tests.
  const APSelector& selector() const { return selector_; }
  bool hasTcpLink() const { return tcp_ != nullptr; }
  bool hasTimer() const { return timer_ != nullptr; }
  const commons::udp_server_base* udpSocket() const { return udp_.get(); }
  const std::list<std::unique_ptr<InCallRequest>>& inCallRequests() const { return in_call_; }
  const CdsTdsRequest* configurationRequest() const { return cds_tds_.get(); }

 private:
  typedef std::function<void(commons::unpacker&, const commons::ip::sockaddr_t&, bool)> handler_type;

  int selectAndOpenChannels(IAPRequest& request);
  int selectAndOpenChannelsWithIpType(IAPRequest& request, int type, uint32_t n);
  int createChannel(IAPRequest& request, int type);
  int selectServer(IAPRequest& request, commons::ip::sockaddr_t& address, int type, uint16_t flag);
  int sendCreateChannelRequest(const commons::ip::sockaddr_t* address, IAPRequest& request);
  void ensureTimer();
  void onTimer();
  void tcpRound();
  void deleteTcp();
  void releaseTcpFromCallback();

  void onConnect(commons::tcp_client_base* link, bool connected);
  void onSocketError(commons::tcp_client_base* link);
  bool onUdpPacket(const commons::ip::sockaddr_t& from, const char* data, unsigned long len);
  void onTcpPacket(commons::tcp_client_base* link, commons::unpacker& u, uint16_t service, uint16_t uri);
  void dispatch(commons::unpacker& u, uint16_t uri, const commons::ip::sockaddr_t& from, bool overUdp);

  template <class Packet>
  void registerHandler(uint16_t uri, void (APClient::*member)(const Packet&, const commons::ip::sockaddr_t&, bool));

  void onGetAPAddrsRes(const rtc::protocol::PGetAPAddrsRes8& res, const commons::ip::sockaddr_t& from, bool udp);
  void onAPCdsRes(const rtc::protocol::PAPCdsRes& res, const commons::ip::sockaddr_t& from, bool udp);
  void onAPTdsRes(const rtc::protocol::PAPTdsRes& res, const commons::ip::sockaddr_t& from, bool udp);
  void onGetWorkerManagerRes(const rtc::protocol::PGetAPAccountRes& res, const commons::ip::sockaddr_t& from,
                             bool udp);
  void onGetAPAddrsRes7(const rtc::protocol::PGetAPAddrsRes7& res, const commons::ip::sockaddr_t& from, bool udp);
  void onRegisterUserAccountRes(const rtc::protocol::PRegisterUserAccountRes& res,
                                const commons::ip::sockaddr_t& from, bool udp);

  void parseUniLbs(const rtc::protocol::PGetAPAddrsRes8& res, rtc::signal::APEventData& event);
  void loadFromConfig(std::vector<rtc::protocol::general_address_info>& entries, uint16_t port,
                      const std::string& channel, const std::list<std::string>& configured, uint16_t defaultPort);
  // Emits, then the common link housekeeping; `closeOnTcpFailure` for the
  // kinds that drop a failing TCP link while work remains.
  void finishAnswer(const rtc::signal::APEventData& event, bool overUdp, bool closeOnTcpFailure);
  InCallRequest* findInCall(const std::string& channel);
  uint64_t now() const;
  int networkIpType() const;

  APManager& manager_;
  APSelector selector_;
  std::unordered_map<uint16_t, handler_type> handlers_;
  std::unique_ptr<commons::udp_server_base> udp_;
  std::unique_ptr<commons::tcp_client_base> tcp_;
  std::unique_ptr<commons::timer_base> timer_;
  std::list<std::unique_ptr<InCallRequest>> in_call_;
  std::unique_ptr<CdsTdsRequest> cds_tds_;
  std::list<std::unique_ptr<WorkerManagerRequest>> worker_manager_;
  std::unique_ptr<LastmileTestRequest> lastmile_;
  std::list<std::unique_ptr<UserAccountRequest>> user_account_;
  APClientCallbacks callbacks_;
  // The link an answer is being read from, so housekeeping knows it runs
  // inside that link's callback.
  commons::tcp_client_base* reading_link_ = nullptr;
  // Answers from outside, a line a second.
  commons::drop_log truncatedLines_;
  commons::drop_log unaskedLines_;
  commons::drop_log unknownUris_;
};

}  // namespace base
}  // namespace tavro
