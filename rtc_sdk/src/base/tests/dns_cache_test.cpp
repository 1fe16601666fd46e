#include "rtc_sdk/src/base/dns_cache.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/common/dns_resolver.h"
#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/mono_clock.h"
#include "tests/support/network/dns_standin.h"
#include "rtc_sdk/src/base/tests/support/event_loop_support.h"

namespace tb = tavro::base;
namespace tc = tavro::commons;
using Strings = std::vector<std::string>;

namespace {

constexpr uint64_t kHour = 3600;

class DnsCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tc::libevent::dns_resolver_settings s;
    s.use_system_config = false;
    tc::libevent::set_dns_resolver_settings(s);
    server.reset(new tavro::test_support::DnsStandin(engine.base(), 1));
    ASSERT_EQ(server->sockets(), 1u);
    server->set("good.test", {{"10.1.2.3", "10.1.2.4"}, {}, false});
    servers = {server->address()};
    manager.set_parser_creator(&tc::libevent::create_dns_parser);
  }
  void TearDown() override { tc::libevent::set_dns_resolver_settings(tc::libevent::dns_resolver_settings()); }

  // Stands where the service context's query operation goes.
  tb::DnsAddressCache::query_type query_fn() {
    return [this](const std::string& host, tb::DnsAddressCache::callback_type&& done) {
      std::unique_ptr<tc::dns_parser> handle;
      unsigned id = manager.create_parser(std::move(done), &engine, host, &servers, AF_INET, SOCK_STREAM,
                                          IPPROTO_TCP, 0);
      if (id != 0 && manager.is_pending(id)) handle.reset(new tc::dns_parser(&manager, id));
      return handle;
    };
  }

  template <typename Pred>
  bool run_until(Pred done) {
    return done() || tavro::test_support::run_loop_until(engine, done, 2000);
  }

  void seed(const std::string& k, const std::string& host, uint64_t expiry, const Strings& addresses) {
    tb::CacheDnsList list;
    list.dns[k][host].expiry = expiry;
    list.dns[k][host].addresses = addresses;
    tc::packer p;
    list.pack(p);
    ASSERT_TRUE(cache.loadSection(std::string(p.buffer(), p.length())));
  }

  struct Result {
    int calls = 0;
    int err = 0;
    Strings addresses;
  };

  std::unique_ptr<tc::dns_parser> lookup(const std::string& host, Result& r, Strings* hits = nullptr) {
    return cache.getDnsAddress(
        query_fn(), host,
        [&r](int err, const Strings& a) {
          ++r.calls;
          r.err = err;
          r.addresses = a;
        },
        [hits](const std::string& h, const Strings&) {
          if (hits) hits->push_back(h);
        });
  }

  tc::libevent::event_engine engine{false};
  std::unique_ptr<tavro::test_support::DnsStandin> server;
  Strings servers;
  tc::dns_parser_manager manager;
  std::string key = "192.168.7.2";
  std::string uuid = "net-1";
  uint64_t now = 1700000000;
  int flushes = 0;
  tb::DnsAddressCache cache{{[this] { return key; }, [this] { return uuid; }, [this] { return now; },
                             [this] { ++flushes; }}};
};

TEST_F(DnsCacheTest, SectionEntriesByAge) {
  struct Case {
    const char* name;
    uint64_t expiry;  // 0 never expires
    Strings stored;
    bool served_at_once;
    int queries;
  } cases[] = {
      {"stored 13 h ago", 1700000000 + 11 * kHour, {"10.7.7.7"}, true, 1},
      {"stored 25 h ago", 1700000000 - 1 * kHour, {"10.7.7.7"}, false, 1},
      {"never expires", 0, {"10.7.7.7"}, true, 0},
      {"only 0.0.0.0", 0, {"0.0.0.0"}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed(key, "good.test", c.expiry, c.stored);
    flushes = 0;
    int before = server->queries();
    Result r;
    Strings hits;
    auto handle = lookup("good.test", r, &hits);
    EXPECT_EQ(r.calls, c.served_at_once ? 1 : 0);
    EXPECT_EQ(hits.size(), c.served_at_once ? 1u : 0u);
    EXPECT_EQ(handle != nullptr, c.queries > 0);
    if (handle) {
      ASSERT_TRUE(run_until([&] { return flushes > 0; }));
    }
    EXPECT_EQ(server->queries() - before, c.queries);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.addresses, c.served_at_once ? Strings{"10.7.7.7"} : (Strings{"10.1.2.3", "10.1.2.4"}));
    const tb::CacheDnsItem item = cache.sectionCopy().dns[key]["good.test"];
    if (c.queries > 0) {
      EXPECT_EQ(item.expiry, now + 86400);
      EXPECT_EQ(item.addresses, (Strings{"10.1.2.3", "10.1.2.4"}));
    } else {
      EXPECT_EQ(item.expiry, c.expiry);
    }
  }
}

TEST_F(DnsCacheTest, FailedQueryKeepsEntry) {
  seed(key, "missing.test", now - kHour, {"10.7.7.7"});
  Result r;
  auto handle = lookup("missing.test", r);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(run_until([&] { return r.calls > 0; }));
  EXPECT_NE(r.err, 0);
  EXPECT_TRUE(r.addresses.empty());
  EXPECT_EQ(flushes, 0);
  const tb::CacheDnsItem item = cache.sectionCopy().dns[key]["missing.test"];
  EXPECT_EQ(item.expiry, now - kHour);
  EXPECT_EQ(item.addresses, Strings{"10.7.7.7"});
}

TEST_F(DnsCacheTest, MemoryServesWithoutNetworkKey) {
  key.clear();
  Result first;
  auto handle = lookup("good.test", first);
  ASSERT_TRUE(run_until([&] { return first.calls > 0; }));
  cache.storeDnsCacheByUuid("other.test", {"10.5.5.5"});

  Result second;
  EXPECT_EQ(lookup("good.test", second), nullptr);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.addresses, (Strings{"10.1.2.3", "10.1.2.4"}));
  EXPECT_EQ(server->queries(), 1);
  EXPECT_TRUE(cache.sectionCopy().dns.empty());  // nothing under an empty key
  EXPECT_EQ(flushes, 0);

  uuid = "net-2";
  Strings out;
  EXPECT_FALSE(cache.getCachedAddressListByUuid("good.test", out));
  cache.storeDnsCacheByUuid("good.test", {"10.6.6.6", "bogus"});
  EXPECT_TRUE(cache.getCachedAddressListByUuid("good.test", out));
  EXPECT_EQ(out, Strings{"10.6.6.6"});
  out.clear();
  EXPECT_FALSE(cache.getCachedAddressListByUuid("other.test", out));  // emptied on the change
}

TEST_F(DnsCacheTest, SectionRoundTripAndDamagedInput) {
  Result r;
  auto handle = lookup("good.test", r);
  ASSERT_TRUE(run_until([&] { return flushes > 0; }));
  const std::string saved = cache.packSection();
  ASSERT_FALSE(saved.empty());

  tb::DnsAddressCache reloaded{{}};
  ASSERT_TRUE(reloaded.loadSection(saved));
  const tb::CacheDnsItem item = reloaded.sectionCopy().dns[key]["good.test"];
  EXPECT_EQ(item.expiry, now + 86400);
  EXPECT_EQ(item.addresses, (Strings{"10.1.2.3", "10.1.2.4"}));

  // Truncations and a wrong header are refused and leave the section alone.
  for (size_t cut : {size_t(0), size_t(5), saved.size() / 2, saved.size() - 1}) {
    EXPECT_FALSE(reloaded.loadSection(saved.substr(0, cut))) << cut;
  }
  std::string wrong = saved;
  wrong[2] = 9;
  EXPECT_FALSE(reloaded.loadSection(wrong));
  EXPECT_EQ(reloaded.sectionCopy().dns.size(), 1u);

  // Stored addresses are checked on load.
  seed(key, "good.test", 0, {"0.0.0.0", "nonsense", "::1"});
  EXPECT_EQ(cache.sectionCopy().dns[key]["good.test"].addresses, Strings{"::1"});
}

TEST_F(DnsCacheTest, OversizedSectionKeepsCurrentNetwork) {
  seed(key, "good.test", 0, {"10.2.2.2"});
  // Answers stored under other network keys until the section outgrows one packet.
  tb::DnsAddressCache::query_type answer_now = [](const std::string&, tb::DnsAddressCache::callback_type&& done) {
    done(0, Strings{"10.1.1.1"});
    return std::unique_ptr<tc::dns_parser>();
  };
  const std::string current = key;
  for (int i = 0; i < 2600; ++i) {
    key = "10.0.0." + std::to_string(i % 7);
    cache.getDnsAddress(answer_now, "a-longer-host-name-" + std::to_string(i) + ".test", nullptr, nullptr);
  }
  key = current;
  const std::string saved = cache.packSection();
  ASSERT_FALSE(saved.empty());
  tb::DnsAddressCache reloaded{{}};
  ASSERT_TRUE(reloaded.loadSection(saved));
  const auto dns = reloaded.sectionCopy().dns;
  ASSERT_EQ(dns.size(), 1u);
  EXPECT_EQ(dns.at(key).at("good.test").addresses, Strings{"10.2.2.2"});
}

}  // namespace
