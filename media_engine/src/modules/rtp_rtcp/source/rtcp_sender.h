// The send side of RTCP for one RTP/RTCP module: it keeps the settings and
// the data a report would carry and the report timing, but puts nothing on
// the wire (feedback travels on the video back channel instead).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/tmmbr_help.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class Clock;
class ReceiveStatistics;
class Transport;
class ModuleRtpRtcpImpl;

// The XR VoIP metrics block without its SSRC.
struct RTCPVoIPMetric {
  uint8_t lossRate = 0;
  uint8_t discardRate = 0;
  uint8_t burstDensity = 0;
  uint8_t gapDensity = 0;
  uint16_t burstDuration = 0;
  uint16_t gapDuration = 0;
  uint16_t roundTripDelay = 0;
  uint16_t endSystemDelay = 0;
  uint8_t signalLevel = 0;
  uint8_t noiseLevel = 0;
  uint8_t RERL = 0;
  uint8_t Gmin = 0;
  uint8_t Rfactor = 0;
  uint8_t extRfactor = 0;
  uint8_t MOSLQ = 0;
  uint8_t MOSCQ = 0;
  uint8_t RXconfig = 0;
  uint16_t JBnominal = 0;
  uint16_t JBmax = 0;
  uint16_t JBabsMax = 0;
};

class RTCPSender {
 public:
  static constexpr int kMaxCsrcs = 15;
  static constexpr size_t kMaxMixedCnames = 15;
  // A map already holding more than this refuses another block.
  static constexpr size_t kMaxReportBlocksBeforeAdd = 30;

  // What the facade fills before each SendRTCP call; nothing reads it here.
  struct FeedbackState {
    uint8_t send_payload_type = 0;
    uint32_t frequency_hz = 0;
    uint32_t packets_sent = 0;
    uint32_t media_bytes_sent = 0;
    uint32_t send_bitrate = 0;
    uint32_t last_rr_ntp_secs = 0;
    uint32_t last_rr_ntp_frac = 0;
    uint32_t remote_sr = 0;
    ModuleRtpRtcpImpl* module = nullptr;
  };

  // clock and receiveStatistics are borrowed.
  RTCPSender(int32_t id, bool audio, Clock* clock, ReceiveStatistics* receiveStatistics);
  ~RTCPSender();
  RTCPSender(const RTCPSender&) = delete;
  RTCPSender& operator=(const RTCPSender&) = delete;

  int32_t RegisterSendTransport(Transport* outgoingTransport);

  RTCPMethod Status() const;
  int32_t SetRTCPStatus(RTCPMethod method);

  bool Sending() const;
  int32_t SetSendingStatus(const FeedbackState& feedbackState, bool enabled);

  bool REMB() const;
  int32_t SetREMBStatus(bool enable);
  int32_t SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC);

  bool TMMBR() const;
  int32_t SetTMMBRStatus(bool enable);

  bool IJ() const;
  int32_t SetIJStatus(bool enable);

  int32_t SetStartTimestamp(uint32_t start);
  int32_t SetLastRtpTime(uint32_t rtpTimestamp, int64_t captureTimeMs);
  int32_t SetSSRC(uint32_t ssrc);
  int32_t SetRemoteSSRC(uint32_t ssrc);
  int32_t SetCameraDelay(int32_t delayMs);

  int32_t CNAME(char cName[RTCPUtility::kRtcpCnameSize]);
  int32_t SetCNAME(const char cName[RTCPUtility::kRtcpCnameSize]);
  int32_t AddMixedCNAME(uint32_t SSRC, const char cName[RTCPUtility::kRtcpCnameSize]);
  int32_t RemoveMixedCNAME(uint32_t SSRC);

  bool TimeToSendRTCPReport(bool sendKeyframeBeforeRTP = false) const;

  // No sender report is ever sent: both give 0.
  uint32_t LastSendReport(uint32_t& lastRTCPTime);
  uint32_t SendTimeOfSendReport(uint32_t sendReport);

  int32_t SetTargetBitrate(unsigned int targetBitrate);

  int32_t SendRTCP(const FeedbackState& feedbackState, uint32_t rtcpPacketTypeFlags,
                   int32_t nackSize = 0, const uint16_t* nackList = nullptr,
                   bool repeat = false, uint64_t pictureID = 0);

  // What the last SendRTCP was asked for (nothing is put on the wire).
  std::vector<uint16_t> LastNackList() const;
  uint32_t LastRequestedFlags() const;

  int32_t SetCSRCStatus(bool include);
  int32_t SetCSRCs(const uint32_t arrOfCSRC[kMaxCsrcs], uint8_t arrLength);

  int32_t SetApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                     uint16_t length);
  int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric);

  int32_t SetTMMBN(const TMMBRSet* boundingSet, uint32_t maxBitrateKbit);

  int32_t AddExternalReportBlock(uint32_t SSRC, const RTCPReportBlock* receiveBlock);
  int32_t RemoveExternalReportBlock(uint32_t SSRC);

  // Read-backs of what is kept, for the facade and tests.
  int64_t NextTimeToSendRTCP() const;
  uint32_t SSRC() const;
  uint32_t RemoteSSRC() const;
  int32_t CameraDelay() const;
  uint32_t TargetBitrateKbit() const;
  bool TmmbnPending() const;
  bool RembPending() const;
  uint32_t RembBitrate() const;
  std::vector<uint32_t> RembSsrcs() const;
  bool AppPending() const;
  std::vector<uint8_t> AppData(uint8_t* subType, uint32_t* name) const;
  bool VoIPMetricsPending() const;
  RTCPVoIPMetric VoIPMetrics() const;
  std::vector<uint32_t> CSRCs() const;
  bool IncludeCSRCsInBye() const;
  size_t MixedCNAMECount() const;
  size_t ExternalReportBlockCount() const;
  uint32_t LastRtpTimestamp() const;
  int64_t LastFrameCaptureTimeMs() const;
  uint32_t StartTimestamp() const;
  TMMBRHelp* TmmbrHelp() { return &_tmmbrHelp; }

 private:
  int32_t AddReportBlock(uint32_t SSRC, std::map<uint32_t, RTCPReportBlock>* reportBlocks,
                         const RTCPReportBlock* reportBlock);

  const int32_t _id;
  const bool _audio;
  Clock* const _clock;
  ReceiveStatistics* const _receiveStatistics;
  RTCPMethod _method = kRtcpOff;

  std::unique_ptr<CriticalSectionWrapper> _criticalSectionTransport;
  Transport* _cbTransport = nullptr;
  std::vector<uint16_t> _lastNackList;
  uint32_t _lastRequestedFlags = 0;
  std::unique_ptr<CriticalSectionWrapper> _criticalSectionRTCPSender;

  bool _sending = false;
  bool _sendTMMBN = false;
  bool _REMB = false;
  bool _sendREMB = false;
  bool _TMMBR = false;
  bool _IJ = false;
  int64_t _nextTimeToSendRTCP = 0;

  std::atomic<uint32_t> _startTimestamp{0};  // set without the lock
  uint32_t _lastRTPTimestamp = 0;
  int64_t _lastFrameCaptureTimeMs = -1;
  uint32_t _SSRC = 0;
  uint32_t _remoteSSRC = 0;
  std::array<char, RTCPUtility::kRtcpCnameSize> _CNAME{};

  std::map<uint32_t, RTCPReportBlock> _externalReportBlocks;
  std::map<uint32_t, std::array<char, RTCPUtility::kRtcpCnameSize>> _csrcCNAMEs;

  int32_t _cameraDelayMS = 0;

  uint8_t _CSRCs = 0;
  uint32_t _CSRC[kMaxCsrcs] = {};
  std::atomic<bool> _includeCSRCs{true};  // set without the lock

  uint32_t _rembBitrate = 0;
  std::vector<uint32_t> _rembSSRC;  // capacity is the list's size
  uint8_t _rembSSRCCount = 0;

  TMMBRHelp _tmmbrHelp;
  uint32_t _tmmbr_Send = 0;

  bool _appSend = false;
  uint8_t _appSubType = 0;
  uint32_t _appName = 0;
  std::vector<uint8_t> _appData;

  bool _xrSendVoIPMetric = false;
  RTCPVoIPMetric _xrVoIPMetric;
};

}  // namespace TavroRTC
