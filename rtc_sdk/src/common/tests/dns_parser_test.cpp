#include "rtc_sdk/src/common/dns_parser.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <event2/util.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/common/dns_resolver.h"
#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/mono_clock.h"
#include "tests/support/network/dns_standin.h"
#include "rtc_sdk/src/base/tests/support/event_loop_support.h"

namespace tc = tavro::commons;
using tc::libevent::event_engine;

namespace {

struct Recorder : tc::IDnsParserObserver {
  std::vector<std::string> events;
  void onStartParseDns(unsigned id, const std::string& host) override {
    events.push_back("start " + std::to_string(id) + " " + host);
  }
  void onEndParseDns(unsigned id, int err, const std::vector<std::string>& addresses) override {
    std::string e = "end " + std::to_string(id) + " " + std::to_string(err);
    for (const auto& a : addresses) e += " " + a;
    events.push_back(e);
  }
  void onParseDnsByCache(const std::string& host, const std::vector<std::string>& addresses) override {
    events.push_back("cache " + host + " " + std::to_string(addresses.size()));
  }
};

struct Answer {
  int calls = 0;
  int err = 0;
  std::vector<std::string> addresses;
};

tc::libevent::dns_parser_impl* g_last_parser = nullptr;
tc::dns_parser_base* remembering_creator(tc::dns_parser_manager* m, unsigned id) {
  auto* p = static_cast<tc::libevent::dns_parser_impl*>(tc::libevent::create_dns_parser(m, id));
  g_last_parser = p;
  return p;
}

class DnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the host's resolver configuration in tests.
    tc::libevent::dns_resolver_settings s;
    s.use_system_config = false;
    tc::libevent::set_dns_resolver_settings(s);
    ASSERT_TRUE(engine.is_valid());
    server.reset(new tavro::test_support::DnsStandin(engine.base(), 3));
    ASSERT_EQ(server->sockets(), 3u);
    server->set("good.test", {{"10.1.2.3", "10.1.2.4"}, {}, false});
    server->set("zero.test", {{"0.0.0.0", "10.9.9.9"}, {}, false});
    server->set("six.test", {{}, {"2001:db8::5"}, false});
    server->set("slow.test", {{}, {}, true});
    servers = {server->address(0)};
    manager.reset(new tc::dns_parser_manager);
    manager->set_parser_creator(&remembering_creator);
    observer = std::make_shared<Recorder>();
    manager->registerObserver(observer);
  }
  void TearDown() override {
    manager.reset();
    // Let dropped lookups deliver their cancellation so nothing leaks.
    event_base_loop(engine.base(), EVLOOP_NONBLOCK);
    tc::libevent::set_dns_resolver_settings(tc::libevent::dns_resolver_settings());
  }

  // Runs the loop until `done` holds or 2 s pass.
  template <typename Pred>
  bool run_until(Pred done) {
    return done() || tavro::test_support::run_loop_until(engine, done, 2000);
  }

  unsigned query(const std::string& host, Answer& answer, int family = AF_INET,
                 const std::vector<std::string>* list = nullptr) {
    return manager->create_parser(
        [&answer](int err, const std::vector<std::string>& addrs) {
          ++answer.calls;
          answer.err = err;
          answer.addresses = addrs;
        },
        &engine, host, list ? list : &servers, family, SOCK_STREAM, IPPROTO_TCP, 0);
  }

  event_engine engine{false};
  std::unique_ptr<tavro::test_support::DnsStandin> server;
  std::vector<std::string> servers;
  std::unique_ptr<tc::dns_parser_manager> manager;
  std::shared_ptr<tc::IDnsParserObserver> observer;
  Recorder& rec() { return static_cast<Recorder&>(*observer); }
};

TEST(DnsAddressTextTest, Classification) {
  struct Case {
    const char* text;
    bool v4;
    bool v6;
  } cases[] = {
      {"10.1.2.3", true, false}, {"0.0.0.0", false, false}, {"", false, false},    {"1.2.3", false, false},
      {"1.2.3.4.5", false, false}, {"1.2.3.a", false, false}, {"::1", false, true}, {"fe80::1", false, true},
      {"host.test", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tc::is_ipv4_address_text(c.text), c.v4) << c.text;
    EXPECT_EQ(tc::is_ipv6_address_text(c.text), c.v6) << c.text;
    EXPECT_EQ(tc::is_address_text(c.text), c.v4 || c.v6) << c.text;
  }
}

TEST_F(DnsTest, AnswersFromLoopbackServer) {
  struct Case {
    const char* host;
    int family;
    bool ok;
    std::vector<std::string> addresses;
    int server_queries;
  } cases[] = {
      {"good.test", AF_INET, true, {"10.1.2.3", "10.1.2.4"}, 1},
      {"zero.test", AF_INET, true, {"10.9.9.9"}, 1},  // 0.0.0.0 is no address
      {"six.test", AF_INET6, true, {"2001:db8::5"}, 1},
      {"six.test", AF_INET, false, {}, 1},           // no A record
      {"missing.test", AF_INET, false, {}, 1},
      {"192.0.2.7", AF_INET, true, {"192.0.2.7"}, 0},  // literal: no query sent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    int before = server->queries();
    rec().events.clear();
    Answer answer;
    unsigned id = query(c.host, answer, c.family);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(run_until([&] { return answer.calls > 0; }));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.err == 0, c.ok) << answer.err;
    EXPECT_EQ(answer.addresses, c.addresses);
    EXPECT_FALSE(manager->is_pending(id));
    EXPECT_EQ(server->queries() - before, c.server_queries);
    ASSERT_EQ(rec().events.size(), 2u);
    EXPECT_EQ(rec().events[0], "start " + std::to_string(id) + " " + c.host);
    EXPECT_EQ(rec().events[1].rfind("end " + std::to_string(id) + " " + std::to_string(answer.err), 0), 0u);
  }
}

TEST_F(DnsTest, LiteralHostCompletesInsideQuery) {
  Answer answer;
  unsigned id = query("192.0.2.9", answer);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.addresses, std::vector<std::string>{"192.0.2.9"});
  EXPECT_FALSE(manager->is_pending(id));
}

TEST_F(DnsTest, RefusedQueries) {
  Answer answer;
  // No servers at all: the lookup cannot start.
  EXPECT_EQ(manager->create_parser([&](int, const std::vector<std::string>&) { ++answer.calls; }, &engine,
                                   "good.test", nullptr, AF_INET, SOCK_STREAM, IPPROTO_TCP, 0),
            0u);
  std::vector<std::string> empty_entries = {"", ""};
  EXPECT_EQ(query("good.test", answer, AF_INET, &empty_entries), 0u);
  EXPECT_EQ(rec().events, (std::vector<std::string>{"start 1 good.test", "end 1 -1", "start 2 good.test", "end 2 -1"}));
  EXPECT_FALSE(manager->is_pending(1));
  // Ids keep growing past refused queries.
  EXPECT_EQ(query("192.0.2.1", answer), 3u);

  tc::dns_parser_manager no_creator;
  bool called = false;
  EXPECT_EQ(no_creator.create_parser([&](int, const std::vector<std::string>&) { called = true; }, &engine,
                                     "192.0.2.1", &servers, AF_INET, SOCK_STREAM, IPPROTO_TCP, 0),
            0u);
  EXPECT_FALSE(called);
  EXPECT_EQ(answer.calls, 1);
}

TEST_F(DnsTest, EmptyEntriesSkippedAndFallbacksAdded) {
  tc::libevent::dns_resolver_settings s;
  s.use_system_config = false;
  s.fallback_servers = {server->address(1), server->address(2)};
  tc::libevent::set_dns_resolver_settings(s);
  std::vector<std::string> list = {"", server->address(0)};
  Answer answer;
  g_last_parser = nullptr;
  unsigned id = query("good.test", answer, AF_INET, &list);
  ASSERT_NE(id, 0u);
  ASSERT_NE(g_last_parser, nullptr);
  EXPECT_EQ(g_last_parser->nameserver_count(), 3);
  ASSERT_TRUE(run_until([&] { return answer.calls > 0; }));
  EXPECT_EQ(answer.err, 0);
  EXPECT_EQ(answer.addresses, (std::vector<std::string>{"10.1.2.3", "10.1.2.4"}));
}

TEST_F(DnsTest, CancelledQueryNeverAnswers) {
  Answer answer;
  unsigned id = query("slow.test", answer);
  ASSERT_NE(id, 0u);
  {
    tc::dns_parser handle(manager.get(), id);
  }
  EXPECT_TRUE(manager->is_pending(id));  // until the resolver reports the cancellation
  ASSERT_TRUE(run_until([&] { return !manager->is_pending(id); }));
  EXPECT_EQ(answer.calls, 0);
  EXPECT_EQ(rec().events, std::vector<std::string>{"start 1 slow.test"});

  // A handle outliving its answered query cancels nothing.
  Answer done;
  {
    tc::dns_parser handle(manager.get(), query("good.test", done));
    ASSERT_TRUE(run_until([&] { return done.calls > 0; }));
  }
  EXPECT_EQ(done.calls, 1);
}

TEST_F(DnsTest, ManagerDestroyedWithPendingQuery) {
  Answer answer;
  ASSERT_NE(query("slow.test", answer), 0u);
  manager.reset();
  event_base_loop(engine.base(), EVLOOP_NONBLOCK);
  EXPECT_EQ(answer.calls, 0);
  EXPECT_EQ(rec().events, std::vector<std::string>{"start 1 slow.test"});
}

TEST_F(DnsTest, RecordsAreFilteredAndZonesCut) {
  // A real pending lookup whose completion we feed by hand.
  Answer answer;
  g_last_parser = nullptr;
  unsigned id = query("slow.test", answer);
  ASSERT_NE(id, 0u);
  tc::libevent::dns_parser_impl* parser = g_last_parser;

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "fe80::1", &v6.sin6_addr);
  v6.sin6_scope_id = 1;
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "10.0.0.8", &v4.sin_addr);
  sockaddr_in short_rec = v4;

  addrinfo r[5] = {};
  r[0].ai_family = AF_INET6, r[0].ai_addr = reinterpret_cast<sockaddr*>(&v6), r[0].ai_addrlen = sizeof(v6);
  r[1].ai_family = AF_INET, r[1].ai_addr = reinterpret_cast<sockaddr*>(&zero), r[1].ai_addrlen = sizeof(zero);
  r[2].ai_family = AF_INET, r[2].ai_addr = reinterpret_cast<sockaddr*>(&short_rec), r[2].ai_addrlen = 2;
  r[3].ai_family = AF_UNIX, r[3].ai_addr = reinterpret_cast<sockaddr*>(&v4), r[3].ai_addrlen = sizeof(v4);
  r[4].ai_family = AF_INET, r[4].ai_addr = reinterpret_cast<sockaddr*>(&v4), r[4].ai_addrlen = sizeof(v4);
  for (int i = 0; i < 4; ++i) r[i].ai_next = &r[i + 1];

  manager->on_parse(id, 0, r);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.addresses, (std::vector<std::string>{"fe80::1", "10.0.0.8"}));
  manager->on_parse(id, 0, r);  // no longer pending
  EXPECT_EQ(answer.calls, 1);

  // An error carries no addresses even with records.
  Answer failed;
  g_last_parser = nullptr;
  unsigned id2 = query("slow.test", failed);
  tc::libevent::dns_parser_impl* parser2 = g_last_parser;
  manager->on_parse(id2, 5, r);
  EXPECT_EQ(failed.calls, 1);
  EXPECT_EQ(failed.err, 5);
  EXPECT_TRUE(failed.addresses.empty());

  // The real lookups are still out; cancel them so their objects go.
  parser->cancel();
  parser2->cancel();
  event_base_loop(engine.base(), EVLOOP_NONBLOCK);
}

TEST(DnsObserverTest, RegistrationAndLifetime) {
  tc::dns_parser_manager m;
  auto a = std::make_shared<Recorder>();
  std::shared_ptr<tc::IDnsParserObserver> oa = a;
  auto b = std::make_shared<Recorder>();
  std::shared_ptr<tc::IDnsParserObserver> ob = b;
  m.registerObserver(oa);
  m.registerObserver(oa);
  m.registerObserver(ob);
  m.notifyParseDnsByCache("h.test", {"10.0.0.1"});
  EXPECT_EQ(a->events, std::vector<std::string>{"cache h.test 1"});
  EXPECT_EQ(b->events.size(), 1u);

  std::weak_ptr<Recorder> gone = b;
  ob.reset();
  b.reset();
  EXPECT_TRUE(gone.expired());
  m.notifyStartParseDns(7, "x.test");  // dead entry dropped, live one called
  EXPECT_EQ(a->events.back(), "start 7 x.test");

  m.unregisterObserver(oa);
  m.notifyEndParseDns(7, 0, {});
  EXPECT_EQ(a->events.size(), 2u);
  EXPECT_EQ(m.get_available_id(), 1u);
  EXPECT_EQ(m.get_available_id(), 2u);
}

}  // namespace
