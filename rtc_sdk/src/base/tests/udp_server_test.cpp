#include "rtc_sdk/src/base/udp_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/port_allocator.h"
#include "rtc_sdk/src/base/tests/support/event_loop_support.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/base/udp_drain.h"
#include "rtc_sdk/src/base/packet.h"
#include "tests/support/network/loopback_socket.h"

namespace tc = tavro::commons;
using tc::libevent::event_engine;
using tc::libevent::udp_server;

namespace {

void run_until(event_engine& e, const std::function<bool()>& done, unsigned long ms = 1000) {
  tavro::test_support::run_loop_until(e, done, ms);
}

// A plain loopback socket playing the peer (or the relay).
struct Peer {
  Peer() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(addr);
    getsockname(fd, &addr.sa, &len);
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~Peer() { ::close(fd); }
  void send_to(unsigned short port, const std::string& data) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  std::string receive() const {
    std::vector<char> buf(4096);
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    return n < 0 ? std::string() : std::string(buf.data(), static_cast<size_t>(n));
  }
  unsigned short port() const { return ntohs(addr.sin.sin_port); }
  int fd;
  tc::ip::sockaddr_t addr{};
};

using tc::ip::port_of;

// A port the kernel just had free.
unsigned short free_port() {
  Peer p;
  return p.port();
}

// True when a fresh socket can bind the port: no socket holds it.
bool port_binds(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return bound;
}

struct Received {
  std::string data;
  tc::ip::sockaddr_t from;
};

struct UdpServerTest : ::testing::Test {
  UdpServerTest() : server(engine, {}) {
    tc::udp_server_callbacks cb;
    cb.datagram_handler = [this](tc::udp_server_base*, const tc::ip::sockaddr_t& from, const char* d,
                                 unsigned long n) {
      std::string s(d, n);
      if (s == "END") {
        ended = true;
        return true;
      }
      got.push_back({s, from});
      return accept;
    };
    server.set_callbacks(std::move(cb));
    EXPECT_TRUE(server.bind(AF_INET, "", 0, 1));
    engine.reset_bytes();
  }
  unsigned short port() const { return port_of(server.local_address()); }
  // Sends the datagrams, then a marker, and runs the loop until the marker arrives.
  void deliver(const Peer& from, const std::vector<std::string>& datagrams, const std::string& end = "END") {
    for (const auto& d : datagrams) from.send_to(port(), d);
    from.send_to(port(), end);
    run_until(engine, [this] { return ended; });
    ASSERT_TRUE(ended) << "marker never arrived";
  }

  event_engine engine{false};
  udp_server server;
  std::vector<Received> got;
  bool accept = true;
  bool ended = false;
};

TEST_F(UdpServerTest, BindsTheWildcardWithASystemPort) {
  const tc::ip::sockaddr_t& a = server.local_address();
  EXPECT_TRUE(server.binded());
  EXPECT_EQ(a.sa.sa_family, AF_INET);
  EXPECT_NE(port(), 0);
  EXPECT_EQ(a.sin.sin_addr.s_addr, 0u);

  udp_server v6(engine, {});
  if (v6.bind(AF_INET6, "", 0, 1)) {
    EXPECT_EQ(v6.local_address().sa.sa_family, AF_INET6);
    EXPECT_NE(port_of(v6.local_address()), 0);
    EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&v6.local_address().sin6.sin6_addr));
  }
}

TEST_F(UdpServerTest, FiltersDatagramsBySize) {
  struct Case {
    size_t size;
    bool delivered;
    uint64_t exceed_mtu;
  };
  const Case cases[] = {{0, false, 0}, {2, false, 0}, {3, true, 0}, {1500, true, 0}, {1501, false, 1}, {9000, false, 1}};
  Peer peer;
  for (const auto& c : cases) {
    got.clear();
    ended = false;
    engine.reset_bytes();
    deliver(peer, {std::string(c.size, 'x')});
    EXPECT_EQ(got.size(), c.delivered ? 1u : 0u) << c.size;
    if (c.delivered) {
      EXPECT_EQ(got[0].data.size(), c.size);
      EXPECT_EQ(got[0].from.sin.sin_port, peer.addr.sin.sin_port);
    }
    // Every datagram counts 28 header bytes; the marker is 3 bytes.
    EXPECT_EQ(engine.rx_bytes(), c.size + 28 + 3 + 28) << c.size;
    EXPECT_EQ(engine.rx_packets(), 2u);
    EXPECT_EQ(engine.exceed_mtu_packets(), c.exceed_mtu) << c.size;
  }
}

TEST_F(UdpServerTest, RejectedDatagramsCountAsDamaged) {
  accept = false;
  Peer peer;
  deliver(peer, {"abc", "defg", "hij"});
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(engine.damaged_packets(), 3u);
}

// Read by its loop or on a thread of its own (a batch of datagrams waiting).
TEST_F(UdpServerTest, HandlerMayCloseTheServer) {
  for (bool own_thread : {false, true}) {
    SCOPED_TRACE(own_thread);
    if (own_thread) {
      ASSERT_TRUE(server.read_on_own_thread(1 << 20));
    }
    tc::udp_server_callbacks cb;
    int calls = 0;
    cb.datagram_handler = [&calls](tc::udp_server_base* s, const tc::ip::sockaddr_t&, const char*, unsigned long) {
      ++calls;
      s->close();
      return true;
    };
    server.set_callbacks(std::move(cb));
    Peer peer;
    const unsigned short old_port = port();
    peer.send_to(old_port, "one");
    peer.send_to(old_port, "two");
    run_until(engine, [&] { return calls > 0; });
    run_until(engine, [] { return false; }, 20);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(server.binded());
    // The socket is gone once the loop is back: its port binds again.
    EXPECT_TRUE(port_binds(old_port));
    ASSERT_TRUE(server.bind(AF_INET, "", 0, 1));
    EXPECT_TRUE(server.binded());
  }
}

TEST(UdpServerOwnerTest, HandlerMayDestroyTheServer) {
  // A handler that destroys its socket (an owner torn down by a datagram):
  // nothing of the socket is touched afterwards (ASan), the second datagram
  // reaches nobody, and the port is free once the loop is back.
  event_engine engine{false};
  auto server = std::make_unique<udp_server>(engine, tc::udp_server_callbacks{});
  int calls = 0;
  for (int mode = 0; mode < 4; ++mode) {
    const bool accept = mode % 2 == 0, own_thread = mode >= 2;
    SCOPED_TRACE(testing::Message() << "accept " << accept << " own thread " << own_thread);
    calls = 0;
    server = std::make_unique<udp_server>(engine, tc::udp_server_callbacks{});
    if (own_thread) {
      ASSERT_TRUE(server->read_on_own_thread(1 << 20));
    }
    tc::udp_server_callbacks cb;
    cb.datagram_handler = [&server, &calls, accept](tc::udp_server_base*, const tc::ip::sockaddr_t&, const char*,
                                                    unsigned long) {
      ++calls;
      server.reset();
      return accept;
    };
    server->set_callbacks(std::move(cb));
    ASSERT_TRUE(server->bind(AF_INET, "", 0, 1));
    const unsigned short old_port = port_of(server->local_address());
    Peer peer;
    peer.send_to(old_port, "one");
    peer.send_to(old_port, "two");
    run_until(engine, [&] { return calls > 0; });
    run_until(engine, [] { return false; }, 20);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(server, nullptr);
    EXPECT_TRUE(port_binds(old_port));
  }
}

struct Probe : tc::packet {
  Probe() : tc::packet(7, 9) {}
  void marshall(tc::packer& p) const override {
    tc::packet::marshall(p);
    p << value << text;
  }
  void unmarshall(tc::unpacker& u) override {
    tc::packet::unmarshall(u);
    u >> value >> text;
  }
  uint32_t value = 0;
  std::string text;
};

TEST_F(UdpServerTest, SendsBuffersAndPackets) {
  Peer peer;
  EXPECT_EQ(server.send_buffer(peer.addr, "hello", 5), 0);
  EXPECT_EQ(peer.receive(), "hello");
  EXPECT_EQ(engine.tx_bytes(), 5u + 28);

  Probe out;
  out.value = 0xA1B2C3D4;
  out.text = "loopback";
  unsigned long sent = 0;
  EXPECT_EQ(server.send_message(peer.addr, out, sent), 0);
  std::string bytes = peer.receive();
  ASSERT_EQ(bytes.size(), sent);
  uint16_t len = 0;
  ASSERT_EQ(tc::check_frame(bytes.data(), bytes.size(), &len), tc::frame_check::whole);
  tc::unpacker u(bytes.data(), bytes.size());
  Probe in;
  in.unmarshall(u);
  EXPECT_TRUE(u.ok());
  EXPECT_EQ(in.service_id, 7);
  EXPECT_EQ(in.uri, 9);
  EXPECT_EQ(in.value, out.value);
  EXPECT_EQ(in.text, out.text);

  // Oversized payloads are refused before anything is sent or counted.
  engine.reset_bytes();
  std::string big(1501, 'b');
  EXPECT_EQ(server.send_buffer(peer.addr, big.data(), big.size()), -7);
  EXPECT_EQ(engine.tx_bytes(), 0u);
  EXPECT_EQ(engine.tx_packets(), 0u);
}

TEST_F(UdpServerTest, RelaysThroughTheSocksHeader) {
  Peer relay;
  Peer stranger;
  tc::socks5_client proxy{relay.addr};
  server.set_proxy_server(&proxy);

  auto header = [](const char* ip, unsigned short p) {
    std::string h(10, '\0');
    h[3] = 1;
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    memcpy(&h[4], &a.s_addr, 4);
    uint16_t np = htons(p);
    memcpy(&h[8], &np, 2);
    return h;
  };
  stranger.send_to(port(), header("10.0.0.1", 1) + "from a stranger");
  deliver(relay, {std::string(10, 'h'), header("192.0.2.7", 4321) + "z", header("192.0.2.8", 80) + "payload"},
          header("192.0.2.9", 9) + "END");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, "z");
  EXPECT_EQ(tc::ip::to_string(got[0].from), "192.0.2.7:4321");
  EXPECT_EQ(got[1].data, "payload");
  EXPECT_EQ(tc::ip::to_string(got[1].from), "192.0.2.8:80");

  engine.reset_bytes();
  std::string payload(1500, 'p');
  tc::ip::sockaddr_t to = tc::ip::to_address("198.51.100.3", 5000);
  EXPECT_EQ(server.send_buffer(to, payload.data(), payload.size()), 0);
  std::string datagram = relay.receive();
  ASSERT_EQ(datagram.size(), 1510u);
  EXPECT_EQ(datagram.substr(0, 10), header("198.51.100.3", 5000));
  EXPECT_EQ(datagram.substr(10), payload);
  EXPECT_EQ(engine.tx_bytes(), 1538u);

  // The header has no room for an IPv6 destination.
  EXPECT_EQ(server.send_buffer(tc::ip::to_address("::1", 5000), "abc", 3), -14);
}

TEST_F(UdpServerTest, ReceiveFailureClosesUnlessHandled) {
  // With IP_RECVERR the port-unreachable answer surfaces as a receive error.
  for (bool with_handler : {true, false}) {
    udp_server s(engine, {});
    int error = 0;
    if (with_handler) {
      tc::udp_server_callbacks cb;
      cb.error_handler = [&error](tc::udp_server_base*, int e) { error = e; };
      s.set_callbacks(std::move(cb));
    }
    ASSERT_TRUE(s.bind(AF_INET, "", 0, 1));
    int on = 1;
    ASSERT_EQ(setsockopt(s.socket(), IPPROTO_IP, IP_RECVERR, &on, sizeof(on)), 0);
    tc::ip::sockaddr_t dead = tc::ip::to_address("127.0.0.1", free_port());
    ASSERT_EQ(s.send_buffer(dead, "ping", 4), 0);
    run_until(engine, [&] { return error != 0 || !s.binded(); });
    if (with_handler) {
      EXPECT_EQ(error, ECONNREFUSED);
      EXPECT_TRUE(s.binded());
    } else {
      EXPECT_FALSE(s.binded());
    }
  }
}

TEST(UdpServerAllocatorTest, PortsComeFromAndReturnToTheAllocator) {
  event_engine engine(false);
  const unsigned short p = free_port();
  auto allocator = std::make_shared<tc::port_allocator>(p, p);

  udp_server a(engine, {});
  a.set_port_allocator(allocator);
  ASSERT_TRUE(a.bind(AF_INET, "", 0, 1));
  EXPECT_EQ(port_of(a.local_address()), p);

  // The range is used up: no socket is even opened.
  udp_server b(engine, {});
  b.set_port_allocator(allocator);
  EXPECT_FALSE(b.bind(AF_INET, "", 0, 1));
  EXPECT_FALSE(b.binded());
  EXPECT_EQ(b.socket(), -1);

  // Binding again without a close first still returns the old port.
  ASSERT_TRUE(a.bind(AF_INET, "", 0, 1));
  EXPECT_EQ(port_of(a.local_address()), p);

  a.close();
  ASSERT_TRUE(b.bind(AF_INET, "", 0, 1));
  EXPECT_EQ(port_of(b.local_address()), p);

  // Closing again must not hand b's port to somebody else.
  a.close();
  unsigned short q = 0;
  EXPECT_FALSE(allocator->alloc_port(q));
}

TEST(UdpServerAllocatorTest, FailedBindGivesThePortBack) {
  event_engine engine(false);
  Peer occupier;  // holds the only port of the range on 127.0.0.1
  const unsigned short p = occupier.port();
  auto allocator = std::make_shared<tc::port_allocator>(p, p);
  udp_server s(engine, {});
  s.set_port_allocator(allocator);
  EXPECT_FALSE(s.bind(AF_INET, "", 0, 1));
  EXPECT_FALSE(s.binded());
  unsigned short q = 0;
  EXPECT_TRUE(allocator->alloc_port(q));
  EXPECT_EQ(q, p);
}

// Datagrams the kernel dropped because the socket's buffer was full (its
// reader fell behind) are counted and logged when reading resumes.
struct UdpServerOverflowTest : tc::testing::LogFileTest {
  UdpServerOverflowTest() : LogFileTest("rtc_udp_server_test") {}
};

TEST_F(UdpServerOverflowTest, DatagramsDroppedOnAFullSocketAreCountedAndLogged) {
  event_engine engine(false);
  bool ended = false;
  int delivered = 0;
  tc::udp_server_callbacks cb;
  cb.datagram_handler = [&](tc::udp_server_base*, const tc::ip::sockaddr_t&, const char* d, unsigned long n) {
    if (std::string(d, n) == "END")
      ended = true;
    else
      ++delivered;
    return true;
  };
  udp_server server(engine, std::move(cb));
  ASSERT_TRUE(server.bind(AF_INET, "", 0, 1));
  // The kernel's smallest receive buffer holds a few datagrams of 1 kB.
  const int smallest = 0;
  ASSERT_EQ(setsockopt(server.socket(), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof(smallest)), 0);
  Peer peer;
  constexpr int kSent = 50;
  for (int i = 0; i < kSent; ++i) peer.send_to(port_of(server.local_address()), std::string(1000, 'x'));
  // What the buffer held is read; the marker after it carries the count.
  run_until(engine, [] { return false; }, 100);
  peer.send_to(port_of(server.local_address()), "END");
  run_until(engine, [&ended] { return ended; });
  ASSERT_TRUE(ended);
  EXPECT_GT(server.socket_drops(), 0u);
  EXPECT_EQ(delivered + static_cast<int>(server.socket_drops()), kSent) << delivered << " delivered";
  EXPECT_EQ(log_count("datagrams dropped (" + std::to_string(server.socket_drops()) + " since it was bound)"), 1);
}

// A socket read on a thread of its own: while its loop is busy elsewhere a
// burst many times its receive buffer waits in the reader's queue, none of
// it in the kernel's, and reaches the handler whole and in order; a queue
// at its limit drops its oldest datagrams, counted and said.
struct UdpServerOwnThreadTest : tc::testing::LogFileTest {
  UdpServerOwnThreadTest() : LogFileTest("rtc_udp_server_test") {}

  // Sends `count` numbered datagrams of 1000 bytes while the loop does not
  // run, a group at a time, each once the kernel holds nothing of the last.
  bool send_while_stalled(udp_server& server, int count) {
    const unsigned short port = port_of(server.local_address());
    for (int i = 0; i < count; ++i) {
      std::string d = std::to_string(i);
      d.resize(1000, 'x');
      peer.send_to(port, d);
      if (i % 50 == 49 && !kernel_empty(port)) return false;
    }
    return kernel_empty(port);
  }
  // Each datagram's leading number, in the order handled.
  static tc::udp_server_callbacks numbered(std::vector<int>& got) {
    tc::udp_server_callbacks cb;
    cb.datagram_handler = [&got](tc::udp_server_base*, const tc::ip::sockaddr_t&, const char* d, unsigned long n) {
      got.push_back(std::atoi(std::string(d, n).c_str()));
      return true;
    };
    return cb;
  }
  // Bound, with the system's default receive buffer, read on its own thread.
  static bool read_on_own_thread_at_default_buffer(udp_server& server, size_t limit) {
    const int fallback = 212992;
    return server.bind(AF_INET, "", 0, 1) &&
           setsockopt(server.socket(), SOL_SOCKET, SO_RCVBUF, &fallback, sizeof(fallback)) == 0 &&
           server.read_on_own_thread(limit);
  }
  static bool kernel_empty(unsigned short port) {
    for (int n = 0; n < 1000; ++n) {
      if (tavro::test_support::udp_socket_queued(port) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  Peer peer;
};

TEST_F(UdpServerOwnThreadTest, ABurstWaitsInTheReadersQueueNotTheKernels) {
  struct Case {
    size_t limit;
    int sent;
    bool all_kept;
  } const cases[] = {{64 << 20, 2000, true}, {64 << 10, 300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    event_engine engine(false);
    std::vector<int> got;
    udp_server server(engine, numbered(got));
    // The system's default buffer: the burst is ten times what it holds.
    ASSERT_TRUE(read_on_own_thread_at_default_buffer(server, c.limit));
    const unsigned short port = port_of(server.local_address());
    ASSERT_TRUE(send_while_stalled(server, c.sent)) << "the kernel still holds datagrams";
    // The loop is held up a while longer: it says how far behind it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const uint64_t dropped = server.queue_drops();
    run_until(engine, [&] { return got.size() + dropped >= static_cast<size_t>(c.sent); }, 5000);
    EXPECT_EQ(tavro::test_support::udp_socket_drops(port), 0);
    EXPECT_EQ(server.socket_drops(), 0u);
    ASSERT_EQ(got.size() + dropped, static_cast<size_t>(c.sent));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), c.sent - 1);  // the newest are kept
    for (size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i], got[i - 1] + 1) << "out of order at " << i;
    if (c.all_kept) {
      EXPECT_EQ(dropped, 0u);
      EXPECT_EQ(log_count("receive queue full"), 0);
    } else {
      EXPECT_GT(dropped, 0u);
      EXPECT_EQ(log_count("receive queue full (65536 bytes"), 1);
    }
    EXPECT_GE(log_count("ms behind its reader"), 1);
    // A socket bound anew is read on a thread of its own too.
    ASSERT_TRUE(server.bind(AF_INET, "", 0, 1));
    got.clear();
    ASSERT_TRUE(send_while_stalled(server, 60));
    run_until(engine, [&] { return got.size() >= 60; }, 5000);
    EXPECT_EQ(got.size(), 60u);
  }
}

// A light stream reaches a loop that keeps up with one wake-up per
// datagram: the loop reads it itself. When the loop stalls, the thread takes
// the reading over before the kernel's buffer fills, and leaves it again
// once the loop keeps up; nothing is lost or reordered across the changes.
TEST_F(UdpServerOwnThreadTest, ALoopThatKeepsUpReadsALightStreamItself) {
  event_engine engine(false);
  std::vector<int> got;
  udp_server server(engine, numbered(got));
  ASSERT_TRUE(read_on_own_thread_at_default_buffer(server, 64 << 20));
  const unsigned short port = port_of(server.local_address());
  int sent = 0;
  // Paced at 200 a second while the loop runs; the datagrams its thread
  // read meanwhile.
  const auto light = [&](int count) {
    const uint64_t before = server.thread_datagrams();
    for (int i = 0; i < count; ++i, ++sent) {
      std::string d = std::to_string(sent);
      d.resize(1000, 'x');
      peer.send_to(port, d);
      run_until(engine, [&] { return got.size() > static_cast<size_t>(sent); }, 5000);
      run_until(engine, [] { return false; }, 5);
    }
    return server.thread_datagrams() - before;
  };
  light(50);  // the thread reads until it has seen the stream is light
  EXPECT_LT(light(50), 25u);
  // The loop stalls through a burst the kernel's buffer cannot hold.
  const uint64_t before_burst = server.thread_datagrams();
  ASSERT_TRUE(send_while_stalled(server, 300)) << "the kernel still holds datagrams";
  EXPECT_GE(server.thread_datagrams() - before_burst, 250u);
  // send_while_stalled numbers its datagrams from 0: they follow the light ones here.
  run_until(engine, [&] { return got.size() >= static_cast<size_t>(sent + 300); }, 5000);
  ASSERT_EQ(got.size(), static_cast<size_t>(sent + 300));
  std::vector<int> expected;
  for (int i = 0; i < sent; ++i) expected.push_back(i);
  for (int i = 0; i < 300; ++i) expected.push_back(i);
  EXPECT_EQ(got, expected);
  got.clear();
  sent = 0;
  light(50);
  EXPECT_LT(light(50), 25u);
  for (int i = 0; i < sent; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], i);
  EXPECT_EQ(server.socket_drops(), 0u);
  EXPECT_EQ(tavro::test_support::udp_socket_drops(port), 0);
}

// A socket whose buffer holds a long while of a full-rate channel: a stream
// of datagrams a tenth of a millisecond apart is read many at a pass, one
// wake-up of the thread and of the loop for several datagrams, not one each,
// and none is lost or reordered.
TEST_F(UdpServerOwnThreadTest, AStreamOfManyDatagramsAMillisecondIsReadSeveralAtAPass) {
  event_engine engine(false);
  std::vector<int> got;
  udp_server server(engine, numbered(got));
  ASSERT_TRUE(server.bind(AF_INET, "", 0, 1));
  ASSERT_EQ(server.set_socket_buffer_size(16 << 20), 0);
  int doubled = 0;
  socklen_t length = sizeof(doubled);
  ASSERT_EQ(getsockopt(server.socket(), SOL_SOCKET, SO_RCVBUF, &doubled, &length), 0);
  if (doubled / 2 < tc::udp_drain::kLongWatchBuffer) GTEST_SKIP() << "the kernel capped the receive buffer";
  ASSERT_TRUE(server.read_on_own_thread(64 << 20));
  const unsigned short port = port_of(server.local_address());
  constexpr int kSent = 300;
  std::thread sender([&] {
    for (int i = 0; i < kSent; ++i) {
      std::string d = std::to_string(i);
      d.resize(200, 'x');
      peer.send_to(port, d);
      const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
      while (std::chrono::steady_clock::now() < next) {
      }
    }
  });
  run_until(engine, [&] { return got.size() >= static_cast<size_t>(kSent); }, 5000);
  sender.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(kSent));
  for (int i = 0; i < kSent; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], i);
  EXPECT_EQ(server.thread_datagrams(), static_cast<uint64_t>(kSent));
  EXPECT_LE(server.thread_passes(), static_cast<uint64_t>(kSent / 3));
  EXPECT_EQ(server.socket_drops(), 0u);
}

TEST(UdpServerBufferTest, SocketBufferSize) {
  event_engine engine(false);
  udp_server s(engine, {});
  EXPECT_EQ(s.set_socket_buffer_size(65536), -EBADF);
  ASSERT_TRUE(s.bind(AF_INET, "", 0, 1));
  EXPECT_EQ(s.set_socket_buffer_size(65536), 0);
  int v = 0;
  socklen_t len = sizeof(v);
  getsockopt(s.socket(), SOL_SOCKET, SO_SNDBUF, &v, &len);
  EXPECT_GE(v, 65536);
}

// Without CAP_NET_ADMIN the kernel caps a socket's buffers at
// net.core.rmem_max and wmem_max: the socket says so once, with the size it
// asked, the sizes it got and what to raise. The capped socket is made in a
// thread that gives up that right in its own effective set (capabilities are
// per thread), as an unprivileged recorder runs.
int system_limit(const char* name) {
  std::ifstream in(std::string("/proc/sys/net/core/") + name);
  long value = -1;
  return in >> value && value > 0 && value < (1 << 28) ? static_cast<int>(value) : -1;
}

bool drop_net_admin_in_this_thread() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

struct UdpServerCappedBufferTest : tc::testing::LogFileTest {
  UdpServerCappedBufferTest() : LogFileTest("rtc_udp_server_test") {}
};

TEST_F(UdpServerCappedBufferTest, ABufferTheKernelCappedIsSaidOncePerSocket) {
  const int rmem = system_limit("rmem_max"), wmem = system_limit("wmem_max");
  if (rmem < 0 || wmem < 0) GTEST_SKIP() << "no net.core.rmem_max or wmem_max to read";
  const int asked = 2 * std::max(rmem, wmem);
  std::thread unprivileged([&] {
    ASSERT_TRUE(drop_net_admin_in_this_thread());
    event_engine engine(false);
    udp_server capped(engine, {});
    ASSERT_TRUE(capped.bind(AF_INET, "", 0, 1));
    EXPECT_EQ(capped.set_socket_buffer_size(asked), 0);
    EXPECT_EQ(capped.set_socket_buffer_size(asked), 0);
    udp_server within(engine, {});
    ASSERT_TRUE(within.bind(AF_INET, "", 0, 1));
    EXPECT_EQ(within.set_socket_buffer_size(std::min(rmem, wmem) / 2), 0);
  });
  unprivileged.join();
  char line[200];
  std::snprintf(line, sizeof line, "buffer of %d bytes asked, the kernel gave %d to receive and %d to send; ", asked,
                rmem, wmem);
  EXPECT_EQ(log_count(line), 1);
  EXPECT_EQ(log_count("raise net.core.rmem_max and net.core.wmem_max to " + std::to_string(asked) + " or more"), 1);
  EXPECT_EQ(log_count("buffer of "), 1);
}

}  // namespace
