// The ZEZI client without sockets, on the call context's manual clock: host
// choice and resolving, the configured lists, refusals, WAN IPs, renewed
// tokens and the VUR lists it makes itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/ap/ap_protocol.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk_private/src/call_engine/zezi/zezi_client.h"
#include "tests/support/call/fake_call_engine_context.h"

namespace tavro {
namespace rtc {
namespace {

using fake_call::FakeCallEngineContext;
using protocol::vur_address_info;

protocol::CmdJoinChannel joinCmd(const std::string& channel, const std::string& key = "token-1") {
  protocol::CmdJoinChannel cmd;
  cmd.channelName = channel;
  cmd.channelKey = key;
  cmd.uid = 7;
  return cmd;
}

class ZeziClientUnitTest : public commons::testing::LogFileTest {
 protected:
  ZeziClientUnitTest() : LogFileTest("zezi_client_unit_test") {}
  void SetUp() override {
    LogFileTest::SetUp();
    call_.reset(new CallContext(host_, dir_));
  }
  void TearDown() override {
    client_.reset();
    call_.reset();
    LogFileTest::TearDown();
  }
  ZeziClient::Context context() {
    CallContext::SignalCollection& s = call_->signals();
    ZeziClient::Context c;
    c.join_channel = &s.joinRequested;
    c.refresh_vur_list = &s.refreshVurListRequested;
    c.zezi_event = &s.zeziEvent;
    c.find_vur = &s.findVurRequested;
    c.network_changed = &s.networkChanged;
    return c;
  }
  void make(ZeziEnvironment env = ZeziEnvironment(), std::function<bool()> timedOut = nullptr) {
    client_.reset();
    client_.reset(new ZeziClient(*call_, context(), std::move(timedOut), std::move(env)));
  }
  int set(const std::string& json) { return host_.set(json); }

  FakeCallEngineContext host_;
  std::unique_ptr<CallContext> call_;
  std::unique_ptr<ZeziClient> client_;
};

TEST_F(ZeziClientUnitTest, HostIndexIsTheChannelsHashAndTheSameForEveryClient) {
  EXPECT_EQ(ZeziClient::zeziHostIndex("abcdefgh", "room-1"), 2);
  for (const char* channel : {"", "a", "room-2", "a much longer channel name than most"}) {
    const int n = ZeziClient::zeziHostIndex("abcdefgh", channel);
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 5);
    EXPECT_EQ(n, ZeziClient::zeziHostIndex("abcdefgh", channel));
  }
}

TEST_F(ZeziClientUnitTest, UnconfiguredClientSaysSoOnceAndEveryJobFindsNoServer) {
  protocol::CmdJoinChannel cmd = joinCmd("room-1");
  call_->joinChannel(cmd);
  make();
  EXPECT_EQ(client_->selector().servers().size(), 0u);
  EXPECT_EQ(client_->onRefreshVurList(), -103);
  EXPECT_EQ(client_->onFindVur(), -103);
  client_->onNetworkChanged(true, 0, 0);
  EXPECT_EQ(log_count("[zezi] no zezi configured"), 1);
  EXPECT_EQ(log_count("[zezi] zezi initialized"), 1);
}

TEST_F(ZeziClientUnitTest, ResolvesTheChannelsNumberedHostAndTheFallBackAndLoadsTheAnswer) {
  protocol::CmdJoinChannel cmd = joinCmd("room-1");
  call_->joinChannel(cmd);
  struct Query {
    std::string host;
    ZeziEnvironment::dns_callback callback;
    std::weak_ptr<void> handle;
  };
  std::vector<Query> queries;
  base::NetworkMonitor monitor{base::NetworkMonitorHost()};
  ZeziEnvironment env;
  env.monitor = &monitor;
  env.hostNames = {"z1.test", "z2.test", "z3.test", "z4.test", "z5.test"};
  env.fallbackHost = "zf.test";
  env.random = [] { return 0; };
  env.queryDns = [&queries](const std::string& host, ZeziEnvironment::dns_callback cb) {
    std::shared_ptr<void> handle = std::make_shared<int>(0);
    queries.push_back({host, std::move(cb), handle});
    return handle;
  };
  make(env);
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].host, "z2.test");  // CityHash32("abcdefgh" "room-1") % 5 + 1
  EXPECT_EQ(queries[1].host, "zf.test");
  EXPECT_EQ(log_count("[zezi] no zezi configured"), 0);

  // A join before any answer finds nothing to ask.
  EXPECT_EQ(client_->onRefreshVurList(), -103);
  queries[0].callback(-1, {"127.0.0.9"});  // failed lookups are ignored
  EXPECT_EQ(client_->selector().servers().size(), 0u);
  EXPECT_EQ(log_count("[zezi] cannot bind to socket"), 0);
  // The answer lets the waiting job ask at once (here it fails to bind).
  queries[0].callback(0, {"127.0.0.9"});
  EXPECT_EQ(log_count("[zezi] cannot bind to socket"), 1);
  // Three default ports, each with its NAT64 twin.
  EXPECT_EQ(client_->selector().servers().size(), 6u);
  EXPECT_EQ(client_->selector().avail_size(ZeziSelector::kIpv4), 3u);

  // A rebuilt list drops the pending queries and asks again.
  client_->onNetworkChanged(false, 0, 0);
  ASSERT_EQ(queries.size(), 4u);
  EXPECT_TRUE(queries[0].handle.expired());
  EXPECT_FALSE(queries[2].handle.expired());
  // So does a DNS64 answer of the network monitor.
  monitor.dns64ResponsedSignal.emit();
  ASSERT_EQ(queries.size(), 6u);
  EXPECT_TRUE(queries[2].handle.expired());
  client_.reset();
  EXPECT_TRUE(queries[4].handle.expired());
  monitor.dns64ResponsedSignal.emit();  // the client is gone: nothing
  EXPECT_EQ(queries.size(), 6u);
}

TEST_F(ZeziClientUnitTest, ConfiguredListWithAPortIsTakenUnfilteredWithoutItThroughTheDefaultPorts) {
  ASSERT_EQ(set(R"({"rtc.zezi_list":["127.0.0.1","127.0.0.2","not-an-address"],"rtc.zezi_port":9000})"), 0);
  make();
  // Two IPv4 servers with twins, and the unparsable entry as it stands.
  EXPECT_EQ(client_->selector().servers().size(), 5u);
  for (const auto& s : client_->selector().servers())
    if (s->address.sa.sa_family == AF_INET) {
      EXPECT_EQ(ntohs(s->address.sin.sin_port), 9000);
    }

  ASSERT_EQ(set(R"({"rtc.zezi_port":0})"), 0);
  client_->initializeZeziList();
  EXPECT_EQ(client_->selector().servers().size(), 12u);  // 2 addresses x 3 ports x (server + twin)
}

TEST_F(ZeziClientUnitTest, JobsAreRefusedWithTheirCodes) {
  struct Row {
    const char* name;
    std::function<void()> prepare;
    bool create;
    int expected;
  };
  bool timedOut = false;
  const std::vector<Row> rows = {
      {"no socket to bind", [] {}, true, -13},
      {"find-VUR without a socket", [] {}, false, -13},
      {"login strategy 3", [this] { call_->setLoginStrategy(3); }, true, -20},
      {"login strategy 0", [this] { call_->setLoginStrategy(0); }, false, -20},
      {"join timed out", [&timedOut] { timedOut = true; }, true, -20},
      {"no channel key", [this] { call_->setChannelKey(""); }, true, -101},
      {"find-VUR without an application id", [this] { host_.appId.clear(); }, false, -101},
  };
  for (const Row& row : rows) {
    client_.reset();
    call_.reset();
    call_.reset(new CallContext(host_, dir_));
    ASSERT_EQ(set(R"({"rtc.zezi_list":["127.0.0.1"],"rtc.zezi_port":9000})"), 0);
    host_.appId = "abcdefgh";
    timedOut = false;
    call_->joinChannel(*std::make_unique<protocol::CmdJoinChannel>(joinCmd("room-1")));
    make(ZeziEnvironment(), [&timedOut] { return timedOut; });
    row.prepare();
    EXPECT_EQ(client_->selectAndOpenChannels(row.create), row.expected) << row.name;
  }
  // Without a channel name (no join yet).
  client_.reset();
  call_.reset();
  call_.reset(new CallContext(host_, dir_));
  ASSERT_EQ(set(R"({"rtc.zezi_list":["127.0.0.1"],"rtc.zezi_port":9000})"), 0);
  make();
  EXPECT_EQ(client_->selectAndOpenChannels(true), -102);
}

TEST_F(ZeziClientUnitTest, WanIpListsKeepTheThreeNewestAndTwoDistinctAsksForARefresh) {
  std::list<std::string> list;
  for (const char* ip : {"a", "b", "c", "b", "d"}) ZeziClient::pushWanIpInList(list, ip, 3);
  EXPECT_EQ(list, (std::list<std::string>{"d", "b", "c"}));

  make();
  client_->updateWanIp("1.1.1.1", ZeziClient::WAN_IP_ZEZI);
  client_->updateWanIp("1.1.1.1", ZeziClient::WAN_IP_VUR);
  EXPECT_FALSE(client_->isRefreshNeeded());  // one distinct address
  client_->updateWanIp("2.2.2.2", ZeziClient::WAN_IP_ZEZI);
  EXPECT_TRUE(client_->isRefreshNeeded());
  EXPECT_EQ(client_->wanIps(), (std::set<std::string>{"1.1.1.1", "2.2.2.2"}));
  EXPECT_EQ(client_->generateWanIps(), R"({"zezi_ip":["2.2.2.2","1.1.1.1"],"vur_ip":["1.1.1.1"]})");
  ASSERT_EQ(set(R"({"rtc.vur_list":["127.0.0.5"]})"), 0);
  EXPECT_FALSE(client_->isRefreshNeeded());  // a configured VUR list never refreshes
}

TEST_F(ZeziClientUnitTest, DesensetizeKeepsBothEnds) {
  EXPECT_EQ(commons::desensetize("127.0.0.1", 3), "127***0.1");
  EXPECT_EQ(commons::desensetize("abcdef", 3), "abcdef");
  EXPECT_EQ(commons::desensetize("abc", 0), "***");
  EXPECT_EQ(commons::desensetize("", 2), "");
}

TEST_F(ZeziClientUnitTest, RenewedTokenIsCheckedStoredAndLiftsStrategyThree) {
  ASSERT_EQ(set(R"({"rtc.zezi_list":["127.0.0.1"],"rtc.zezi_port":9000})"), 0);
  call_->joinChannel(*std::make_unique<protocol::CmdJoinChannel>(joinCmd("room-1", "token-1")));
  make();
  EXPECT_EQ(set(R"({"rtc.renew_token":""})"), 0);
  EXPECT_EQ(log_count("[zezi] invalid dynamic token to renew"), 1);
  EXPECT_EQ(set(R"({"rtc.renew_token":"token-1"})"), 0);
  EXPECT_EQ(log_count("[zezi] dynamic token is not updated"), 1);

  call_->setLoginStrategy(3);
  EXPECT_EQ(set(R"({"rtc.renew_token":"token-2"})"), 0);
  EXPECT_EQ(call_->channelKey(), "token-2");
  EXPECT_EQ(call_->loginStrategy(), 1);
  // Without a socket the further attempt fails to bind, but it was made.
  EXPECT_EQ(log_count("[zezi] cannot bind to socket"), 1);
  // The token never reaches the log.
  EXPECT_EQ(log_count("token-2"), 0);

  // The client gone, the parameter no longer reaches it.
  client_.reset();
  EXPECT_EQ(set(R"({"rtc.renew_token":"token-3"})"), 0);
  EXPECT_EQ(call_->channelKey(), "token-2");
}

TEST_F(ZeziClientUnitTest, ConfiguredVurListReplacesAnswersWithLocalTickets) {
  call_->joinChannel(*std::make_unique<protocol::CmdJoinChannel>(joinCmd("room-1")));
  call_->setVid(42);
  make();
  std::vector<vur_address_info> list(1);
  EXPECT_FALSE(client_->loadVurFromConfig(list, 0));
  EXPECT_EQ(list.size(), 1u);

  const std::vector<commons::address_info_v2> answer = {
      {"10.0.0.1", {1, 2}}, {"fe80::1%eth0", {}}, {"not-an-ip", {3}}, {"0.0.0.0", {}}};
  std::vector<vur_address_info> found;
  client_->loadVurAddressList(found, answer);
  ASSERT_EQ(found.size(), 4u);
  const std::vector<std::string> ips = {"10.0.0.1", "fe80::1", "", ""};
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].ip, ips[i]) << i;
    EXPECT_EQ(found[i].port, ZeziClient::kFindVurPort);
    EXPECT_TRUE(found[i].ticket.empty());
  }

  ASSERT_EQ(set(R"({"rtc.vur_list":["127.0.0.5","vur.host","::1"],"rtc.vur_port":4555})"), 0);
  ASSERT_TRUE(client_->loadVurFromConfig(list, 0));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ip, "127.0.0.5");
  EXPECT_EQ(list[1].ip, "::1");
  for (const vur_address_info& v : list) {
    EXPECT_EQ(v.port, 4555);
    EXPECT_EQ(v.ticket, protocol::buildLocalTicket(42, "room-1"));
  }
  found.clear();
  client_->loadVurAddressList(found, answer);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].port, ZeziClient::kFindVurPort);

  ASSERT_EQ(set(R"({"rtc.vur_list":["vur.host"]})"), 0);
  list.assign(1, vur_address_info());
  EXPECT_FALSE(client_->loadVurFromConfig(list, 0));  // nothing usable: unchanged
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(ZeziClientUnitTest, RequestDetailsFollowTheChannelProfileAndRole) {
  struct Row {
    int profile;
    int role;
    const char* detail9;
    bool bitrateZero;
  };
  for (const Row& r : std::vector<Row>{{0, 1, "0", false}, {0, 2, "0", false}, {1, 1, "1", false},
                                       {1, 2, "2", true}}) {
    client_.reset();
    call_.reset();
    call_.reset(new CallContext(host_, dir_));
    ASSERT_EQ(set("{\"rtc.channel_profile\":" + std::to_string(r.profile) + "}"), 0);
    call_->onClientRoleChanged(r.role);
    call_->joinChannel(*std::make_unique<protocol::CmdJoinChannel>(joinCmd("room-1")));
    make();
    ASSERT_EQ(call_->clientRole(), r.role);
    protocol::PCreateChannelAndGetAddrs_v5 req;
    client_->updateBitrate(req);
    EXPECT_EQ(req.details[9], r.detail9) << r.profile << " " << r.role;
    EXPECT_EQ(req.details[7], r.bitrateZero ? "0" : std::to_string(call_->getInitialTotalBitrate()));
  }
}

// What makes an answer not hold together: a success without a channel, a
// user or a server's port, a server time not after the last one taken from
// its server; an error answer carries no channel and is judged by its time.
TEST_F(ZeziClientUnitTest, AnswersThatDoNotHoldTogetherAreNamed) {
  protocol::PCreateChannelAndGetAddrs_Res_v5 good;
  good.cid = 5;
  good.uid = 6;
  good.serverTs = 2000;
  protocol::vur_address_info_v2 server;
  server.address = {127, 0, 0, 1};
  server.port = 4000;
  good.addresses.push_back(server);
  struct Case {
    const char* name;
    std::function<void(protocol::PCreateChannelAndGetAddrs_Res_v5&)> change;
    uint64_t lastServerTs;
    const char* why;  // null: it holds together
  };
  const Case cases[] = {
      {"success", [](protocol::PCreateChannelAndGetAddrs_Res_v5&) {}, 1999, nullptr},
      {"first_of_its_server", [](protocol::PCreateChannelAndGetAddrs_Res_v5&) {}, 0, nullptr},
      {"no_channel", [](protocol::PCreateChannelAndGetAddrs_Res_v5& r) { r.cid = 0; }, 0,
       "a success without a channel or a user"},
      {"no_user", [](protocol::PCreateChannelAndGetAddrs_Res_v5& r) { r.uid = 0; }, 0,
       "a success without a channel or a user"},
      {"no_port", [](protocol::PCreateChannelAndGetAddrs_Res_v5& r) { r.addresses[0].port = 0; }, 0,
       "a server without a port"},
      // An address of another length is skipped, whatever its port.
      {"skipped_address_without_port",
       [](protocol::PCreateChannelAndGetAddrs_Res_v5& r) {
         r.addresses[0].address.resize(5);
         r.addresses[0].port = 0;
       },
       0, nullptr},
      {"same_server_time", [](protocol::PCreateChannelAndGetAddrs_Res_v5&) {}, 2000,
       "older than the last one of its server"},
      {"older_server_time", [](protocol::PCreateChannelAndGetAddrs_Res_v5&) {}, 2500,
       "older than the last one of its server"},
      {"error_without_channel",
       [](protocol::PCreateChannelAndGetAddrs_Res_v5& r) {
         r.code = 12;
         r.cid = r.uid = 0;
       },
       1000, nullptr},
      {"old_error", [](protocol::PCreateChannelAndGetAddrs_Res_v5& r) { r.code = 12; }, 3000,
       "older than the last one of its server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::PCreateChannelAndGetAddrs_Res_v5 r = good;
    c.change(r);
    const char* why = ZeziClient::incoherence(r, c.lastServerTs);
    EXPECT_STREQ(why, c.why);
  }
  protocol::PGetVur_Res_v1 v1;
  v1.entries.push_back(protocol::vur_ipv4_entry{0x0100007F, 1});
  EXPECT_EQ(ZeziClient::incoherence(v1, 0), nullptr);
  v1.entries.push_back(protocol::vur_ipv4_entry{0, 1});
  EXPECT_STREQ(ZeziClient::incoherence(v1, 0), "a server without an address");
  v1.code = 5;
  EXPECT_EQ(ZeziClient::incoherence(v1, 0), nullptr);
  protocol::PGetVur_Res_v2 v2;
  commons::address_info_v2 a;
  a.ip = "127.0.0.1";
  v2.entries.push_back(a);
  EXPECT_EQ(ZeziClient::incoherence(v2, 0), nullptr);
  v2.entries.push_back(commons::address_info_v2());
  EXPECT_STREQ(ZeziClient::incoherence(v2, 0), "a server without an address");
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
