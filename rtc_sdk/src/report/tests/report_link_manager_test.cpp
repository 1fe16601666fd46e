// The link manager on a manual clock with a recording socket: targets by
// quality and network kind, counters per link and type, sweeping and the
// statistics tick.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/report/report_link_manager.h"
#include "tests/support/rtc/manual_rtc_clock.h"
#include "tests/support/rtc/recording_udp_socket.h"

namespace tavro {
namespace base {
namespace {

using commons::ip::sockaddr_t;
using commons::ip::to_address;
using commons::ip::to_string;

using RecordingSocket = testing::RecordingUdpSocket;

class LinkManagerTest : public ::testing::Test {
 protected:
  LinkManagerTest() {
    env_.clock = &clock_;
    env_.ipv6Only = [this] { return v6only_; };
    socket_.reset(recorder_ = new RecordingSocket);
    manager_.reset(new ReportLinkManager(env_));
  }
  unsigned long send(uint32_t seq, uint64_t hash, ReportType type = ReportType::REPORT_TYPE_EVENT) {
    recorder_->sentTo.clear();
    return manager_->sendReportPacket(socket_, "0123456789", 10, type, hash, seq);
  }
  std::vector<std::string> targets() {
    std::list<sockaddr_t> out;
    manager_->getReportAddressList(out);
    std::vector<std::string> t;
    for (const auto& a : out) t.push_back(to_string(a));
    return t;
  }

  testing::ManualRtcClock clock_;
  ReportEnvironment env_;
  bool v6only_ = false;
  RecordingSocket* recorder_ = nullptr;
  std::unique_ptr<commons::udp_server_base> socket_;
  std::unique_ptr<ReportLinkManager> manager_;
};

TEST_F(LinkManagerTest, QualityBelowThreeSendsToTwoServersAndAGoodWindowReturnsToOne) {
  manager_->updateServers(std::vector<std::string>{"127.0.0.1"}, ReportService::SERVER_PRIORITY_DEFAULT);
  manager_->updateServers(std::list<sockaddr_t>{to_address("127.0.0.2", 9000)}, ReportService::SERVER_PRIORITY_LBS);
  EXPECT_EQ(targets(), (std::vector<std::string>{"127.0.0.2:9000"}));
  const sockaddr_t lbs = to_address("127.0.0.2", 9000);
  for (uint32_t i = 1; i <= 100; ++i) {
    EXPECT_EQ(send(i, i), 38u);
    if (i <= 89) manager_->onRecvReportPacket(lbs, i);
  }
  clock_.advance(5000);
  EXPECT_EQ(manager_->quality(), 2);
  EXPECT_EQ(send(101, 101), 76u);
  EXPECT_EQ(recorder_->sentTo.size(), 2u);
  // The next window: every report acknowledged by the first target.
  for (uint32_t i = 102; i < 152; ++i) {
    send(i, i);
    manager_->onRecvReportPacket(lbs, i);
    manager_->onRecvReportPacket(to_address("127.0.0.1", 8000), i);
  }
  clock_.advance(5000);
  EXPECT_EQ(manager_->quality(), 4);
  EXPECT_EQ(send(200, 200), 38u);
}

TEST_F(LinkManagerTest, ResentReportCountsOnceAsValidUnderItsTypeAndUnderAll) {
  manager_->updateServers(std::vector<std::string>{"127.0.0.1"}, ReportService::SERVER_PRIORITY_DEFAULT);
  const sockaddr_t s = to_address("127.0.0.1", 8000);
  send(1, 42, ReportType::REPORT_TYPE_COUNTER);
  send(2, 42, ReportType::REPORT_TYPE_COUNTER);
  send(3, 42, ReportType::REPORT_TYPE_COUNTER);
  manager_->onRecvReportPacket(s, 1);
  manager_->onRecvReportPacket(s, 3);
  for (ReportType t : {ReportType::REPORT_TYPE_COUNTER, ReportType::REPORT_TYPE_ALL}) {
    ReportStat st;
    ASSERT_TRUE(manager_->getReportStat(t, st));
    EXPECT_EQ(st.totalTxPackets, 3u);
    EXPECT_EQ(st.validTxPackets, 1u);
    EXPECT_EQ(st.totalAckedPackets, 2u);
    EXPECT_EQ(st.validAckedPackets, 1u);
    ASSERT_TRUE(manager_->qos().getReportStat(s, t, st));
    EXPECT_EQ(st.totalTxPackets, 3u);
  }
  ReportStat none;
  EXPECT_FALSE(manager_->getReportStat(ReportType::REPORT_TYPE_EVENT, none));
}

TEST_F(LinkManagerTest, AcknowledgementAfterTheSweepPastTwentySecondsCountsNothing) {
  manager_->updateServers(std::vector<std::string>{"127.0.0.1"}, ReportService::SERVER_PRIORITY_DEFAULT);
  const sockaddr_t s = to_address("127.0.0.1", 8000);
  send(1, 1);
  send(2, 2);
  clock_.advance(15000);
  manager_->onRecvReportPacket(s, 1);  // within 20 s
  clock_.advance(10000);               // the sweep at 25 s drops both
  manager_->onRecvReportPacket(s, 2);
  ReportStat st;
  ASSERT_TRUE(manager_->getReportStat(ReportType::REPORT_TYPE_ALL, st));
  EXPECT_EQ(st.totalAckedPackets, 1u);
  EXPECT_FALSE(manager_->qos().sweeping());
}

TEST_F(LinkManagerTest, IdleTickStopsTheStatisticsTimer) {
  manager_->updateServers(std::vector<std::string>{"127.0.0.1"}, ReportService::SERVER_PRIORITY_DEFAULT);
  send(1, 1);
  EXPECT_TRUE(manager_->statTimerRunning());
  clock_.advance(5000);
  EXPECT_TRUE(manager_->statTimerRunning());
  clock_.advance(5000);
  EXPECT_FALSE(manager_->statTimerRunning());
}

TEST_F(LinkManagerTest, IpvSixOnlySendsToTheNat64FormAndItsAcknowledgementCounts) {
  v6only_ = true;
  manager_->updateServers(std::vector<std::string>{"192.0.2.1"}, ReportService::SERVER_PRIORITY_DEFAULT);
  EXPECT_EQ(send(1, 1), 38u);
  ASSERT_EQ(recorder_->sentTo, (std::vector<std::string>{"[64:ff9b::c000:201]:8000"}));
  manager_->onRecvReportPacket(to_address("64:ff9b::c000:201", 8000), 1);
  ReportStat st;
  ASSERT_TRUE(manager_->qos().getReportStat(to_address("192.0.2.1", 8000), ReportType::REPORT_TYPE_ALL, st));
  EXPECT_EQ(st.totalAckedPackets, 1u);
}

TEST_F(LinkManagerTest, IpvFourSkipsAPlainIpvSixServerAndNothingUsableSendsNothing) {
  manager_->updateServers(std::list<sockaddr_t>{to_address("2001:db8::1", 8000)}, ReportService::SERVER_PRIORITY_LBS);
  EXPECT_EQ(send(1, 1), 0u);
  EXPECT_TRUE(recorder_->sentTo.empty());
  EXPECT_FALSE(manager_->statTimerRunning());
  manager_->updateServers(std::vector<std::string>{"127.0.0.1"}, ReportService::SERVER_PRIORITY_DEFAULT);
  EXPECT_EQ(targets(), (std::vector<std::string>{"127.0.0.1:8000"}));
}

TEST_F(LinkManagerTest, PrioritiesOnlyRiseAndEqualKeysKeepTheirOrder) {
  manager_->updateServers(std::vector<std::string>{"127.0.0.1", "127.0.0.2"}, ReportService::SERVER_PRIORITY_DNS);
  manager_->updateServers(std::vector<std::string>{"127.0.0.2"}, ReportService::SERVER_PRIORITY_DEFAULT);
  ASSERT_EQ(manager_->servers().size(), 2u);
  EXPECT_EQ(to_string(manager_->servers().front().addr), "127.0.0.1:8000");
  EXPECT_EQ(manager_->servers().back().priority, 2);
  manager_->updateServers(std::vector<std::string>{"127.0.0.2"}, ReportService::SERVER_PRIORITY_LBS);
  EXPECT_EQ(to_string(manager_->servers().front().addr), "127.0.0.2:8000");
  EXPECT_EQ(manager_->servers().front().priority, 3);
}

TEST_F(LinkManagerTest, DebugServerWithAPortIsTheOnlyTarget) {
  manager_->updateServers(std::vector<std::string>{"127.0.0.1"}, ReportService::SERVER_PRIORITY_DEFAULT);
  manager_->setDebugReportServer("127.0.0.9", 0);
  EXPECT_EQ(targets(), (std::vector<std::string>{"127.0.0.1:8000"}));
  manager_->setDebugReportServer("127.0.0.9", 7000);
  EXPECT_EQ(targets(), (std::vector<std::string>{"127.0.0.9:7000"}));
}

// Ten cached reports re-sent every 10 s (as the cache pass does for up to a
// week) and a new report every 5 s, over two simulated days: whatever the
// server answers, a link holds only the reports and datagrams of the last
// 25 s (20 s threshold, 5 s sweep).
TEST_F(LinkManagerTest, LinksHoldOnlyTheLastTwentyFiveSecondsWhateverTheServerAnswers) {
  enum Answer { kSilent, kEveryDatagram, kFirstDatagramOfAReport, kUnknownNumbers };
  const sockaddr_t first = to_address("127.0.0.1", 8000);
  const sockaddr_t second = to_address("127.0.0.2", 8000);
  const std::string firstText = to_string(first);
  constexpr uint64_t kSteps = 2 * 24 * 3600 / 5;
  constexpr size_t kCached = 10;
  // What 25 s hold: three cache passes and six new reports.
  constexpr size_t kMaxSequences = kCached * 3 + 6;
  constexpr size_t kMaxDetails = kCached + 6;
  for (Answer answer : {kSilent, kEveryDatagram, kFirstDatagramOfAReport, kUnknownNumbers}) {
    SCOPED_TRACE(answer);
    manager_.reset(new ReportLinkManager(env_));
    manager_->updateServers(std::vector<std::string>{"127.0.0.1", "127.0.0.2"},
                            ReportService::SERVER_PRIORITY_DEFAULT);
    uint32_t seq = 0;
    uint64_t fresh = 1000;
    std::set<uint64_t> acked;
    size_t mostSequences = 0, mostDetails = 0, mostKept = 0;
    auto sendOne = [&](uint64_t hash) {
      send(++seq, hash);
      const bool ack = answer == kEveryDatagram || (answer == kFirstDatagramOfAReport && acked.insert(hash).second);
      for (const std::string& text : recorder_->sentTo) {
        const sockaddr_t& to = text == firstText ? first : second;
        if (ack) manager_->onRecvReportPacket(to, seq);
        if (answer == kUnknownNumbers) manager_->onRecvReportPacket(to, seq + 100000);
      }
    };
    bool grew = false;
    for (uint64_t step = 0; step < kSteps && !grew; ++step) {
      if (step % 2 == 0)
        for (uint64_t hash = 1; hash <= kCached; ++hash) sendOne(hash);
      sendOne(fresh++);
      clock_.advance(5000);
      for (const sockaddr_t& a : {first, second}) {
        const ReportLinkData* link = manager_->qos().linkOf(a);
        if (!link) continue;
        mostSequences = std::max(mostSequences, link->pendingSequences());
        mostDetails = std::max(mostDetails, link->pendingDetails());
        mostKept = std::max(mostKept, link->keptDatagrams());
        // A list that outgrows 25 s keeps growing: stop at once.
        grew = grew || mostKept > kMaxSequences;
      }
    }
    EXPECT_GT(mostSequences, 0u);
    EXPECT_LE(mostSequences, kMaxSequences);
    EXPECT_LE(mostDetails, kMaxDetails);
    EXPECT_GT(mostKept, 0u);
    EXPECT_LE(mostKept, kMaxSequences) << "a report keeps datagrams older than 25 s";
    // Counting goes on: every datagram is in the totals.
    ReportStat st;
    ASSERT_TRUE(manager_->getReportStat(ReportType::REPORT_TYPE_EVENT, st));
    EXPECT_GE(st.totalTxPackets, seq);
  }
}

TEST(ReportLinkData, TypeWithoutThresholdIsSweptAfterTwentySeconds) {
  ReportLinkData link(to_address("127.0.0.1", 8000));
  link.onSendReportPacket(static_cast<ReportType>(9), 5, 1, 1000);
  link.sweepDetails(21000);
  EXPECT_TRUE(link.isActive());
  link.sweepDetails(21001);
  EXPECT_FALSE(link.isActive());
}

}  // namespace
}  // namespace base
}  // namespace tavro
