// Report datagrams and the load-balancer client over loopback against the
// report-server and load-balancer stand-ins; timers on a manual clock, the
// sockets on a real worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>

#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_envelope.h"
#include "rtc_sdk/src/report/report_datagram.h"
#include "rtc_sdk/src/report/report_lbs_client.h"
#include "rtc_sdk/src/report/report_link_manager.h"
#include "tests/support/network/report_standin.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace base {
namespace {

using commons::ip::sockaddr_t;
using commons::ip::to_address;
using test_support::LbsStandIn;
using test_support::ReportServerStandIn;

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_.reset(new BaseServiceWorker(&factory_, "ReportTest", 1, [] {}, BaseServiceWorker::task_type()));
    env_.clock = &clock_;
    env_.factory = &factory_;
    env_.engine = worker_->getIoEngine();
    env_.appId = [] { return std::string("a"); };
  }
  void TearDown() override { worker_->stop(); }
  void onWorker(std::function<void()> f) {
    worker_->await_async_call(
        [&f] {
          f();
          return commons::cjson::JsonWrapper();
        },
        nullptr, 5000);
  }

  commons::io_engine_factory factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  std::unique_ptr<BaseServiceWorker> worker_;
  testing::ManualRtcClock clock_;
  ReportEnvironment env_;
};

class ReportLinkOverLoopback : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    onWorker([this] {
      manager_.reset(new ReportLinkManager(env_));
      commons::udp_server_callbacks cb;
      cb.datagram_handler = commons::default_udp_packet_handler(
          [this](commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& u, uint16_t, uint16_t) {
            ReportDatagramHeader h;
            if (!readReportAck(u, h) || !manager_->qos().hasLink(from)) return;
            manager_->onRecvReportPacket(from, h.sequence);
            ++acks_;
          });
      socket_.reset(factory_.udp_server_creator(worker_->getIoEngine(), std::move(cb)));
      ASSERT_TRUE(socket_->bind(AF_INET, std::string(), 0, 1));
    });
  }
  void TearDown() override {
    onWorker([this] {
      socket_.reset();
      manager_.reset();
    });
    WorkerTest::TearDown();
  }
  void send(uint32_t seq, int setting = 1, bool kept = true, uint64_t hash = 0) {
    onWorker([&] {
      ReportDatagramFields f;
      f.reportTypeSetting = setting;
      f.kept = kept;
      f.level = REPORT_LEVEL_10;
      f.sequence = seq;
      const std::string payload(100, 'x');
      const std::string d = buildReportDatagram(f, payload.data(), payload.size());
      manager_->sendReportPacket(socket_, d.data(), d.size(), ReportType::REPORT_TYPE_EVENT, hash ? hash : seq, seq);
    });
  }
  std::unique_ptr<ReportLinkManager> manager_;
  std::unique_ptr<commons::udp_server_base> socket_;
  std::atomic<uint32_t> acks_{0};
};

TEST_F(ReportLinkOverLoopback, StandInChecksEachSettingAndAcknowledgesOnlyKeptReports) {
  ReportServerStandIn server("127.0.0.1", 0);
  ASSERT_TRUE(server.ok());
  onWorker([&] {
    manager_->updateServers(std::list<sockaddr_t>{to_address("127.0.0.1", server.port())},
                            ReportService::SERVER_PRIORITY_DEFAULT);
  });
  send(1, 0);
  send(2, 1);
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return server.received().size() == 2; }, 3000));
  server.setReportTypeSetting(2);
  send(3, 2);
  send(4, 2, false);
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return server.received().size() == 4 && acks_ == 3; }, 3000));
  const auto r = server.received();
  EXPECT_EQ(r[0].bytes.size(), 120u);
  EXPECT_EQ(r[0].version, 4);
  EXPECT_EQ(r[1].bytes.size(), 120u);
  EXPECT_EQ(r[1].version, 6);
  EXPECT_EQ(r[2].bytes.size(), 122u);
  EXPECT_EQ(r[2].payload, std::string(100, 'x'));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r[i].flags, 21);
  EXPECT_EQ(r[3].flags, 0);
  for (const auto& g : r) EXPECT_TRUE(g.valid);
  EXPECT_EQ(server.acksSent(), 3u);
  ReportStat st;
  onWorker([&] { manager_->getReportStat(ReportType::REPORT_TYPE_ALL, st); });
  EXPECT_EQ(st.totalAckedPackets, 3u);
}

TEST_F(ReportLinkOverLoopback, PoorWindowAddsASecondServerAndAGoodOneReturnsToOne) {
  ReportServerStandIn builtIn("127.0.0.1", 8000);
  ReportServerStandIn given("127.0.0.1", 0);
  ASSERT_TRUE(builtIn.ok());
  ASSERT_TRUE(given.ok());
  std::set<uint32_t> listed;
  for (uint32_t i = 1; i <= 89; ++i) listed.insert(i);
  given.setPolicy(ReportServerStandIn::kListedOnly);
  given.setListed(listed);
  onWorker([&] {
    manager_->updateServers(std::vector<std::string>{"127.0.0.1"}, ReportService::SERVER_PRIORITY_DEFAULT);
    manager_->updateServers(std::list<sockaddr_t>{to_address("127.0.0.1", given.port())},
                            ReportService::SERVER_PRIORITY_LBS);
  });
  // One datagram at a time, so a busy machine's socket buffers lose none.
  for (uint32_t i = 1; i <= 100; ++i) {
    send(i);
    ASSERT_TRUE(LbsStandIn::waitUntil([&] { return given.received().size() == i && acks_ == std::min(i, 89u); }, 3000));
  }
  EXPECT_EQ(builtIn.received().size(), 0u);
  ReportQuality q = -1;
  onWorker([&] {
    clock_.advance(5000);
    q = manager_->quality();
  });
  EXPECT_EQ(q, 2);
  given.setPolicy(ReportServerStandIn::kAll);
  send(101);
  // Both copies cross loopback, in either order.
  ASSERT_TRUE(LbsStandIn::waitUntil(
      [&] { return builtIn.received().size() == 1 && given.received().size() == 101; }, 3000));
  // A window of 98 % or better: back to one target.
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return acks_ == 89 + 2; }, 3000));
  for (uint32_t i = 102; i <= 130; ++i) {
    send(i);
    ASSERT_TRUE(LbsStandIn::waitUntil([&] { return acks_ == 89 + 2 * (i - 100); }, 3000));
  }
  onWorker([&] {
    clock_.advance(5000);
    q = manager_->quality();
  });
  EXPECT_EQ(q, 4);
  const size_t before = builtIn.received().size();
  send(131);
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return given.received().size() == 131; }, 3000));
  EXPECT_EQ(builtIn.received().size(), before);
}

TEST_F(ReportLinkOverLoopback, DamagedShortAndForeignAcknowledgementsCountNothing) {
  ReportServerStandIn server("127.0.0.1", 0);
  ASSERT_TRUE(server.ok());
  onWorker([&] {
    manager_->updateServers(std::list<sockaddr_t>{to_address("127.0.0.1", server.port())},
                            ReportService::SERVER_PRIORITY_DEFAULT);
  });
  uint32_t seq = 1;
  for (auto p : {ReportServerStandIn::kDamaged, ReportServerStandIn::kShort, ReportServerStandIn::kOtherPort}) {
    server.setPolicy(p);
    send(seq);
    ASSERT_TRUE(LbsStandIn::waitUntil([&] { return server.acksSent() == seq; }, 3000));
    ++seq;
  }
  server.setPolicy(ReportServerStandIn::kTwice);
  send(seq);
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return acks_ == 2; }, 3000));
  ReportStat st;
  onWorker([&] { manager_->getReportStat(ReportType::REPORT_TYPE_ALL, st); });
  EXPECT_EQ(st.totalAckedPackets, 2u);
  EXPECT_EQ(st.validAckedPackets, 1u);
}

TEST_F(ReportLinkOverLoopback, OneReportSentThreeTimesAndAcknowledgedTwiceCountsOnceAsValid) {
  ReportServerStandIn server("127.0.0.1", 0);
  ASSERT_TRUE(server.ok());
  onWorker([&] {
    manager_->updateServers(std::list<sockaddr_t>{to_address("127.0.0.1", server.port())},
                            ReportService::SERVER_PRIORITY_DEFAULT);
  });
  server.setPolicy(ReportServerStandIn::kListedOnly);
  server.setListed({1, 3});
  for (uint32_t seq = 1; seq <= 3; ++seq) send(seq, 1, true, 42);  // one report, resent
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return server.received().size() == 3 && acks_ == 2; }, 3000));
  for (ReportType t : {ReportType::REPORT_TYPE_EVENT, ReportType::REPORT_TYPE_ALL}) {
    ReportStat st;
    bool found = false;
    onWorker([&] { found = manager_->getReportStat(t, st); });
    ASSERT_TRUE(found);
    EXPECT_EQ(st.totalTxPackets, 3u);
    EXPECT_EQ(st.validTxPackets, 1u);
    EXPECT_EQ(st.totalAckedPackets, 2u);
    EXPECT_EQ(st.validAckedPackets, 1u);
  }
}

TEST_F(ReportLinkOverLoopback, DroppedAcknowledgementsAndOneLatePastTheSweepCountNothing) {
  ReportServerStandIn server("127.0.0.1", 0);
  ASSERT_TRUE(server.ok());
  onWorker([&] {
    manager_->updateServers(std::list<sockaddr_t>{to_address("127.0.0.1", server.port())},
                            ReportService::SERVER_PRIORITY_DEFAULT);
  });
  server.setPolicy(ReportServerStandIn::kDropFirst, 2);
  for (uint32_t seq = 1; seq <= 4; ++seq) send(seq);
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return acks_ == 2; }, 3000));
  ReportStat st;
  onWorker([&] { manager_->getReportStat(ReportType::REPORT_TYPE_ALL, st); });
  EXPECT_EQ(st.totalTxPackets, 4u);
  EXPECT_EQ(st.totalAckedPackets, 2u);

  // The sweep forgets report 5 before its acknowledgement comes back.
  server.setPolicy(ReportServerStandIn::kLate, 0, 1000);  // long enough for a loaded worker to sweep first
  send(5);
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return server.received().size() == 5; }, 3000));
  onWorker([&] { clock_.advance(25000); });
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return acks_ == 3; }, 3000));
  onWorker([&] { manager_->getReportStat(ReportType::REPORT_TYPE_ALL, st); });
  EXPECT_EQ(st.totalAckedPackets, 2u);
}

class LbsClientTest : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    ASSERT_TRUE(lbs_.ok());
    config_.lbsList = {"127.0.0.1"};
    config_.ipv4Hosts.clear();
    config_.ipv6Hosts.clear();
  }
  void TearDown() override {
    onWorker([this] { client_.reset(); });
    WorkerTest::TearDown();
  }
  void start() {
    onWorker([this] {
      client_.reset(new ReportLoadBalancerClient(env_, config_, [this](const std::vector<commons::address_info_v2>& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(r);
      }));
    });
  }
  size_t results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.size();
  }
  // Lets a reply arrive and the delivery timer run.
  void settle() {
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      onWorker([this] { clock_.advance(0); });
    }
  }
  static protocol::PGetReportAPAddrsRes answer(uint32_t code, uint32_t flag = 32) {
    protocol::PGetReportAPAddrsRes res;
    res.code = code;
    res.flag = flag;
    rtc::protocol::ap_address_info a;
    a.ip = {127, 0, 0, 1};
    a.port = 8123;
    rtc::protocol::ap_address_info b;
    b.ip = {1, 2, 3, 4, 5, 6};
    b.port = 1;
    res.servers = {a, b};
    res.details[1] = "127.0.0.1";
    return res;
  }

  LbsStandIn lbs_{"127.0.0.1"};
  ReportLbsConfig config_;
  std::unique_ptr<ReportLoadBalancerClient> client_;
  std::mutex mutex_;
  std::vector<std::vector<commons::address_info_v2>> results_;
};

TEST(ReportLbsPacket, RequestGoldenBytes) {
  protocol::PGetReportAPAddrsReq req;
  req.ts = 1;
  req.appId = "a";
  req.cname = "report_lbs_1";
  commons::packer p;
  req.pack(p);
  const std::string bytes(p.buffer(), p.length());
  const std::string expected = std::string("\x29\x00\x00\x00\x3f\x00", 6) +  // length 41, service 0, uri 63
                               std::string("\x20\x00\x00\x00", 4) +          // flag 32
                               std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8) +  // ts
                               std::string("\x00\x00\x00\x00", 4) +                  // reserved
                               std::string("\x01\x00" "a", 3) + std::string("\x0c\x00" "report_lbs_1", 14) +
                               std::string("\x00\x00", 2);  // no details
  EXPECT_EQ(bytes, expected);
  protocol::PGetReportAPAddrsReq back;
  ASSERT_TRUE(commons::unpack_whole(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.cname, "report_lbs_1");
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<char> prefix(bytes.begin(), bytes.begin() + n);
    protocol::PGetReportAPAddrsReq r;
    EXPECT_FALSE(commons::unpack_whole(prefix.data(), n, r)) << n;
  }
}

TEST_F(LbsClientTest, OneRequestAndAFourByteRecordDelivered) {
  lbs_.setAnswer(answer(0));
  start();
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return lbs_.requests().size() == 1; }, 3000));
  settle();
  const auto reqs = lbs_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_TRUE(reqs[0].parsed);
  EXPECT_EQ(reqs[0].req.flag, 32u);
  EXPECT_EQ(reqs[0].req.appId, "a");
  EXPECT_TRUE(std::regex_match(reqs[0].req.cname, std::regex("^report_lbs_[0-9]+$")));
  EXPECT_TRUE(reqs[0].req.details.empty());
  ASSERT_EQ(results(), 1u);
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(results_[0].size(), 1u);
  EXPECT_EQ(results_[0][0].ip, "127.0.0.1");
  EXPECT_EQ(results_[0][0].ports, std::vector<uint16_t>{8123});
}

TEST_F(LbsClientTest, ErrorCodeDeliversNothingAndBarsTheAccessPoint) {
  lbs_.setAnswer(answer(7));
  start();
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return lbs_.requests().size() == 1; }, 3000));
  settle();
  EXPECT_EQ(results(), 0u);
  uint32_t backoff = 0;
  onWorker([&] { backoff = client_->selector().available().back()->backoffMs; });
  EXPECT_EQ(backoff, 4000u);
}

TEST_F(LbsClientTest, OtherPortAndWrongFlagAreIgnored) {
  lbs_.setAnswer(answer(0, 31));
  start();
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return lbs_.requests().size() == 1; }, 3000));
  settle();
  EXPECT_EQ(results(), 0u);
  lbs_.setAnswer(answer(0));
  lbs_.setMode(LbsStandIn::kOtherPort);
  onWorker([&] { client_->reconnect(); });
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return lbs_.requests().size() == 2; }, 3000));
  settle();
  EXPECT_EQ(results(), 0u);
}

TEST_F(LbsClientTest, EveryCutReplyIsRefused) {
  lbs_.setAnswer(answer(0));
  const size_t size = lbs_.answerBytes().size();
  start();
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return lbs_.requests().size() == 1; }, 3000));
  settle();
  ASSERT_EQ(results(), 1u);
  for (size_t cut = 1; cut < size; ++cut) {
    lbs_.setCut(cut);
    onWorker([&] { client_->reconnect(); });
    ASSERT_TRUE(LbsStandIn::waitUntil([&] { return lbs_.requests().size() == cut + 1; }, 3000));
  }
  settle();
  EXPECT_EQ(results(), 1u);
}

TEST_F(LbsClientTest, SilentServerIsFreeAgainAtTheFiveSecondTick) {
  lbs_.setMode(LbsStandIn::kSilent);
  start();
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return lbs_.requests().size() == 1; }, 3000));
  uint64_t inUse = 9, avail = 9;
  onWorker([&] { inUse = client_->selector().inuse_size(0); });
  EXPECT_EQ(inUse, 1u);
  onWorker([&] {
    clock_.advance(5000);
    inUse = client_->selector().inuse_size(0);
    avail = client_->selector().avail_size(0);
  });
  EXPECT_EQ(inUse, 0u);
  EXPECT_EQ(avail, 1u);
  EXPECT_EQ(lbs_.requests().size(), 1u);  // a lost request is not repeated
  bool timer = true;
  onWorker([&] {
    clock_.advance(5000);
    timer = client_->hasTimer();
  });
  EXPECT_FALSE(timer);
}

TEST_F(LbsClientTest, NothingConfiguredSendsNothing) {
  config_.lbsList = {"", ""};
  config_.ipv4Hosts = {"", ""};
  bool resolved = false;
  env_.queryDns = [&](const std::string&, ReportEnvironment::dns_callback) {
    resolved = true;
    return std::shared_ptr<void>();
  };
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(lbs_.requests().empty());
  EXPECT_FALSE(resolved);
}

}  // namespace
}  // namespace base
}  // namespace tavro

namespace tavro {
namespace base {
namespace {

TEST_F(LbsClientTest, OnlyTheLatestReconnectKeepsItsLookups) {
  config_.ipv4Hosts = {"ap1.invalid", "ap2.invalid", "ap3.invalid", "ap4.invalid", "ap5.invalid"};
  std::vector<std::weak_ptr<void>> handles;
  std::vector<std::string> names;
  env_.queryDns = [&](const std::string& name, ReportEnvironment::dns_callback) {
    names.push_back(name);
    std::shared_ptr<void> h(new int(0), [](void* p) { delete static_cast<int*>(p); });
    handles.push_back(h);
    return h;
  };
  env_.random = [] { return 7u; };
  start();
  onWorker([&] { client_->reconnect(); });
  size_t pending = 0;
  onWorker([&] { pending = client_->pendingLookups(); });
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(names[0], "ap3.invalid");
  EXPECT_TRUE(handles[0].expired());
  EXPECT_FALSE(handles[1].expired());
  EXPECT_EQ(pending, 1u);
}

}  // namespace
}  // namespace base
}  // namespace tavro


namespace tavro {
namespace base {
namespace {

TEST_F(ReportLinkOverLoopback, StandInDecodesTheEnvelopeAndKnownItems) {
  ReportServerStandIn server("127.0.0.1", 0);
  ASSERT_TRUE(server.ok());
  onWorker([&] {
    manager_->updateServers(std::list<sockaddr_t>{to_address("127.0.0.1", server.port())},
                            ReportService::SERVER_PRIORITY_DEFAULT);
  });
  const int known = kReportMessages[0].id;
  const std::vector<std::string> payloads = {packReportEnvelope(known, std::string()),
                                             packReportEnvelope(999999, "junk")};
  uint32_t seq = 1;
  for (const std::string& p : payloads) {
    onWorker([&] {
      ReportDatagramFields f;
      f.kept = true;
      f.sequence = seq;
      const std::string d = buildReportDatagram(f, p.data(), p.size());
      manager_->sendReportPacket(socket_, d.data(), d.size(), ReportType::REPORT_TYPE_EVENT, seq, seq);
    });
    ++seq;
  }
  ASSERT_TRUE(LbsStandIn::waitUntil([&] { return server.received().size() == 2; }, 3000));
  const auto r = server.received();
  EXPECT_TRUE(r[0].envelope);
  EXPECT_EQ(r[0].reportId, known);
  EXPECT_TRUE(r[0].itemDecoded);
  EXPECT_TRUE(r[1].envelope);
  EXPECT_EQ(r[1].reportId, 999999);
  EXPECT_FALSE(r[1].itemDecoded);
  EXPECT_EQ(r[1].item, "junk");
}

}  // namespace
}  // namespace base
}  // namespace tavro
