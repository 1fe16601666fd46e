// The ZEZI stand-in against raw loopback sockets: answer contents, uid and
// channel-id rules, the copy rule and the scripts.
#include <gtest/gtest.h>

#include <poll.h>

#include <string>

#include "rtc_sdk/src/ap/ap_protocol.h"
#include "tests/support/network/loopback_socket.h"
#include "tests/support/network/zezi_standin.h"

namespace tavro {
namespace test_support {
namespace {

using namespace rtc::protocol;  // NOLINT: the packet classes

class ZeziStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    uint16_t port = 0;
    fd_ = open_loopback_udp(&port);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }

  void send(const commons::packet& pk, const std::string& ip = "127.0.0.1") {
    const std::string b = commons::packed_bytes(pk);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server_.port());
    inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    ASSERT_EQ(sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(b.size()));
  }
  // The next datagram within `ms`, or "".
  std::string receive(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return std::string();
    char buf[65536];
    const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  template <class T>
  bool decode(const std::string& bytes, T& out) {
    commons::unpacker u(bytes.data(), bytes.size());
    out.unmarshall(u);
    return u.ok() && out.uri == T::kUri;
  }
  PCreateChannelAndGetAddrs_v5 join(const std::string& channel, uint32_t uid) {
    PCreateChannelAndGetAddrs_v5 req;
    req.key = "key";
    req.channelName = channel;
    req.uid = uid;
    return req;
  }

  ZeziStandIn server_{{"127.0.0.2"}};
  int fd_ = -1;
};

TEST_F(ZeziStandInTest, CreateChannelAnswerCarriesTheDefaults) {
  send(join("room", 0));
  PCreateChannelAndGetAddrs_Res_v5 res;
  ASSERT_TRUE(decode(receive(1000), res));
  EXPECT_EQ(res.code, 0u);
  EXPECT_EQ(res.cid, ZeziStandIn::cidFor("room"));
  EXPECT_NE(res.cid, 0u);
  EXPECT_NE(res.uid, 0u);
  EXPECT_GT(res.serverTs, 1600000000000ULL);
  EXPECT_EQ(res.reserved, "");
  ASSERT_EQ(res.addresses.size(), 1u);
  EXPECT_EQ(res.addresses[0].reserved, 0);
  EXPECT_EQ(address_text(res.addresses[0].address), "127.0.0.1");
  EXPECT_EQ(res.addresses[0].port, server_.port());
  EXPECT_EQ(res.addresses[0].ticket, buildLocalTicket(1, "room"));
  EXPECT_EQ(res.details, (zezi_details{{1, "127.0.0.1"}, {5, "1"}, {8, "1"}}));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(server_.requests()[0].decoded);
  EXPECT_EQ(server_.requests()[0].create.channelName, "room");
}

TEST_F(ZeziStandInTest, UidsAreTheAskedOneOrFreshAndUniquePerChannel) {
  server_.answerEveryCopy(true);
  send(join("room", 77));
  PCreateChannelAndGetAddrs_Res_v5 a, b, c;
  ASSERT_TRUE(decode(receive(1000), a));
  EXPECT_EQ(a.uid, 77u);
  send(join("room", 0));
  ASSERT_TRUE(decode(receive(1000), b));
  send(join("room", 0));
  ASSERT_TRUE(decode(receive(1000), c));
  EXPECT_NE(b.uid, 0u);
  EXPECT_NE(b.uid, 77u);
  EXPECT_NE(b.uid, c.uid);
  EXPECT_EQ(a.cid, b.cid);
}

TEST_F(ZeziStandInTest, OnlyTheFirstCopyOfAJoinIsAnsweredPerListener) {
  send(join("room", 5));
  send(join("room", 5));
  send(join("room", 5), "127.0.0.2");
  EXPECT_NE(receive(1000), "");
  EXPECT_NE(receive(1000), "");
  EXPECT_EQ(receive(200), "");
  ASSERT_EQ(server_.requests().size(), 3u);
  EXPECT_EQ(server_.requests()[1].answered, false);
  server_.answerEveryCopy(true);
  send(join("room", 5));
  EXPECT_NE(receive(1000), "");
}

TEST_F(ZeziStandInTest, ScriptsRunInOrderThenTheDefault) {
  ZeziStandIn::Behavior code12, empty, quiet;
  code12.code = 12;
  empty.emptyList = true;
  quiet.silent = true;
  server_.answerEveryCopy(true);
  server_.script(42, {code12, empty, quiet});
  PCreateChannelAndGetAddrs_Res_v5 r;
  send(join("s", 1));
  ASSERT_TRUE(decode(receive(1000), r));
  EXPECT_EQ(r.code, 12u);
  send(join("s", 1));
  ASSERT_TRUE(decode(receive(1000), r));
  EXPECT_EQ(r.code, 0u);
  EXPECT_TRUE(r.addresses.empty());
  send(join("s", 1));
  EXPECT_EQ(receive(300), "");
  send(join("s", 1));
  ASSERT_TRUE(decode(receive(1000), r));
  EXPECT_EQ(r.addresses.size(), 1u);
}

TEST_F(ZeziStandInTest, DelayHoldsTheAnswerBack) {
  ZeziStandIn::Behavior slow;
  slow.delayMs = 300;
  server_.setBehavior(42, slow);
  const int64_t start = steady_ms();
  send(join("d", 1));
  EXPECT_NE(receive(2000), "");
  EXPECT_GE(steady_ms() - start, 290);
}

TEST_F(ZeziStandInTest, FindVurAnswersInBothForms) {
  PGetVur_v1 req;
  req.appId = "app";
  send(req);
  PGetVur_Res_v1 v1;
  ASSERT_TRUE(decode(receive(1000), v1));
  ASSERT_EQ(v1.entries.size(), 1u);
  EXPECT_EQ(ipv4_text(v1.entries[0]), "127.0.0.1");
  server_.setFindVurAnswerUri(39);
  ZeziStandIn::Behavior code5;
  code5.code = 5;
  server_.script(28, {code5});
  send(req);
  PGetVur_Res_v2 v2;
  ASSERT_TRUE(decode(receive(1000), v2));
  EXPECT_EQ(v2.code, 5u);
  EXPECT_EQ(server_.requests().back().appId, "app");
  // The IPv6-only form of the request is always answered with 39.
  server_.setFindVurAnswerUri(29);
  PGetVur_v2 req2;
  req2.appId = "app6";
  send(req2);
  ASSERT_TRUE(decode(receive(1000), v2));
  EXPECT_EQ(v2.code, 0u);
  EXPECT_EQ(server_.requests().back().appId, "app6");
}

}  // namespace
}  // namespace test_support
}  // namespace tavro
