// The receiver's NACK list, call counters and av-sync initial delay.
#include "nack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "call_statistics.h"
#include "initial_delay_manager.h"

namespace TavroRTC {
namespace acm2 {
namespace {

constexpr uint32_t kStep = 960;  // 20 ms at 48 kHz

std::vector<uint16_t> Keys(const Nack& nack, bool missing_only) {
  std::vector<uint16_t> keys;
  for (const auto& e : nack.nack_list()) {
    if (!missing_only || e.second.is_missing) keys.push_back(e.first);
  }
  return keys;
}

TEST(NackTest, HolesAreLateUntilTheThresholdThenMissing) {
  std::unique_ptr<Nack> nack(Nack::Create(2));
  nack->UpdateLastReceivedPacket(10, 10 * kStep);
  nack->UpdateLastReceivedPacket(14, 14 * kStep);
  EXPECT_EQ((std::vector<uint16_t>{11, 12, 13}), Keys(*nack, false));
  EXPECT_EQ((std::vector<uint16_t>{11}), Keys(*nack, true));
  nack->UpdateLastReceivedPacket(15, 15 * kStep);
  EXPECT_EQ((std::vector<uint16_t>{11, 12}), Keys(*nack, true));
  // A hole that arrives is no longer wanted; a late packet changes nothing else.
  nack->UpdateLastReceivedPacket(12, 12 * kStep);
  EXPECT_EQ((std::vector<uint16_t>{11, 13}), Keys(*nack, false));
  EXPECT_EQ(15 * kStep - 10 * kStep, 5 * nack->samples_per_packet());
}

TEST(NackTest, NackListSkipsHolesThatWouldPlayBeforeARetransmission) {
  std::unique_ptr<Nack> nack(Nack::Create(0));
  nack->UpdateLastReceivedPacket(100, 0);
  nack->UpdateLastDecodedPacket(100, 0);
  nack->UpdateLastReceivedPacket(103, 3 * kStep);
  // 101 plays in 20 ms, 102 in 40 ms.
  EXPECT_EQ((std::vector<uint16_t>{101, 102}), nack->GetNackList(0));
  EXPECT_EQ((std::vector<uint16_t>{102}), nack->GetNackList(20));
  EXPECT_TRUE(nack->GetNackList(40).empty());
  // The same packet decoded again: 10 ms older, 101 (then at 10 ms) goes.
  nack->UpdateLastDecodedPacket(100, 0);
  EXPECT_EQ((std::vector<uint16_t>{101, 102}), Keys(*nack, false));
  nack->UpdateLastDecodedPacket(100, 0);
  EXPECT_EQ((std::vector<uint16_t>{102}), Keys(*nack, false));
  EXPECT_EQ(20, nack->nack_list().begin()->second.time_to_play_ms);
  // Decoding past a hole removes it.
  nack->UpdateLastDecodedPacket(103, 3 * kStep);
  EXPECT_TRUE(nack->nack_list().empty());
}

TEST(NackTest, ListSizeIsBoundedAndTheNewestHolesStay) {
  std::unique_ptr<Nack> nack(Nack::Create(2));
  EXPECT_EQ(-1, nack->SetMaxNackListSize(0));
  EXPECT_EQ(-1, nack->SetMaxNackListSize(501));
  EXPECT_EQ(0, nack->SetMaxNackListSize(500));
  nack->UpdateLastReceivedPacket(1000, 0);
  nack->UpdateLastReceivedPacket(2000, 1000 * kStep);
  const std::vector<uint16_t> keys = Keys(*nack, false);
  ASSERT_EQ(500u, keys.size());
  EXPECT_EQ(1500, keys.front());
  EXPECT_EQ(1999, keys.back());
  EXPECT_EQ(0, nack->SetMaxNackListSize(10));
  EXPECT_EQ(10u, nack->nack_list().size());
  EXPECT_EQ(1990, nack->nack_list().begin()->first);
}

TEST(NackTest, HolesAcrossTheWrapAreOrderedAndRemoved) {
  std::unique_ptr<Nack> nack(Nack::Create(0));
  nack->UpdateLastReceivedPacket(65533, 0);
  nack->UpdateLastReceivedPacket(2, 5 * kStep);
  EXPECT_EQ((std::vector<uint16_t>{65534, 65535, 0, 1}), Keys(*nack, false));
  EXPECT_EQ(kStep, nack->samples_per_packet());
  nack->UpdateLastDecodedPacket(65535, 2 * kStep);
  EXPECT_EQ((std::vector<uint16_t>{0, 1}), Keys(*nack, false));
}

TEST(NackTest, ReceivedNumbersOlderThanTheDecodedOneResetTheListInsteadOfStopping) {
  std::unique_ptr<Nack> nack(Nack::Create(0));
  nack->UpdateLastReceivedPacket(500, 0);
  nack->UpdateLastReceivedPacket(505, 5 * kStep);
  nack->UpdateLastDecodedPacket(505, 5 * kStep);
  // A decoded number far behind (a restarted sender).
  nack->UpdateLastDecodedPacket(40000, 0);
  EXPECT_EQ(1, nack->order_faults());
  EXPECT_TRUE(nack->nack_list().empty());
  // Holes before the decoded number are refused with a reset, not a stop.
  nack->UpdateLastDecodedPacket(600, 0);
  nack->UpdateLastReceivedPacket(510, 10 * kStep);
  EXPECT_EQ(2, nack->order_faults());
  EXPECT_TRUE(nack->nack_list().empty());
}

TEST(NackTest, ResetReturnsToTheDefaultRateAndPacketLength) {
  std::unique_ptr<Nack> nack(Nack::Create(2));
  nack->UpdateSampleRate(16000);
  nack->UpdateLastReceivedPacket(1, 0);
  nack->UpdateLastReceivedPacket(3, 640);
  EXPECT_EQ(16, nack->sample_rate_khz());
  EXPECT_EQ(320u, nack->samples_per_packet());
  nack->Reset();
  EXPECT_EQ(48, nack->sample_rate_khz());
  EXPECT_EQ(960u, nack->samples_per_packet());
  EXPECT_TRUE(nack->nack_list().empty());
}

TEST(CallStatisticsTest, PullsAreCountedByOutputType) {
  CallStatistics stats;
  for (int type : {0, 0, 1, 2, 3, 3, 7}) stats.DecodedByDejitter(type);
  stats.DecodedBySilenceGenerator();
  const DecodingCallStatistics& s = stats.GetDecodingStatistics();
  EXPECT_EQ(7, s.decoder_calls);
  EXPECT_EQ(2, s.normal_frames);
  EXPECT_EQ(1, s.concealment_frames);
  EXPECT_EQ(1, s.comfort_noise_frames);
  EXPECT_EQ(2, s.concealment_to_noise_frames);
  EXPECT_EQ(1, s.silence_generator_calls);
}

TavroRtcRTPHeader AudioHeader(uint16_t seq, uint32_t ts) {
  TavroRtcRTPHeader h;
  h.header.payloadType = 103;
  h.header.sequenceNumber = seq;
  h.header.timestamp = ts;
  return h;
}

TEST(InitialDelayManagerTest, GapsAreFilledButForTheNumbersRealPacketsMayStillTake) {
  constexpr uint32_t kTs = 320;  // 20 ms at 16 kHz
  struct Case {
    bool after_sync_fill;
    int expected;
    uint16_t first_seq;
  };
  // 3 missing after a real packet: one synthetic (the middle one); after a
  // synthetic packet: two.
  const Case cases[] = {{false, 1, 12}, {true, 2, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_sync_fill);
    InitialDelayManager manager(100, 5);
    InitialDelayManager::SyncStream sync;
    manager.UpdateLastReceivedPacket(AudioHeader(9, 9 * kTs), 9 * kTs,
                                     InitialDelayManager::kAudioPacket, true, 16000, &sync);
    manager.UpdateLastReceivedPacket(AudioHeader(10, 10 * kTs), 10 * kTs,
                                     InitialDelayManager::kAudioPacket, false, 16000, &sync);
    EXPECT_EQ(0, sync.num_packets);
    uint16_t last_seq = 10;
    if (c.after_sync_fill) {
      // Five steps late: synthetic packets from 12 on fill 11's successors.
      manager.LatePackets(10 * kTs + 5 * kTs, &sync);
      ASSERT_EQ(4, sync.num_packets);
      EXPECT_EQ(12, sync.rtp_info.header.sequenceNumber);
      EXPECT_EQ(12 * kTs, sync.rtp_info.header.timestamp);
      last_seq = 15;
      manager.UpdateLastReceivedPacket(AudioHeader(16, 16 * kTs), 16 * kTs,
                                       InitialDelayManager::kSyncFillPacket, false, 16000, &sync);
      last_seq = 16;
    }
    (void)last_seq;
    const uint16_t next = static_cast<uint16_t>(c.after_sync_fill ? 20 : 14);
    const uint16_t base = static_cast<uint16_t>(c.after_sync_fill ? 16 : 10);
    manager.UpdateLastReceivedPacket(AudioHeader(next, next * kTs), next * kTs,
                                     InitialDelayManager::kAudioPacket, false, 16000, &sync);
    EXPECT_EQ(c.expected, sync.num_packets);
    EXPECT_EQ(kTs, sync.ts_step);
    EXPECT_EQ(static_cast<uint16_t>(base + (c.after_sync_fill ? 1 : 2)),
              sync.rtp_info.header.sequenceNumber);
  }
}

TEST(InitialDelayManagerTest, BufferingEndsOnceTheInitialDelayHasArrived) {
  InitialDelayManager manager(100, 5);
  InitialDelayManager::SyncStream sync;
  uint32_t playout = 0;
  for (int k = 0; k <= 5; ++k) {
    manager.UpdateLastReceivedPacket(AudioHeader(static_cast<uint16_t>(k), 1600u + 320u * k),
                                     320u * k, InitialDelayManager::kAudioPacket, k == 0, 16000,
                                     &sync);
    if (k < 5) {
      ASSERT_TRUE(manager.GetPlayoutTimestamp(&playout)) << k;
      EXPECT_EQ(1600u + 320u * k - 1600u, playout);
    }
  }
  EXPECT_FALSE(manager.buffering());
  EXPECT_FALSE(manager.GetPlayoutTimestamp(&playout));
  // An old packet leaves everything as it was.
  manager.UpdateLastReceivedPacket(AudioHeader(2, 2240), 640, InitialDelayManager::kAudioPacket,
                                   false, 16000, &sync);
  EXPECT_EQ(0, sync.num_packets);
}

TEST(InitialDelayManagerTest, LatePacketsWaitForTheThreshold) {
  constexpr uint32_t kTs = 320;
  InitialDelayManager manager(0, 5);
  InitialDelayManager::SyncStream sync;
  manager.UpdateLastReceivedPacket(AudioHeader(1, kTs), kTs, InitialDelayManager::kAudioPacket,
                                   true, 16000, &sync);
  manager.LatePackets(10 * kTs, &sync);
  EXPECT_EQ(0, sync.num_packets);  // no packet step known yet
  manager.UpdateLastReceivedPacket(AudioHeader(2, 2 * kTs), 2 * kTs,
                                   InitialDelayManager::kAudioPacket, false, 16000, &sync);
  for (uint32_t steps = 0; steps < 5; ++steps) {
    manager.LatePackets(2 * kTs + steps * kTs, &sync);
    EXPECT_EQ(0, sync.num_packets) << steps;
  }
  manager.LatePackets(2 * kTs + 5 * kTs, &sync);
  EXPECT_EQ(4, sync.num_packets);
  EXPECT_EQ(4, sync.rtp_info.header.sequenceNumber);
  EXPECT_EQ(4 * kTs, sync.receive_ts);
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC
