#include "modules/rtp_rtcp/source/rtcp_receiver.h"

#include <cstring>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {

using RTCPHelp::RTCPPacketInformation;
using RTCPHelp::RTCPReportBlockInformation;
using namespace RTCPUtility;

namespace {
// A FIR within this time of the last accepted one repeats it.
constexpr int64_t kMinFirIntervalMs = 17;
}  // namespace

RTCPReceiver::RTCPReceiver(int32_t id, Clock* clock, RtcpReceiverOwner* owner)
    : _id(id),
      _clock(clock),
      _owner(owner),
      _criticalSection(CriticalSectionWrapper::CreateCriticalSection()) {}

RTCPReceiver::~RTCPReceiver() = default;

void RTCPReceiver::SetSsrcs(uint32_t mainSsrc, const std::set<uint32_t>& registeredSsrcs) {
  CriticalSectionScoped lock(_criticalSection.get());
  _SSRC = mainSsrc;
  if (&registeredSsrcs != &_registeredSsrcs) _registeredSsrcs = registeredSsrcs;
}

int32_t RTCPReceiver::SetRemoteSSRC(uint32_t ssrc) {
  CriticalSectionScoped lock(_criticalSection.get());
  std::memset(_remoteSenderInfo, 0, sizeof(_remoteSenderInfo));
  _lastReceivedSRNTPsecs = 0;
  _lastReceivedSRNTPfrac = 0;
  _remoteSSRC = ssrc;
  return 0;
}

uint32_t RTCPReceiver::RemoteSSRC() const {
  CriticalSectionScoped lock(_criticalSection.get());
  return _remoteSSRC;
}

int64_t RTCPReceiver::LastReceived() const {
  CriticalSectionScoped lock(_criticalSection.get());
  return _lastReceived;
}

int32_t RTCPReceiver::IncomingRTCPPacket(RTCPPacketInformation& info, RTCPParserV2* parser) {
  CriticalSectionScoped lock(_criticalSection.get());
  _lastReceived = _clock->TimeInMilliseconds();
  RTCPPacketTypes kind = parser->Begin();
  while (kind != kRtcpNoneCode) {
    switch (kind) {
      case kRtcpSrCode:
      case kRtcpRrCode: HandleSenderReceiverReport(*parser, info); break;
      case kRtcpSdesCode: HandleSDES(*parser); break;
      case kRtcpByeCode: HandleBYE(*parser); break;
      case kRtcpNackCode: HandleNACK(*parser, info); break;
      case kRtcpPliCode: HandlePLI(*parser, info); break;
      case kRtcpFirCode: HandleFIR(*parser, info); break;
      case kRtcpSrReqCode:
        info.rtcpPacketTypeFlags |= kRtcpFlagSrReq;
        parser->Iterate();
        break;
      default: parser->Iterate(); break;
    }
    kind = parser->PacketType();
  }
  return 0;
}

void RTCPReceiver::HandleSenderReceiverReport(RTCPParserV2& parser, RTCPPacketInformation& info) {
  const RTCPPacketTypes kind = parser.PacketType();
  TAVRO_CHECK(kind == kRtcpRrCode || kind == kRtcpSrCode);
  const RTCPPacket& packet = parser.Packet();
  const uint32_t remoteSSRC = kind == kRtcpRrCode ? packet.RR.SenderSSRC : packet.SR.SenderSSRC;
  info.remoteSSRC = remoteSSRC;
  RTCPHelp::RTCPReceiveInformation& receiveInfo = _receivedInfoMap[remoteSSRC];
  if (kind == kRtcpSrCode && _remoteSSRC == remoteSSRC) {
    info.rtcpPacketTypeFlags |= kRtcpFlagSr;
    info.ntp_secs = packet.SR.NTPMostSignificant;
    info.ntp_frac = packet.SR.NTPLeastSignificant;
    info.rtp_timestamp = packet.SR.RTPTimestamp;
    _remoteSenderInfo[0] = packet.SR.NTPMostSignificant;
    _remoteSenderInfo[1] = packet.SR.NTPLeastSignificant;
    _remoteSenderInfo[2] = packet.SR.RTPTimestamp;
    _remoteSenderInfo[3] = packet.SR.SenderPacketCount;
    _remoteSenderInfo[4] = packet.SR.SenderOctetCount;
    _clock->NtpNow(&_lastReceivedSRNTPsecs, &_lastReceivedSRNTPfrac);
  } else {
    info.rtcpPacketTypeFlags |= kRtcpFlagRr;
  }
  receiveInfo.lastTimeReceived = _clock->TimeInMilliseconds();
  for (RTCPPacketTypes k = parser.Iterate(); k == kRtcpReportBlockCode; k = parser.Iterate()) {
    HandleReportBlock(parser.Packet(), info, remoteSSRC);
  }
}

void RTCPReceiver::HandleReportBlock(const RTCPPacket& packet, RTCPPacketInformation& info,
                                     uint32_t remoteSSRC) {
  const RTCPPacketReportBlockItem& rb = packet.ReportBlockItem;
  if (_registeredSsrcs.find(rb.SSRC) == _registeredSsrcs.end()) return;

  // The owner may take its own locks: ask it without ours.
  _criticalSection->Leave();
  const uint32_t sendTimeMs = _owner->SendTimeOfSendReport(rb.LastSR);
  _criticalSection->Enter();

  RTCPReportBlockInformation& block = _receivedReportBlockMap[remoteSSRC];
  const int64_t nowMs = _clock->TimeInMilliseconds();
  _lastReceivedRrMs = nowMs;
  block.remoteReceiveBlock.remoteSSRC = remoteSSRC;
  block.remoteReceiveBlock.sourceSSRC = rb.SSRC;
  block.remoteReceiveBlock.fractionLost = rb.FractionLost;
  block.remoteReceiveBlock.cumulativeLost = rb.CumulativeNumOfPacketsLost;
  if (rb.ExtendedHighestSequenceNumber > block.remoteReceiveBlock.extendedHighSeqNum) {
    _lastIncreasedSequenceNumberMs = nowMs;
  }
  block.remoteReceiveBlock.extendedHighSeqNum = rb.ExtendedHighestSequenceNumber;
  block.remoteReceiveBlock.jitter = rb.Jitter;
  block.remoteReceiveBlock.delaySinceLastSR = rb.DelayLastSR;
  block.remoteReceiveBlock.lastSR = rb.LastSR;
  if (rb.Jitter > block.remoteMaxJitter) block.remoteMaxJitter = rb.Jitter;

  uint32_t ntpSecs = 0, ntpFrac = 0;
  _clock->NtpNow(&ntpSecs, &ntpFrac);
  const uint32_t receiveTimeMs = static_cast<uint32_t>(Clock::NtpPairToMs(ntpSecs, ntpFrac));

  if (sendTimeMs != 0) {
    const uint32_t delay = (rb.DelayLastSR >> 16) * 1000 + (((rb.DelayLastSR & 0xFFFF) * 1000) >> 16);
    int32_t rtt = static_cast<int32_t>(receiveTimeMs - delay - sendTimeMs);
    if (rtt <= 0) rtt = 1;
    const uint16_t rtt16 = static_cast<uint16_t>(rtt);
    if (rtt16 > block.maxRTT) block.maxRTT = rtt16;
    if (block.minRTT == 0 || block.minRTT > rtt16) block.minRTT = rtt16;
    block.RTT = rtt16;
    if (block.numAverageCalcs != 0) {
      const float n = static_cast<float>(block.numAverageCalcs);
      const float avg = (n / (n + 1.0f)) * block.avgRTT + (1.0f / (n + 1.0f)) * rtt16 + 0.5f;
      block.avgRTT = static_cast<uint16_t>(avg);
    } else {
      block.avgRTT = rtt16;
    }
    ++block.numAverageCalcs;
  }
  info.report_blocks.push_back(block.remoteReceiveBlock);
  info.rtt = block.RTT;
}

void RTCPReceiver::HandleSDES(RTCPParserV2& parser) {
  for (RTCPPacketTypes k = parser.Iterate(); k == kRtcpCnameCode; k = parser.Iterate()) {
    const RTCPPacketSDESCName& cname = parser.Packet().CName;
    std::array<char, kRtcpCnameSize>& stored = _receivedCnameMap[cname.SenderSSRC];
    std::strncpy(stored.data(), cname.CName, kRtcpCnameSize - 1);
    stored[kRtcpCnameSize - 1] = '\0';
  }
}

void RTCPReceiver::HandleBYE(RTCPParserV2& parser) {
  const uint32_t ssrc = parser.Packet().BYE.SenderSSRC;
  _receivedReportBlockMap.erase(ssrc);
  auto info = _receivedInfoMap.find(ssrc);
  if (info != _receivedInfoMap.end()) info->second.readyForDelete = true;
  _receivedCnameMap.erase(ssrc);
  parser.Iterate();
}

void RTCPReceiver::HandleNACK(RTCPParserV2& parser, RTCPPacketInformation& info) {
  if (parser.Packet().FB.MediaSSRC != _SSRC) {
    parser.Iterate();
    return;
  }
  info.nackSequenceNumbers.clear();
  for (RTCPPacketTypes k = parser.Iterate(); k == kRtcpNackItemCode; k = parser.Iterate()) {
    const RTCPPacketRTPFBNACKItem& item = parser.Packet().NACKItem;
    info.AddNACKPacket(item.PacketID);
    for (int i = 0; i < 16; ++i) {
      if (item.BitMask & (1 << i)) info.AddNACKPacket(static_cast<uint16_t>(item.PacketID + i + 1));
    }
    info.rtcpPacketTypeFlags |= kRtcpFlagNack;
  }
}

void RTCPReceiver::HandlePLI(RTCPParserV2& parser, RTCPPacketInformation& info) {
  if (parser.Packet().FB.MediaSSRC == _SSRC) info.rtcpPacketTypeFlags |= kRtcpFlagPli;
  parser.Iterate();
}

void RTCPReceiver::HandleFIR(RTCPParserV2& parser, RTCPPacketInformation& info) {
  auto found = _receivedInfoMap.find(parser.Packet().FB.SenderSSRC);
  RTCPHelp::RTCPReceiveInformation* receiveInfo =
      found == _receivedInfoMap.end() ? nullptr : &found->second;
  for (RTCPPacketTypes k = parser.Iterate(); k == kRtcpFirItemCode; k = parser.Iterate()) {
    const RTCPPacketPSFBFIRItem& item = parser.Packet().FIRItem;
    if (item.SSRC != _SSRC) continue;
    if (receiveInfo == nullptr) {
      info.rtcpPacketTypeFlags |= kRtcpFlagFir;
      continue;
    }
    if (receiveInfo->lastFIRSequenceNumber == item.CommandSequenceNumber) continue;
    const int64_t now = _clock->TimeInMilliseconds();
    if (now - receiveInfo->lastFIRRequest > kMinFirIntervalMs) {
      receiveInfo->lastFIRRequest = now;
      receiveInfo->lastFIRSequenceNumber = item.CommandSequenceNumber;
      info.rtcpPacketTypeFlags |= kRtcpFlagFir;
    }
  }
}

int32_t RTCPReceiver::RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
                          uint16_t* maxRTT) const {
  CriticalSectionScoped lock(_criticalSection.get());
  auto it = _receivedReportBlockMap.find(remoteSSRC);
  if (it == _receivedReportBlockMap.end()) return -1;
  if (RTT) *RTT = it->second.RTT;
  if (avgRTT) *avgRTT = it->second.avgRTT;
  if (minRTT) *minRTT = it->second.minRTT;
  if (maxRTT) *maxRTT = it->second.maxRTT;
  return 0;
}

int32_t RTCPReceiver::StatisticsReceived(std::vector<RTCPReportBlock>* receiveBlocks) const {
  TAVRO_CHECK(receiveBlocks != nullptr);
  CriticalSectionScoped lock(_criticalSection.get());
  for (const auto& entry : _receivedReportBlockMap) {
    receiveBlocks->push_back(entry.second.remoteReceiveBlock);
  }
  return 0;
}

int32_t RTCPReceiver::CNAME(uint32_t remoteSSRC, char cName[kRtcpCnameSize]) const {
  TAVRO_CHECK(cName != nullptr);
  CriticalSectionScoped lock(_criticalSection.get());
  auto it = _receivedCnameMap.find(remoteSSRC);
  if (it == _receivedCnameMap.end()) return -1;
  std::strncpy(cName, it->second.data(), kRtcpCnameSize - 1);
  cName[kRtcpCnameSize - 1] = '\0';
  return 0;
}

}  // namespace TavroRTC
