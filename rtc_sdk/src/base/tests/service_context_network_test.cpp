// The service context against loopback stand-ins: cached DNS answers that
// survive a restart, HTTP and sockets made through the context's factory on
// the default worker.
#include "rtc_sdk/src/base/service_context.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/cache_items.pb-c.h"
#include "rtc_sdk/src/base/dns_cache.h"
#include "rtc_sdk/src/base/http_client.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/tcp_client.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/base/utils.h"
#include "rtc_sdk/src/common/dns_resolver.h"
#include "tests/support/network/dns_standin.h"
#include "tests/support/network/http_standin.h"
#include "tests/support/network/standin_loop.h"

using tavro::base::BaseContext;
using tavro::base::BaseContextConfig;
using tavro::test_support::DnsStandin;
using tavro::test_support::HttpStandin;
using tavro::test_support::StandinLoop;
namespace tc = tavro::commons;
using Strings = std::vector<std::string>;

namespace {

constexpr uint64_t kHour = 3600;
constexpr uint64_t kStart = 1700000000;
const char kBssid[] = "02:00:00:00:00:01";

std::string thread_name() {
  char buf[32] = {0};
  pthread_getname_np(pthread_self(), buf, sizeof(buf));
  return buf;
}

bool wait_for(const std::function<bool()>& done, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The DNS section as the cache file holds it.
tavro::base::CacheDnsList stored_dns(const std::string& path) {
  tavro::base::CacheDnsList list;
  const std::string b = read_file(path);
  auto* doc = io__tavro__pb__cache__cache_document__unpack(nullptr, b.size(), reinterpret_cast<const uint8_t*>(b.data()));
  if (!doc) return list;
  const std::string section(reinterpret_cast<const char*>(doc->dnslist.data), doc->dnslist.len);
  io__tavro__pb__cache__cache_document__free_unpacked(doc, nullptr);
  tc::unpacker u(section.data(), section.size());
  list.unmarshall(u);
  return list;
}

// Runs `task` on the default worker and waits for it.
void on_worker(BaseContext& ctx, const std::function<void()>& task) {
  auto worker = ctx.acquireDefaultWorker();
  ASSERT_TRUE(worker);
  tc::cjson::JsonWrapper r;
  ASSERT_EQ(worker->await_async_call(
                [&] {
                  task();
                  return tc::cjson::JsonWrapper();
                },
                &r, 5000),
            0);
}

class ContextNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tc::libevent::dns_resolver_settings s;
    s.use_system_config = false;
    tc::libevent::set_dns_resolver_settings(s);
    dir_ = make_dir();
    loop_.run([this] {
      dns_.reset(new DnsStandin(loop_.base()));
      dns_->set("ap.test", {{"127.0.0.10", "127.0.0.11"}, {}, false});
    });
  }
  void TearDown() override {
    loop_.run([this] {
      http_.reset();
      dns_.reset();
    });
    tc::libevent::set_dns_resolver_settings(tc::libevent::dns_resolver_settings());
    for (const auto& d : dirs_) std::system(("rm -rf '" + d + "'").c_str());
  }

  std::string make_dir() {
    char tmpl[] = "/tmp/rtc_context_net.XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    dirs_.push_back(tmpl);
    return tmpl;
  }

  std::unique_ptr<BaseContext> make_context(const std::string& dir) {
    BaseContextConfig config;
    config.data_dir = config.config_dir = dir;
    std::unique_ptr<BaseContext> ctx(new BaseContext(config, nullptr));
    ctx->cacheManager().setWallClock([this] { return now_.load(); });
    return ctx;
  }

  // The Wi-Fi network whose name server is the stand-in (or none).
  void join_network(BaseContext& ctx, bool with_name_server = true) {
    on_worker(ctx, [&] {
      tc::network::network_info_t info;
      info.network_type = tc::network::NETWORK_WIFI;
      info.bssid = kBssid;
      if (with_name_server) info.dns_servers = {dns_->address()};
      ctx.networkMonitor()->onNetworkChange(std::move(info));
    });
  }

  struct Lookup {
    std::atomic<int> calls{0};
    std::atomic<bool> before_return{false};
    Strings addresses;
    std::unique_ptr<tc::dns_parser> handle;
  };
  void query_cached(BaseContext& ctx, Lookup& l, const std::string& host = "ap.test") {
    on_worker(ctx, [&] {
      l.handle = ctx.queryDns(nullptr, host,
                              [&l](int err, const Strings& a) {
                                EXPECT_EQ(err, 0);
                                l.addresses = a;
                                ++l.calls;
                              },
                              true, nullptr);
      l.before_return = l.calls == 1;
    });
  }

  StandinLoop loop_;
  std::unique_ptr<DnsStandin> dns_;
  std::unique_ptr<HttpStandin> http_;
  std::string dir_;
  std::vector<std::string> dirs_;
  std::atomic<uint64_t> now_{kStart};
};

TEST_F(ContextNetworkTest, CachedLookupIsStoredUnderTheNetworkKeyAndServedAfterARestart) {
  {
    auto ctx = make_context(dir_);
    join_network(*ctx);
    Lookup first;
    query_cached(*ctx, first);
    EXPECT_FALSE(first.before_return);
    ASSERT_TRUE(wait_for([&] { return first.calls == 1; }));
    EXPECT_EQ(first.addresses, (Strings{"127.0.0.10", "127.0.0.11"}));
    EXPECT_EQ(dns_->queriesFor("ap.test"), 1);
    on_worker(*ctx, [&] { EXPECT_EQ(ctx->cacheManager().getCurrentNetworkCacheKey(), kBssid); });
    const auto section = stored_dns(dir_ + "/tavrosdk_cache.dat");
    ASSERT_EQ(section.dns.count(kBssid), 1u);
    ASSERT_EQ(section.dns.at(kBssid).count("ap.test"), 1u);
    EXPECT_EQ(section.dns.at(kBssid).at("ap.test").expiry, kStart + 86400);
    EXPECT_EQ(section.dns.at(kBssid).at("ap.test").addresses, (Strings{"127.0.0.10", "127.0.0.11"}));
    on_worker(*ctx, [&] { first.handle.reset(); });
  }
  const std::string saved = read_file(dir_ + "/tavrosdk_cache.dat");

  // A restart from that file, some hours later.
  struct Case {
    const char* name;
    uint64_t hours;
    bool answered_at_once;
    int queries;  // reaching the stand-in
  };
  const Case cases[] = {
      {"fresh entry", 1, true, 0},
      {"close to expiry: answered and refreshed", 13, true, 1},
      {"expired: waits for the query", 25, false, 1},
  };
  for (const Case& c : cases) {
    const std::string dir = make_dir();
    std::ofstream(dir + "/tavrosdk_cache.dat", std::ios::binary) << saved;
    now_ = kStart + c.hours * kHour;
    const int before = dns_->queriesFor("ap.test");
    auto ctx = make_context(dir);
    join_network(*ctx);
    Lookup l;
    query_cached(*ctx, l);
    EXPECT_EQ(l.before_return.load(), c.answered_at_once) << c.name;
    ASSERT_TRUE(wait_for([&] { return l.calls == 1 && dns_->queriesFor("ap.test") - before == c.queries; }))
        << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(l.calls, 1) << c.name << ": the caller is answered once";
    EXPECT_EQ(dns_->queriesFor("ap.test") - before, c.queries) << c.name;
    if (c.queries) {
      ASSERT_TRUE(wait_for([&] {
        return stored_dns(dir + "/tavrosdk_cache.dat").dns[kBssid]["ap.test"].expiry == now_ + 86400;
      })) << c.name;
    }
    on_worker(*ctx, [&] { l.handle.reset(); });
  }
}

TEST_F(ContextNetworkTest, UnknownNetworkKeepsAnswersInMemoryOnly) {
  auto ctx = make_context(dir_);
  on_worker(*ctx, [&] {
    tc::network::network_info_t info;
    info.network_type = tc::network::NETWORK_UNKNOWN;
    info.dns_servers = {dns_->address()};
    ctx->networkMonitor()->onNetworkChange(std::move(info));
    EXPECT_EQ(ctx->cacheManager().getCurrentNetworkCacheKey(), "");
  });
  Lookup first, second;
  query_cached(*ctx, first);
  ASSERT_TRUE(wait_for([&] { return first.calls == 1; }));
  query_cached(*ctx, second);
  EXPECT_TRUE(second.before_return);
  EXPECT_EQ(dns_->queriesFor("ap.test"), 1);
  ctx->cacheManager().flush();
  EXPECT_TRUE(stored_dns(dir_ + "/tavrosdk_cache.dat").dns.empty());
  on_worker(*ctx, [&] { first.handle.reset(); });
}

// One GET through the factory's creator on the default worker.
struct Get {
  std::atomic<int> result{-1000};
  int initialized = 0;
  std::unique_ptr<tc::http_client_base> client;
};

void start_get(BaseContext& ctx, Get& g, const std::string& url) {
  on_worker(ctx, [&] {
    tc::http_client_callbacks cb;
    cb.response_handler = [&g](int r) { g.result = r; };
    const tc::io_engine_factory* f = ctx.ioEngineFactory();
    g.client.reset(f->http_client_creator(ctx.acquireDefaultWorker()->getIoEngine(), url, std::move(cb), ""));
    g.initialized = g.client->initialize();
  });
}

TEST_F(ContextNetworkTest, HttpClientsOfTheFactoryResolveThroughTheNetworksNameServer) {
  loop_.run([this] {
    http_.reset(new HttpStandin(loop_.base(), {HttpStandin::reply("302 Found", "", "Location: http://web.test:{PORT}/b\r\n"),
                                               HttpStandin::reply("200 OK", "ok")}));
    dns_->set("web.test", {{"127.0.0.1"}, {}, false});
  });
  auto ctx = make_context(dir_);
  join_network(*ctx);
  Get g;
  start_get(*ctx, g, "http://web.test:" + std::to_string(http_->port()) + "/a");
  EXPECT_EQ(g.initialized, 0);
  ASSERT_TRUE(wait_for([&] { return g.result != -1000; }));
  EXPECT_EQ(g.result, 0) << "the redirect to the same host was followed";
  EXPECT_EQ(http_->requests().size(), 2u);
  EXPECT_GE(dns_->queriesFor("web.test"), 1);
  on_worker(*ctx, [&] { g.client.reset(); });
}

TEST_F(ContextNetworkTest, HttpRedirectElsewhereIsTheAnswer) {
  loop_.run([this] {
    http_.reset(new HttpStandin(loop_.base(), {HttpStandin::reply("302 Found", "", "Location: http://other.test:{PORT}/\r\n")}));
  });
  auto ctx = make_context(dir_);
  join_network(*ctx);
  Get g;
  start_get(*ctx, g, http_->base_url() + "/");
  ASSERT_TRUE(wait_for([&] { return g.result != -1000; }));
  EXPECT_EQ(g.result, 302);
  EXPECT_EQ(http_->connections(), 1);
  EXPECT_EQ(dns_->queriesFor("other.test"), 0);
  on_worker(*ctx, [&] { g.client.reset(); });
}

TEST_F(ContextNetworkTest, HttpHostNameWithoutNameServerFailsAtOnce) {
  auto ctx = make_context(dir_);
  join_network(*ctx, false);
  Get g;
  const auto start = std::chrono::steady_clock::now();
  start_get(*ctx, g, "http://web.test:80/");
  EXPECT_EQ(g.initialized, -14);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  on_worker(*ctx, [&] { g.client.reset(); });
  EXPECT_EQ(dns_->queries(), 0);
}

// A packed server-protocol frame.
std::string frame(uint16_t sid, uint16_t uri, const std::string& body) {
  tc::packet pkt(sid, uri);
  tc::packer p;
  pkt.pack(p);
  std::string out(p.buffer(), p.length());
  out += body;
  const uint16_t length = static_cast<uint16_t>(out.size());
  std::memcpy(&out[0], &length, 2);
  return out;
}

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

TEST_F(ContextNetworkTest, UdpServerOfTheFactoryExchangesFramesOnTheDefaultWorker) {
  auto ctx = make_context(dir_);
  std::unique_ptr<tc::udp_server_base> server;
  std::atomic<int> received{0};
  std::string seen_thread;
  unsigned short port = 0;
  uint64_t rx_before = 0;
  on_worker(*ctx, [&] {
    tc::udp_server_callbacks cb;
    cb.datagram_handler = [&](tc::udp_server_base* s, const tc::ip::sockaddr_t& from, const char* d, unsigned long n) {
      seen_thread = thread_name();
      ++received;
      EXPECT_EQ(s->send_buffer(from, d, n), 0);  // echo
      return true;
    };
    tc::io_engine_base* engine = ctx->acquireDefaultWorker()->getIoEngine();
    server.reset(ctx->ioEngineFactory()->udp_server_creator(engine, std::move(cb)));
    ASSERT_TRUE(server->bind(AF_INET, "", 0, 1));
    port = ntohs(server->local_address().sin.sin_port);
    rx_before = engine->rx_bytes();
  });
  const int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
  const tc::ip::sockaddr_t to = tc::ip::to_address("127.0.0.1", port);
  const std::string f = frame(7, 9, "udp-body");
  ASSERT_EQ(::sendto(peer, f.data(), f.size(), 0, &to.sa, sizeof(to.sin)), static_cast<ssize_t>(f.size()));
  ASSERT_TRUE(readable(peer, 2000));
  char back[64];
  EXPECT_EQ(::recv(peer, back, sizeof(back), 0), static_cast<ssize_t>(f.size()));
  EXPECT_EQ(std::string(back, f.size()), f);
  ::close(peer);
  EXPECT_EQ(received, 1);
  EXPECT_EQ(seen_thread, "TavroServiceThr");
  on_worker(*ctx, [&] {
    EXPECT_EQ(ctx->acquireDefaultWorker()->getIoEngine()->rx_bytes() - rx_before, f.size() + 28);
    server.reset();
  });
}

TEST_F(ContextNetworkTest, TcpClientOfTheFactoryExchangesFramesOnTheDefaultWorker) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  tc::ip::sockaddr_t at = tc::ip::to_address("127.0.0.1", 0);
  ASSERT_EQ(::bind(listener, &at.sa, sizeof(at.sin)), 0);
  socklen_t len = sizeof(at.sin);
  ASSERT_EQ(::getsockname(listener, &at.sa, &len), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  auto ctx = make_context(dir_);
  std::unique_ptr<tc::tcp_client_base> client;
  std::atomic<bool> connected{false};
  std::vector<std::string> frames;
  std::string seen_thread;
  uint64_t rx_before = 0;
  on_worker(*ctx, [&] {
    tc::tcp_client_callbacks cb;
    cb.connect_handler = [&](tc::tcp_client_base*, bool ok) { connected = ok; };
    cb.data_handler = [&](tc::tcp_client_base* c, const char* d, unsigned long n) {
      return tc::default_tcp_packet_handler(
          [&](tc::tcp_client_base*, tc::unpacker& u, uint16_t, uint16_t) {
            seen_thread = thread_name();
            u.skip(4);
            std::string body(u.remaining(), '\0');
            u.pop(&body[0], body.size());
            frames.push_back(body);
          },
          c, d, n);
    };
    tc::io_engine_base* engine = ctx->acquireDefaultWorker()->getIoEngine();
    client.reset(ctx->ioEngineFactory()->tcp_client_creator(engine, at, std::move(cb), true));
    rx_before = engine->rx_bytes();
    ASSERT_TRUE(client->connect());
  });
  ASSERT_TRUE(readable(listener, 2000));
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(wait_for([&] { return connected.load(); }));
  const std::string f = frame(3, 4, "tcp-body");
  ASSERT_EQ(::send(peer, f.data(), f.size(), 0), static_cast<ssize_t>(f.size()));
  std::atomic<size_t> count{0};
  ASSERT_TRUE(wait_for([&] {
    on_worker(*ctx, [&] { count = frames.size(); });
    return count == 1;
  }));
  on_worker(*ctx, [&] {
    EXPECT_EQ(frames, Strings{"tcp-body"});
    EXPECT_EQ(seen_thread, "TavroServiceThr");
    EXPECT_EQ(ctx->acquireDefaultWorker()->getIoEngine()->rx_bytes() - rx_before, f.size() + 40);
    tc::packet reply(5, 6);
    EXPECT_EQ(client->send_message(reply), 0);
  });
  ASSERT_TRUE(readable(peer, 2000));
  char back[16];
  EXPECT_EQ(::recv(peer, back, sizeof(back), 0), 6);
  on_worker(*ctx, [&] { client.reset(); });
  ::close(peer);
  ::close(listener);
}

TEST(NetworkNamespaceProbe, OnlyLoopbackIsVisible) {
  const char* netns = std::getenv("TAVRO_NETNS");
  if (!netns || std::string(netns) != "1")
    GTEST_SKIP() << "network namespaces are refused here; the test ran in the host's namespace";
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  std::set<std::string> names;
  for (ifaddrs* it = list; it; it = it->ifa_next) names.insert(it->ifa_name);
  ::freeifaddrs(list);
  EXPECT_EQ(names, std::set<std::string>{"lo"});
}

TEST(ContextUdid, HostsWithoutAHardwareAddressNeverShareAUdid) {
  std::set<std::string> udids;
  for (int i = 0; i < 2; ++i) {
    char tmpl[] = "/tmp/rtc_context_udid.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    BaseContextConfig config;
    config.data_dir = config.config_dir = tmpl;
    {
      BaseContext ctx(config, nullptr);
      udids.insert(ctx.cacheManager().getUdid());
    }
    std::system((std::string("rm -rf '") + tmpl + "'").c_str());
  }
  if (!tc::mac_address().empty()) GTEST_SKIP() << "this host has an eth0 address";
  EXPECT_EQ(udids.size(), 2u);
}

}  // namespace
