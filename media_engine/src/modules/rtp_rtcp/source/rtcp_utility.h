// The RTCP datagram walker: hands out the items of one compound RTCP
// datagram one at a time, over the caller's buffer, without copying.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavroRTC {
namespace RTCPUtility {

constexpr uint8_t PT_IJ = 195;
constexpr uint8_t PT_SR = 200;
constexpr uint8_t PT_RR = 201;
constexpr uint8_t PT_SDES = 202;
constexpr uint8_t PT_BYE = 203;
constexpr uint8_t PT_APP = 204;
constexpr uint8_t PT_RTPFB = 205;
constexpr uint8_t PT_PSFB = 206;
constexpr uint8_t PT_XR = 207;

struct RTCPCommonHeader {
  uint8_t V = 0;
  bool P = false;
  uint8_t IC = 0;
  uint8_t PT = 0;
  uint16_t LengthInOctets = 0;
};

enum RTCPPacketTypes {
  kRtcpNoneCode,
  kRtcpRrCode,
  kRtcpSrCode,
  kRtcpReportBlockCode,
  kRtcpSdesCode,
  kRtcpCnameCode,
  kRtcpByeCode,
  kRtcpIjCode,
  kRtcpIjItemCode,
  kRtcpNackCode,
  kRtcpNackItemCode,
  kRtcpPliCode,
  kRtcpRpsiCode,
  kRtcpSliCode,
  kRtcpSliItemCode,
  kRtcpPsfbAppCode,
  kRtcpRembCode,
  kRtcpRembItemCode,
  kRtcpTmmbrCode,
  kRtcpTmmbrItemCode,
  kRtcpTmmbnCode,
  kRtcpTmmbnItemCode,
  kRtcpFirCode,
  kRtcpFirItemCode,
  kRtcpSrReqCode,
  kRtcpXrVoipMetricCode,
  kRtcpAppCode,
  kRtcpAppItemCode,
};

constexpr size_t kRtcpCnameSize = 256;
constexpr size_t kRtcpRpsiDataSize = 30;
constexpr size_t kRtcpAppDataSize = 128;
constexpr size_t kRtcpRembMaxSsrcs = 255;

struct RTCPPacketRR {
  uint32_t SenderSSRC;
  uint8_t NumberOfReportBlocks;
};
struct RTCPPacketSR {
  uint32_t SenderSSRC;
  uint8_t NumberOfReportBlocks;
  uint32_t NTPMostSignificant;
  uint32_t NTPLeastSignificant;
  uint32_t RTPTimestamp;
  uint32_t SenderPacketCount;
  uint32_t SenderOctetCount;
};
struct RTCPPacketReportBlockItem {
  uint32_t SSRC;
  uint8_t FractionLost;
  uint32_t CumulativeNumOfPacketsLost;
  uint32_t ExtendedHighestSequenceNumber;
  uint32_t Jitter;
  uint32_t LastSR;
  uint32_t DelayLastSR;
};
struct RTCPPacketSDESCName {
  uint32_t SenderSSRC;
  char CName[kRtcpCnameSize];
};
struct RTCPPacketBYE {
  uint32_t SenderSSRC;
};
struct RTCPPacketExtendedJitterReportItem {
  uint32_t Jitter;
};
// The common part of every feedback packet.
struct RTCPPacketFB {
  uint32_t SenderSSRC;
  uint32_t MediaSSRC;
};
struct RTCPPacketRTPFBNACKItem {
  uint16_t PacketID;
  uint16_t BitMask;
};
struct RTCPPacketPSFBSLIItem {
  uint16_t FirstMB;
  uint16_t NumberOfMB;
  uint8_t PictureId;
};
struct RTCPPacketPSFBRPSI {
  uint8_t PayloadType;
  uint16_t NumberOfValidBits;
  uint8_t NativeBitString[kRtcpRpsiDataSize];
};
struct RTCPPacketPSFBREMBItem {
  uint32_t BitRate;
  uint8_t NumberOfSSRCs;
  uint32_t SSRCs[kRtcpRembMaxSsrcs];
};
struct RTCPPacketRTPFBTMMBRItem {
  uint32_t SSRC;
  uint32_t MaxTotalMediaBitRate;  // kbps
  uint32_t MeasuredOverhead;
};
struct RTCPPacketPSFBFIRItem {
  uint32_t SSRC;
  uint8_t CommandSequenceNumber;
};
struct RTCPPacketXRVOIPMetricItem {
  uint32_t SSRC;
  uint8_t lossRate;
  uint8_t discardRate;
  uint8_t burstDensity;
  uint8_t gapDensity;
  uint16_t burstDuration;
  uint16_t gapDuration;
  uint16_t roundTripDelay;
  uint16_t endSystemDelay;
  uint8_t signalLevel;
  uint8_t noiseLevel;
  uint8_t RERL;
  uint8_t Gmin;
  uint8_t Rfactor;
  uint8_t extRfactor;
  uint8_t MOSLQ;
  uint8_t MOSCQ;
  uint8_t RXconfig;
  uint16_t JBnominal;
  uint16_t JBmax;
  uint16_t JBabsMax;
};
struct RTCPPacketAPP {
  uint8_t SubType;
  uint32_t Name;
  uint8_t Data[kRtcpAppDataSize];
  uint16_t Size;
};

// One record overwritten by each item; fields an item does not write keep
// what an earlier item left.
union RTCPPacket {
  RTCPPacketRR RR;
  RTCPPacketSR SR;
  RTCPPacketReportBlockItem ReportBlockItem;
  RTCPPacketSDESCName CName;
  RTCPPacketBYE BYE;
  RTCPPacketExtendedJitterReportItem ExtendedJitterReportItem;
  RTCPPacketFB FB;
  RTCPPacketRTPFBNACKItem NACKItem;
  RTCPPacketPSFBSLIItem SLIItem;
  RTCPPacketPSFBRPSI RPSI;
  RTCPPacketPSFBREMBItem REMBItem;
  RTCPPacketRTPFBTMMBRItem TMMBRItem;
  RTCPPacketRTPFBTMMBRItem TMMBNItem;
  RTCPPacketPSFBFIRItem FIRItem;
  RTCPPacketXRVOIPMetricItem XRVOIPMetricItem;
  RTCPPacketAPP APP;
};

// Fills `header` from the four bytes at `begin`; false when fewer than
// four bytes, a zero length or a version other than 2.
bool ParseCommonHeader(const uint8_t* begin, const uint8_t* end, RTCPCommonHeader& header);

// Decodes exponent and mantissa, saturating where the value passes 32 bits.
uint32_t ExpMantissaToValue(uint32_t exponent, uint32_t mantissa);

class RTCPParserV2 {
 public:
  RTCPParserV2(const uint8_t* rtcpData, uint16_t rtcpDataLength, bool rtcpReducedSizeEnable);

  bool IsValid() const { return _validPacket; }
  RTCPPacketTypes PacketType() const { return _packetType; }
  const RTCPPacket& Packet() const { return _packet; }
  ptrdiff_t LengthLeft() const { return _ptrRTCPDataEnd - _ptrRTCPData; }

  RTCPPacketTypes Begin();
  RTCPPacketTypes Iterate();
  void SkipBlock() { _ptrRTCPData = _ptrRTCPBlockEnd; }

 private:
  enum ParseState {
    State_TopLevel,
    State_ReportBlockItem,
    State_SDESChunk,
    State_BYEItem,
    State_ExtendedJitterItem,
    State_RTPFB_NACKItem,
    State_RTPFB_TMMBRItem,
    State_RTPFB_TMMBNItem,
    State_PSFB_SLIItem,
    State_PSFB_RPSIItem,
    State_PSFB_FIRItem,
    State_PSFB_AppItem,
    State_PSFB_REMBItem,
    State_AppItem,
  };

  void Validate();
  void IterateTopLevel();
  void EndCurrentBlock();
  bool LeavePacket();  // back to top level at the packet end; always false

  bool ParseRR();
  bool ParseSR();
  bool ParseReportBlockItem();
  bool ParseSDES();
  bool ParseSDESChunk();
  bool ParseSDESItem();
  bool ParseBYE();
  bool ParseBYEItem();
  bool ParseIJ();
  bool ParseIJItem();
  bool ParseXR();
  bool ParseFBCommon(const RTCPCommonHeader& header);
  bool ParseNACKItem();
  bool ParseTMMBRItem();
  bool ParseTMMBNItem();
  bool ParseSLIItem();
  bool ParseRPSIItem();
  bool ParseFIRItem();
  bool ParsePsfbAppItem();
  bool ParsePsfbREMBItem();
  bool ParseAPP(const RTCPCommonHeader& header);
  bool ParseAPPItem();

  const uint8_t* const _ptrRTCPDataBegin;
  const bool _RTCPReducedSizeEnable;
  const uint8_t* const _ptrRTCPDataEnd;

  bool _validPacket = false;
  const uint8_t* _ptrRTCPData;
  const uint8_t* _ptrRTCPBlockEnd;

  ParseState _state = State_TopLevel;
  uint8_t _numberOfBlocks = 0;

  RTCPPacketTypes _packetType = kRtcpNoneCode;
  RTCPPacket _packet;
};

}  // namespace RTCPUtility
}  // namespace TavroRTC
