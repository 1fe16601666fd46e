#include "modules/rtp_rtcp/source/tmmbr_help.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace TavroRTC {
namespace {

struct Tuple {
  uint32_t kbps;
  uint32_t overhead;
};

struct BoundingCase {
  const char* name;
  std::vector<Tuple> candidates;
  int32_t result;
  std::vector<Tuple> bounding;
  std::vector<std::pair<float, float>> rates;  // intersection, maximum packet rate
};

TEST(TmmbrBoundingSet, KeepsOnlyTheLowerEnvelope) {
  const BoundingCase cases[] = {
      {"same bitrate: the higher overhead stays", {{500, 40}, {500, 60}}, 1, {{500, 60}}, {}},
      {"two on the envelope", {{300, 40}, {310, 100}}, 2, {{300, 40}, {310, 100}},
       {{0.0f, 937.5f}, {20.833334f, 387.5f}}},
      {"a later candidate removes the last entry", {{300, 40}, {310, 100}, {320, 200}}, 2,
       {{300, 40}, {320, 200}}, {{0.0f, 937.5f}, {15.625f, 200.0f}}},
      {"intersection at the maximum packet rate is dropped", {{300, 40}, {600, 80}}, 1,
       {{300, 40}}, {}},
      {"a lower overhead than the lowest bitrate's is dropped", {{300, 100}, {400, 40}}, 1,
       {{300, 100}}, {}},
      {"same overhead: the lower bitrate", {{700, 50}, {400, 50}, {400, 50}}, 1, {{400, 50}}, {}},
      {"zero tuples are passed over", {{0, 0}, {250, 30}, {0, 0}}, 1, {{250, 30}}, {}},
  };
  for (const BoundingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMMBRHelp help;
    TMMBRSet* candidates = help.PrepareCandidateSet(static_cast<uint32_t>(c.candidates.size()));
    for (uint32_t i = 0; i < c.candidates.size(); ++i) {
      candidates->SetEntry(i, c.candidates[i].kbps, c.candidates[i].overhead, 100 + i);
    }
    TMMBRSet* bounding = nullptr;
    ASSERT_EQ(c.result, help.FindTMMBRBoundingSet(bounding));
    ASSERT_EQ(help.BoundingSet(), bounding);
    for (uint32_t i = 0; i < c.bounding.size(); ++i) {
      EXPECT_EQ(c.bounding[i].kbps, bounding->Tmmbr(i)) << i;
      EXPECT_EQ(c.bounding[i].overhead, bounding->PacketOH(i)) << i;
    }
    for (uint32_t i = 0; i < c.rates.size(); ++i) {
      EXPECT_FLOAT_EQ(c.rates[i].first, help.IntersectionPacketRate(i)) << i;
      EXPECT_FLOAT_EQ(c.rates[i].second, help.MaxPacketRate(i)) << i;
    }
  }
}

TEST(TmmbrBoundingSet, KeepsTheSsrcOfTheChosenTuple) {
  TMMBRHelp help;
  TMMBRSet* candidates = help.PrepareCandidateSet(3);
  candidates->SetEntry(0, 400, 50, 0xA);
  candidates->SetEntry(1, 400, 50, 0xB);
  candidates->SetEntry(2, 700, 50, 0xC);
  TMMBRSet* bounding = nullptr;
  ASSERT_EQ(1, help.FindTMMBRBoundingSet(bounding));
  EXPECT_EQ(0xAu, bounding->Ssrc(0));
}

TEST(TmmbrBoundingSet, NoCandidateGivesZeroAndLeavesTheOutPointer) {
  TMMBRHelp help;
  TMMBRSet marker;
  TMMBRSet* bounding = &marker;
  EXPECT_EQ(0, help.FindTMMBRBoundingSet(bounding));
  help.PrepareCandidateSet(2);
  EXPECT_EQ(0, help.FindTMMBRBoundingSet(bounding));
  EXPECT_EQ(&marker, bounding);
}

TEST(TmmbrBoundingSet, SingleCandidateInputNeedsExactlyOneTuple) {
  TMMBRHelp help;
  TMMBRSet two;
  two.ResizeAndClear(2);
  two.SetEntry(0, 100, 10, 1);
  two.SetEntry(1, 200, 20, 2);
  EXPECT_EQ(-1, help.FindTMMBRBoundingSet(1, two));
  TMMBRSet one;
  one.ResizeAndClear(2);
  one.SetEntry(1, 200, 20, 2);
  EXPECT_EQ(1, help.FindTMMBRBoundingSet(1, one));
  EXPECT_EQ(200u, help.BoundingSet()->Tmmbr(0));
}

TEST(TmmbrHelp, MinBitrateIsRaisedToThirty) {
  TMMBRHelp help;
  uint32_t kbit = 0;
  EXPECT_FALSE(help.MinBitrateKbit(&kbit));
  TMMBRSet* candidates = help.PrepareCandidateSet(2);
  candidates->AddEntry(10, 40, 1);
  candidates->AddEntry(500, 40, 2);
  ASSERT_TRUE(help.MinBitrateKbit(&kbit));
  EXPECT_EQ(30u, kbit);
  help.PrepareCandidateSet(2);
  ASSERT_TRUE(help.MinBitrateKbit(&kbit));
  EXPECT_EQ(0xFFFFFFFFu, kbit);
}

TEST(TmmbrHelp, BoundingSetToSendIsCappedByTheMaximum) {
  TMMBRSet set;
  set.ResizeAndClear(2);
  set.AddEntry(1000, 40, 1);
  set.AddEntry(300, 60, 2);
  struct Case {
    uint32_t maximum;
    uint32_t first, second;
  } cases[] = {{400, 400, 300}, {0, 1000, 300}};
  for (const Case& c : cases) {
    TMMBRHelp help;
    EXPECT_EQ(0, help.SetTMMBRBoundingSetToSend(&set, c.maximum));
    ASSERT_EQ(2u, help.BoundingSetToSend()->lengthOfSet());
    EXPECT_EQ(c.first, help.BoundingSetToSend()->Tmmbr(0));
    EXPECT_EQ(c.second, help.BoundingSetToSend()->Tmmbr(1));
    EXPECT_EQ(60u, help.BoundingSetToSend()->PacketOH(1));
    EXPECT_EQ(0, help.SetTMMBRBoundingSetToSend(nullptr, c.maximum));
    EXPECT_EQ(0u, help.BoundingSetToSend()->lengthOfSet());
  }
}

TEST(TmmbrSet, EntriesGrowShiftAndClear) {
  TMMBRSet set;
  set.ResizeAndClear(3);
  EXPECT_EQ(3u, set.sizeOfSet());
  set.SetEntry(1, 200, 20, 2);
  EXPECT_EQ(2u, set.lengthOfSet());
  set.SetEntry(0, 100, 10, 1);
  set.AddEntry(300, 30, 3);
  set.RemoveEntry(0);
  EXPECT_EQ(2u, set.lengthOfSet());
  EXPECT_EQ(3u, set.sizeOfSet());
  EXPECT_EQ(200u, set.Tmmbr(0));
  EXPECT_EQ(300u, set.Tmmbr(1));
  EXPECT_EQ(0u, set.Tmmbr(2));
  set.ResizeKeepingEntries(5);
  EXPECT_EQ(5u, set.sizeOfSet());
  EXPECT_EQ(30u, set.PacketOH(1));
  set.ResizeAndClear(2);  // never shrinks
  EXPECT_EQ(5u, set.sizeOfSet());
  EXPECT_EQ(0u, set.lengthOfSet());
  EXPECT_EQ(0u, set.Tmmbr(0));
}

TEST(TmmbrSetDeathTest, IndexViolationsAbort) {
  TMMBRSet set;
  set.ResizeAndClear(1);
  EXPECT_DEATH(set.SetEntry(1, 1, 1, 1), "i < _sizeOfSet");
  set.AddEntry(1, 1, 1);
  EXPECT_DEATH(set.AddEntry(1, 1, 1), "_lengthOfSet < _sizeOfSet");
  EXPECT_DEATH(set.RemoveEntry(1), "sourceIdx < _lengthOfSet");
}

}  // namespace
}  // namespace TavroRTC
