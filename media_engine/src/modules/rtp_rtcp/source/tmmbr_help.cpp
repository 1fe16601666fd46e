#include "modules/rtp_rtcp/source/tmmbr_help.h"

#include <algorithm>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

namespace {
constexpr uint32_t kMinBitrateKbit = 30;
}  // namespace

void TMMBRSet::ResizeAndClear(uint32_t minimumSize) {
  if (_sizeOfSet < minimumSize) {
    _data.resize(minimumSize);
    _sizeOfSet = minimumSize;
  }
  std::fill(_data.begin(), _data.end(), SetElement());
  _lengthOfSet = 0;
}

void TMMBRSet::ResizeKeepingEntries(uint32_t minimumSize) {
  if (_sizeOfSet < minimumSize) {
    _data.resize(minimumSize);
    _sizeOfSet = minimumSize;
  }
}

void TMMBRSet::SetEntry(uint32_t i, uint32_t tmmbrSet, uint32_t packetOHSet, uint32_t ssrcSet) {
  TAVRO_ASSERT_AT(i < _sizeOfSet, "i < _sizeOfSet", __FILE__, __LINE__);
  _data[i].tmmbr = tmmbrSet;
  _data[i].packet_oh = packetOHSet;
  _data[i].ssrc = ssrcSet;
  if (i >= _lengthOfSet) _lengthOfSet = i + 1;
}

void TMMBRSet::AddEntry(uint32_t tmmbrSet, uint32_t packetOHSet, uint32_t ssrcSet) {
  TAVRO_ASSERT_AT(_lengthOfSet < _sizeOfSet, "_lengthOfSet < _sizeOfSet", __FILE__, __LINE__);
  SetEntry(_lengthOfSet, tmmbrSet, packetOHSet, ssrcSet);
}

void TMMBRSet::RemoveEntry(uint32_t sourceIdx) {
  TAVRO_ASSERT_AT(sourceIdx < _lengthOfSet, "sourceIdx < _lengthOfSet", __FILE__, __LINE__);
  _data.erase(_data.begin() + sourceIdx);
  _data.push_back(SetElement());  // the capacity stays
  --_lengthOfSet;
}

void TMMBRSet::ClearEntry(uint32_t idx) { SetEntry(idx, 0, 0, 0); }

TMMBRHelp::TMMBRHelp() : _criticalSection(CriticalSectionWrapper::CreateCriticalSection()) {}

TMMBRHelp::~TMMBRHelp() = default;

TMMBRSet* TMMBRHelp::BoundingSet() { return &_boundingSet; }
TMMBRSet* TMMBRHelp::CandidateSet() { return &_candidateSet; }
TMMBRSet* TMMBRHelp::BoundingSetToSend() { return &_boundingSetToSend; }

TMMBRSet* TMMBRHelp::PrepareCandidateSet(uint32_t minimumSize) {
  CriticalSectionScoped lock(_criticalSection.get());
  _candidateSet.ResizeAndClear(minimumSize);
  return &_candidateSet;
}

TMMBRSet* TMMBRHelp::PrepareBoundingSet(uint32_t minimumSize) {
  CriticalSectionScoped lock(_criticalSection.get());
  if (_boundingSet.sizeOfSet() < minimumSize) {
    _ptrIntersectionBoundingSet.reset(new float[minimumSize]());
    _ptrMaxPRBoundingSet.reset(new float[minimumSize]());
  }
  _boundingSet.ResizeAndClear(minimumSize);
  return &_boundingSet;
}

void TMMBRHelp::PrepareBoundingSetToSend(uint32_t minimumSize) {
  CriticalSectionScoped lock(_criticalSection.get());
  _boundingSetToSend.ResizeAndClear(minimumSize);
}

int32_t TMMBRHelp::SetTMMBRBoundingSetToSend(const TMMBRSet* boundingSetToSend,
                                             uint32_t maxBitrateKbit) {
  CriticalSectionScoped lock(_criticalSection.get());
  if (boundingSetToSend == nullptr) {
    _boundingSetToSend.ResizeAndClear(0);
    return 0;
  }
  PrepareBoundingSetToSend(boundingSetToSend->lengthOfSet());
  for (uint32_t i = 0; i < boundingSetToSend->lengthOfSet(); ++i) {
    uint32_t bitrate = boundingSetToSend->Tmmbr(i);
    if (maxBitrateKbit != 0 && bitrate > maxBitrateKbit) bitrate = maxBitrateKbit;
    _boundingSetToSend.SetEntry(i, bitrate, boundingSetToSend->PacketOH(i),
                                boundingSetToSend->Ssrc(i));
  }
  return 0;
}

int32_t TMMBRHelp::FindTMMBRBoundingSet(TMMBRSet*& boundingSet) {
  CriticalSectionScoped lock(_criticalSection.get());
  TMMBRSet candidateSet;
  candidateSet.ResizeAndClear(_candidateSet.sizeOfSet());
  int32_t numSetCandidates = 0;
  for (uint32_t i = 0; i < _candidateSet.sizeOfSet(); ++i) {
    if (_candidateSet.Tmmbr(i) != 0) {
      ++numSetCandidates;
      candidateSet.AddEntry(_candidateSet.Tmmbr(i), _candidateSet.PacketOH(i),
                            _candidateSet.Ssrc(i));
    } else {
      TAVRO_ASSERT_AT(_candidateSet.PacketOH(i) == 0, "_candidateSet.PacketOH(i) == 0",
                      __FILE__, __LINE__);
    }
  }
  if (numSetCandidates == 0) return 0;
  const int32_t numBoundingSet = FindTMMBRBoundingSet(numSetCandidates, candidateSet);
  if (numBoundingSet < 1 || static_cast<uint32_t>(numBoundingSet) > _candidateSet.sizeOfSet()) {
    return -1;
  }
  boundingSet = &_boundingSet;
  return numBoundingSet;
}

int32_t TMMBRHelp::FindTMMBRBoundingSet(int32_t numCandidates, TMMBRSet& candidateSet) {
  CriticalSectionScoped lock(_criticalSection.get());
  const uint32_t size = candidateSet.sizeOfSet();
  PrepareBoundingSet(size);
  uint32_t numBoundingSet = 0;

  if (numCandidates == 1) {
    for (uint32_t i = 0; i < size; ++i) {
      if (candidateSet.Tmmbr(i) != 0) {
        _boundingSet.AddEntry(candidateSet.Tmmbr(i), candidateSet.PacketOH(i), candidateSet.Ssrc(i));
        ++numBoundingSet;
      }
    }
    return numBoundingSet == 1 ? 1 : -1;
  }

  // Sort by overhead; equal overheads keep their order.
  for (uint32_t i = size; i > 1; --i) {
    for (uint32_t j = 0; j + 1 < i; ++j) {
      if (candidateSet.PacketOH(j) > candidateSet.PacketOH(j + 1)) {
        const uint32_t t = candidateSet.Tmmbr(j), o = candidateSet.PacketOH(j),
                       s = candidateSet.Ssrc(j);
        candidateSet.SetEntry(j, candidateSet.Tmmbr(j + 1), candidateSet.PacketOH(j + 1),
                              candidateSet.Ssrc(j + 1));
        candidateSet.SetEntry(j + 1, t, o, s);
      }
    }
  }

  // One tuple per overhead: the lowest bitrate.
  for (uint32_t i = 0; i < size; ++i) {
    if (candidateSet.Tmmbr(i) == 0) continue;
    uint32_t minIndex = i;
    for (uint32_t j = i + 1; j < size; ++j) {
      if (candidateSet.PacketOH(j) == candidateSet.PacketOH(i) &&
          candidateSet.Tmmbr(j) < candidateSet.Tmmbr(minIndex)) {
        minIndex = j;
      }
    }
    for (uint32_t j = 0; j < size; ++j) {
      if (j != minIndex && candidateSet.PacketOH(j) == candidateSet.PacketOH(i) &&
          candidateSet.Tmmbr(j) != 0) {
        candidateSet.ClearEntry(j);
        --numCandidates;
      }
    }
  }

  // The lowest bitrate; on ties the last, which has the highest overhead.
  uint32_t minIndex = 0;
  bool found = false;
  for (uint32_t i = 0; i < size; ++i) {
    if (candidateSet.Tmmbr(i) == 0) continue;
    if (!found || candidateSet.Tmmbr(i) <= candidateSet.Tmmbr(minIndex)) {
      minIndex = i;
      found = true;
    }
  }
  if (!found) return -1;
  const uint32_t minBitrate = candidateSet.Tmmbr(minIndex);
  _boundingSet.AddEntry(minBitrate, candidateSet.PacketOH(minIndex), candidateSet.Ssrc(minIndex));
  _ptrIntersectionBoundingSet[0] = 0;
  _ptrMaxPRBoundingSet[0] = static_cast<float>(_boundingSet.Tmmbr(0) * 1000) /
                            static_cast<float>(8 * _boundingSet.PacketOH(0));
  numBoundingSet = 1;
  candidateSet.ClearEntry(minIndex);
  --numCandidates;

  // Lower overheads can never be on the envelope.
  for (uint32_t i = 0; i < size; ++i) {
    if (candidateSet.Tmmbr(i) != 0 && candidateSet.PacketOH(i) < _boundingSet.PacketOH(0)) {
      candidateSet.ClearEntry(i);
      --numCandidates;
    }
  }

  if (numCandidates <= 0) {
    TAVRO_ASSERT_AT(_boundingSet.lengthOfSet() == numBoundingSet,
                    "_boundingSet.lengthOfSet() == numBoundingSet", __FILE__, __LINE__);
    return static_cast<int32_t>(numBoundingSet);
  }

  bool getNewCandidate = true;
  uint32_t curTmmbr = 0, curOH = 0, curSsrc = 0;
  uint32_t searchIndex = 0;
  while (numCandidates > 0) {
    if (getNewCandidate) {
      while (searchIndex < size && candidateSet.Tmmbr(searchIndex) == 0) ++searchIndex;
      if (searchIndex >= size) break;  // counts and tuples disagree; nothing left
      curTmmbr = candidateSet.Tmmbr(searchIndex);
      curOH = candidateSet.PacketOH(searchIndex);
      curSsrc = candidateSet.Ssrc(searchIndex);
      candidateSet.ClearEntry(searchIndex);
    }
    const uint32_t last = numBoundingSet - 1;
    const float packetRate = static_cast<float>((curTmmbr - _boundingSet.Tmmbr(last)) * 1000) /
                             static_cast<float>(8 * (curOH - _boundingSet.PacketOH(last)));
    if (packetRate <= _ptrIntersectionBoundingSet[last]) {
      // The last entry is not on the envelope; test the candidate again.
      _boundingSet.ClearEntry(last);
      _ptrIntersectionBoundingSet[last] = 0;
      _ptrMaxPRBoundingSet[last] = 0;
      --numBoundingSet;
      getNewCandidate = false;
    } else {
      if (packetRate < _ptrMaxPRBoundingSet[last]) {
        _ptrIntersectionBoundingSet[numBoundingSet] = packetRate;
        _ptrMaxPRBoundingSet[numBoundingSet] =
            static_cast<float>(curTmmbr * 1000) / static_cast<float>(8 * curOH);
        _boundingSet.SetEntry(numBoundingSet, curTmmbr, curOH, curSsrc);
        ++numBoundingSet;
      }
      --numCandidates;
      getNewCandidate = true;
    }
  }
  return static_cast<int32_t>(numBoundingSet);
}

bool TMMBRHelp::MinBitrateKbit(uint32_t* minBitrateKbit) const {
  CriticalSectionScoped lock(_criticalSection.get());
  if (_candidateSet.sizeOfSet() == 0) return false;
  *minBitrateKbit = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < _candidateSet.lengthOfSet(); ++i) {
    const uint32_t bitrate = std::max(_candidateSet.Tmmbr(i), kMinBitrateKbit);
    *minBitrateKbit = std::min(*minBitrateKbit, bitrate);
  }
  return true;
}

}  // namespace TavroRTC
