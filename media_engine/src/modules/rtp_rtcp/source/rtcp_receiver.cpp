#include "modules/rtp_rtcp/source/rtcp_receiver.h"

#include <cstring>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/event_tracer.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

using RTCPHelp::RTCPPacketInformation;
using RTCPHelp::RTCPReportBlockInformation;
using namespace RTCPUtility;

namespace {
// A FIR within this time of the last accepted one repeats it.
constexpr int64_t kMinFirIntervalMs = 17;
// A TMMBR request not renewed within this time is forgotten.
constexpr int64_t kTmmbrTimeoutMs = 25000;
constexpr uint32_t kMaxTmmbrEntries = 200;

// An instant ('I') or counter ('C') event of the RTP category, with
// unsigned arguments, only while the category is enabled.
void EmitRtpEvent(char phase, const char* name, unsigned long long id, int numArgs,
                  const char** names, const unsigned long long* values) {
  const unsigned char* category = EventTracer::CategoryEnabledFlag("tavrortc_rtp");
  if (category == nullptr || *category == 0) return;
  const unsigned char types[2] = {2, 2};
  EventTracer::EmitTraceEvent(phase, category, name, id, numArgs, names, types, values, 0);
}
}  // namespace

namespace RTCPHelp {

void RTCPReceiveInformation::VerifyAndAllocateTMMBRSet(uint32_t minimumSize) {
  TmmbrSet.ResizeKeepingEntries(minimumSize);
  if (tmmbrSetTimeouts.size() < minimumSize) tmmbrSetTimeouts.resize(minimumSize, 0);
}

void RTCPReceiveInformation::InsertTMMBRItem(uint32_t senderSSRC,
                                             const RTCPPacketRTPFBTMMBRItem& item,
                                             int64_t currentTimeMs) {
  for (uint32_t i = 0; i < TmmbrSet.lengthOfSet(); ++i) {
    if (TmmbrSet.Ssrc(i) == senderSSRC) {
      TmmbrSet.SetEntry(i, item.MaxTotalMediaBitRate, item.MeasuredOverhead, senderSSRC);
      tmmbrSetTimeouts[i] = currentTimeMs;
      return;
    }
  }
  VerifyAndAllocateTMMBRSet(TmmbrSet.lengthOfSet() + 1);
  tmmbrSetTimeouts[TmmbrSet.lengthOfSet()] = currentTimeMs;
  TmmbrSet.AddEntry(item.MaxTotalMediaBitRate, item.MeasuredOverhead, senderSSRC);
}

int32_t RTCPReceiveInformation::GetTMMBRSet(uint32_t sourceIdx, uint32_t targetIdx,
                                            TMMBRSet* candidateSet, int64_t currentTimeMs) {
  if (sourceIdx >= TmmbrSet.lengthOfSet() || targetIdx >= candidateSet->sizeOfSet()) return -1;
  if (currentTimeMs - tmmbrSetTimeouts[sourceIdx] > kTmmbrTimeoutMs) {
    TmmbrSet.RemoveEntry(sourceIdx);
    tmmbrSetTimeouts.erase(tmmbrSetTimeouts.begin() + sourceIdx);
    tmmbrSetTimeouts.push_back(0);
    return -1;
  }
  candidateSet->SetEntry(targetIdx, TmmbrSet.Tmmbr(sourceIdx), TmmbrSet.PacketOH(sourceIdx),
                         TmmbrSet.Ssrc(sourceIdx));
  return 0;
}

}  // namespace RTCPHelp

RTCPReceiver::RTCPReceiver(int32_t id, Clock* clock, RtcpReceiverOwner* owner)
    : _id(id),
      _clock(clock),
      _owner(owner),
      _criticalSection(CriticalSectionWrapper::CreateCriticalSection()),
      _criticalSectionObservers(CriticalSectionWrapper::CreateCriticalSection()) {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, _id, "%s created", "RTCPReceiver");
}

RTCPReceiver::~RTCPReceiver() {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, _id, "%s deleted", "~RTCPReceiver");
}

void RTCPReceiver::RegisterRtcpObservers(KeyFrameRequestObserver* keyFrame,
                                         RtcpRateObserver* rate, RtcpInfoObserver* info) {
  CriticalSectionScoped lock(_criticalSectionObservers.get());
  _keyFrameObserver = keyFrame;
  _rateObserver = rate;
  _infoObserver = info;
}

void RTCPReceiver::SetSsrcs(uint32_t mainSsrc, const std::set<uint32_t>& registeredSsrcs) {
  uint32_t oldSsrc = 0;
  {
    CriticalSectionScoped lock(_criticalSection.get());
    oldSsrc = _SSRC;
    _SSRC = mainSsrc;
    if (&registeredSsrcs != &_registeredSsrcs) _registeredSsrcs = registeredSsrcs;
  }
  CriticalSectionScoped lock(_criticalSectionObservers.get());
  if (_keyFrameObserver != nullptr && oldSsrc != mainSsrc) {
    _keyFrameObserver->OnLocalSsrcChanged(oldSsrc, mainSsrc);
  }
}

void RTCPReceiver::TriggerCallbacksFromRTCPPacket(const RTCPPacketInformation& info) {
  const uint32_t flags = info.rtcpPacketTypeFlags;
  if (flags & kRtcpFlagTmmbr) {
    TAVRO_TRACE_DROPS("RTCP requests", kTraceStateInfo, kTraceRtpRtcp, _id, "SIG [RTCP] Incoming TMMBR to id:%d", _id);
    UpdateTMMBR();
  }
  uint32_t localSsrc = 0;
  {
    CriticalSectionScoped lock(_criticalSection.get());
    localSsrc = _SSRC;
  }
  if (flags & kRtcpFlagSrReq) _owner->OnRequestSendReport();
  if ((flags & kRtcpFlagNack) && !info.nackSequenceNumbers.empty()) {
    TAVRO_TRACE_DROPS("RTCP requests", kTraceStateInfo, kTraceRtpRtcp, _id, "SIG [RTCP] Incoming NACK length:%d",
                      static_cast<int>(info.nackSequenceNumbers.size()));
    _owner->OnReceivedNACK(info.nackSequenceNumbers);
  }
  CriticalSectionScoped lock(_criticalSectionObservers.get());
  if (_keyFrameObserver != nullptr) {
    if (flags & (kRtcpFlagPli | kRtcpFlagFir)) {
      TAVRO_TRACE_DROPS("RTCP requests", kTraceStateInfo, kTraceRtpRtcp, _id,
                        (flags & kRtcpFlagPli) ? "SIG [RTCP] Incoming PLI from SSRC:0x%x"
                                               : "SIG [RTCP] Incoming FIR from SSRC:0x%x",
                        info.remoteSSRC);
      _keyFrameObserver->OnKeyFrameRequest(localSsrc);
    }
    if (flags & kRtcpFlagSli) _keyFrameObserver->OnSliceLoss(localSsrc, info.sliPictureId);
    if (flags & kRtcpFlagRpsi) {
      _keyFrameObserver->OnReferencePictureSelection(localSsrc, info.rpsiPictureId);
    }
  }
  if (_rateObserver != nullptr) {
    if (flags & kRtcpFlagRemb) {
      TAVRO_TRACE_DROPS("RTCP requests", kTraceStateInfo, kTraceRtpRtcp, _id, "SIG [RTCP] Incoming REMB:%d",
                        info.receiverEstimatedMaxBitrate);
      _rateObserver->OnEstimatedBitrate(info.receiverEstimatedMaxBitrate);
    }
    if (flags & (kRtcpFlagSr | kRtcpFlagRr)) {
      _rateObserver->OnReceiverReport(info.report_blocks, info.rtt, _clock->TimeInMilliseconds());
    }
  }
  if (_infoObserver != nullptr) {
    if (!(flags & kRtcpFlagSr)) _infoObserver->OnReceiveReport(_id, info.remoteSSRC);
    if ((flags & kRtcpFlagXrVoipMetric) && info.VoIPMetric) {
      _infoObserver->OnVoipMetrics(_id, *info.VoIPMetric);
    }
    if (flags & kRtcpFlagApp) {
      _infoObserver->OnApplicationData(_id, info.applicationSubType, info.applicationName,
                                       static_cast<uint16_t>(info.applicationData.size()),
                                       info.applicationData.data());
    }
  }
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
      case kRtcpTmmbrCode: HandleTMMBR(*parser, info); break;
      case kRtcpTmmbnCode: HandleTMMBN(*parser, info); break;
      case kRtcpIjCode: HandleIJ(*parser, info); break;
      case kRtcpSliCode: HandleSLI(*parser, info); break;
      case kRtcpRpsiCode: HandleRPSI(*parser, info); break;
      case kRtcpPsfbAppCode: HandlePsfbApp(*parser, info); break;
      case kRtcpAppCode: HandleAPP(*parser, info); break;
      case kRtcpXrVoipMetricCode: HandleXRVOIPMetric(*parser, info); break;
      case kRtcpAppItemCode: {
        const RTCPPacketAPP& app = parser->Packet().APP;
        info.applicationData.insert(info.applicationData.end(), app.Data, app.Data + app.Size);
        parser->Iterate();
        break;
      }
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
  {
    const char* names[2] = {"remote_ssrc", "ssrc"};
    const unsigned long long values[2] = {remoteSSRC, _SSRC};
    EmitRtpEvent('I', kind == kRtcpRrCode ? "RR" : "SR", 0, 2, names, values);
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
  uint16_t computedRtt = 0;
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
    computedRtt = rtt16;
  }
  {
    const char* names[1] = {"value"};
    const unsigned long long values[1] = {computedRtt};
    EmitRtpEvent('C', "RR_RTT", rb.SSRC, 1, names, values);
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
  if (parser.Packet().FB.MediaSSRC == _SSRC) {
    EmitRtpEvent('I', "PLI", 0, 0, nullptr, nullptr);
    info.rtcpPacketTypeFlags |= kRtcpFlagPli;
  }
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

void RTCPReceiver::HandleTMMBR(RTCPParserV2& parser, RTCPPacketInformation& info) {
  const RTCPPacketFB fb = parser.Packet().FB;
  auto found = _receivedInfoMap.find(fb.SenderSSRC);
  if (found == _receivedInfoMap.end()) {
    parser.Iterate();
    return;
  }
  const uint32_t owner = fb.MediaSSRC != 0 ? fb.MediaSSRC : fb.SenderSSRC;
  const ptrdiff_t maxEntries = parser.LengthLeft() / 8;
  if (maxEntries > static_cast<ptrdiff_t>(kMaxTmmbrEntries)) {
    parser.SkipBlock();
    parser.Iterate();
    return;
  }
  RTCPHelp::RTCPReceiveInformation& receiveInfo = found->second;
  receiveInfo.VerifyAndAllocateTMMBRSet(static_cast<uint32_t>(maxEntries));
  for (RTCPPacketTypes k = parser.Iterate(); k == kRtcpTmmbrItemCode; k = parser.Iterate()) {
    const RTCPPacketRTPFBTMMBRItem& item = parser.Packet().TMMBRItem;
    if (item.SSRC == _SSRC && item.MaxTotalMediaBitRate != 0) {
      receiveInfo.InsertTMMBRItem(owner, item, _clock->TimeInMilliseconds());
      info.rtcpPacketTypeFlags |= kRtcpFlagTmmbr;
    }
  }
}

void RTCPReceiver::HandleTMMBN(RTCPParserV2& parser, RTCPPacketInformation& info) {
  auto found = _receivedInfoMap.find(parser.Packet().FB.SenderSSRC);
  if (found == _receivedInfoMap.end()) {
    parser.Iterate();
    return;
  }
  info.rtcpPacketTypeFlags |= kRtcpFlagTmmbn;
  const ptrdiff_t maxEntries = parser.LengthLeft() / 8;
  if (maxEntries > static_cast<ptrdiff_t>(kMaxTmmbrEntries)) {
    parser.SkipBlock();
    parser.Iterate();
    return;
  }
  TMMBRSet& tmmbn = found->second.TmmbnBoundingSet;
  tmmbn.ResizeAndClear(static_cast<uint32_t>(maxEntries));
  for (RTCPPacketTypes k = parser.Iterate(); k == kRtcpTmmbnItemCode; k = parser.Iterate()) {
    const RTCPPacketRTPFBTMMBRItem& item = parser.Packet().TMMBNItem;
    tmmbn.AddEntry(item.MaxTotalMediaBitRate, item.MeasuredOverhead, item.SSRC);
  }
}

void RTCPReceiver::HandleIJ(RTCPParserV2& parser, RTCPPacketInformation& info) {
  for (RTCPPacketTypes k = parser.Iterate(); k == kRtcpIjItemCode; k = parser.Iterate()) {
    info.rtcpPacketTypeFlags |= kRtcpFlagIj;
    info.interArrivalJitter = parser.Packet().ExtendedJitterReportItem.Jitter;
  }
}

void RTCPReceiver::HandleSLI(RTCPParserV2& parser, RTCPPacketInformation& info) {
  for (RTCPPacketTypes k = parser.Iterate(); k == kRtcpSliItemCode; k = parser.Iterate()) {
    info.rtcpPacketTypeFlags |= kRtcpFlagSli;
    info.sliPictureId = parser.Packet().SLIItem.PictureId;
  }
}

void RTCPReceiver::HandleRPSI(RTCPParserV2& parser, RTCPPacketInformation& info) {
  if (parser.Iterate() != kRtcpRpsiCode) return;
  info.rtcpPacketTypeFlags |= kRtcpFlagRpsi;
  const RTCPPacketPSFBRPSI& rpsi = parser.Packet().RPSI;
  // A valid-bit count past the string (a wrapped count) keeps the id too.
  if (rpsi.NumberOfValidBits % 8 == 0 && rpsi.NumberOfValidBits / 8 <= kRtcpRpsiDataSize) {
    uint64_t pictureId = 0;
    for (uint16_t i = 0; i < rpsi.NumberOfValidBits / 8; ++i) {
      pictureId = (pictureId << 7) | (rpsi.NativeBitString[i] & 0x7F);
    }
    if (rpsi.NumberOfValidBits != 0) info.rpsiPictureId = pictureId;
  }
  parser.Iterate();
}

void RTCPReceiver::HandlePsfbApp(RTCPParserV2& parser, RTCPPacketInformation& info) {
  if (parser.Iterate() != kRtcpRembCode) return;
  if (parser.Iterate() != kRtcpRembItemCode) return;
  info.rtcpPacketTypeFlags |= kRtcpFlagRemb;
  info.receiverEstimatedMaxBitrate = parser.Packet().REMBItem.BitRate;
  parser.Iterate();
}

void RTCPReceiver::HandleXRVOIPMetric(RTCPParserV2& parser, RTCPPacketInformation& info) {
  const RTCPPacketXRVOIPMetricItem& metrics = parser.Packet().XRVOIPMetricItem;
  if (metrics.SSRC == _SSRC) {
    info.VoIPMetric.reset(new RTCPPacketXRVOIPMetricItem(metrics));
    info.rtcpPacketTypeFlags |= kRtcpFlagXrVoipMetric;
  }
  parser.Iterate();
}

int32_t RTCPReceiver::RemoteNTP(uint32_t* receivedNtpSecs, uint32_t* receivedNtpFrac,
                                uint32_t* rtcpArrivalTimeSecs, uint32_t* rtcpArrivalTimeFrac,
                                uint32_t* rtcpTimestamp) const {
  CriticalSectionScoped lock(_criticalSection.get());
  if (receivedNtpSecs) *receivedNtpSecs = _remoteSenderInfo[0];
  if (receivedNtpFrac) *receivedNtpFrac = _remoteSenderInfo[1];
  if (rtcpArrivalTimeSecs) *rtcpArrivalTimeSecs = _lastReceivedSRNTPsecs;
  if (rtcpArrivalTimeFrac) *rtcpArrivalTimeFrac = _lastReceivedSRNTPfrac;
  if (rtcpTimestamp) *rtcpTimestamp = _remoteSenderInfo[2];
  return 0;
}

void RTCPReceiver::HandleAPP(RTCPParserV2& parser, RTCPPacketInformation& info) {
  info.rtcpPacketTypeFlags |= kRtcpFlagApp;
  info.applicationSubType = parser.Packet().APP.SubType;
  info.applicationName = parser.Packet().APP.Name;
  parser.Iterate();
}

int64_t RTCPReceiver::LastReceivedReceiverReport() const {
  CriticalSectionScoped lock(_criticalSection.get());
  int64_t last = -1;
  for (const auto& entry : _receivedInfoMap) {
    if (entry.second.lastTimeReceived > last) last = entry.second.lastTimeReceived;
  }
  return last;
}

int32_t RTCPReceiver::SenderInfoReceived(uint32_t out[5]) const {
  if (out == nullptr) {
    Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "SenderInfoReceived");
    return -1;
  }
  CriticalSectionScoped lock(_criticalSection.get());
  if (_lastReceivedSRNTPsecs == 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "%s No received SR", "SenderInfoReceived");
    return -1;
  }
  std::memcpy(out, _remoteSenderInfo, sizeof(_remoteSenderInfo));
  return 0;
}

int32_t RTCPReceiver::ResetRTT(uint32_t remoteSSRC) {
  CriticalSectionScoped lock(_criticalSection.get());
  auto it = _receivedReportBlockMap.find(remoteSSRC);
  if (it == _receivedReportBlockMap.end()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, _id, "\tfailed to GetReportBlockInformation(%u)",
               remoteSSRC);
    return -1;
  }
  it->second.RTT = it->second.minRTT = it->second.maxRTT = it->second.avgRTT = 0;
  return 0;
}

int32_t RTCPReceiver::SetRTT(uint16_t rtt) {
  CriticalSectionScoped lock(_criticalSection.get());
  if (!_receivedReportBlockMap.empty()) return -1;
  _rttSetFromOutside = rtt;
  return 0;
}

bool RTCPReceiver::RtcpRrTimeout(int64_t rtcpIntervalMs) {
  CriticalSectionScoped lock(_criticalSection.get());
  if (_lastReceivedRrMs == 0) return false;
  if (_clock->TimeInMilliseconds() > _lastReceivedRrMs + 3 * rtcpIntervalMs) {
    _lastReceivedRrMs = 0;
    return true;
  }
  return false;
}

bool RTCPReceiver::RtcpRrSequenceNumberTimeout(int64_t rtcpIntervalMs) {
  CriticalSectionScoped lock(_criticalSection.get());
  if (_lastIncreasedSequenceNumberMs == 0) return false;
  if (_clock->TimeInMilliseconds() > _lastIncreasedSequenceNumberMs + 3 * rtcpIntervalMs) {
    _lastIncreasedSequenceNumberMs = 0;
    return true;
  }
  return false;
}

int32_t RTCPReceiver::BoundingSet(bool* tmmbrOwner, TMMBRSet* boundingSetRec) {
  CriticalSectionScoped lock(_criticalSection.get());
  auto it = _receivedInfoMap.find(_remoteSSRC);
  if (it == _receivedInfoMap.end()) return -1;
  const TMMBRSet& tmmbn = it->second.TmmbnBoundingSet;
  if (tmmbn.lengthOfSet() == 0) return 0;
  boundingSetRec->ResizeAndClear(tmmbn.lengthOfSet() + 1);
  for (uint32_t i = 0; i < tmmbn.lengthOfSet(); ++i) {
    if (tmmbn.Ssrc(i) == _SSRC) *tmmbrOwner = true;
    boundingSetRec->SetEntry(i, tmmbn.Tmmbr(i), tmmbn.PacketOH(i), tmmbn.Ssrc(i));
  }
  return static_cast<int32_t>(tmmbn.lengthOfSet());
}

bool RTCPReceiver::UpdateRTCPReceiveInformationTimers() {
  CriticalSectionScoped lock(_criticalSection.get());
  const int64_t now = _clock->TimeInMilliseconds();
  bool updateBoundingSet = false;
  for (auto it = _receivedInfoMap.begin(); it != _receivedInfoMap.end();) {
    RTCPHelp::RTCPReceiveInformation& ri = it->second;
    if (ri.lastTimeReceived != 0 && now - ri.lastTimeReceived > kTmmbrTimeoutMs) {
      ri.TmmbrSet.ResizeAndClear(0);
      ri.lastTimeReceived = 0;
      updateBoundingSet = true;
    }
    if (ri.lastTimeReceived == 0 && ri.readyForDelete) {
      it = _receivedInfoMap.erase(it);
    } else {
      ++it;
    }
  }
  return updateBoundingSet;
}

int32_t RTCPReceiver::TMMBRReceived(uint32_t size, uint32_t accNumCandidates,
                                    TMMBRSet* candidateSet) {
  CriticalSectionScoped lock(_criticalSection.get());
  if (_receivedInfoMap.empty()) return -1;
  uint32_t count = accNumCandidates;
  if (candidateSet == nullptr) {
    for (const auto& entry : _receivedInfoMap) count += entry.second.TmmbrSet.lengthOfSet();
    return static_cast<int32_t>(count);
  }
  const int64_t now = _clock->TimeInMilliseconds();
  for (auto& entry : _receivedInfoMap) {
    RTCPHelp::RTCPReceiveInformation& ri = entry.second;
    for (uint32_t i = 0; i < ri.TmmbrSet.lengthOfSet() && count < size;) {
      if (ri.GetTMMBRSet(i, count, candidateSet, now) == 0) {
        ++count;
        ++i;
      } else if (i >= ri.TmmbrSet.lengthOfSet() || count >= candidateSet->sizeOfSet()) {
        break;
      }
      // A timed-out tuple was removed; the next one now sits at i.
    }
  }
  return static_cast<int32_t>(count);
}

int32_t RTCPReceiver::UpdateTMMBR() {
  const int32_t size = TMMBRReceived(0, 0, nullptr);
  if (size > 0) {
    TMMBRSet* candidates = VerifyAndAllocateCandidateSet(static_cast<uint32_t>(size));
    TMMBRReceived(static_cast<uint32_t>(size), 0, candidates);
  } else {
    VerifyAndAllocateCandidateSet(0);
  }
  TMMBRSet* boundingSet = nullptr;
  const int32_t numBoundingSet = FindTMMBRBoundingSet(boundingSet);
  if (numBoundingSet == -1) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "Failed to find TMMBR bounding set.");
    return -1;
  }
  _owner->SetTmmbn(boundingSet);
  uint32_t minBitrateKbit = 0;
  if (numBoundingSet > 0 && MinBitrateKbit(&minBitrateKbit)) {
    CriticalSectionScoped lock(_criticalSectionObservers.get());
    if (_rateObserver != nullptr) _rateObserver->OnEstimatedBitrate(minBitrateKbit * 1000);
  }
  return 0;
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
