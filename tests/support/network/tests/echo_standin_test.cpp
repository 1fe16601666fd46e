// The echo stand-in against raw loopback sockets: the pong it answers with
// and each of its knobs.
#include "tests/support/network/echo_standin.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/net_test/echo_packets.h"
#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace test_support {
namespace {

using rtc::protocol::PPing2ET;
using rtc::protocol::PPongET;

std::string ping(uint16_t seq, size_t payload) {
  PPing2ET p;
  p.seq = seq;
  p.ts = static_cast<uint16_t>(seq * 10);
  p.payload.assign(payload, 'a');
  return commons::packed_bytes(p);
}

class EchoStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(echo_.ok());
    uint16_t port = 0;
    fd_ = open_loopback_udp(&port);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }
  void sendUdp(const std::string& bytes, const std::string& ip = "127.0.0.1") {
    sockaddr_in to = loopback_address(ip, echo_.port());
    ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(bytes.size()));
  }
  // The next datagram within `ms` and its source port, or "".
  std::string receive(int ms, uint16_t* from = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return std::string();
    char buf[2048];
    sockaddr_in src{};
    socklen_t len = sizeof(src);
    const ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&src), &len);
    if (from) *from = ntohs(src.sin_port);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

  EchoStandIn echo_;
  int fd_ = -1;
};

TEST_F(EchoStandInTest, UdpKnobs) {
  struct Case {
    const char* what;
    std::function<void(EchoStandIn&)> set;
    size_t payload;
    bool answered;
    bool otherPort;
  };
  const std::vector<Case> cases = {
      {"a ping gets its pong", [](EchoStandIn&) {}, 1400, true, false},
      {"above the largest payload", [](EchoStandIn& e) { e.setMaxUdpPayload(1200); }, 1300, false, false},
      {"at the largest payload", [](EchoStandIn& e) { e.setMaxUdpPayload(1200); }, 1200, true, false},
      {"a dropped ping", [](EchoStandIn& e) { e.dropNext(1); }, 800, false, false},
      {"silent", [](EchoStandIn& e) { e.silenceAfterMs(0); }, 800, false, false},
      {"from another port", [](EchoStandIn& e) { e.answerFromOtherPort(true); }, 800, true, true},
  };
  uint16_t seq = 0;
  for (const Case& c : cases) {
    echo_.setMaxUdpPayload(SIZE_MAX);
    echo_.silenceAfterMs(-1);
    echo_.answerFromOtherPort(false);
    c.set(echo_);
    sendUdp(ping(seq, c.payload));
    uint16_t from = 0;
    const std::string answer = receive(c.answered ? 2000 : 150, &from);
    ASSERT_EQ(!answer.empty(), c.answered) << c.what;
    if (c.answered) {
      ASSERT_EQ(answer.size(), 10u) << c.what;
      commons::unpacker u(answer.data(), answer.size());
      PPongET pong;
      pong.unmarshall(u);
      ASSERT_TRUE(u.ok()) << c.what;
      EXPECT_EQ(pong.seq, seq) << c.what;
      EXPECT_EQ(pong.ts, seq * 10) << c.what;
      EXPECT_EQ(from != echo_.port(), c.otherPort) << c.what;
    }
    const auto pings = echo_.pings();
    ASSERT_FALSE(pings.empty());
    EXPECT_EQ(pings.back().payload, c.payload) << c.what;
    EXPECT_EQ(pings.back().answered, c.answered) << c.what;
    ++seq;
  }
}

TEST_F(EchoStandInTest, SecondAddressIsAServerOfItsOwn) {
  sendUdp(ping(1, 800), "127.0.0.2");
  EXPECT_FALSE(receive(2000).empty());
  EXPECT_EQ(echo_.countAt("127.0.0.2", false), 1u);
  EXPECT_EQ(echo_.countAt("127.0.0.1", false), 0u);
}

int connectTcp(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = loopback_address("127.0.0.1", port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return fd;
}

TEST_F(EchoStandInTest, TcpPingsInOneWriteGetAFramedPongEach) {
  const int fd = connectTcp(echo_.port());
  ASSERT_GE(fd, 0);
  const std::string two = ping(4, 0) + ping(5, 0);
  ASSERT_EQ(send(fd, two.data(), two.size(), 0), static_cast<ssize_t>(two.size()));
  std::string in;
  char buf[64];
  while (in.size() < 20) {
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  ASSERT_EQ(in.size(), 20u);
  for (int i = 0; i < 2; ++i) {
    commons::unpacker u(in.data() + 10 * i, 10);
    PPongET pong;
    pong.unmarshall(u);
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(pong.seq, 4 + i);
  }
  EXPECT_EQ(echo_.count(true), 2u);
  EXPECT_EQ(echo_.pings()[0].frameBytes, 12u);
}

TEST_F(EchoStandInTest, TcpClosedAtAcceptOrRefused) {
  echo_.setTcpMode(EchoStandIn::kTcpCloseAtAccept);
  int fd = connectTcp(echo_.port());
  ASSERT_GE(fd, 0);
  char b;
  EXPECT_EQ(recv(fd, &b, 1, 0), 0);
  close(fd);
  echo_.setTcpMode(EchoStandIn::kTcpRefuse);
  EXPECT_TRUE(EchoStandIn::waitUntil([&] {
    const int f = connectTcp(echo_.port());
    if (f >= 0) close(f);
    return f < 0;
  }, 2000));
}

}  // namespace
}  // namespace test_support
}  // namespace tavro
