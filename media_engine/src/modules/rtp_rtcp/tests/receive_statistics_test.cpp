#include "modules/rtp_rtcp/interface/receive_statistics.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "modules/rtp_rtcp/source/ssrc_database.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

class ReceiveStatisticsTest : public ::testing::Test {
 protected:
  ReceiveStatisticsTest() : clock_(1000000000), stats_(ReceiveStatistics::Create(&clock_)) {}

  void Receive(uint16_t seq, uint32_t ts, size_t bytes = 100, bool retransmitted = false,
               uint32_t ssrc = 1234) {
    RTPHeader h{};
    h.ssrc = ssrc;
    h.sequenceNumber = seq;
    h.timestamp = ts;
    h.payload_type_frequency = 90000;
    stats_->IncomingPacket(h, bytes, retransmitted);
  }
  StreamStatistician* S(uint32_t ssrc = 1234) { return stats_->GetStatistician(ssrc); }

  SimulatedClock clock_;
  std::unique_ptr<ReceiveStatistics> stats_;
};

TEST_F(ReceiveStatisticsTest, WrapCountsIntoTheExtendedSequenceNumber) {
  for (uint16_t seq : {65534, 65535, 0, 1}) {
    Receive(seq, seq * 10u);
    clock_.AdvanceMs(10);
  }
  RtcpStatistics s;
  ASSERT_TRUE(S()->GetStatistics(&s, true));
  EXPECT_EQ(65537u, s.extended_max_sequence_number);
  EXPECT_EQ(0u, s.cumulative_lost);
}

TEST_F(ReceiveStatisticsTest, InOrderTestAroundTheReorderingThreshold) {
  EXPECT_EQ(nullptr, S());
  Receive(1000, 0);
  struct Row {
    uint16_t seq;
    bool in_order;
  };
  const Row rows[] = {{1001, true}, {1000, false}, {990, false}, {951, false},
                      {950, true}, {900, true},   {33000, true}};
  for (const Row& r : rows) EXPECT_EQ(r.in_order, S()->IsPacketInOrder(r.seq)) << r.seq;
  stats_->SetMaxReorderingThreshold(5);
  EXPECT_TRUE(S()->IsPacketInOrder(990));
  EXPECT_TRUE(S()->IsPacketInOrder(995));
  EXPECT_FALSE(S()->IsPacketInOrder(996));
}

TEST_F(ReceiveStatisticsTest, LossPerReportInterval) {
  RtcpStatistics s;
  for (uint16_t seq = 1; seq <= 10; ++seq) {
    if (seq == 3 || seq == 7) continue;
    Receive(seq, seq * 3000u);
    clock_.AdvanceMs(33);
  }
  // Nothing reported yet: without reset there is nothing to give.
  EXPECT_FALSE(S()->GetStatistics(&s, false));
  ASSERT_TRUE(S()->GetStatistics(&s, true));
  EXPECT_EQ(51, s.fraction_lost);
  EXPECT_EQ(2u, s.cumulative_lost);
  EXPECT_EQ(10u, s.extended_max_sequence_number);
  // No packets since: nothing expected, nothing lost.
  ASSERT_TRUE(S()->GetStatistics(&s, true));
  EXPECT_EQ(0, s.fraction_lost);
  EXPECT_EQ(2u, s.cumulative_lost);
  RtcpStatistics last;
  ASSERT_TRUE(S()->GetStatistics(&last, false));
  EXPECT_EQ(s.extended_max_sequence_number, last.extended_max_sequence_number);
  // A late packet marked as retransmitted counts as received.
  Receive(3, 9000, 100, true);
  Receive(11, 33000);
  ASSERT_TRUE(S()->GetStatistics(&s, true));
  EXPECT_EQ(0, s.fraction_lost);
  uint32_t bytes = 0, packets = 0;
  S()->GetDataCounters(&bytes, &packets);
  EXPECT_EQ(1000u, bytes);
  EXPECT_EQ(10u, packets);
  S()->ResetStatistics();
  EXPECT_FALSE(S()->GetStatistics(&s, true));
}

TEST_F(ReceiveStatisticsTest, JitterFollowsTransitSteps) {
  struct Row {
    const char* name;
    int64_t step_ms;  // arrival step of the third packet
    uint32_t jitter;
  };
  // 9000 ticks apart in time stamps; the third packet arrives late by
  // (step - 100) ms, 90 ticks per ms.
  const Row rows[] = {{"on_time", 100, 0}, {"900_ticks", 110, 56}, {"over_5_s", 5100, 0}};
  for (const Row& row : rows) {
    SimulatedClock clock(1000000000);
    std::unique_ptr<ReceiveStatistics> stats(ReceiveStatistics::Create(&clock));
    RTPHeader h{};
    h.ssrc = 1;
    h.payload_type_frequency = 90000;
    h.sequenceNumber = 1;
    h.timestamp = 0;
    stats->IncomingPacket(h, 100, false);
    clock.AdvanceMs(100);
    h.sequenceNumber = 2;
    h.timestamp = 9000;
    stats->IncomingPacket(h, 100, false);
    clock.AdvanceMs(row.step_ms);
    h.sequenceNumber = 3;
    h.timestamp = 18000;
    stats->IncomingPacket(h, 100, false);
    RtcpStatistics s;
    ASSERT_TRUE(stats->GetStatistician(1)->GetStatistics(&s, true));
    EXPECT_EQ(row.jitter, s.jitter) << row.name;
    EXPECT_EQ(row.jitter, s.max_jitter) << row.name;
  }
}

TEST_F(ReceiveStatisticsTest, ActiveStatisticiansAndBitrate) {
  Receive(1, 0, 1000, false, 1);
  clock_.AdvanceMs(1);
  Receive(1, 0, 1000, false, 2);
  clock_.AdvanceMs(7999);
  EXPECT_EQ(1u, stats_->GetActiveStatisticians().size());
  EXPECT_EQ(1u, stats_->GetActiveStatisticians().count(2));
  clock_.AdvanceMs(1);
  EXPECT_TRUE(stats_->GetActiveStatisticians().empty());
  EXPECT_EQ(0u, S(1)->BitrateReceived());

  EXPECT_EQ(0, stats_->Process());
  EXPECT_EQ(1000, stats_->TimeUntilNextProcess());
  clock_.AdvanceMs(400);
  EXPECT_EQ(600, stats_->TimeUntilNextProcess());
  clock_.AdvanceMs(2000);
  EXPECT_EQ(0, stats_->TimeUntilNextProcess());
  for (int i = 0; i < 1000; ++i) {
    clock_.AdvanceMs(1);
    Receive(static_cast<uint16_t>(2 + i), 0, 125, false, 1);
  }
  EXPECT_EQ(1000000u, S(1)->BitrateReceived());
}

TEST_F(ReceiveStatisticsTest, LateRetransmissionsAreToldByTheirDelay) {
  Receive(10, 90000);
  clock_.AdvanceMs(10);
  Receive(11, 90900);
  RTPHeader old{};
  old.ssrc = 1234;
  old.sequenceNumber = 9;
  // Stamped 50 ms after the newest packet: late only once more than 50 ms
  // plus the allowed delay (1 ms at zero jitter) have passed.
  old.timestamp = 90900 + 4500;
  old.payload_type_frequency = 90000;
  clock_.AdvanceMs(10);
  EXPECT_FALSE(S()->IsRetransmitOfOldPacket(old, 0));
  clock_.AdvanceMs(50);
  EXPECT_TRUE(S()->IsRetransmitOfOldPacket(old, 0));
  EXPECT_FALSE(S()->IsRetransmitOfOldPacket(old, 600));  // 201 ms allowed
  old.sequenceNumber = 12;
  EXPECT_FALSE(S()->IsRetransmitOfOldPacket(old, 0));  // in order
}

TEST(NullReceiveStatisticsTest, AnswersNothing) {
  NullReceiveStatistics n;
  RTPHeader h{};
  n.IncomingPacket(h, 10, false);
  EXPECT_EQ(nullptr, n.GetStatistician(0));
  EXPECT_TRUE(n.GetActiveStatisticians().empty());
  EXPECT_EQ(0, n.TimeUntilNextProcess());
}

TEST(SSRCDatabaseTest, DrawsAvoidReservedAndHeldValues) {
  SSRCDatabase* db = SSRCDatabase::GetSSRCDatabase();
  ASSERT_NE(nullptr, db);
  EXPECT_EQ(db, SSRCDatabase::GetSSRCDatabase());
  SSRCDatabase::ReturnSSRCDatabase();
  std::set<uint32_t> drawn;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t ssrc = db->CreateSSRC();
    ASSERT_NE(0u, ssrc);
    ASSERT_NE(0xFFFFFFFFu, ssrc);
    ASSERT_TRUE(drawn.insert(ssrc).second) << "held value drawn again";
  }
  // Both halves of the word vary.
  EXPECT_GT(std::count_if(drawn.begin(), drawn.end(), [](uint32_t v) { return v >> 31; }), 5000);
  EXPECT_EQ(0, db->RegisterSSRC(*drawn.begin()));
  EXPECT_EQ(0, db->RegisterSSRC(*drawn.begin()));
  EXPECT_EQ(0, db->ReturnSSRC(*drawn.begin()));
  EXPECT_EQ(0, db->ReturnSSRC(*drawn.begin()));
  SSRCDatabase::ReturnSSRCDatabase();
  // A fresh instance after the last reference.
  SSRCDatabase* again = SSRCDatabase::GetSSRCDatabase();
  ASSERT_NE(nullptr, again);
  EXPECT_NE(0u, again->CreateSSRC());
  SSRCDatabase::ReturnSSRCDatabase();
  SSRCDatabase::ReturnSSRCDatabase();  // one too many is harmless
}

}  // namespace
}  // namespace TavroRTC
