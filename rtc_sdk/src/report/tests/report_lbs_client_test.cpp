// The load-balancer client on a manual clock with a recording socket: the
// request path by network kind and what an answer's detail 1 decides.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/report/report_lbs_client.h"
#include "tests/support/rtc/manual_rtc_clock.h"
#include "tests/support/rtc/recording_udp_socket.h"

namespace tavro {
namespace base {
namespace {

using commons::ip::sockaddr_t;
using commons::ip::to_address;
using testing::RecordingUdpSocket;

class LbsClientOnRecordingSocket : public ::testing::Test {
 protected:
  LbsClientOnRecordingSocket() {
    factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
    engine_.reset(factory_.engine_creator());
    factory_.udp_server_creator = [this](commons::io_engine_base*, commons::udp_server_callbacks&& cb) {
      socket_ = new RecordingUdpSocket(std::move(cb));
      return socket_;
    };
    env_.clock = &clock_;
    env_.factory = &factory_;
    env_.engine = engine_.get();
    env_.appId = [] { return std::string("a"); };
    env_.ipv6Only = [this] { return v6only_; };
    env_.ipType = [this] { return ipType_; };
    env_.decideIpType = [this](const std::string& text) { decided_.push_back(text); };
    config_.lbsList = {"192.0.2.1", "2001:db8::5"};
    config_.ipv4Hosts.clear();
    config_.ipv6Hosts.clear();
  }
  void start() {
    client_.reset(new ReportLoadBalancerClient(env_, config_, [this](const std::vector<commons::address_info_v2>& r) {
      results_.push_back(r);
    }));
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> t;
    for (const auto& s : socket_->sent) t.push_back(s.to);
    return t;
  }
  // An answer from `from` with one IPv4 record and detail 1 set to `detail`.
  void answer(const std::string& from, uint32_t code, const std::string& detail) {
    protocol::PGetReportAPAddrsRes res;
    res.code = code;
    res.flag = protocol::kReportLbsFlag;
    rtc::protocol::ap_address_info a;
    a.ip = {198, 51, 100, 9};
    a.port = 8123;
    res.servers = {a};
    res.details[1] = detail;
    const sockaddr_t addr = commons::ip::to_address(from, 9700);
    ASSERT_TRUE(socket_->deliver(addr, commons::packed_bytes(res)));
    clock_.advance(0);  // the result waits for a zero-delay timer
  }

  commons::io_engine_factory factory_;
  std::unique_ptr<commons::io_engine_base> engine_;
  testing::ManualRtcClock clock_;
  ReportEnvironment env_;
  ReportLbsConfig config_;
  RecordingUdpSocket* socket_ = nullptr;  // owned by the client
  bool v6only_ = true;
  int ipType_ = 1;
  std::vector<std::string> decided_;
  std::unique_ptr<ReportLoadBalancerClient> client_;
  std::vector<std::vector<commons::address_info_v2>> results_;
};

TEST_F(LbsClientOnRecordingSocket, IpvSixOnlyAsksTheNat64TwinAndTheNativeAccessPointAndPassesDetailOne) {
  start();
  ASSERT_NE(socket_, nullptr);
  EXPECT_EQ(socket_->boundFamily, AF_INET6);
  // One request per IPv6 kind: the IPv4 access point through the NAT64
  // prefix, the native one as it stands; never the plain IPv4 address.
  ASSERT_EQ(targets(), (std::vector<std::string>{"[64:ff9b::c000:201]:9700", "[2001:db8::5]:9700"}));
  for (const auto& s : socket_->sent) {
    protocol::PGetReportAPAddrsReq req;
    ASSERT_TRUE(commons::unpack_whole(s.bytes.data(), s.bytes.size(), req));
    EXPECT_EQ(req.flag, protocol::kReportLbsFlag);
  }
  EXPECT_EQ(client_->selector().inuse_size(2), 1u);
  EXPECT_EQ(client_->selector().inuse_size(3), 1u);

  answer("64:ff9b::c000:201", 0, "64:ff9b::c000:201");
  answer("2001:db8::5", 0, "2001:db8::5");
  EXPECT_EQ(decided_, (std::vector<std::string>{"64:ff9b::c000:201", "2001:db8::5"}));
  ASSERT_EQ(results_.size(), 2u);
  for (const auto& r : results_) {
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ip, "198.51.100.9");
    EXPECT_EQ(r[0].ports, std::vector<uint16_t>{8123});
  }
  EXPECT_EQ(client_->selector().inuse_size(1), 0u);
}

TEST_F(LbsClientOnRecordingSocket, DetailOneIsIgnoredOnceTheIpTypeIsKnown) {
  struct Case {
    bool v6only;
    int ipType;
    std::string target;
  };
  const std::vector<Case> cases = {
      {false, 0, "192.0.2.1:9700"},
      {true, 2, "[64:ff9b::c000:201]:9700"},
      {true, 3, "[2001:db8::5]:9700"},
  };
  for (const Case& c : cases) {
    v6only_ = c.v6only;
    ipType_ = c.ipType;
    decided_.clear();
    results_.clear();
    start();
    ASSERT_EQ(targets(), std::vector<std::string>{c.target}) << c.ipType;
    const std::string from = c.target.front() == '['
                                 ? c.target.substr(1, c.target.find(']') - 1)
                                 : c.target.substr(0, c.target.find(':'));
    answer(from, 0, "2001:db8::77");
    EXPECT_TRUE(decided_.empty()) << c.ipType;
    EXPECT_EQ(results_.size(), 1u) << c.ipType;
  }
}

TEST_F(LbsClientOnRecordingSocket, AnErrorFromTheNat64TwinStillPassesDetailOneAndBarsOnlyThatTwin) {
  start();
  answer("64:ff9b::c000:201", 7, "64:ff9b::c000:201");
  EXPECT_EQ(decided_, std::vector<std::string>{"64:ff9b::c000:201"});
  EXPECT_TRUE(results_.empty());
  EXPECT_EQ(client_->selector().inuse_size(3), 1u);  // the native request still waits
  uint32_t barred = 0;
  for (const auto* s : client_->selector().available())
    if (s->type == 2 && s->backoffMs != 0) ++barred;
  EXPECT_EQ(barred, 1u);
}

}  // namespace
}  // namespace base
}  // namespace tavro
