#include "rtc_sdk/src/net_test/ping/ping_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <tuple>
#include <vector>

#include "rtc_sdk/src/net_test/ping/icmp_echo.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace commons {
namespace {

constexpr uint16_t kId = 0x5151;

uint32_t ipv4Addr(const char* text) {
  uint32_t a = 0;
  inet_pton(AF_INET, text, &a);
  return a;
}

// The client's end of a datagram socketpair; the test plays the network on
// the other end and says which address each datagram comes from.
struct PairSocket : ping_socket {
  PairSocket(int fd, uint32_t* source, bool* fail_send) : fd_(fd), source_(source), fail_send_(fail_send) {}
  ~PairSocket() override { ::close(fd_); }
  int fd() const override { return fd_; }
  bool datagram_mode() const override { return true; }
  uint16_t identifier() const override { return kId; }
  long send_to(const uint8_t* data, size_t size, uint32_t /*destination*/) override {
    if (*fail_send_) return -1;
    return ::send(fd_, data, size, MSG_DONTWAIT);
  }
  long receive(uint8_t* buffer, size_t capacity, uint32_t* source) override {
    *source = *source_;
    return ::recv(fd_, buffer, capacity, MSG_DONTWAIT);
  }
  int fd_;
  uint32_t* source_;
  bool* fail_send_;
};

typedef std::tuple<std::string, int, int> Result;

class PingClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    network_ = fds[1];
    make(true, fds[0]);
  }
  void TearDown() override {
    client_.reset();
    ::close(network_);
  }

  void make(bool icmp, int fd) {
    ping_options options;
    options.icmp_enabled = icmp;
    options.clock = &clock_;
    options.socket.reset(new PairSocket(fd, &source_, &fail_send_));
    client_.reset(new ping_client(nullptr, nullptr,
                                  [this](const std::string& h, int s, int r) { results_.emplace_back(h, s, r); },
                                  kInterval, std::move(options)));
  }

  // Every request the client sent since the last call.
  std::vector<std::vector<uint8_t>> requests() {
    std::vector<std::vector<uint8_t>> out;
    uint8_t buffer[256];
    long n;
    while ((n = ::recv(network_, buffer, sizeof(buffer), MSG_DONTWAIT)) >= 0) out.emplace_back(buffer, buffer + n);
    return out;
  }

  // Turns a request into the message a host answers with and delivers it.
  void answer(std::vector<uint8_t> message, uint8_t type = 0, uint8_t code = 0) {
    message[0] = type;
    message[1] = code;
    message[2] = message[3] = 0;
    const uint16_t sum = icmp::checksum(message.data(), message.size());
    std::memcpy(&message[2], &sum, 2);
    ASSERT_EQ(::send(network_, message.data(), message.size(), 0), static_cast<long>(message.size()));
    client_->impl().on_data(-1, 0);
  }

  static constexpr int kInterval = 1000;
  testing::ManualRtcClock clock_;
  int network_ = -1;
  uint32_t source_ = ipv4Addr("127.0.0.1");
  bool fail_send_ = false;
  std::unique_ptr<ping_client> client_;
  std::vector<Result> results_;
};

TEST_F(PingClientTest, AddressesAreCheckedAndListedOnce) {
  struct Case {
    const char* host;
    int want;
  } cases[] = {{"abc", -22}, {"", -22}, {"1.2.3", -22}, {"127.0.0.1", 0}, {"127.0.0.1", 0}, {"127.0.0.2", 0}};
  for (const Case& c : cases) EXPECT_EQ(client_->add_address(c.host, 500, nullptr), c.want) << c.host;
  // One first request per new address; adding again sends nothing.
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(client_->remove_address("127.0.0.9"), -1);
  EXPECT_EQ(client_->remove_address("abc"), -1);
  EXPECT_EQ(client_->remove_address("127.0.0.2"), 0);
  EXPECT_EQ(client_->remove_address("127.0.0.2"), -1);
  EXPECT_EQ(client_->remove_all_addresses(), 0);
  clock_.advance(20000);
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(results_.empty());
  EXPECT_EQ(clock_.pendingTimers(), 0u);
}

TEST_F(PingClientTest, WithIcmpOffNoSocketIsKeptAndNothingIsSent) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
  make(false, fds[0]);
  EXPECT_FALSE(client_->impl().has_socket());
  EXPECT_EQ(client_->add_address("127.0.0.1", 1000), -19);
  // The handed-over socket was closed: its peer reads end of file.
  char byte;
  EXPECT_EQ(::send(fds[1], &byte, 1, MSG_DONTWAIT), -1);
  ::close(fds[1]);
}

TEST_F(PingClientTest, RequestIsTheTwentyFourByteEcho) {
  const uint64_t start = clock_.steadyMs();
  ASSERT_EQ(client_->add_address("127.0.0.1", 1000), 0);
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<uint8_t>& r = sent[0];
  ASSERT_EQ(r.size(), 24u);
  EXPECT_EQ(r[0], 8);
  EXPECT_EQ(icmp::checksum(r.data(), r.size()), 0);
  uint16_t id, seq;
  uint64_t ms;
  uint32_t destination;
  std::memcpy(&id, &r[4], 2);
  std::memcpy(&seq, &r[6], 2);
  std::memcpy(&ms, &r[8], 8);
  std::memcpy(&destination, &r[16], 4);
  EXPECT_EQ(id, kId);
  EXPECT_EQ(seq, 1);
  EXPECT_EQ(ms, start);
  EXPECT_EQ(destination, ipv4Addr("127.0.0.1"));
}

TEST_F(PingClientTest, ReplyGivesItsRoundTripAndTheNextRequestOneIntervalLater) {
  ASSERT_EQ(client_->add_address("127.0.0.1", 1000), 0);
  auto first = requests();
  ASSERT_EQ(first.size(), 1u);
  clock_.advance(2500);
  answer(first[0]);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0], Result("127.0.0.1", 0, 2500));
  // The time-out was cancelled by the reply.
  clock_.advance(kInterval - 1);
  EXPECT_TRUE(requests().empty());
  clock_.advance(1);
  auto next = requests();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0][6], 2);
  clock_.advance(4999);
  EXPECT_EQ(results_.size(), 1u);
  clock_.advance(1);
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_EQ(results_[1], Result("127.0.0.1", 3, 5000));
  EXPECT_STREQ(ping_client::status_to_string(3), "timed out");
}

TEST_F(PingClientTest, NoReplyTimesOutAfterFiveSecondsAndPingsAgain) {
  ASSERT_EQ(client_->add_address("127.0.0.1", 1000), 0);
  requests();
  clock_.advance(4999);
  EXPECT_TRUE(results_.empty());
  clock_.advance(1);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0], Result("127.0.0.1", 3, 5000));
  clock_.advance(kInterval);
  auto next = requests();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0][6], 2);
  EXPECT_EQ(client_->impl().find_host("127.0.0.1")->missed, 1u);
}

TEST_F(PingClientTest, RepliesThatAreNotOursChangeNothing) {
  ASSERT_EQ(client_->add_address("127.0.0.1", 1000), 0);
  const std::vector<uint8_t> request = requests().at(0);
  std::vector<uint8_t> foreign_id = request;
  foreign_id[4] ^= 0xFF;
  std::vector<uint8_t> unknown = request;
  const uint32_t other = ipv4Addr("127.0.0.7");
  std::memcpy(&unknown[16], &other, 4);
  answer(foreign_id);
  answer(unknown);
  source_ = ipv4Addr("127.0.0.3");
  answer(request);
  source_ = ipv4Addr("127.0.0.1");
  // A raw socket on loopback reads its own request back.
  answer(request, 8);
  const ping_counters& c = client_->impl().counters();
  EXPECT_EQ(c.mismatched, 1u);
  EXPECT_EQ(c.unknown, 1u);
  EXPECT_EQ(c.foreign_source, 1u);
  EXPECT_EQ(c.received, 4u);
  EXPECT_TRUE(results_.empty());
  evhost* host = client_->impl().find_host("127.0.0.1");
  EXPECT_EQ(host->replies, 0u);
  EXPECT_EQ(host->sequence, 1);
  // The pending request still times out.
  clock_.advance(5000);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(std::get<1>(results_[0]), 3);
}

TEST_F(PingClientTest, IcmpErrorsAreMisses) {
  struct Case {
    uint8_t type, code;
    int status;
  } cases[] = {{3, 0, 2}, {3, 1, 1}, {11, 0, 1}};
  ASSERT_EQ(client_->add_address("127.0.0.1", 1000), 0);
  for (const Case& c : cases) {
    results_.clear();
    answer(requests().at(0), c.type, c.code);
    ASSERT_EQ(results_.size(), 1u) << int(c.type);
    EXPECT_EQ(results_[0], Result("127.0.0.1", c.status, 5000));
    clock_.advance(kInterval);
  }
  EXPECT_EQ(client_->impl().find_host("127.0.0.1")->missed, 3u);
}

TEST_F(PingClientTest, SequenceByteWrapsFrom255ToZero) {
  ASSERT_EQ(client_->add_address("127.0.0.1", 1000), 0);
  std::vector<uint8_t> seen;
  for (int i = 0; i < 257; ++i) {
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u) << i;
    seen.push_back(sent[0][6]);
    EXPECT_EQ(sent[0][7], 0);
    answer(sent[0]);
    clock_.advance(kInterval);
  }
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[254], 255);
  EXPECT_EQ(seen[255], 0);
  EXPECT_EQ(seen[256], 1);
}

TEST_F(PingClientTest, FailedSendTriesAgainOneIntervalLater) {
  fail_send_ = true;
  ASSERT_EQ(client_->add_address("127.0.0.1", 1000), 0);
  EXPECT_EQ(client_->impl().counters().send_errors, 1u);
  clock_.advance(kInterval);
  EXPECT_EQ(client_->impl().counters().send_errors, 2u);
  fail_send_ = false;
  clock_.advance(kInterval);
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(client_->impl().counters().sent, 1u);
  // An IPv6 text is listed but cannot go out over the IPv4 socket.
  EXPECT_EQ(client_->add_address("::1", 1000), 0);
  EXPECT_EQ(client_->impl().counters().send_errors, 3u);
}

TEST_F(PingClientTest, CallbackMayRemoveItsAddress) {
  client_.reset();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
  ::close(network_);
  network_ = fds[1];
  ping_options options;
  options.clock = &clock_;
  options.socket.reset(new PairSocket(fds[0], &source_, &fail_send_));
  ping_client* self = nullptr;
  client_.reset(new ping_client(nullptr, nullptr,
                                [&](const std::string& h, int s, int r) {
                                  results_.emplace_back(h, s, r);
                                  self->remove_address(h);
                                },
                                kInterval, std::move(options)));
  self = client_.get();
  ASSERT_EQ(client_->add_address("127.0.0.1", 1000), 0);
  clock_.advance(5000);
  EXPECT_EQ(results_.size(), 1u);
  EXPECT_EQ(client_->impl().find_host("127.0.0.1"), nullptr);
  clock_.advance(20000);
  EXPECT_EQ(results_.size(), 1u);
}

// Live ICMP to 127.0.0.1, only inside the private namespace.
class LivePing : public ::testing::TestWithParam<icmp_socket_kind> {};

TEST_P(LivePing, LoopbackAnswersQuickly) {
  if (!std::getenv("TAVRO_NETNS")) GTEST_SKIP() << "not in a private network namespace";
  if (GetParam() == icmp_socket_kind::datagram) {
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    range << "0 2147483647\n";
  }
  libevent::event_engine engine(false);
  ASSERT_TRUE(engine.is_valid());
  ping_options options;
  options.socket = open_icmp_socket(GetParam(), this);
  if (!options.socket) GTEST_SKIP() << "no ICMP socket of this kind here";
  ASSERT_EQ(options.socket->datagram_mode(), GetParam() == icmp_socket_kind::datagram);
  std::vector<Result> results;
  ping_client client(nullptr, &engine,
                     [&](const std::string& h, int s, int r) {
                       results.emplace_back(h, s, r);
                       engine.break_loop();
                     },
                     1000, std::move(options));
  std::unique_ptr<timer_base> guard(engine.create_timer([&](timer_base*) { engine.break_loop(); }, 3000, false));
  guard->schedule(3000);
  ASSERT_EQ(client.add_address("127.0.0.1", 1000), 0);
  engine.run();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(std::get<0>(results[0]), "127.0.0.1");
  EXPECT_EQ(std::get<1>(results[0]), 0);
  EXPECT_LT(std::get<2>(results[0]), 100);
}

INSTANTIATE_TEST_SUITE_P(Modes, LivePing, ::testing::Values(icmp_socket_kind::datagram, icmp_socket_kind::raw),
                         [](const ::testing::TestParamInfo<icmp_socket_kind>& info) {
                           return info.param == icmp_socket_kind::datagram ? "Datagram" : "Raw";
                         });

}  // namespace
}  // namespace commons
}  // namespace tavro
