// The receive side of RTCP for one RTP/RTCP module: report blocks about the
// own streams with RTT statistics, FIR de-duplication, NACK lists, CNAMEs.
#pragma once

#include <cstdint>
#include <array>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "modules/rtp_rtcp/source/tmmbr_help.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class Clock;

enum RTCPPacketTypeFlags : uint32_t {
  kRtcpFlagReport = 0x1,
  kRtcpFlagSr = 0x2,
  kRtcpFlagRr = 0x4,
  kRtcpFlagBye = 0x8,
  kRtcpFlagPli = 0x10,
  kRtcpFlagNack = 0x20,
  kRtcpFlagFir = 0x40,
  kRtcpFlagTmmbr = 0x80,
  kRtcpFlagTmmbn = 0x100,
  kRtcpFlagSrReq = 0x200,
  kRtcpFlagXrVoipMetric = 0x400,
  kRtcpFlagApp = 0x800,
  kRtcpFlagSli = 0x4000,
  kRtcpFlagRpsi = 0x8000,
  kRtcpFlagRemb = 0x10000,
  kRtcpFlagIj = 0x20000,
};

struct RTCPReportBlock {
  uint32_t remoteSSRC = 0;
  uint32_t sourceSSRC = 0;
  uint8_t fractionLost = 0;
  uint32_t cumulativeLost = 0;
  uint32_t extendedHighSeqNum = 0;
  uint32_t jitter = 0;
  uint32_t lastSR = 0;
  uint32_t delaySinceLastSR = 0;
};

// What the receiver needs from the module that owns it.
class RtcpReceiverOwner {
 public:
  virtual ~RtcpReceiverOwner() = default;
  // Send time in NTP milliseconds of the sender report whose compact NTP
  // time is `lastSR`; 0 when unknown.
  virtual uint32_t SendTimeOfSendReport(uint32_t lastSR) = 0;
  // The new TMMBR bounding set, for the sender to announce.
  virtual void SetTmmbn(const TMMBRSet* boundingSet) = 0;
  virtual void OnRequestSendReport() = 0;
  virtual void OnReceivedNACK(const std::list<uint16_t>& nackSequenceNumbers) = 0;
};

class KeyFrameRequestObserver {
 public:
  virtual void OnKeyFrameRequest(uint32_t ssrc) = 0;
  virtual void OnSliceLoss(uint32_t ssrc, uint8_t pictureId) = 0;
  virtual void OnReferencePictureSelection(uint32_t ssrc, uint64_t pictureId) = 0;
  virtual void OnLocalSsrcChanged(uint32_t oldSsrc, uint32_t newSsrc) = 0;

 protected:
  virtual ~KeyFrameRequestObserver() = default;
};

class RtcpRateObserver {
 public:
  virtual void OnEstimatedBitrate(uint32_t bitrate) = 0;
  virtual void OnReceiverReport(const std::vector<RTCPReportBlock>& reportBlocks, uint16_t rtt,
                                int64_t nowMs) = 0;
  // The bitrate controller hands out instances its callers delete.
  virtual ~RtcpRateObserver() = default;
};

class RtcpInfoObserver {
 public:
  virtual void OnApplicationData(int32_t id, uint8_t subType, uint32_t name, uint16_t length,
                                 const uint8_t* data) = 0;
  virtual void OnVoipMetrics(int32_t id, const RTCPUtility::RTCPPacketXRVOIPMetricItem& metrics) = 0;
  virtual void OnReceiveReport(int32_t id, uint32_t senderSSRC) = 0;

 protected:
  virtual ~RtcpInfoObserver() = default;
};

namespace RTCPHelp {

constexpr size_t kMaxNackListSize = 20000;

struct RTCPPacketInformation {
  uint32_t rtcpPacketTypeFlags = 0;
  uint32_t remoteSSRC = 0;
  std::list<uint16_t> nackSequenceNumbers;
  uint8_t applicationSubType = 0;
  uint32_t applicationName = 0;
  std::vector<uint8_t> applicationData;
  std::vector<RTCPReportBlock> report_blocks;
  uint16_t rtt = 0;
  uint32_t interArrivalJitter = 0;
  uint8_t sliPictureId = 0;
  uint64_t rpsiPictureId = 0;
  uint32_t receiverEstimatedMaxBitrate = 0;
  uint32_t ntp_secs = 0;
  uint32_t ntp_frac = 0;
  uint32_t rtp_timestamp = 0;
  std::unique_ptr<RTCPUtility::RTCPPacketXRVOIPMetricItem> VoIPMetric;

  void AddNACKPacket(uint16_t packetID) {
    if (nackSequenceNumbers.size() < kMaxNackListSize) nackSequenceNumbers.push_back(packetID);
  }
};

struct RTCPReportBlockInformation {
  RTCPReportBlock remoteReceiveBlock;
  uint32_t remoteMaxJitter = 0;
  uint16_t RTT = 0;
  uint16_t minRTT = 0;
  uint16_t maxRTT = 0;
  uint16_t avgRTT = 0;
  uint32_t numAverageCalcs = 0;
};

struct RTCPReceiveInformation {
  int64_t lastTimeReceived = 0;
  int32_t lastFIRSequenceNumber = -1;
  int64_t lastFIRRequest = 0;
  TMMBRSet TmmbnBoundingSet;
  TMMBRSet TmmbrSet;
  bool readyForDelete = false;
  std::vector<int64_t> tmmbrSetTimeouts;  // receive time per TMMBR tuple

  void InsertTMMBRItem(uint32_t senderSSRC, const RTCPUtility::RTCPPacketRTPFBTMMBRItem& item,
                       int64_t currentTimeMs);
  int32_t GetTMMBRSet(uint32_t sourceIdx, uint32_t targetIdx, TMMBRSet* candidateSet,
                      int64_t currentTimeMs);
  void VerifyAndAllocateTMMBRSet(uint32_t minimumSize);
};

}  // namespace RTCPHelp

class RTCPReceiver : public TMMBRHelp {
 public:
  RTCPReceiver(int32_t id, Clock* clock, RtcpReceiverOwner* owner);
  ~RTCPReceiver() override;

  void RegisterRtcpObservers(KeyFrameRequestObserver* keyFrame, RtcpRateObserver* rate,
                             RtcpInfoObserver* info);
  void TriggerCallbacksFromRTCPPacket(const RTCPHelp::RTCPPacketInformation& info);

  void SetSsrcs(uint32_t mainSsrc, const std::set<uint32_t>& registeredSsrcs);
  int32_t SetRemoteSSRC(uint32_t ssrc);
  uint32_t RemoteSSRC() const;

  int32_t IncomingRTCPPacket(RTCPHelp::RTCPPacketInformation& info,
                             RTCPUtility::RTCPParserV2* parser);

  int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
              uint16_t* maxRTT) const;
  int32_t StatisticsReceived(std::vector<RTCPReportBlock>* receiveBlocks) const;
  int32_t CNAME(uint32_t remoteSSRC, char cName[RTCPUtility::kRtcpCnameSize]) const;
  int64_t LastReceived() const;
  int64_t LastReceivedReceiverReport() const;

  // Each output may be null.
  int32_t RemoteNTP(uint32_t* receivedNtpSecs, uint32_t* receivedNtpFrac,
                    uint32_t* rtcpArrivalTimeSecs, uint32_t* rtcpArrivalTimeFrac,
                    uint32_t* rtcpTimestamp) const;
  int32_t SenderInfoReceived(uint32_t info[5]) const;  // NTP s, NTP f, RTP, packets, octets
  int32_t ResetRTT(uint32_t remoteSSRC);
  int32_t SetRTT(uint16_t rtt);

  bool RtcpRrTimeout(int64_t rtcpIntervalMs);
  bool RtcpRrSequenceNumberTimeout(int64_t rtcpIntervalMs);

  // Owner flag and the remote SSRC's announced bounding set.
  int32_t BoundingSet(bool* tmmbrOwner, TMMBRSet* boundingSetRec);
  bool UpdateRTCPReceiveInformationTimers();
  int32_t UpdateTMMBR();
  // Removes the requests that timed out while it copies.
  int32_t TMMBRReceived(uint32_t size, uint32_t accNumCandidates, TMMBRSet* candidateSet);

 private:
  void HandleSenderReceiverReport(RTCPUtility::RTCPParserV2& parser,
                                  RTCPHelp::RTCPPacketInformation& info);
  void HandleReportBlock(const RTCPUtility::RTCPPacket& packet,
                         RTCPHelp::RTCPPacketInformation& info, uint32_t remoteSSRC);
  void HandleSDES(RTCPUtility::RTCPParserV2& parser);
  void HandleBYE(RTCPUtility::RTCPParserV2& parser);
  void HandleNACK(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandlePLI(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleFIR(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleTMMBR(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleTMMBN(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleIJ(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleSLI(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleRPSI(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandlePsfbApp(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleXRVOIPMetric(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleAPP(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);

  const int32_t _id;
  Clock* const _clock;
  RtcpReceiverOwner* const _owner;
  std::unique_ptr<CriticalSectionWrapper> _criticalSection;
  std::unique_ptr<CriticalSectionWrapper> _criticalSectionObservers;
  KeyFrameRequestObserver* _keyFrameObserver = nullptr;
  RtcpRateObserver* _rateObserver = nullptr;
  RtcpInfoObserver* _infoObserver = nullptr;

  int64_t _lastReceived = 0;
  uint32_t _SSRC = 0;
  uint32_t _remoteSSRC = 0;
  std::set<uint32_t> _registeredSsrcs;

  uint32_t _remoteSenderInfo[5] = {0, 0, 0, 0, 0};  // NTP s, NTP f, RTP, packets, octets
  uint32_t _lastReceivedSRNTPsecs = 0;
  uint32_t _lastReceivedSRNTPfrac = 0;

  std::map<uint32_t, RTCPHelp::RTCPReportBlockInformation> _receivedReportBlockMap;
  std::map<uint32_t, RTCPHelp::RTCPReceiveInformation> _receivedInfoMap;
  std::map<uint32_t, std::array<char, RTCPUtility::kRtcpCnameSize>> _receivedCnameMap;

  int64_t _lastReceivedRrMs = 0;
  int64_t _lastIncreasedSequenceNumberMs = 0;
  uint16_t _rttSetFromOutside = 0;
};

}  // namespace TavroRTC
