#include "rtc_sdk/src/base/io_engine.h"

#include "rtc_sdk/src/base/packet.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tc = tavro::commons;
using tc::libevent::event_engine;

namespace {

// Breaks the loop after `ms`, so no test can hang on a missed event.
struct Deadline {
  Deadline(event_engine& e, unsigned long ms)
      : timer(e.create_timer([&e](tc::timer_base*) { e.break_loop(); }, ms, false)) {
    timer->schedule(ms);
  }
  std::unique_ptr<tc::timer_base> timer;
};

TEST(IpAddressTest, LiteralTextsOnly) {
  struct Case {
    const char* text;
    unsigned short port;
    int family;
    const char* printed;
  } cases[] = {
      {"127.0.0.1", 5000, AF_INET, "127.0.0.1:5000"},
      {"::1", 443, AF_INET6, "[::1]:443"},
      {"fe80::zz", 1, AF_INET6, "[::]:1"},   // unparsable v6: zero address
      {"0.0.0.0", 80, 0, ""},
      {"", 80, 0, ""},
      {"localhost", 80, 0, ""},               // never resolved
      {"1.2.3", 80, 0, ""},
      {"999.1.1.1", 80, AF_INET, "0.0.0.0:80"},  // dotted but invalid
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tc::ip::sockaddr_t a = tc::ip::to_address(c.text, c.port);
    EXPECT_EQ(a.sa.sa_family, c.family);
    EXPECT_EQ(tc::ip::to_string(a), c.printed);
    EXPECT_EQ(tc::ip::length_of(a), c.family == AF_INET ? 16u : c.family == AF_INET6 ? 28u : 0u);
  }
}

TEST(IoEngineTest, CountersAndReset) {
  event_engine e(false);
  ASSERT_TRUE(e.is_valid());
  e.inc_tx_bytes(100);
  e.inc_tx_bytes(50);
  e.inc_rx_bytes(70000);
  e.inc_damaged_packets();
  e.inc_exceed_mtu_packets();
  EXPECT_EQ(e.tx_bytes(), 150u);
  EXPECT_EQ(e.tx_packets(), 2u);
  EXPECT_EQ(e.rx_bytes(), 70000u);
  EXPECT_EQ(e.rx_packets(), 1u);
  EXPECT_EQ(e.last_rx_bytes(), 4464u);
  EXPECT_EQ(e.damaged_packets(), 1u);
  EXPECT_EQ(e.exceed_mtu_packets(), 1u);
  EXPECT_EQ(e.reset_bytes(), 0);
  EXPECT_EQ(e.tx_bytes() + e.rx_bytes() + e.last_rx_bytes() + e.tx_packets() + e.rx_packets() +
                e.damaged_packets() + e.exceed_mtu_packets(),
            0u);
}

TEST(TimerTest, OneShotWaitsForScheduleRepeatingStartsAtOnce) {
  event_engine e(false);
  int one_shot = 0, repeating = 0, rescheduled = 0;
  std::unique_ptr<tc::timer_base> a(e.create_timer([&](tc::timer_base*) { ++one_shot; }, 5, false));
  std::unique_ptr<tc::timer_base> b(e.create_timer([&](tc::timer_base*) { ++repeating; }, 10, true));
  std::unique_ptr<tc::timer_base> c(e.create_timer([&](tc::timer_base*) { ++rescheduled; }, 5, false));
  c->cancel();  // never scheduled: harmless
  c->schedule(20);
  {
    Deadline d(e, 115);
    e.run();
  }
  EXPECT_EQ(one_shot, 0);
  EXPECT_GE(repeating, 2);  // about 11; loose for loaded machines
  EXPECT_LE(repeating, 12);
  EXPECT_EQ(rescheduled, 1);

  a->schedule(5);
  b->cancel();
  int before = repeating;
  {
    Deadline d(e, 40);
    e.run();
  }
  EXPECT_EQ(one_shot, 1);
  EXPECT_EQ(repeating, before);
}

TEST(TimerTest, RescheduleRestartsAndTimersMayDeleteThemselves) {
  event_engine e(false);
  std::vector<std::string> fired;
  auto start = std::chrono::steady_clock::now();
  long late_after_ms = -1;
  // Re-armed before expiry: fires once, at the later time.
  std::unique_ptr<tc::timer_base> late(e.create_timer([&](tc::timer_base*) {
    fired.push_back("late");
    late_after_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start).count());
  }, 0, false));
  late->schedule(10);
  late->schedule(40);
  // Deleting itself from its own callback, one-shot and repeating.
  int self_deleted = 0;
  tc::timer_base* once = e.create_timer([&](tc::timer_base* t) { ++self_deleted; delete t; }, 0, false);
  once->schedule(5);
  int ticks = 0;
  e.create_timer([&](tc::timer_base* t) {
    if (++ticks == 3) delete t;
  }, 5, true);
  {
    // Room for a loaded machine: every timer above is due well before.
    Deadline d(e, 400);
    e.run();
  }
  EXPECT_EQ(fired, (std::vector<std::string>{"late"}));
  EXPECT_GE(late_after_ms, 30);  // not the first arming at 10
  EXPECT_EQ(self_deleted, 1);
  EXPECT_EQ(ticks, 3);
}

class UdpTest : public ::testing::Test {
 protected:
  // Holds a wildcard UDP port so udp_bind cannot take it.
  int hold(unsigned short port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      ::close(fd);
      return -1;
    }
    held_.push_back(fd);
    return fd;
  }
  unsigned short port_of(int fd) {
    sockaddr_in a{};
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
  }
  void TearDown() override {
    for (int fd : held_) ::close(fd);
  }
  std::vector<int> held_;
};

TEST_F(UdpTest, BindTriesSuccessivePorts) {
  event_engine e(false);
  // Find a run of three free ports and hold the first two (or all three).
  for (int attempt = 0; attempt < 20; ++attempt) {
    for (int fd : held_) ::close(fd);
    held_.clear();
    int first = hold(0);
    ASSERT_GE(first, 0);
    unsigned short p = port_of(first);
    if (p > 65000 || hold(p + 1) < 0) continue;
    std::string ip = "x";
    unsigned short port = p;
    std::unique_ptr<tc::libevent::event_udp> u(e.udp_bind([](int) {}, AF_INET, ip, port, 3));
    if (!u->get_event()) continue;  // p + 2 happened to be taken
    EXPECT_EQ(port, p + 2);
    EXPECT_EQ(ip, "");  // wildcard

    held_.push_back(u->fd());  // keep p + 2 taken through the watcher
    unsigned short again = p;
    std::unique_ptr<tc::libevent::event_udp> none(e.udp_bind([](int) {}, AF_INET, ip, again, 3));
    EXPECT_EQ(none->get_event(), nullptr);
    EXPECT_EQ(again, p + 3);
    held_.pop_back();
    return;
  }
  GTEST_SKIP() << "no run of free ports found";
}

TEST_F(UdpTest, ZeroTriesBindsNothingAndPortZeroIsChosenBySystem) {
  event_engine e(false);
  std::string ip;
  unsigned short port = 6000;
  std::unique_ptr<tc::libevent::event_udp> none(e.udp_bind([](int) {}, AF_INET, ip, port, 0));
  EXPECT_EQ(none->get_event(), nullptr);
  port = 0;
  std::unique_ptr<tc::libevent::event_udp> any(e.udp_bind([](int) {}, AF_INET, ip, port, 1));
  EXPECT_NE(any->get_event(), nullptr);
  EXPECT_NE(port, 0);
}

TEST_F(UdpTest, DatagramOverLoopbackReachesTheWatcher) {
  event_engine e(false);
  std::string ip;
  unsigned short rx_port = 0, tx_port = 0;
  std::string got;
  tc::libevent::event_udp* rx_raw = e.udp_bind([&](int fd) {
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n > 0) got.assign(buf, static_cast<size_t>(n));
    e.break_loop();
  }, AF_INET, ip, rx_port, 1);
  // Moved watchers keep dispatching to their new home.
  tc::libevent::event_udp rx(std::move(*rx_raw));
  delete rx_raw;
  std::unique_ptr<tc::libevent::event_udp> tx(e.udp_bind([](int) {}, AF_INET, ip, tx_port, 1));
  ASSERT_NE(rx.get_event(), nullptr);
  ASSERT_NE(tx->get_event(), nullptr);
  EXPECT_EQ(e.sendto(tx->fd(), tc::ip::to_address("127.0.0.1", rx_port), "ping", 4), 4);
  EXPECT_EQ(e.sendto(tx->fd(), tc::ip::to_address("", rx_port), "ping", 4), -14);
  Deadline d(e, 1000);
  e.run();
  EXPECT_EQ(got, "ping");
}

struct Server : tc::libevent::bind_listener, tc::libevent::tcp_listener {
  explicit Server(event_engine& e) : engine(e) {}
  void on_accept(evconnlistener*, int fd, sockaddr*, int) override { engine.set_tcp_listener(fd, this); }
  void on_read(bufferevent* bev) override {
    char buf[64];
    size_t n;
    while ((n = bufferevent_read(bev, buf, sizeof(buf))) > 0) received.append(buf, n);
  }
  void on_event(bufferevent*, short events) override {
    this->events |= events;
    engine.break_loop();
  }
  event_engine& engine;
  std::string received;
  short events = 0;
};

struct Client : tc::libevent::connect_listener {
  explicit Client(event_engine& e) : engine(e) {}
  void on_connect(bufferevent* bev, short events) override {
    this->events |= events;
    if (events & BEV_EVENT_CONNECTED) {
      EXPECT_EQ(engine.send_buffer(bev, "hello", 5), 5);
      EXPECT_EQ(engine.send_message(bev, tc::packet(0x0102, 0x0304)), 6);
      engine.set_tcp_listener(bev, &closer);
    } else {
      engine.break_loop();
    }
  }
  // Closes once the output has drained.
  struct Closer : tc::libevent::tcp_listener {
    void on_read(bufferevent*) override {}
    void on_write(bufferevent* bev) override { bufferevent_free(bev); }
    void on_event(bufferevent*, short) override {}
  } closer;
  event_engine& engine;
  short events = 0;
};

TEST(TcpTest, ListenAcceptSendAndPeerCloseOverLoopback) {
  event_engine e(false);
  Server server(e);
  EXPECT_EQ(e.tcp_bind(0, &server, "0.0.0.0"), nullptr);
  EXPECT_EQ(e.tcp_bind(0, &server, ""), nullptr);
  evconnlistener* l = e.tcp_bind(0, &server, "127.0.0.1");
  ASSERT_NE(l, nullptr);
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  getsockname(evconnlistener_get_fd(l), reinterpret_cast<sockaddr*>(&a), &len);
  Client client(e);
  ASSERT_NE(e.tcp_connect("127.0.0.1", ntohs(a.sin_port), &client), nullptr);
  Deadline d(e, 2000);
  e.run();
  EXPECT_TRUE(client.events & BEV_EVENT_CONNECTED);
  // The bytes, then the bare packet: length 6, service id, uri (host order).
  const uint16_t header[3] = {6, 0x0102, 0x0304};
  EXPECT_EQ(server.received, std::string("hello") + std::string(reinterpret_cast<const char*>(header), 6));
  EXPECT_TRUE(server.events & BEV_EVENT_EOF);  // the engine freed that connection
  e.close(l);
}

TEST(TcpTest, RefusedConnectionIsReportedAndFreedByTheEngine) {
  event_engine e(false);
  // A port that was just free: nothing listens there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  Client client(e);
  bufferevent* bev = e.tcp_connect("127.0.0.1", ntohs(a.sin_port), &client);
  Deadline d(e, 2000);
  if (bev) e.run();
  EXPECT_TRUE(client.events & BEV_EVENT_ERROR);
  EXPECT_EQ(e.tcp_connect("", 80, &client), nullptr);  // no family: nothing started
}

}  // namespace
