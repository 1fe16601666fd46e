// The access-point client against the loopback access-point stand-in, on a
// real worker and clock (the time-out rules are 1000 and 2000 ms).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <mutex>

#include "rtc_sdk/src/ap/ap_deployment.h"
#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/port_allocator.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "tests/support/network/ap_standin.h"
#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace base {
namespace {

using rtc::signal::APEventData;
using test_support::ApStandIn;

class ClientTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standin_.ok());
    worker_.reset(new BaseServiceWorker(&factory_, "ApClientTest", 1, [] {}, BaseServiceWorker::task_type()));
    clock_.reset(new WorkerRtcClock(worker_.get()));
    onWorker([this] {
      APEnvironment env;
      env.clock = clock_.get();
      env.engine = worker_->getIoEngine();
      env.factory = &factory_;
      env.random = [] { return 4u; };
      manager_.reset(new APManager(env, nullptr));
      manager_->updateDefaultAPList({"127.0.0.1"}, standin_.port());
      client_ = manager_->createAPClient();
      client_->apEvent.connect(this, [this](const APEventData& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
        eventMs_.push_back(test_support::steady_ms());
      });
    });
  }
  void TearDown() override {
    onWorker([this] {
      client_.reset();
      manager_.reset();
    });
    worker_->stop();
  }

  void onWorker(std::function<void()> f) {
    worker_->await_async_call(
        [&f] {
          f();
          return commons::cjson::JsonWrapper();
        },
        nullptr, 5000);
  }
  std::vector<APEventData> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool waitEvents(size_t n, int ms = 3000) {
    return ApStandIn::waitUntil([&] { return events().size() >= n; }, ms);
  }
  uint16_t inCallFlag() {
    uint16_t f = 0;
    onWorker([&] { f = client_->inCallRequests().empty() ? 0 : client_->inCallRequests().front()->flag(); });
    return f;
  }
  int requireInCall(uint16_t flag = 1, uint32_t vid = 8, const std::string& channel = "c") {
    int r = 0;
    onWorker([&] { r = client_->requireInCallAddress(flag, channel, "k", 7, vid, "s", ""); });
    return r;
  }

  ApStandIn standin_{{"127.0.0.2", "127.0.0.3"}};
  commons::io_engine_factory factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  std::unique_ptr<BaseServiceWorker> worker_;
  std::unique_ptr<IRtcClock> clock_;
  std::unique_ptr<APManager> manager_;
  std::unique_ptr<APClient> client_;
  std::mutex mutex_;
  std::vector<APEventData> events_;
  std::vector<int64_t> eventMs_;
};

std::string packed(const commons::packet& pk) {
  commons::packer p;
  pk.pack(p);
  return std::string(p.buffer(), p.length());
}

TEST_F(ClientTest, ConfigurationOverUdpGivesTwoEventsAndATcpCopy) {
  ApStandIn::UriBehavior b;
  b.transport = ApStandIn::kUdpOnly;
  b.delayMs = 300;  // lets the TCP link connect and carry its copy first
  standin_.setBehavior(54, b);
  standin_.setCdsConfig("{\"cds\":\"x\"}");
  standin_.setTdsEntries({{"N", "[\"S\",{\"O\":1}]"}, {"bad", "[1,2]"}});
  std::map<std::string, std::string> features{{"appid", "a1"}, {"os", "linux"}};
  int r = -1;
  onWorker([&] { r = client_->requireConfiguration(features, 0x48); });
  EXPECT_EQ(r, 0);
  ASSERT_TRUE(waitEvents(2));
  rtc::protocol::PAPCdsTdsReq expected;
  expected.flag = 0x48;
  expected.params = {{"appid", "a1"}, {"os", "linux"}};
  expected.cipher = 1;
  std::vector<ApStandIn::Request> reqs = standin_.requests();
  ASSERT_GE(reqs.size(), 2u);
  bool udp = false, tcp = false;
  for (const auto& q : reqs) {
    EXPECT_EQ(q.uri, 54);
    EXPECT_EQ(q.bytes, packed(expected));
    (q.tcp ? tcp : udp) = true;
  }
  EXPECT_TRUE(udp);
  EXPECT_TRUE(tcp);
  std::vector<APEventData> e = events();
  ASSERT_EQ(e.size(), 2u);
  std::string scrambled = "{\"cds\":\"x\"}";
  scrambleConfig(scrambled, ap_deployment::kDescramblerKey);
  EXPECT_EQ(e[0].flag, 8);
  EXPECT_EQ(e[0].config, scrambled);
  EXPECT_EQ(e[1].flag, 0x40);
  EXPECT_EQ(e[1].config, "{\"N\":{\"S\":{\"O\":1}}}");
  for (const auto& ev : e) {
    EXPECT_EQ(ev.errorCode, 0);
    EXPECT_EQ(ev.connectType, 1u);
  }
  bool inUse = true, working = true, tcpLink = true;
  onWorker([&] {
    inUse = !client_->selector().inUse().empty();
    working = client_->isWorking();
    tcpLink = client_->hasTcpLink();
  });
  EXPECT_FALSE(inUse);
  EXPECT_FALSE(working);
  EXPECT_FALSE(tcpLink);
}

TEST_F(ClientTest, InCallAnswerCodesMapAndDecideTheFlag) {
  struct Row {
    uint32_t code;
    int errorCode;
    uint16_t flagAfter;
  } rows[] = {{7, 102, 0}, {101205, 105, 1}, {5, 101, 0}, {10, 109, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    ApStandIn::UriBehavior b;
    b.code = row.code;
    b.transport = ApStandIn::kUdpOnly;
    standin_.setBehavior(69, b);
    const size_t before = events().size();
    onWorker([&] {
      client_->stopWork();
      client_->clearAPList();
      client_->updateAPList(manager_->apList());
    });
    EXPECT_EQ(requireInCall(), 0);
    ASSERT_TRUE(waitEvents(before + 1));
    const APEventData e = events()[before];
    EXPECT_EQ(e.errorCode, row.errorCode);
    EXPECT_EQ(e.serverCode, static_cast<int32_t>(row.code));
    EXPECT_EQ(inCallFlag(), row.flagAfter);
  }
}

TEST_F(ClientTest, InCallAnswerCarriesAddressesAndWanRules) {
  standin_.setCid(99);
  standin_.setIspName("lo-net");
  ApStandIn::UriBehavior b;
  b.transport = ApStandIn::kUdpOnly;
  standin_.setBehavior(69, b);
  EXPECT_EQ(requireInCall(), 0);
  ASSERT_TRUE(waitEvents(1));
  APEventData e = events()[0];
  EXPECT_EQ(e.errorCode, 0);
  EXPECT_EQ(e.cid, 99u);
  EXPECT_EQ(e.uid, 7u);
  EXPECT_EQ(e.successCount, 1u);
  EXPECT_EQ(e.localWanIp, "127.0.0.1");
  EXPECT_EQ(e.ispName, "lo-net");
  ASSERT_EQ(e.addresses.size(), 1u);
  EXPECT_EQ(e.addresses[0].ip, "127.0.0.1");
  EXPECT_EQ(e.addresses[0].port, standin_.port());
  EXPECT_EQ(e.addresses[0].ticket, "t");
  EXPECT_EQ(inCallFlag(), 0);

  standin_.setWanIp("0.0.0.0");
  EXPECT_EQ(requireInCall(1, 9), 0);
  ASSERT_TRUE(waitEvents(2));
  EXPECT_EQ(events()[1].localWanIp, "");
  EXPECT_FALSE(events()[1].multiIp);
}

TEST_F(ClientTest, ConfiguredProviderReplacesAddressesWithLocalTickets) {
  onWorker([this] {
    APClientCallbacks cb;
    cb.configuredAddresses = [](uint32_t flag, std::list<std::string>& out, uint16_t& port) {
      if (flag != 1) return false;
      out = {"127.0.0.5", "name.invalid", "::1"};
      port = 4433;
      return true;
    };
    client_->setCallbacks(std::move(cb));
  });
  ApStandIn::UriBehavior b;
  b.transport = ApStandIn::kUdpOnly;
  standin_.setBehavior(69, b);
  EXPECT_EQ(requireInCall(1, 1234, "room-1"), 0);
  ASSERT_TRUE(waitEvents(1));
  const APEventData e = events()[0];
  ASSERT_EQ(e.addresses.size(), 2u);
  EXPECT_EQ(e.addresses[0].ip, "127.0.0.5");
  EXPECT_EQ(e.addresses[1].ip, "::1");
  for (const auto& a : e.addresses) {
    EXPECT_EQ(a.port, 4433);
    EXPECT_EQ(a.ticket, "HAABAAcA0gQAAAAAAAAAAAAAAAAAAAYAcm9vbS0xAAA=");
  }
}

TEST_F(ClientTest, CallClientUsesTheCallsListsAndStunOnlyWhenConfigured) {
  std::unique_ptr<APClient> call;
  onWorker([&] {
    client_.reset();
    APManager::CallClientSettings s;
    s.vurList = [] { return std::vector<std::string>{"127.0.0.9"}; };
    s.vurPort = [] { return uint16_t(5000); };
    s.stunList = [] { return std::vector<std::string>{}; };
    s.stunPort = [] { return uint16_t(0); };
    call = manager_->prepareCallClient(std::move(s));
    call->apEvent.connect(this, [this](const APEventData& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(e);
      eventMs_.push_back(test_support::steady_ms());
    });
  });
  ApStandIn::UriBehavior b;
  b.transport = ApStandIn::kUdpOnly;
  standin_.setBehavior(69, b);
  // STUN is asked too; by default the stand-in gives no STUN address.
  onWorker([&] { call->requireInCallAddress(3, "c", "k", 7, 8, "s", ""); });
  ASSERT_TRUE(waitEvents(1));
  usleep(200 * 1000);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].flag, 1);
  ASSERT_EQ(events()[0].addresses.size(), 1u);
  EXPECT_EQ(events()[0].addresses[0].ip, "127.0.0.9");
  EXPECT_EQ(events()[0].addresses[0].port, 5000);

  onWorker([&] { call.reset(); });
}

TEST_F(ClientTest, PeerToPeerTestGetsTheStunStandInsAddress) {
  standin_.setStunAddress("127.0.0.1", 3478);
  ApStandIn::UriBehavior b;
  b.transport = ApStandIn::kUdpOnly;
  standin_.setBehavior(69, b);
  EXPECT_EQ(requireInCall(3), 0);
  ASSERT_TRUE(waitEvents(2));
  const std::vector<APEventData> e = events();
  EXPECT_EQ(e[0].flag, 1);
  EXPECT_EQ(e[1].flag, 2);
  ASSERT_EQ(e[1].addresses.size(), 1u);
  EXPECT_EQ(e[1].addresses[0].ip, "127.0.0.1");
  EXPECT_EQ(e[1].addresses[0].port, 3478);
  EXPECT_EQ(inCallFlag(), 0);
}

TEST_F(ClientTest, EmptyListSendsNothingAndKeepsWorking) {
  onWorker([this] { manager_->updateDefaultAPList({}, 0); });
  EXPECT_EQ(requireInCall(), 0);
  usleep(1300 * 1000);
  EXPECT_TRUE(standin_.requests().empty());
  bool timer = false, working = false;
  onWorker([&] {
    timer = client_->hasTimer();
    working = client_->isWorking();
  });
  EXPECT_TRUE(timer);
  EXPECT_TRUE(working);
}

TEST_F(ClientTest, SilentServerTimesOutOnceAndIsLeftAlone) {
  ApStandIn::UriBehavior b;
  b.silent = true;
  standin_.setBehavior(69, b);
  onWorker([this] { manager_->updateDefaultAPList({"127.0.0.1"}, standin_.port()); });
  const int64_t sent = test_support::steady_ms();
  EXPECT_EQ(requireInCall(), 0);
  ASSERT_TRUE(waitEvents(1, 4000));
  const APEventData e = events()[0];
  int64_t at;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    at = eventMs_[0];
  }
  EXPECT_GE(at - sent, 1900);
  EXPECT_LE(at - sent, 3300);
  EXPECT_EQ(e.errorCode, 104);
  EXPECT_EQ(e.serverCode, 1);
  EXPECT_EQ(e.flag, 0);
  EXPECT_EQ(e.connectType, 0u);
  EXPECT_FALSE(e.server.has_value());
  ASSERT_TRUE(e.timedOutServers.has_value());
  ASSERT_EQ(e.timedOutServers->size(), 1u);
  EXPECT_EQ(commons::ip::to_string(e.timedOutServers->front()), "127.0.0.1:" + std::to_string(standin_.port()));
  auto udpRequests = [this] {
    size_t n = 0;
    for (const auto& r : standin_.requests()) n += !r.tcp && r.uri == 69;
    return n;
  };
  const size_t before = udpRequests();
  usleep(3800 * 1000);
  EXPECT_EQ(udpRequests(), before);
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(ClientTest, LoginStrategyThreeSendsNothing) {
  onWorker([this] {
    APClientCallbacks cb;
    cb.loginStrategy = [] { return 3; };
    client_->setCallbacks(std::move(cb));
  });
  EXPECT_EQ(requireInCall(), -20);
  std::map<std::string, std::string> none;
  int r = 0;
  onWorker([&] { r = client_->requireConfiguration(none, 8); });
  EXPECT_EQ(r, -20);
  usleep(300 * 1000);
  EXPECT_TRUE(standin_.requests().empty());
  bool timer = true, tcp = true;
  onWorker([&] {
    timer = client_->hasTimer();
    tcp = client_->hasTcpLink();
  });
  EXPECT_FALSE(timer);
  EXPECT_FALSE(tcp);
}

TEST_F(ClientTest, PortRangeMeansNoTcpAndSourcePortsInRange) {
  onWorker([this] {
    std::shared_ptr<commons::port_allocator> range(new commons::port_allocator(41000, 41010));
    manager_->setPortAllocator(range);
    manager_->updateDefaultAPList({"127.0.0.1", "127.0.0.2", "127.0.0.3"}, standin_.port());
  });
  ApStandIn::UriBehavior b;
  b.silent = true;
  standin_.setBehavior(69, b);
  EXPECT_EQ(requireInCall(), 0);
  ASSERT_TRUE(ApStandIn::waitUntil([&] { return standin_.count(69) >= 3; }, 2000));
  usleep(200 * 1000);
  std::set<std::string> listeners;
  for (const auto& q : standin_.requests()) {
    EXPECT_FALSE(q.tcp);
    EXPECT_GE(q.sourcePort, 41000);
    EXPECT_LE(q.sourcePort, 41010);
    listeners.insert(q.listener);
  }
  EXPECT_EQ(listeners.size(), 3u);  // fan-out of three
  bool tcp = true;
  onWorker([&] { tcp = client_->hasTcpLink(); });
  EXPECT_FALSE(tcp);
}

TEST_F(ClientTest, ForgedAnswerFromAnotherPortChangesNothing) {
  ApStandIn::UriBehavior b;
  b.silent = true;
  standin_.setBehavior(69, b);
  EXPECT_EQ(requireInCall(), 0);
  ASSERT_TRUE(ApStandIn::waitUntil([&] { return standin_.count(69) >= 1; }, 2000));
  uint16_t clientPort = 0;
  for (const auto& q : standin_.requests())
    if (!q.tcp) clientPort = q.sourcePort;
  ASSERT_NE(clientPort, 0);
  rtc::protocol::PGetAPAddrsRes8 forged;
  forged.flag = 1;
  forged.channel = "c";
  rtc::protocol::ap_address_info a;
  a.ip = {10, 6, 6, 6};
  a.port = 1;
  forged.addresses = {a};
  const std::string bytes = packed(forged);
  uint16_t ownPort = 0;
  const int fd = test_support::open_loopback_udp(&ownPort);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(clientPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
  usleep(300 * 1000);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(inCallFlag(), 1);
}

TEST_F(ClientTest, TruncatedAndDuplicateAnswersAreDropped) {
  ApStandIn::UriBehavior b;
  b.transport = ApStandIn::kUdpOnly;
  b.truncateBy = 3;
  standin_.setBehavior(69, b);
  EXPECT_EQ(requireInCall(), 0);
  ASSERT_TRUE(ApStandIn::waitUntil([&] { return standin_.count(69) >= 1; }, 2000));
  usleep(500 * 1000);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(inCallFlag(), 1);

  // The unanswered server times out and comes back after its back-off; a
  // whole answer then sent three times counts once.
  b.truncateBy = 0;
  b.duplicates = 2;
  standin_.setBehavior(69, b);
  auto answers = [this] {
    size_t n = 0;
    for (const auto& e : events()) n += e.errorCode == 0 && e.flag == 1;
    return n;
  };
  ASSERT_TRUE(ApStandIn::waitUntil([&] { return answers() >= 1; }, 9000));
  usleep(300 * 1000);
  EXPECT_EQ(answers(), 1u);
  EXPECT_EQ(inCallFlag(), 0);
}

TEST_F(ClientTest, AnswersOverTheTcpLinkCount) {
  ApStandIn::UriBehavior b;
  b.transport = ApStandIn::kTcpOnly;
  standin_.setBehavior(72, b);
  int r = 1;
  onWorker([&] { r = client_->registerUserAccount("s", "app-1", "alice"); });
  // The link is still connecting: the immediate TCP send fails and the
  // registration goes out once it connects.
  EXPECT_TRUE(r == 0 || r == -14) << r;
  ASSERT_TRUE(waitEvents(1, 3000));
  const APEventData e = events()[0];
  EXPECT_EQ(e.connectType, 2u);
  EXPECT_EQ(e.flag, 0x4000);
  EXPECT_EQ(e.uid, ApStandIn::uidFor("app-1", "alice"));
  EXPECT_EQ(e.userAccount, "alice");
  EXPECT_EQ(e.appId, "app-1");
  bool working = true;
  onWorker([&] { working = client_->isWorking(); });
  EXPECT_FALSE(working);
}

}  // namespace
}  // namespace base
}  // namespace tavro
