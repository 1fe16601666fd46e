// Finds the echo-test servers of a network test: the configured list, or
// asks the access points (configured, resolved from a deployment host name,
// or the deployment's literal addresses) over TCP, one after another, and
// hands the answer to the echo tests.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc_sdk/src/base/network_tester.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/base/tcp_client.h"

namespace tavro {
namespace commons {
class dns_parser;
class unpacker;
}  // namespace commons
namespace rtc {
namespace protocol {
struct PGetVur_Res_v1;
struct PGetVur_Res_v2;
}  // namespace protocol
}  // namespace rtc

namespace net {
namespace test {

class VoetTester;

class VoetManager : public sigslot::has_slots<> {
 public:
  enum State { kIdle = 0, kWaitingForAps = 1, kAskingAp = 2, kTesting = 3 };
  static constexpr unsigned long kRetryMs = 2000;

  explicit VoetManager(base::IBaseTester& tester);
  ~VoetManager() override;

  void startTest();
  void stopTest();
  void onNetworkChanged();
  void onParsedDns(int error, const std::vector<std::string>& addresses);

  int state() const { return state_; }
  const std::vector<commons::ip::sockaddr_t>& apList() const { return aps_; }
  VoetTester* voetTester() { return voet_.get(); }

 private:
  typedef std::function<void(commons::unpacker&, const commons::ip::sockaddr_t&, bool)> handler_type;

  void initializeAPList();
  void updateAPList(const std::vector<std::string>& texts);
  void queryVoetIp();
  void sendVoetIPQueryRequest();
  void tryNextAP();
  void startVoetTest(const std::list<std::string>& servers);
  void onConnect(commons::tcp_client_base* client, bool connected);
  void onData(commons::tcp_client_base* client, commons::unpacker& u, uint16_t service, uint16_t uri);
  void onSocketError(commons::tcp_client_base* client);
  void onGetVurResV1(const rtc::protocol::PGetVur_Res_v1& answer, const commons::ip::sockaddr_t& from);
  void onGetVurResV2(const rtc::protocol::PGetVur_Res_v2& answer, const commons::ip::sockaddr_t& from);
  // After the access-point list changed or the test (re)starts.
  void beginSearch();

  base::IBaseTester& tester_;
  std::unordered_map<uint16_t, handler_type> handlers_;
  std::unique_ptr<commons::dns_parser> dns_;
  std::unique_ptr<commons::tcp_client_base> tcp_;
  std::unique_ptr<commons::timer_base> retry_timer_;
  std::unique_ptr<VoetTester> voet_;
  std::vector<commons::ip::sockaddr_t> aps_;
  unsigned index_ = 0;
  int state_ = kIdle;
  bool warned_unconfigured_ = false;
};

}  // namespace test
}  // namespace net
}  // namespace tavro
