// TMMBR tuples and the bounding set: the lower envelope of the received
// bitrate limits, the only tuples that can constrain the sender.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class TMMBRSet {
 public:
  TMMBRSet() = default;

  void ResizeAndClear(uint32_t minimumSize);
  void ResizeKeepingEntries(uint32_t minimumSize);
  void SetEntry(uint32_t i, uint32_t tmmbrSet, uint32_t packetOHSet, uint32_t ssrcSet);
  void AddEntry(uint32_t tmmbrSet, uint32_t packetOHSet, uint32_t ssrcSet);
  void RemoveEntry(uint32_t sourceIdx);
  void ClearEntry(uint32_t idx);

  uint32_t Tmmbr(int i) const { return _data.at(i).tmmbr; }
  uint32_t PacketOH(int i) const { return _data.at(i).packet_oh; }
  uint32_t Ssrc(int i) const { return _data.at(i).ssrc; }
  uint32_t lengthOfSet() const { return _lengthOfSet; }
  uint32_t sizeOfSet() const { return _sizeOfSet; }

 private:
  struct SetElement {
    uint32_t tmmbr = 0;
    uint32_t packet_oh = 0;
    uint32_t ssrc = 0;
  };
  std::vector<SetElement> _data;
  uint32_t _sizeOfSet = 0;
  uint32_t _lengthOfSet = 0;
};

class TMMBRHelp {
 public:
  TMMBRHelp();
  virtual ~TMMBRHelp();

  TMMBRSet* BoundingSet();  // used for debugging and tests
  TMMBRSet* CandidateSet();
  TMMBRSet* BoundingSetToSend();

  TMMBRSet* VerifyAndAllocateCandidateSet(uint32_t minimumSize) {
    return PrepareCandidateSet(minimumSize);
  }
  TMMBRSet* PrepareCandidateSet(uint32_t minimumSize);
  TMMBRSet* PrepareBoundingSet(uint32_t minimumSize);
  void PrepareBoundingSetToSend(uint32_t minimumSize);

  // Number of tuples in the bounding set, 0 without candidates, -1 on
  // failure; on success `boundingSet` points at the computed set.
  int32_t FindTMMBRBoundingSet(TMMBRSet*& boundingSet);
  int32_t FindTMMBRBoundingSet(int32_t numCandidates, TMMBRSet& candidateSet);

  int32_t SetTMMBRBoundingSetToSend(const TMMBRSet* boundingSetToSend, uint32_t maxBitrateKbit);
  bool MinBitrateKbit(uint32_t* minBitrateKbit) const;

  // Packet rates of the bounding-set entries, for tests.
  float IntersectionPacketRate(uint32_t i) const { return _ptrIntersectionBoundingSet[i]; }
  float MaxPacketRate(uint32_t i) const { return _ptrMaxPRBoundingSet[i]; }

 private:
  std::unique_ptr<CriticalSectionWrapper> _criticalSection;
  TMMBRSet _candidateSet;
  TMMBRSet _boundingSet;
  TMMBRSet _boundingSetToSend;

  std::unique_ptr<float[]> _ptrIntersectionBoundingSet;
  std::unique_ptr<float[]> _ptrMaxPRBoundingSet;
};

}  // namespace TavroRTC
