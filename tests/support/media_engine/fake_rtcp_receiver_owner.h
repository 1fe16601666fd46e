// The RTCP receiver's owner: answers the send time of a sender report as the
// test sets it and records what the receiver hands up.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_receiver.h"

namespace tavro {
namespace me_test {

class FakeRtcpReceiverOwner : public TavroRTC::RtcpReceiverOwner {
 public:
  uint32_t SendTimeOfSendReport(uint32_t lastSR) override {
    lastSRAsked = lastSR;
    return sendTimeMs;
  }
  void SetTmmbn(const TavroRTC::TMMBRSet* boundingSet) override {
    ++tmmbnCalls;
    tmmbn.clear();
    if (boundingSet == nullptr) return;
    for (uint32_t i = 0; i < boundingSet->lengthOfSet(); ++i) tmmbn.push_back(boundingSet->Tmmbr(i));
  }
  void OnRequestSendReport() override { ++sendReportRequests; }
  void OnReceivedNACK(const std::list<uint16_t>& ids) override {
    nacks.assign(ids.begin(), ids.end());
  }
  int sendReportRequests = 0;
  std::vector<uint16_t> nacks;
  int tmmbnCalls = 0;
  std::vector<uint32_t> tmmbn;
  uint32_t sendTimeMs = 0;
  uint32_t lastSRAsked = 0;
};

}  // namespace me_test
}  // namespace tavro
