#include "rtc_sdk/src/base/tcp_client.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/listener.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/tests/support/event_loop_support.h"
#include "rtc_sdk/src/base/packet.h"

namespace tc = tavro::commons;
using tc::libevent::event_engine;
using tc::libevent::tcp_client;

namespace {

void run_until(event_engine& e, const std::function<bool()>& done, unsigned long ms = 2000) {
  tavro::test_support::run_loop_until(e, done, ms);
}

// Loopback listener: keeps every accepted connection, records what arrives.
struct Listener : tc::libevent::bind_listener, tc::libevent::tcp_listener {
  explicit Listener(event_engine& e) : engine(e) {
    listener = engine.tcp_bind(0, this, "127.0.0.1");
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(evconnlistener_get_fd(listener), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() override {
    for (auto* b : peers) bufferevent_free(b);
    engine.close(listener);
  }
  void on_accept(evconnlistener*, int fd, sockaddr*, int) override {
    bufferevent* bev = bufferevent_socket_new(engine.base(), fd, BEV_OPT_CLOSE_ON_FREE);
    bufferevent_setcb(
        bev, [](bufferevent* b, void* arg) {
          auto* self = static_cast<Listener*>(arg);
          char buf[4096];
          size_t n;
          while ((n = bufferevent_read(b, buf, sizeof(buf))) > 0) self->received.append(buf, n);
        },
        nullptr, [](bufferevent*, short, void*) {}, this);
    bufferevent_enable(bev, EV_READ | EV_WRITE);
    peers.push_back(bev);
  }
  void on_read(bufferevent*) override {}
  void on_event(bufferevent*, short) override {}
  // Writes straight to the socket so the bytes are there before the client reads.
  void write(const std::string& bytes) {
    ASSERT_FALSE(peers.empty());
    ASSERT_EQ(::send(bufferevent_getfd(peers.back()), bytes.data(), bytes.size(), 0),
              static_cast<ssize_t>(bytes.size()));
  }
  void drop_last() {
    bufferevent_free(peers.back());
    peers.pop_back();
  }
  tc::ip::sockaddr_t address() const { return tc::ip::to_address("127.0.0.1", port); }

  event_engine& engine;
  evconnlistener* listener = nullptr;
  unsigned short port = 0;
  std::vector<bufferevent*> peers;
  std::string received;
};

std::string frame(uint16_t sid, uint16_t uri, const std::string& body) {
  uint16_t len = static_cast<uint16_t>(6 + body.size());
  std::string f(6, '\0');
  memcpy(&f[0], &len, 2);
  memcpy(&f[2], &sid, 2);
  memcpy(&f[4], &uri, 2);
  return f + body;
}

struct Frame {
  uint16_t sid, uri;
  std::string body;
};

// A client on a hand-driven clock with a fast housekeeping tick.
struct TcpClientTest : ::testing::Test {
  TcpClientTest() : server(engine) {}

  std::unique_ptr<tcp_client> make(const tc::ip::sockaddr_t& to, bool check_timeout = true) {
    tc::tcp_client_callbacks cb;
    cb.connect_handler = [this](tc::tcp_client_base* c, bool ok) {
      (ok ? connected : failed)++;
      if (on_connect_result) on_connect_result(c, ok);
    };
    cb.data_handler = [this](tc::tcp_client_base* c, const char* d, unsigned long n) {
      chunks.push_back(n);
      return tc::default_tcp_packet_handler(
          [this](tc::tcp_client_base* c2, tc::unpacker& u, uint16_t sid, uint16_t uri) {
            u.skip(4);  // service id and uri, given as arguments
            std::string body(u.remaining(), '\0');
            u.pop(&body[0], body.size());
            frames.push_back({sid, uri, body});
            if (on_frame) on_frame(c2);
          },
          c, d, n);
    };
    cb.error_handler = [this](tc::tcp_client_base*) { ++errors; };
    cb.ping_handler = [this](tc::tcp_client_base*) { ++pings; };
    return std::unique_ptr<tcp_client>(
        new tcp_client(engine, to, std::move(cb), check_timeout, 5, [this] { return now; }));
  }
  void connect(tcp_client& c) {
    ASSERT_TRUE(c.connect());
    run_until(engine, [&] { return c.is_connected() && !server.peers.empty(); });
    ASSERT_TRUE(c.is_connected());
    ASSERT_EQ(server.peers.size(), 1u);
  }

  event_engine engine{false};
  Listener server;
  uint32_t now = 1000;
  int connected = 0, failed = 0, errors = 0, pings = 0;
  std::vector<unsigned long> chunks;
  std::vector<Frame> frames;
  std::function<void(tc::tcp_client_base*, bool)> on_connect_result;
  std::function<void(tc::tcp_client_base*)> on_frame;
};

TEST_F(TcpClientTest, SendsPacketsAndCountsHeaders) {
  auto c = make(server.address());
  ASSERT_TRUE(c->connect());
  // Connecting: a second connect is ignored, sending is refused.
  EXPECT_TRUE(c->connect());
  EXPECT_EQ(c->send_buffer("abc", 3), -14);
  EXPECT_EQ(c->send_message(tc::packet(1, 2)), -14);
  run_until(engine, [&] { return c->is_connected() && !server.peers.empty(); });
  ASSERT_TRUE(c->is_connected());
  EXPECT_EQ(connected, 1);

  struct Sized : tc::packet {
    Sized() : tc::packet(3, 4) {}
    void marshall(tc::packer& p) const override {
      tc::packet::marshall(p);
      p.push_raw(std::string(94, 's').data(), 94);
    }
  } sized;  // 100 bytes packed
  engine.reset_bytes();
  EXPECT_EQ(c->send_message(sized), 0);
  EXPECT_EQ(engine.tx_bytes(), 140u);
  EXPECT_EQ(c->send_buffer("raw", 3), 0);
  EXPECT_EQ(engine.tx_bytes(), 140u + 43);
  run_until(engine, [&] { return server.received.size() == 103; });
  ASSERT_EQ(server.received.size(), 103u);
  uint16_t len = 0;
  ASSERT_EQ(tc::check_frame(server.received.data(), server.received.size(), &len), tc::frame_check::whole);
  EXPECT_EQ(len, 100);
  EXPECT_EQ(server.received.substr(100), "raw");
}

TEST_F(TcpClientTest, CutsTheStreamIntoFramesWhateverTheSplit) {
  const std::string stream = frame(1, 10, "first") + frame(2, 20, "") + frame(3, 30, std::string(3000, 'z'));
  // Byte counts per write: split inside the length field, the header and the body.
  const std::vector<std::vector<size_t>> splits = {{stream.size()}, {1, 1, 5, 4, 1000}, {2, 6, 10, 11, 3000}};
  for (const auto& split : splits) {
    frames.clear();
    auto c = make(server.address());
    connect(*c);
    size_t at = 0;
    for (size_t n : split) {
      n = std::min(n, stream.size() - at);
      server.write(stream.substr(at, n));
      at += n;
      // Let the client see each piece on its own.
      run_until(engine, [] { return false; }, 5);
    }
    if (at < stream.size()) server.write(stream.substr(at));
    run_until(engine, [&] { return frames.size() == 3; });
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].sid, 1);
    EXPECT_EQ(frames[0].uri, 10);
    EXPECT_EQ(frames[0].body, "first");
    EXPECT_EQ(frames[1].sid, 2);
    EXPECT_EQ(frames[1].body, "");
    EXPECT_EQ(frames[2].uri, 30);
    EXPECT_TRUE(frames[2].body == std::string(3000, 'z'));
    c->close(false);
    server.drop_last();
  }
}

TEST_F(TcpClientTest, ReadsInChunksAndCountsOncePerReadEvent) {
  auto c = make(server.address());
  connect(*c);
  engine.reset_bytes();
  // One 10,000-byte frame.
  server.write(frame(5, 6, std::string(10000 - 6, 'q')));
  run_until(engine, [&] { return frames.size() == 1; });
  ASSERT_EQ(frames.size(), 1u);
  // The handler sees the frame grow by reads of at most 4096 bytes.
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], 4096u);
  EXPECT_EQ(chunks[1], 8192u);
  EXPECT_EQ(chunks.back(), 10000u);
  EXPECT_EQ(engine.rx_bytes(), 10000u + 40 * engine.rx_packets());
}

TEST_F(TcpClientTest, BrokenOrTruncatedStreamsAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    bool peer_closes;
    size_t frames;
    int errors;
  };
  std::string bad_length = frame(9, 9, "ok");
  bad_length += std::string("\x03\x00\x01\x00\x01\x00", 6);  // length 3: smaller than a header
  const Case cases[] = {
      {"length below header", bad_length, false, 1, 1},
      {"zero length", std::string(8, '\0'), false, 0, 1},
      {"truncated then closed", frame(1, 1, "whole") + frame(2, 2, "cut short").substr(0, 9), true, 1, 1},
  };
  for (const auto& k : cases) {
    frames.clear();
    errors = 0;
    auto c = make(server.address());
    connect(*c);
    server.write(k.bytes);
    if (k.peer_closes) {
      run_until(engine, [&] { return frames.size() == k.frames; });
      server.drop_last();
    }
    run_until(engine, [&] { return errors > 0; });
    EXPECT_EQ(frames.size(), k.frames) << k.name;
    EXPECT_EQ(errors, k.errors) << k.name;
    EXPECT_FALSE(c->is_connected()) << k.name;
    EXPECT_TRUE(c->is_closed()) << k.name;
    if (!k.peer_closes) server.drop_last();
    // The next connection starts clean: nothing of the old stream is left.
    ASSERT_TRUE(c->connect());
    run_until(engine, [&] { return c->is_connected() && !server.peers.empty(); });
    server.write(frame(4, 4, "fresh"));
    run_until(engine, [&] { return frames.size() == k.frames + 1; });
    ASSERT_EQ(frames.size(), k.frames + 1) << k.name;
    EXPECT_EQ(frames.back().body, "fresh") << k.name;
    c->close(false);
    server.drop_last();
  }
}

TEST_F(TcpClientTest, SilentConnectionTimesOutAndReconnects) {
  for (bool close_in_handler : {false, true}) {
    connected = failed = 0;
    on_connect_result = [&](tc::tcp_client_base* c, bool ok) {
      if (!ok && close_in_handler) c->close(false);
    };
    auto c = make(server.address());
    connect(*c);
    // Exactly the time-out is not yet past it.
    now += 10;
    run_until(engine, [] { return false; }, 20);
    EXPECT_EQ(failed, 0);
    now += 1;
    run_until(engine, [&] { return failed == 1; });
    EXPECT_EQ(failed, 1);
    if (close_in_handler) {
      run_until(engine, [] { return false; }, 20);
      EXPECT_TRUE(c->is_closed());
      EXPECT_EQ(server.peers.size(), 1u) << "no reconnect after close";
    } else {
      run_until(engine, [&] { return connected == 2 && server.peers.size() == 2; });
      EXPECT_EQ(connected, 2);
      EXPECT_EQ(server.peers.size(), 2u);
      EXPECT_TRUE(c->is_connected());
    }
    c.reset();
    while (!server.peers.empty()) server.drop_last();
  }
}

TEST_F(TcpClientTest, RefusedConnectionIsRetriedAfterTheTimeOut) {
  unsigned short dead_port;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    dead_port = ntohs(a.sin_port);
    ::close(fd);
  }
  auto c = make(tc::ip::to_address("127.0.0.1", dead_port));
  ASSERT_TRUE(c->connect());
  run_until(engine, [&] { return failed == 1; });
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(c->state(), tcp_client::kIdle);
  now += 11;
  run_until(engine, [&] { return failed == 2; });
  EXPECT_EQ(failed, 2) << "retried after the time-out";

  // An address the engine cannot even start: back to idle, so a retry is possible.
  auto none = make(tc::ip::to_address("", 80));
  EXPECT_FALSE(none->connect());
  EXPECT_EQ(none->state(), tcp_client::kIdle);
  EXPECT_FALSE(none->connect());
}

TEST_F(TcpClientTest, PeerCloseIsReported) {
  auto c = make(server.address());
  connect(*c);
  server.drop_last();
  run_until(engine, [&] { return errors == 1; });
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(c->is_connected());
  EXPECT_TRUE(c->is_closed());
  EXPECT_EQ(c->send_buffer("x", 1), -14);
}

TEST_F(TcpClientTest, PingsEveryFourSecondsWhileConnected) {
  auto c = make(server.address(), false);
  run_until(engine, [] { return false; }, 20);
  EXPECT_EQ(pings, 0) << "no ping before connecting";
  connect(*c);
  run_until(engine, [&] { return pings == 1; });
  EXPECT_EQ(pings, 1);
  now += 3;
  run_until(engine, [] { return false; }, 20);
  EXPECT_EQ(pings, 1);
  now += 1;
  run_until(engine, [&] { return pings == 2; });
  EXPECT_EQ(pings, 2);
  // Closing stops the housekeeping for good.
  c->close(false);
  now += 100;
  run_until(engine, [] { return false; }, 20);
  EXPECT_EQ(pings, 2);
}

TEST_F(TcpClientTest, CloseWithDeleteFromTheDataHandler) {
  auto token = std::make_shared<int>(0);
  tc::tcp_client_callbacks cb;
  cb.connect_handler = [token](tc::tcp_client_base*, bool) {};
  int delivered = 0;
  cb.data_handler = [&delivered](tc::tcp_client_base* c, const char*, unsigned long n) {
    ++delivered;
    c->close(true);
    return static_cast<int>(n);
  };
  auto* c = new tcp_client(engine, server.address(), std::move(cb), true, 5, [this] { return now; });
  ASSERT_TRUE(c->connect());
  run_until(engine, [&] { return !server.peers.empty(); });
  server.write(std::string(9000, 'd'));
  run_until(engine, [&] { return token.use_count() == 1; });
  EXPECT_EQ(token.use_count(), 1) << "client deleted itself";
  EXPECT_EQ(delivered, 1) << "nothing delivered after close";
}

TEST_F(TcpClientTest, ReconnectingFromInsideDeliveryIsSafeAndTheNextFrameArrivesWhole) {
  auto c = make(server.address());
  connect(*c);
  on_frame = [&](tc::tcp_client_base* client) {
    if (frames.size() != 1) return;
    // The stream that is delivering must outlive this call.
    client->close(false);
    EXPECT_TRUE(client->connect());
  };
  // Two whole frames and the start of a third in one read.
  const std::string third = frame(3, 3, std::string(50, 'c'));
  server.write(frame(1, 1, "first") + frame(2, 2, "second") + third.substr(0, 10));
  run_until(engine, [&] { return c->is_connected() && server.peers.size() == 2; });
  ASSERT_EQ(server.peers.size(), 2u);
  ASSERT_EQ(frames.size(), 1u) << "nothing of the old connection after the reconnect";
  server.write(frame(4, 4, "fresh"));
  run_until(engine, [&] { return frames.size() == 2; });
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].uri, 4);
  EXPECT_EQ(frames[1].body, "fresh");
}

TEST_F(TcpClientTest, ConnectAfterCloseTimesOutAgain) {
  auto c = make(server.address());
  connect(*c);
  c->close(false);
  server.drop_last();
  connect(*c);
  now += 11;
  run_until(engine, [&] { return failed == 1 && connected == 3; });
  EXPECT_EQ(failed, 1) << "the silent server was dropped";
  EXPECT_EQ(connected, 3) << "and connected again once";
  EXPECT_EQ(server.peers.size(), 2u);
  run_until(engine, [] { return false; }, 30);
  EXPECT_EQ(failed, 1);
}

TEST(TcpClientAddressTest, RemoteAddressParts) {
  event_engine engine(false);
  tc::ip::sockaddr_t zero4{};
  zero4.sa.sa_family = AF_INET;
  struct Case {
    tc::ip::sockaddr_t addr;
    const char* ip;
    unsigned short port;
    const char* text;
  };
  const Case cases[] = {
      {tc::ip::to_address("127.0.0.1", 8000), "127.0.0.1", 8000, "127.0.0.1:8000"},
      {tc::ip::to_address("::1", 5000), "::1", 5000, "[::1]:5000"},
      {tc::ip::to_address("", 5000), "", 0, ""},
      {zero4, "", 0, "0.0.0.0:0"},
  };
  for (const auto& k : cases) {
    tcp_client c(engine, k.addr, {}, true);
    EXPECT_EQ(c.remote_ip(), k.ip) << k.text;
    EXPECT_EQ(c.remote_port(), k.port) << k.text;
    EXPECT_EQ(c.remote_addr(), k.text);
  }
}

TEST(StreamBufferTest, GathersFramesAndRefusesBrokenInput) {
  std::vector<std::string> got;
  tc::stream_buffer sb(
      [&got](const char* d, unsigned long n) {
        return tc::default_tcp_packet_handler(
            [&got](tc::tcp_client_base*, tc::unpacker& u, uint16_t, uint16_t) {
              u.skip(4);
              std::string b(u.remaining(), '\0');
              u.pop(&b[0], b.size());
              got.push_back(b);
            },
            nullptr, d, n);
      },
      64);
  EXPECT_FALSE(sb.receive(nullptr, 4));
  EXPECT_FALSE(sb.receive("x", 0));
  const std::string two = frame(1, 1, "ab") + frame(1, 1, "cde");
  ASSERT_TRUE(sb.receive(two.data(), 5));
  EXPECT_EQ(sb.cached(), 5u);
  ASSERT_TRUE(sb.receive(two.data() + 5, two.size() - 5));
  EXPECT_EQ(sb.cached(), 0u);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "ab");
  EXPECT_EQ(got[1], "cde");
  // A frame that can never fit the cache is refused, not cut.
  const std::string big = frame(1, 1, std::string(100, 'b'));
  EXPECT_FALSE(sb.receive(big.data(), 70));
  tc::stream_buffer empty({}, 64);
  EXPECT_FALSE(empty.receive("abc", 3));
}

}  // namespace
