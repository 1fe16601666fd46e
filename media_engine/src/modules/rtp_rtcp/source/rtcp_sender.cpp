#include "modules/rtp_rtcp/source/rtcp_sender.h"

#include <cstring>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
constexpr int64_t kFirstAudioReportMs = 2500;
constexpr int64_t kFirstVideoReportMs = 500;
constexpr int64_t kReportAfterSsrcChangeMs = 100;
constexpr int32_t kMaxCameraDelayMs = 1000;

// At most 255 characters and the terminator.
void CopyRtcpName(char* to, const char* from) {
  std::strncpy(to, from, RTCPUtility::kRtcpCnameSize - 1);
  to[RTCPUtility::kRtcpCnameSize - 1] = '\0';
}
}  // namespace

RTCPSender::RTCPSender(int32_t id, bool audio, Clock* clock,
                       ReceiveStatistics* receiveStatistics)
    : _id(id),
      _audio(audio),
      _clock(clock),
      _receiveStatistics(receiveStatistics),
      _criticalSectionTransport(CriticalSectionWrapper::CreateCriticalSection()),
      _criticalSectionRTCPSender(CriticalSectionWrapper::CreateCriticalSection()) {
  (void)_receiveStatistics;
  Trace::Add(kTraceMemory, kTraceRtpRtcp, _id, "%s created", "RTCPSender");
}

RTCPSender::~RTCPSender() {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, _id, "%s deleted", "~RTCPSender");
}

int32_t RTCPSender::RegisterSendTransport(Transport* outgoingTransport) {
  CriticalSectionScoped lock(_criticalSectionTransport.get());
  _cbTransport = outgoingTransport;
  return 0;
}

RTCPMethod RTCPSender::Status() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _method;
}

int32_t RTCPSender::SetRTCPStatus(RTCPMethod method) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  if (method != kRtcpOff) {
    _nextTimeToSendRTCP = _clock->TimeInMilliseconds() +
                          (_audio ? kFirstAudioReportMs : kFirstVideoReportMs);
  }
  _method = method;
  return 0;
}

bool RTCPSender::Sending() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _sending;
}

int32_t RTCPSender::SetSendingStatus(const FeedbackState& feedbackState, bool enabled) {
  (void)feedbackState;
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  _sending = enabled;
  return 0;
}

bool RTCPSender::REMB() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _REMB;
}

int32_t RTCPSender::SetREMBStatus(bool enable) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  _REMB = enable;
  return 0;
}

int32_t RTCPSender::SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  _rembBitrate = bitrate;
  if (numberOfSSRC > _rembSSRC.size()) _rembSSRC.assign(numberOfSSRC, 0);
  if (numberOfSSRC > 0 && SSRC != nullptr) {
    std::memcpy(_rembSSRC.data(), SSRC, numberOfSSRC * sizeof(uint32_t));
  }
  _rembSSRCCount = numberOfSSRC;
  _sendREMB = true;
  return 0;
}

bool RTCPSender::TMMBR() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _TMMBR;
}

int32_t RTCPSender::SetTMMBRStatus(bool enable) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  _TMMBR = enable;
  return 0;
}

bool RTCPSender::IJ() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _IJ;
}

int32_t RTCPSender::SetIJStatus(bool enable) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  _IJ = enable;
  return 0;
}

int32_t RTCPSender::SetStartTimestamp(uint32_t start) {
  _startTimestamp = start;
  return 0;
}

int32_t RTCPSender::SetLastRtpTime(uint32_t rtpTimestamp, int64_t captureTimeMs) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  _lastRTPTimestamp = rtpTimestamp;
  _lastFrameCaptureTimeMs = captureTimeMs < 0 ? _clock->TimeInMilliseconds() : captureTimeMs;
  return 0;
}

int32_t RTCPSender::SetSSRC(uint32_t ssrc) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  // A changed SSRC would be announced soon.
  if (_SSRC != 0) _nextTimeToSendRTCP = _clock->TimeInMilliseconds() + kReportAfterSsrcChangeMs;
  _SSRC = ssrc;
  return 0;
}

int32_t RTCPSender::SetRemoteSSRC(uint32_t ssrc) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  _remoteSSRC = ssrc;
  return 0;
}

int32_t RTCPSender::SetCameraDelay(int32_t delayMs) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  if (delayMs > kMaxCameraDelayMs || delayMs < -kMaxCameraDelayMs) {
    Trace::Add(kTraceError, kTraceRtpRtcp, _id,
               "%s invalid argument, delay can't be larger than 1 sec", "SetCameraDelay");
    return -1;
  }
  _cameraDelayMS = delayMs;
  return 0;
}

int32_t RTCPSender::CNAME(char cName[RTCPUtility::kRtcpCnameSize]) {
  TAVRO_CHECK(cName != nullptr);
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  CopyRtcpName(cName, _CNAME.data());
  return 0;
}

int32_t RTCPSender::SetCNAME(const char cName[RTCPUtility::kRtcpCnameSize]) {
  if (cName == nullptr) return -1;
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  CopyRtcpName(_CNAME.data(), cName);
  return 0;
}

int32_t RTCPSender::AddMixedCNAME(uint32_t SSRC, const char cName[RTCPUtility::kRtcpCnameSize]) {
  TAVRO_CHECK(cName != nullptr);
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  // A held SSRC may still be renamed when the map is full.
  if (_csrcCNAMEs.size() >= kMaxMixedCnames && _csrcCNAMEs.count(SSRC) == 0) return -1;
  std::array<char, RTCPUtility::kRtcpCnameSize> name{};
  CopyRtcpName(name.data(), cName);
  _csrcCNAMEs[SSRC] = name;
  return 0;
}

int32_t RTCPSender::RemoveMixedCNAME(uint32_t SSRC) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _csrcCNAMEs.erase(SSRC) == 0 ? -1 : 0;
}

bool RTCPSender::TimeToSendRTCPReport(bool sendKeyframeBeforeRTP) const {
  int64_t now = _clock->TimeInMilliseconds();
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  if (_method == kRtcpOff) return false;
  if (!_audio && sendKeyframeBeforeRTP) now += kReportAfterSsrcChangeMs;
  if (now > _nextTimeToSendRTCP) return true;
  // The schedule wrapped at 32 bits while the clock did not.
  return now < 0x0000ffff && _nextTimeToSendRTCP > 0xffff0000;
}

uint32_t RTCPSender::LastSendReport(uint32_t& lastRTCPTime) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  lastRTCPTime = 0;
  return 0;
}

uint32_t RTCPSender::SendTimeOfSendReport(uint32_t sendReport) {
  (void)sendReport;
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return 0;
}

int32_t RTCPSender::SetTargetBitrate(unsigned int targetBitrate) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  _tmmbr_Send = targetBitrate / 1000;
  return 0;
}

int32_t RTCPSender::SendRTCP(const FeedbackState& feedbackState, uint32_t rtcpPacketTypeFlags,
                             int32_t nackSize, const uint16_t* nackList, bool repeat,
                             uint64_t pictureID) {
  (void)feedbackState;
  (void)repeat;
  (void)pictureID;
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  _lastRequestedFlags = rtcpPacketTypeFlags;
  if ((rtcpPacketTypeFlags & kRtcpFlagNack) && nackList && nackSize > 0) {
    _lastNackList.assign(nackList, nackList + nackSize);
  }
  return 0;
}

std::vector<uint16_t> RTCPSender::LastNackList() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _lastNackList;
}

uint32_t RTCPSender::LastRequestedFlags() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _lastRequestedFlags;
}

int32_t RTCPSender::SetCSRCStatus(bool include) {
  _includeCSRCs = include;
  return 0;
}

int32_t RTCPSender::SetCSRCs(const uint32_t arrOfCSRC[kMaxCsrcs], uint8_t arrLength) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  if (arrLength > kMaxCsrcs) {
    Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "SetCSRCs");
    return -1;
  }
  if (arrLength > 0) std::memcpy(_CSRC, arrOfCSRC, arrLength * sizeof(uint32_t));
  _CSRCs = arrLength;
  return 0;
}

int32_t RTCPSender::SetApplicationSpecificData(uint8_t subType, uint32_t name,
                                               const uint8_t* data, uint16_t length) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  if (length % 4 != 0 || (length > 0 && data == nullptr)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument",
               "SetApplicationSpecificData");
    return -1;
  }
  _appData.assign(data, data + length);
  _appSend = true;
  _appSubType = subType;
  _appName = name;
  return 0;
}

int32_t RTCPSender::SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric) {
  if (VoIPMetric == nullptr) return -1;
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  _xrVoIPMetric = *VoIPMetric;
  _xrSendVoIPMetric = true;
  return 0;
}

int32_t RTCPSender::SetTMMBN(const TMMBRSet* boundingSet, uint32_t maxBitrateKbit) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  if (_tmmbrHelp.SetTMMBRBoundingSetToSend(boundingSet, maxBitrateKbit) != 0) return -1;
  _sendTMMBN = true;
  return 0;
}

int32_t RTCPSender::AddExternalReportBlock(uint32_t SSRC, const RTCPReportBlock* receiveBlock) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return AddReportBlock(SSRC, &_externalReportBlocks, receiveBlock);
}

int32_t RTCPSender::AddReportBlock(uint32_t SSRC,
                                   std::map<uint32_t, RTCPReportBlock>* reportBlocks,
                                   const RTCPReportBlock* reportBlock) {
  if (reportBlock == nullptr || reportBlocks->size() > kMaxReportBlocksBeforeAdd) {
    Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "AddReportBlock");
    return -1;
  }
  (*reportBlocks)[SSRC] = *reportBlock;
  return 0;
}

int32_t RTCPSender::RemoveExternalReportBlock(uint32_t SSRC) {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _externalReportBlocks.erase(SSRC) == 0 ? -1 : 0;
}

int64_t RTCPSender::NextTimeToSendRTCP() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _nextTimeToSendRTCP;
}

uint32_t RTCPSender::SSRC() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _SSRC;
}

uint32_t RTCPSender::RemoteSSRC() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _remoteSSRC;
}

int32_t RTCPSender::CameraDelay() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _cameraDelayMS;
}

uint32_t RTCPSender::TargetBitrateKbit() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _tmmbr_Send;
}

bool RTCPSender::TmmbnPending() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _sendTMMBN;
}

bool RTCPSender::RembPending() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _sendREMB;
}

uint32_t RTCPSender::RembBitrate() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _rembBitrate;
}

std::vector<uint32_t> RTCPSender::RembSsrcs() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return std::vector<uint32_t>(_rembSSRC.begin(), _rembSSRC.begin() + _rembSSRCCount);
}

bool RTCPSender::AppPending() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _appSend;
}

std::vector<uint8_t> RTCPSender::AppData(uint8_t* subType, uint32_t* name) const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  if (subType != nullptr) *subType = _appSubType;
  if (name != nullptr) *name = _appName;
  return _appData;
}

bool RTCPSender::VoIPMetricsPending() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _xrSendVoIPMetric;
}

RTCPVoIPMetric RTCPSender::VoIPMetrics() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _xrVoIPMetric;
}

std::vector<uint32_t> RTCPSender::CSRCs() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return std::vector<uint32_t>(_CSRC, _CSRC + _CSRCs);
}

bool RTCPSender::IncludeCSRCsInBye() const { return _includeCSRCs; }

size_t RTCPSender::MixedCNAMECount() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _csrcCNAMEs.size();
}

size_t RTCPSender::ExternalReportBlockCount() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _externalReportBlocks.size();
}

uint32_t RTCPSender::LastRtpTimestamp() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _lastRTPTimestamp;
}

int64_t RTCPSender::LastFrameCaptureTimeMs() const {
  CriticalSectionScoped lock(_criticalSectionRTCPSender.get());
  return _lastFrameCaptureTimeMs;
}

uint32_t RTCPSender::StartTimestamp() const { return _startTimestamp; }

}  // namespace TavroRTC
