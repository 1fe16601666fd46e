// Echo and MTU tests: one TCP and one UDP client, each pinging one echo
// server at a time every 2 s, giving it up after 11 s of silence and taking
// the next free server at the next scan; every 2 s each active client
// reports a VoetStat on the tester's signal.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/network_tester.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/base/tcp_client.h"
#include "rtc_sdk/src/base/udp_server.h"

namespace tavro {
namespace commons {
class unpacker;
}  // namespace commons
namespace rtc {
namespace protocol {
struct PPongET;
}  // namespace protocol
}  // namespace rtc

namespace net {
namespace test {

class VoetClient;

class IVoetClientObserver {
 public:
  virtual ~IVoetClientObserver() {}
  virtual void onDisconnected(VoetClient& /*client*/) {}
};

class VoetClient : public sigslot::has_slots<> {
 public:
  enum LINK_TYPE : uint32_t { TCP = 1, UDP = 2 };
  static constexpr uint64_t kPingIntervalMs = 2000;
  static constexpr uint64_t kReportIntervalMs = 2000;
  static constexpr uint64_t kSilenceMs = 11000;

  VoetClient(base::IBaseTester& tester, LINK_TYPE link, IVoetClientObserver& observer);
  ~VoetClient() override;
  VoetClient(const VoetClient&) = delete;
  VoetClient& operator=(const VoetClient&) = delete;

  void doTest(const commons::ip::sockaddr_t& server);
  void stopTest();
  void sendEchoTest();
  void onPong(rtc::protocol::PPongET& pong);
  uint16_t getMtu() const;
  void onReportTimer();
  void disconnectReport();
  bool initializeUdpChannel();

  bool running() const { return running_; }
  LINK_TYPE link() const { return link_; }
  const commons::ip::sockaddr_t& server() const { return server_; }

 private:
  typedef std::function<void(commons::unpacker&, const commons::ip::sockaddr_t&, bool)> handler_type;

  void onConnect(commons::tcp_client_base* client, bool connected);
  void onData(commons::tcp_client_base* client, commons::unpacker& u, uint16_t service, uint16_t uri);
  void onSocketError(commons::tcp_client_base* client);
  void onPacket(commons::udp_server_base* server, const commons::ip::sockaddr_t& from, commons::unpacker& u,
                uint16_t service, uint16_t uri);
  void dispatch(commons::unpacker& u, const commons::ip::sockaddr_t& from, uint16_t uri, bool udp);
  void onPortAllocatorSet(std::shared_ptr<commons::port_allocator>& allocator);
  void onProxySet(const commons::socks5_client* proxy);
  uint64_t now() const;

  base::IBaseTester& tester_;
  IVoetClientObserver& observer_;
  std::unordered_map<uint16_t, handler_type> handlers_;
  LINK_TYPE link_;
  std::unique_ptr<commons::udp_server_base> udp_;
  std::unique_ptr<commons::tcp_client_base> tcp_;
  std::unique_ptr<commons::timer_base> ping_timer_;
  std::unique_ptr<commons::timer_base> report_timer_;
  bool running_ = false;
  uint64_t last_activity_ = 0;
  uint64_t last_pong_ = 0;
  uint16_t counter_ = 0;
  commons::ip::sockaddr_t server_{};
  std::map<uint64_t, uint16_t> sizes_;
};

const char* getDescription(uint32_t link);

class VoetTester : public IVoetClientObserver {
 public:
  struct Server {
    Server(const std::string& text, uint16_t port);
    commons::ip::sockaddr_t address{};
    uint32_t testing = 0;
    uint32_t finished = 0;
  };
  static constexpr unsigned long kScanIntervalMs = 2000;

  explicit VoetTester(base::IBaseTester& tester);
  ~VoetTester() override;

  void updateVoetServers(const std::list<std::string>& addresses);
  void startTest();
  void stopTest();
  void scanWorkingStatus();
  bool selectServer(commons::ip::sockaddr_t& out, VoetClient::LINK_TYPE link);
  void recycleServers(VoetClient::LINK_TYPE link);
  Server* find(const commons::ip::sockaddr_t& address);
  void onDisconnected(VoetClient& client) override;

  const std::list<Server>& servers() const { return servers_; }
  bool running() const { return running_; }

 private:
  base::IBaseTester& tester_;
  std::list<Server> servers_;
  std::list<std::unique_ptr<VoetClient>> clients_;
  std::unique_ptr<commons::timer_base> scan_timer_;
  bool running_ = false;
};

}  // namespace test
}  // namespace net
}  // namespace tavro
