// Echo and MTU tests and the echo-server list against the echo and ZEZI
// stand-ins over loopback, with the tester's timers on a manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc_sdk/src/net_test/network_test_manager.h"
#include "rtc_sdk/src/net_test/tests/tester_fixture.h"
#include "rtc_sdk/src/net_test/voet_manager.h"
#include "rtc_sdk/src/net_test/voet_tester.h"
#include "tests/support/network/echo_standin.h"
#include "tests/support/network/zezi_standin.h"

namespace tavro {
namespace net {
namespace test {
namespace {

using test_support::EchoStandIn;
using test_support::ZeziStandIn;
using testing::waitFor;

class VoetTest : public testing::TesterFixture {
 protected:
  void SetUp() override {
    TesterFixture::SetUp();
    ASSERT_TRUE(echo_.ok());
  }
  // Echo servers given directly: no access point is asked.
  void useEchoServers(const std::string& servers) {
    setParameters("{\"nt.et.et_list\":[" + servers + "],\"nt.et.et_port_list\":[" + std::to_string(echo_.port()) +
                  "],\"nt.pt.public_domain_list\":[]}");
  }
  std::vector<size_t> udpPayloads() const {
    std::vector<size_t> out;
    for (const auto& p : echo_.pings())
      if (!p.tcp) out.push_back(p.payload);
    return out;
  }

  EchoStandIn echo_;
};

TEST_F(VoetTest, AnsweringServerGivesItsPortMtuAndTcp) {
  echo_.setMaxUdpPayload(1200);
  makeTester();
  useEchoServers("\"127.0.0.1\"");
  start();
  advance(14000);
  // The pongs of the last pings land before the clock moves on.
  ASSERT_TRUE(waitFor([&] { return echo_.count(false) == 8 && echo_.count(true) == 8; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  advance(1000);
  const base::NetTestReportStat r = stopAndReport();
  EXPECT_EQ(r.successUdpPorts, std::set<uint16_t>{echo_.port()});
  EXPECT_TRUE(r.failedUdpPorts.empty());
  EXPECT_EQ(r.mtu, 1200);
  EXPECT_TRUE(r.isTcpAvailable);
  EXPECT_EQ(r.duration, 15000u);

  // One ping per 2 s on each link, sizes cycling over seq; TCP frames carry
  // no payload.
  const std::vector<size_t> sizes = udpPayloads();
  ASSERT_GE(sizes.size(), 8u);
  EXPECT_EQ(std::vector<size_t>(sizes.begin(), sizes.begin() + 8),
            (std::vector<size_t>{800, 900, 1000, 1100, 1200, 1300, 1400, 800}));
  for (const auto& p : echo_.pings()) {
    EXPECT_EQ(p.listener, "127.0.0.1");
    if (p.tcp) {
      EXPECT_EQ(p.frameBytes, 12u);
    }
  }
  EXPECT_GE(echo_.count(true), 7u);
}

TEST_F(VoetTest, SilentServersAreGivenUpInTurnAndRecycled) {
  echo_.silenceAfterMs(0);
  makeTester();
  useEchoServers("\"127.0.0.1\",\"127.0.0.2\"");
  start();
  // Pings at 0, 2 .. 10 s; at 12 s the first server is given up and the
  // scan at 14 s takes the second.
  advance(12000);
  EXPECT_TRUE(waitFor([&] { return echo_.countAt("127.0.0.1", false) == 6; }));
  EXPECT_EQ(echo_.countAt("127.0.0.2", false), 0u);
  advance(2000);
  EXPECT_TRUE(waitFor([&] { return echo_.countAt("127.0.0.2", false) == 1; }));
  // The second goes at 26 s; both finished, the marks recycle and the first
  // is tested again at 28 s.
  advance(14000);
  EXPECT_TRUE(waitFor([&] { return echo_.countAt("127.0.0.2", false) == 6; }));
  EXPECT_TRUE(waitFor([&] { return echo_.countAt("127.0.0.1", false) == 7; }));
  const base::NetTestReportStat r = stopAndReport();
  EXPECT_TRUE(r.successUdpPorts.empty());
  EXPECT_EQ(r.failedUdpPorts, std::set<uint16_t>{echo_.port()});
  EXPECT_EQ(r.mtu, 65535);
  EXPECT_FALSE(r.isTcpAvailable);
}

TEST_F(VoetTest, PongsFromAnotherPortChangeNothing) {
  echo_.answerFromOtherPort(true);
  echo_.setTcpMode(EchoStandIn::kTcpRefuse);
  makeTester();
  useEchoServers("\"127.0.0.1\"");
  start();
  advance(12000);
  const base::NetTestReportStat r = stopAndReport();
  EXPECT_TRUE(r.successUdpPorts.empty());
  EXPECT_EQ(r.failedUdpPorts, std::set<uint16_t>{echo_.port()});
  EXPECT_EQ(r.mtu, 65535);
  EXPECT_FALSE(r.isTcpAvailable);
  EXPECT_EQ(echo_.count(true), 0u);
}

TEST_F(VoetTest, ConfiguredAccessPointsGiveSixAddressesPortByPort) {
  makeTester();
  setParameters("{\"nt.et.ap_list\":[\"127.0.0.7\",\"127.0.0.8\"],\"nt.et.ap_port\":0}");
  std::vector<std::string> texts;
  onTester([&] {
    VoetManager& m = tester_->manager()->voetManager();
    m.startTest();
    for (const auto& a : m.apList()) texts.push_back(commons::ip::to_string(a));
    m.stopTest();
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"127.0.0.8:8000", "127.0.0.7:8000", "127.0.0.8:1080",
                                             "127.0.0.7:1080", "127.0.0.8:25000", "127.0.0.7:25000"}));
}

TEST_F(VoetTest, AccessPointAnswerStartsEchoTestsOnBothServers) {
  ZeziStandIn zezi;
  ASSERT_TRUE(zezi.ok());
  zezi.setVurAddresses({{"127.0.0.1", 1}, {"127.0.0.2", 1}});
  // The first answer is an error: the next request leaves 2 s later.
  ZeziStandIn::Behavior refused;
  refused.code = 5;
  zezi.script(28, {refused});
  makeTester();
  setParameters("{\"nt.et.ap_list\":[\"127.0.0.1\"],\"nt.et.ap_port\":" + std::to_string(zezi.port()) +
                ",\"nt.et.et_port_list\":[" + std::to_string(echo_.port()) + "]}");
  start();
  ASSERT_TRUE(waitFor([&] { return zezi.count(28) == 1; }));
  // The error answer lands before the clock moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  advance(1000);
  EXPECT_EQ(zezi.count(28), 1u);
  advance(1000);
  ASSERT_TRUE(waitFor([&] { return zezi.count(28) == 2; }));
  for (const auto& r : zezi.requests()) {
    EXPECT_TRUE(r.tcp);
    EXPECT_EQ(r.appId, kAppId);
  }
  ASSERT_TRUE(waitFor([&] { return echo_.countAt("127.0.0.1", false) == 1 && echo_.count(true) == 1; }));
  int state = -1;
  std::vector<std::string> servers;
  onTester([&] {
    VoetManager& m = tester_->manager()->voetManager();
    state = m.state();
    for (const auto& s : m.voetTester()->servers()) servers.push_back(commons::ip::to_string(s.address));
  });
  EXPECT_EQ(state, VoetManager::kTesting);
  const std::string port = std::to_string(echo_.port());
  EXPECT_EQ(servers, (std::vector<std::string>{"127.0.0.1:" + port, "127.0.0.2:" + port}));
}

TEST_F(VoetTest, SecondFormOfTheAnswerStartsTheSameTests) {
  ZeziStandIn zezi;
  ASSERT_TRUE(zezi.ok());
  zezi.setFindVurAnswerUri(39);
  zezi.setVurAddresses({{"127.0.0.1", 1}, {"127.0.0.2", 1}});
  makeTester();
  setParameters("{\"nt.et.ap_list\":[\"127.0.0.1\"],\"nt.et.ap_port\":" + std::to_string(zezi.port()) +
                ",\"nt.et.et_port_list\":[" + std::to_string(echo_.port()) + "]}");
  start();
  ASSERT_TRUE(waitFor([&] { return echo_.countAt("127.0.0.1", false) == 1; }));
  std::vector<std::string> servers;
  onTester([&] {
    for (const auto& s : tester_->manager()->voetManager().voetTester()->servers())
      servers.push_back(commons::ip::to_string(s.address));
  });
  const std::string port = std::to_string(echo_.port());
  EXPECT_EQ(servers, (std::vector<std::string>{"127.0.0.1:" + port, "127.0.0.2:" + port}));
}

TEST_F(VoetTest, NetworkChangeWhileTestingStartsOver) {
  makeTester();
  useEchoServers("\"127.0.0.1\"");
  start();
  advance(4000);
  ASSERT_TRUE(waitFor([&] { return echo_.count(false) == 3; }));
  onDefault([&] {
    commons::network::network_info_t info;
    info.network_type = commons::network::NETWORK_WIFI;
    info.dns_servers = {dns_->address()};
    context_->networkMonitor()->onNetworkChange(std::move(info));
  });
  onTester([] {});
  // New clients: the counter starts again at 0.
  ASSERT_TRUE(waitFor([&] { return echo_.count(false) == 4; }));
  uint16_t lastUdpSeq = 99;
  for (const auto& p : echo_.pings())
    if (!p.tcp) lastUdpSeq = p.seq;
  EXPECT_EQ(lastUdpSeq, 0);
}

TEST_F(VoetTest, ConfiguredEchoServersContactNoAccessPoint) {
  ZeziStandIn zezi;
  ASSERT_TRUE(zezi.ok());
  makeTester();
  setParameters("{\"nt.et.ap_list\":[\"127.0.0.1\"],\"nt.et.ap_port\":" + std::to_string(zezi.port()) +
                ",\"nt.et.et_list\":[\"127.0.0.1\"],\"nt.et.et_port_list\":[" + std::to_string(echo_.port()) + "]}");
  start();
  ASSERT_TRUE(waitFor([&] { return echo_.count(false) >= 1; }));
  advance(4000);
  EXPECT_EQ(zezi.requests().size(), 0u);
}

TEST_F(VoetTest, AccessPointClosingAtOnceMovesOn) {
  ZeziStandIn zezi({"127.0.0.2"});
  ASSERT_TRUE(zezi.ok());
  ZeziStandIn::Behavior closing;
  closing.closeAtOnce = true;
  zezi.script(28, {closing});
  zezi.setVurAddresses({{"127.0.0.1", 1}});
  makeTester();
  setParameters("{\"nt.et.ap_list\":[\"127.0.0.1\",\"127.0.0.2\"],\"nt.et.ap_port\":" + std::to_string(zezi.port()) +
                ",\"nt.et.et_port_list\":[" + std::to_string(echo_.port()) + "]}");
  start();
  ASSERT_TRUE(waitFor([&] { return zezi.count(28) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  advance(2000);
  ASSERT_TRUE(waitFor([&] { return zezi.count(28) == 2; }));
  const auto requests = zezi.requests();
  // The last configured address first, then the other one.
  EXPECT_EQ(requests[0].listener, "127.0.0.2");
  EXPECT_EQ(requests[1].listener, "127.0.0.1");
  EXPECT_TRUE(waitFor([&] { return echo_.count(false) >= 1; }));
}

}  // namespace
}  // namespace test
}  // namespace net
}  // namespace tavro
