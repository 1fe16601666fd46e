#include "modules/rtp_rtcp/source/rtcp_utility.h"

#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {
namespace RTCPUtility {

namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t Read32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool CnameByteAllowed(uint8_t c) { return c >= 0x20 && c <= 0x7B && c != '%' && c != '\\'; }

}  // namespace

bool ParseCommonHeader(const uint8_t* begin, const uint8_t* end, RTCPCommonHeader& header) {
  if (begin == nullptr || end - begin < 4) return false;
  header.V = begin[0] >> 6;
  header.P = (begin[0] & 0x20) != 0;
  header.IC = begin[0] & 0x1F;
  header.PT = begin[1];
  // Kept in 16 bits on purpose: 16384 words wrap to 4 bytes, 16383 to 0.
  header.LengthInOctets = static_cast<uint16_t>((Read16(begin + 2) + 1) * 4);
  if (header.LengthInOctets == 0) return false;
  return header.V == 2;
}

uint32_t ExpMantissaToValue(uint32_t exponent, uint32_t mantissa) {
  if (mantissa == 0) return 0;
  if (exponent >= 32) return 0xFFFFFFFFu;
  const uint64_t value = static_cast<uint64_t>(mantissa) << exponent;
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

RTCPParserV2::RTCPParserV2(const uint8_t* rtcpData, uint16_t rtcpDataLength,
                           bool rtcpReducedSizeEnable)
    : _ptrRTCPDataBegin(rtcpData),
      _RTCPReducedSizeEnable(rtcpReducedSizeEnable),
      _ptrRTCPDataEnd(rtcpData == nullptr ? nullptr : rtcpData + rtcpDataLength),
      _ptrRTCPData(rtcpData),
      _ptrRTCPBlockEnd(nullptr) {
  std::memset(&_packet, 0, sizeof(_packet));
  Validate();
}

void RTCPParserV2::Validate() {
  if (_ptrRTCPData == nullptr) return;
  RTCPCommonHeader header;
  if (!ParseCommonHeader(_ptrRTCPDataBegin, _ptrRTCPDataEnd, header)) return;
  if (!_RTCPReducedSizeEnable && header.PT != PT_SR && header.PT != PT_RR) return;
  _validPacket = true;
}

RTCPPacketTypes RTCPParserV2::Begin() {
  _ptrRTCPData = _ptrRTCPDataBegin;
  _state = State_TopLevel;
  return Iterate();
}

bool RTCPParserV2::LeavePacket() {
  EndCurrentBlock();
  return false;
}

void RTCPParserV2::EndCurrentBlock() {
  _state = State_TopLevel;
  _ptrRTCPData = _ptrRTCPBlockEnd;
}

RTCPPacketTypes RTCPParserV2::Iterate() {
  _packetType = kRtcpNoneCode;
  if (!_validPacket) return _packetType;
  for (;;) {
    bool yielded = false;
    switch (_state) {
      case State_TopLevel:
        IterateTopLevel();
        return _packetType;
      case State_ReportBlockItem: yielded = ParseReportBlockItem(); break;
      case State_SDESChunk: yielded = ParseSDESChunk(); break;
      case State_BYEItem: yielded = ParseBYEItem(); break;
      case State_ExtendedJitterItem: yielded = ParseIJItem(); break;
      case State_RTPFB_NACKItem: yielded = ParseNACKItem(); break;
      case State_RTPFB_TMMBRItem: yielded = ParseTMMBRItem(); break;
      case State_RTPFB_TMMBNItem: yielded = ParseTMMBNItem(); break;
      case State_PSFB_SLIItem: yielded = ParseSLIItem(); break;
      case State_PSFB_RPSIItem: yielded = ParseRPSIItem(); break;
      case State_PSFB_FIRItem: yielded = ParseFIRItem(); break;
      case State_PSFB_AppItem: yielded = ParsePsfbAppItem(); break;
      case State_PSFB_REMBItem: yielded = ParsePsfbREMBItem(); break;
      case State_AppItem: yielded = ParseAPPItem(); break;
      default: TAVRO_CHECK(false); break;
    }
    if (yielded) return _packetType;
    // The item parser left the packet; continue with the next one.
  }
}

void RTCPParserV2::IterateTopLevel() {
  for (;;) {
    RTCPCommonHeader header;
    if (!ParseCommonHeader(_ptrRTCPData, _ptrRTCPDataEnd, header)) return;
    if (header.LengthInOctets > _ptrRTCPDataEnd - _ptrRTCPData) return;
    _ptrRTCPBlockEnd = _ptrRTCPData + header.LengthInOctets;
    switch (header.PT) {
      case PT_SR:
        _numberOfBlocks = header.IC;
        if (!ParseSR()) {
          _ptrRTCPData = _ptrRTCPDataEnd;  // a short SR ends the walk
          return;
        }
        return;
      case PT_RR:
        _numberOfBlocks = header.IC;
        if (!ParseRR()) {
          _ptrRTCPData = _ptrRTCPDataEnd;
          return;
        }
        return;
      case PT_SDES:
        _numberOfBlocks = header.IC;
        if (ParseSDES()) return;
        break;
      case PT_BYE:
        _numberOfBlocks = header.IC;
        if (ParseBYE()) return;
        break;
      case PT_APP:
        if (ParseAPP(header)) return;
        break;
      case PT_RTPFB:
      case PT_PSFB:
        if (ParseFBCommon(header)) return;
        break;
      case PT_XR:
        if (ParseXR()) return;
        break;
      case PT_IJ:
        _numberOfBlocks = header.IC;
        ParseIJ();
        return;
      default:
        EndCurrentBlock();
        break;
    }
    // Nothing yielded: the parser has moved to the packet end.
  }
}

bool RTCPParserV2::ParseSR() {
  if (_ptrRTCPBlockEnd - _ptrRTCPData < 28) return false;
  const uint8_t* p = _ptrRTCPData;
  _packetType = kRtcpSrCode;
  _packet.SR.SenderSSRC = Read32(p + 4);
  _packet.SR.NTPMostSignificant = Read32(p + 8);
  _packet.SR.NTPLeastSignificant = Read32(p + 12);
  _packet.SR.RTPTimestamp = Read32(p + 16);
  _packet.SR.SenderPacketCount = Read32(p + 20);
  _packet.SR.SenderOctetCount = Read32(p + 24);
  _packet.SR.NumberOfReportBlocks = _numberOfBlocks;
  _ptrRTCPData += 28;
  if (_numberOfBlocks != 0) {
    _state = State_ReportBlockItem;
  } else {
    EndCurrentBlock();
  }
  return true;
}

bool RTCPParserV2::ParseRR() {
  if (_ptrRTCPBlockEnd - _ptrRTCPData < 8) return false;
  _packetType = kRtcpRrCode;
  _packet.RR.SenderSSRC = Read32(_ptrRTCPData + 4);
  _packet.RR.NumberOfReportBlocks = _numberOfBlocks;
  _ptrRTCPData += 8;
  _state = State_ReportBlockItem;
  return true;
}

bool RTCPParserV2::ParseReportBlockItem() {
  if (_ptrRTCPBlockEnd - _ptrRTCPData < 24 || _numberOfBlocks == 0) return LeavePacket();
  const uint8_t* p = _ptrRTCPData;
  _packetType = kRtcpReportBlockCode;
  _packet.ReportBlockItem.SSRC = Read32(p);
  _packet.ReportBlockItem.FractionLost = p[4];
  _packet.ReportBlockItem.CumulativeNumOfPacketsLost =
      (static_cast<uint32_t>(p[5]) << 16) | (static_cast<uint32_t>(p[6]) << 8) | p[7];
  _packet.ReportBlockItem.ExtendedHighestSequenceNumber = Read32(p + 8);
  _packet.ReportBlockItem.Jitter = Read32(p + 12);
  _packet.ReportBlockItem.LastSR = Read32(p + 16);
  _packet.ReportBlockItem.DelayLastSR = Read32(p + 20);
  _ptrRTCPData += 24;
  --_numberOfBlocks;
  return true;
}

bool RTCPParserV2::ParseSDES() {
  if (_ptrRTCPBlockEnd - _ptrRTCPData <= 7) {
    EndCurrentBlock();
    return false;
  }
  _ptrRTCPData += 4;
  _state = State_SDESChunk;
  _packetType = kRtcpSdesCode;
  return true;
}

bool RTCPParserV2::ParseSDESChunk() {
  if (_numberOfBlocks == 0) return LeavePacket();
  --_numberOfBlocks;
  while (_ptrRTCPBlockEnd - _ptrRTCPData >= 4) {
    const uint8_t* chunkStart = _ptrRTCPData;
    const uint32_t ssrc = Read32(_ptrRTCPData);
    _ptrRTCPData += 4;
    _packetType = kRtcpNoneCode;
    if (!ParseSDESItem()) return LeavePacket();
    // Padding up to a multiple of four counted from the chunk's SSRC.
    const ptrdiff_t used = _ptrRTCPData - chunkStart;
    const ptrdiff_t padding = (4 - used % 4) % 4;
    _ptrRTCPData = padding > _ptrRTCPBlockEnd - _ptrRTCPData ? _ptrRTCPBlockEnd
                                                             : _ptrRTCPData + padding;
    if (_packetType == kRtcpCnameCode) {
      _packet.CName.SenderSSRC = ssrc;
      return true;
    }
  }
  return LeavePacket();
}

// Reads the items of one chunk up to and including the type-0 byte; false
// drops the rest of the SDES packet.
bool RTCPParserV2::ParseSDESItem() {
  for (;;) {
    if (_ptrRTCPData >= _ptrRTCPBlockEnd) return false;
    const uint8_t type = *_ptrRTCPData++;
    if (type == 0) return true;
    if (_ptrRTCPData >= _ptrRTCPBlockEnd) return false;
    const uint8_t length = *_ptrRTCPData++;
    if (type == 1) {
      // The text must leave at least one byte of the packet after it.
      if (length >= _ptrRTCPBlockEnd - _ptrRTCPData) return false;
      for (uint8_t i = 0; i < length; ++i) {
        if (!CnameByteAllowed(_ptrRTCPData[i])) return false;
      }
      std::memcpy(_packet.CName.CName, _ptrRTCPData, length);
      _packet.CName.CName[length] = '\0';
      _packetType = kRtcpCnameCode;
    } else if (length > _ptrRTCPBlockEnd - _ptrRTCPData) {
      return false;
    }
    _ptrRTCPData += length;
  }
}

bool RTCPParserV2::ParseBYE() {
  _ptrRTCPData += 4;
  _state = State_BYEItem;
  return ParseBYEItem();
}

bool RTCPParserV2::ParseBYEItem() {
  const ptrdiff_t left = _ptrRTCPBlockEnd - _ptrRTCPData;
  if (left < 4 || _numberOfBlocks == 0) return LeavePacket();
  _packetType = kRtcpByeCode;
  _packet.BYE.SenderSSRC = Read32(_ptrRTCPData);
  if (left >= 4 * static_cast<ptrdiff_t>(_numberOfBlocks)) {
    _ptrRTCPData += 4 * _numberOfBlocks;
  }
  _numberOfBlocks = 0;
  return true;
}

bool RTCPParserV2::ParseIJ() {
  _ptrRTCPData += 4;
  _state = State_ExtendedJitterItem;
  _packetType = kRtcpIjCode;
  return true;
}

bool RTCPParserV2::ParseIJItem() {
  if (_ptrRTCPBlockEnd - _ptrRTCPData < 4 || _numberOfBlocks == 0) return LeavePacket();
  _packetType = kRtcpIjItemCode;
  _packet.ExtendedJitterReportItem.Jitter = Read32(_ptrRTCPData);
  _ptrRTCPData += 4;
  --_numberOfBlocks;
  return true;
}

bool RTCPParserV2::ParseXR() {
  const uint8_t* p = _ptrRTCPData;
  if (_ptrRTCPBlockEnd - p < 8) return LeavePacket();
  // The originator SSRC at bytes 4-7 is not kept.
  p += 8;
  if (_ptrRTCPBlockEnd - p < 4) return LeavePacket();
  // Only a first block of VoIP metrics is read; the length's high byte is
  // not examined.
  if (p[0] != 7 || p[1] != 0 || p[3] != 8) return LeavePacket();
  p += 4;
  if (_ptrRTCPBlockEnd - p < 32) return LeavePacket();
  RTCPPacketXRVOIPMetricItem& m = _packet.XRVOIPMetricItem;
  m.SSRC = Read32(p);
  m.lossRate = p[4];
  m.discardRate = p[5];
  m.burstDensity = p[6];
  m.gapDensity = p[7];
  m.burstDuration = Read16(p + 8);
  m.gapDuration = Read16(p + 10);
  m.roundTripDelay = Read16(p + 12);
  m.endSystemDelay = Read16(p + 14);
  m.signalLevel = p[16];
  m.noiseLevel = p[17];
  m.RERL = p[18];
  m.Gmin = p[19];
  m.Rfactor = p[20];
  m.extRfactor = p[21];
  m.MOSLQ = p[22];
  m.MOSCQ = p[23];
  m.RXconfig = p[24];
  m.JBnominal = Read16(p + 26);
  m.JBmax = Read16(p + 28);
  m.JBabsMax = Read16(p + 30);
  _ptrRTCPData = p + 32;
  _packetType = kRtcpXrVoipMetricCode;
  return true;
}

bool RTCPParserV2::ParseFBCommon(const RTCPCommonHeader& header) {
  TAVRO_CHECK(header.PT == PT_RTPFB || header.PT == PT_PSFB);
  if (_ptrRTCPBlockEnd - _ptrRTCPData < 12) return LeavePacket();
  const uint32_t senderSSRC = Read32(_ptrRTCPData + 4);
  const uint32_t mediaSSRC = Read32(_ptrRTCPData + 8);
  RTCPPacketTypes kind = kRtcpNoneCode;
  ParseState next = State_TopLevel;
  if (header.PT == PT_RTPFB) {
    switch (header.IC) {
      case 1: kind = kRtcpNackCode; next = State_RTPFB_NACKItem; break;
      case 3: kind = kRtcpTmmbrCode; next = State_RTPFB_TMMBRItem; break;
      case 4: kind = kRtcpTmmbnCode; next = State_RTPFB_TMMBNItem; break;
      case 5: kind = kRtcpSrReqCode; break;
      default: return LeavePacket();
    }
  } else {
    switch (header.IC) {
      case 1: kind = kRtcpPliCode; break;
      case 2: kind = kRtcpSliCode; next = State_PSFB_SLIItem; break;
      case 3: kind = kRtcpRpsiCode; next = State_PSFB_RPSIItem; break;
      case 4: kind = kRtcpFirCode; next = State_PSFB_FIRItem; break;
      case 15: kind = kRtcpPsfbAppCode; next = State_PSFB_AppItem; break;
      default: return LeavePacket();
    }
  }
  _ptrRTCPData += 12;
  _state = next;
  _packetType = kind;
  if (kind != kRtcpSrReqCode) {
    _packet.FB.SenderSSRC = senderSSRC;
    _packet.FB.MediaSSRC = mediaSSRC;
  }
  return true;
}

bool RTCPParserV2::ParseNACKItem() {
  if (_ptrRTCPBlockEnd - _ptrRTCPData < 4) return LeavePacket();
  _packetType = kRtcpNackItemCode;
  _packet.NACKItem.PacketID = Read16(_ptrRTCPData);
  _packet.NACKItem.BitMask = Read16(_ptrRTCPData + 2);
  _ptrRTCPData += 4;
  return true;
}

namespace {

void ReadTmmbEntry(const uint8_t* p, RTCPPacketRTPFBTMMBRItem& item) {
  item.SSRC = Read32(p);
  const uint32_t exponent = p[4] >> 2;
  const uint32_t mantissa = (static_cast<uint32_t>(p[4] & 0x03) << 15) |
                            (static_cast<uint32_t>(p[5]) << 7) | (p[6] >> 1);
  const uint32_t bps = ExpMantissaToValue(exponent, mantissa);
  item.MaxTotalMediaBitRate = bps == 0xFFFFFFFFu ? bps : bps / 1000;
  item.MeasuredOverhead = (static_cast<uint32_t>(p[6] & 0x01) << 8) | p[7];
}

}  // namespace

bool RTCPParserV2::ParseTMMBRItem() {
  if (_ptrRTCPBlockEnd - _ptrRTCPData < 8) return LeavePacket();
  _packetType = kRtcpTmmbrItemCode;
  ReadTmmbEntry(_ptrRTCPData, _packet.TMMBRItem);
  _ptrRTCPData += 8;
  return true;
}

bool RTCPParserV2::ParseTMMBNItem() {
  if (_ptrRTCPBlockEnd - _ptrRTCPData < 8) return LeavePacket();
  _packetType = kRtcpTmmbnItemCode;
  ReadTmmbEntry(_ptrRTCPData, _packet.TMMBNItem);
  _ptrRTCPData += 8;
  return true;
}

bool RTCPParserV2::ParseSLIItem() {
  if (_ptrRTCPBlockEnd - _ptrRTCPData < 4) return LeavePacket();
  const uint8_t* p = _ptrRTCPData;
  _packetType = kRtcpSliItemCode;
  _packet.SLIItem.FirstMB = static_cast<uint16_t>((p[0] << 5) | (p[1] >> 3));
  _packet.SLIItem.NumberOfMB = static_cast<uint16_t>(((p[1] & 0x07) << 10) | (p[2] << 2) | (p[3] >> 6));
  _packet.SLIItem.PictureId = p[3] & 0x3F;
  _ptrRTCPData += 4;
  return true;
}

bool RTCPParserV2::ParseRPSIItem() {
  const ptrdiff_t length = _ptrRTCPBlockEnd - _ptrRTCPData;
  if (length < 4 || length > 32) return LeavePacket();
  const uint8_t paddingBits = _ptrRTCPData[0];
  _packetType = kRtcpRpsiCode;
  _packet.RPSI.PayloadType = _ptrRTCPData[1];
  std::memcpy(_packet.RPSI.NativeBitString, _ptrRTCPData + 2, static_cast<size_t>(length - 2));
  _packet.RPSI.NumberOfValidBits = static_cast<uint16_t>(length * 8 - 16 - paddingBits);
  EndCurrentBlock();
  return true;
}

bool RTCPParserV2::ParseFIRItem() {
  if (_ptrRTCPBlockEnd - _ptrRTCPData < 8) return LeavePacket();
  _packetType = kRtcpFirItemCode;
  _packet.FIRItem.SSRC = Read32(_ptrRTCPData);
  _packet.FIRItem.CommandSequenceNumber = _ptrRTCPData[4];
  _ptrRTCPData += 8;
  return true;
}

bool RTCPParserV2::ParsePsfbAppItem() {
  if (_ptrRTCPBlockEnd - _ptrRTCPData < 4 || std::memcmp(_ptrRTCPData, "REMB", 4) != 0) {
    return LeavePacket();
  }
  _packetType = kRtcpRembCode;
  _ptrRTCPData += 4;
  _state = State_PSFB_REMBItem;
  return true;
}

bool RTCPParserV2::ParsePsfbREMBItem() {
  if (_ptrRTCPBlockEnd - _ptrRTCPData < 4) return LeavePacket();
  const uint8_t* p = _ptrRTCPData;
  const uint8_t count = p[0];
  if (_ptrRTCPBlockEnd - (p + 4) < 4 * static_cast<ptrdiff_t>(count)) return LeavePacket();
  const uint32_t exponent = p[1] >> 2;
  const uint32_t mantissa =
      (static_cast<uint32_t>(p[1] & 0x03) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
  _packetType = kRtcpRembItemCode;
  _packet.REMBItem.BitRate = ExpMantissaToValue(exponent, mantissa);
  _packet.REMBItem.NumberOfSSRCs = count;
  p += 4;
  for (uint8_t i = 0; i < count; ++i, p += 4) _packet.REMBItem.SSRCs[i] = Read32(p);
  _ptrRTCPData = p;
  return true;
}

bool RTCPParserV2::ParseAPP(const RTCPCommonHeader& header) {
  if (_ptrRTCPBlockEnd - _ptrRTCPData < 12) return LeavePacket();
  _packetType = kRtcpAppCode;
  _packet.APP.SubType = header.IC;
  _packet.APP.Name = Read32(_ptrRTCPData + 8);
  _ptrRTCPData += 12;
  _state = State_AppItem;
  return true;
}

bool RTCPParserV2::ParseAPPItem() {
  const ptrdiff_t left = _ptrRTCPBlockEnd - _ptrRTCPData;
  if (left < 4) return LeavePacket();
  const size_t size = left > static_cast<ptrdiff_t>(kRtcpAppDataSize) ? kRtcpAppDataSize
                                                                      : static_cast<size_t>(left);
  _packetType = kRtcpAppItemCode;
  std::memcpy(_packet.APP.Data, _ptrRTCPData, size);
  _packet.APP.Size = static_cast<uint16_t>(size);
  _ptrRTCPData += size;
  return true;
}

}  // namespace RTCPUtility
}  // namespace TavroRTC
