#include "modules/rtp_rtcp/source/rtcp_utility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TavroRTC {
namespace RTCPUtility {
namespace {

struct Item {
  RTCPPacketTypes kind;
  RTCPPacket packet;
};

// Walks an exactly sized heap copy of the first `length` bytes, so a read
// past the end shows under ASan.
std::vector<Item> Walk(const std::vector<uint8_t>& bytes, size_t length, bool reduced = true) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length == 0 ? 1 : length]);
  std::memcpy(copy.get(), bytes.data(), length);
  RTCPParserV2 parser(length == 0 ? nullptr : copy.get(), static_cast<uint16_t>(length), reduced);
  std::vector<Item> items;
  if (!parser.IsValid()) return items;
  for (RTCPPacketTypes k = parser.Begin(); k != kRtcpNoneCode && items.size() < 2000;
       k = parser.Iterate()) {
    EXPECT_EQ(k, parser.PacketType());
    items.push_back({k, parser.Packet()});
  }
  return items;
}

std::vector<Item> Walk(const std::vector<uint8_t>& bytes) { return Walk(bytes, bytes.size()); }

std::vector<RTCPPacketTypes> Kinds(const std::vector<Item>& items) {
  std::vector<RTCPPacketTypes> kinds;
  for (const Item& i : items) kinds.push_back(i.kind);
  return kinds;
}

// A BYE of SSRC 0x0B0B0B0B, appended to show that the walk went on.
const std::vector<uint8_t> kBye = {0x81, 203, 0x00, 0x01, 0x0B, 0x0B, 0x0B, 0x0B};

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct GoldenRow {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<RTCPPacketTypes> kinds;
  std::function<void(const std::vector<Item>&)> check;
};

std::vector<GoldenRow> GoldenRows() {
  std::vector<GoldenRow> rows;
  rows.push_back({"sender report with one block, then a CNAME",
                  {
                      0x81, 200, 0x00, 0x0C,   // V=2, one block, SR, 13 words
                      0x11, 0x22, 0x33, 0x44,  // sender SSRC
                      0xAA, 0xBB, 0xCC, 0xDD,  // NTP seconds
                      0x01, 0x02, 0x03, 0x04,  // NTP fraction
                      0x05, 0x06, 0x07, 0x08,  // RTP timestamp
                      0x00, 0x00, 0x00, 0x10,  // packet count
                      0x00, 0x00, 0x10, 0x00,  // octet count
                      0x55, 0x66, 0x77, 0x88,  // block: source SSRC
                      0x40, 0x80, 0x01, 0x02,  // fraction lost, cumulative lost (24 bits)
                      0x00, 0x01, 0xFF, 0xFF,  // extended highest sequence number
                      0x00, 0x00, 0x00, 0x20,  // jitter
                      0xCC, 0xDD, 0x01, 0x02,  // last SR
                      0x00, 0x01, 0x00, 0x00,  // delay since last SR
                      0x81, 202, 0x00, 0x03,   // SDES, one chunk, 4 words
                      0x11, 0x22, 0x33, 0x44,  // chunk SSRC
                      0x01, 0x05, 'a', 'b',    // CNAME, 5 bytes
                      'c', 'd', 'e', 0x00,     // end of items
                  },
                  {kRtcpSrCode, kRtcpReportBlockCode, kRtcpSdesCode, kRtcpCnameCode},
                  [](const std::vector<Item>& it) {
                    const RTCPPacketSR& sr = it[0].packet.SR;
                    EXPECT_EQ(0x11223344u, sr.SenderSSRC);
                    EXPECT_EQ(1, sr.NumberOfReportBlocks);
                    EXPECT_EQ(0xAABBCCDDu, sr.NTPMostSignificant);
                    EXPECT_EQ(0x01020304u, sr.NTPLeastSignificant);
                    EXPECT_EQ(0x05060708u, sr.RTPTimestamp);
                    EXPECT_EQ(0x10u, sr.SenderPacketCount);
                    EXPECT_EQ(0x1000u, sr.SenderOctetCount);
                    const RTCPPacketReportBlockItem& rb = it[1].packet.ReportBlockItem;
                    EXPECT_EQ(0x55667788u, rb.SSRC);
                    EXPECT_EQ(0x40, rb.FractionLost);
                    EXPECT_EQ(0x800102u, rb.CumulativeNumOfPacketsLost);
                    EXPECT_EQ(0x0001FFFFu, rb.ExtendedHighestSequenceNumber);
                    EXPECT_EQ(0x20u, rb.Jitter);
                    EXPECT_EQ(0xCCDD0102u, rb.LastSR);
                    EXPECT_EQ(0x00010000u, rb.DelayLastSR);
                    EXPECT_EQ(0x11223344u, it[3].packet.CName.SenderSSRC);
                    EXPECT_STREQ("abcde", it[3].packet.CName.CName);
                  }});
  rows.push_back({"receiver report announcing two blocks with one, then BYE of three",
                  {
                      0x82, 201, 0x00, 0x07,   // RR, count 2, 8 words
                      0x01, 0x02, 0x03, 0x04,  // sender SSRC
                      0x0A, 0x0A, 0x0A, 0x0A,  // the only block
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00,
                      0x83, 203, 0x00, 0x03,   // BYE, three SSRCs
                      0x0B, 0x0B, 0x0B, 0x0B,
                      0x0C, 0x0C, 0x0C, 0x0C,
                      0x0D, 0x0D, 0x0D, 0x0D,
                  },
                  {kRtcpRrCode, kRtcpReportBlockCode, kRtcpByeCode},
                  [](const std::vector<Item>& it) {
                    EXPECT_EQ(0x01020304u, it[0].packet.RR.SenderSSRC);
                    EXPECT_EQ(2, it[0].packet.RR.NumberOfReportBlocks);
                    EXPECT_EQ(0x0A0A0A0Au, it[1].packet.ReportBlockItem.SSRC);
                    EXPECT_EQ(0x0B0B0B0Bu, it[2].packet.BYE.SenderSSRC);
                  }});
  rows.push_back({"APP first",
                  {
                      0x85, 204, 0x00, 0x04,   // APP, sub-type 5, 5 words
                      0x01, 0x02, 0x03, 0x04,  // SSRC (not kept)
                      'T', 'E', 'S', 'T',      // name
                      1, 2, 3, 4, 5, 6, 7, 8,  // data
                  },
                  {kRtcpAppCode, kRtcpAppItemCode},
                  [](const std::vector<Item>& it) {
                    EXPECT_EQ(5, it[0].packet.APP.SubType);
                    EXPECT_EQ(0x54455354u, it[0].packet.APP.Name);
                    EXPECT_EQ(8, it[1].packet.APP.Size);
                    EXPECT_EQ(8, it[1].packet.APP.Data[7]);
                  }});
  rows.push_back({"NACK, TMMBR and TMMBN",
                  {
                      0x81, 205, 0x00, 0x03,   // generic NACK, 4 words
                      0x00, 0x00, 0x00, 0x01,  // sender SSRC
                      0x00, 0x00, 0x00, 0x02,  // media SSRC
                      0xFF, 0xFF, 0x00, 0x01,  // packet id 65535, mask 0x0001
                      0x83, 205, 0x00, 0x06,   // TMMBR, 7 words
                      0x00, 0x00, 0x00, 0x01,
                      0x00, 0x00, 0x00, 0x00,
                      0x0A, 0x0B, 0x0C, 0x0D,  // SSRC
                      0x28, 0x07, 0xD0, 0x28,  // exponent 10, mantissa 1000, overhead 40
                      0x0A, 0x0B, 0x0C, 0x0E,  // SSRC
                      0xA0, 0x00, 0x02, 0x00,  // exponent 40, mantissa 1
                      0x84, 205, 0x00, 0x04,   // TMMBN, 5 words
                      0x00, 0x00, 0x00, 0x01,
                      0x00, 0x00, 0x00, 0x00,
                      0x0A, 0x0B, 0x0C, 0x0F,
                      0x03, 0xFF, 0xFF, 0xFF,  // exponent 0, mantissa 131071, overhead 511
                  },
                  {kRtcpNackCode, kRtcpNackItemCode, kRtcpTmmbrCode, kRtcpTmmbrItemCode,
                   kRtcpTmmbrItemCode, kRtcpTmmbnCode, kRtcpTmmbnItemCode},
                  [](const std::vector<Item>& it) {
                    EXPECT_EQ(1u, it[0].packet.FB.SenderSSRC);
                    EXPECT_EQ(2u, it[0].packet.FB.MediaSSRC);
                    EXPECT_EQ(65535, it[1].packet.NACKItem.PacketID);
                    EXPECT_EQ(0x0001, it[1].packet.NACKItem.BitMask);
                    EXPECT_EQ(0x0A0B0C0Du, it[3].packet.TMMBRItem.SSRC);
                    EXPECT_EQ(1024u, it[3].packet.TMMBRItem.MaxTotalMediaBitRate);
                    EXPECT_EQ(40u, it[3].packet.TMMBRItem.MeasuredOverhead);
                    EXPECT_EQ(0xFFFFFFFFu, it[4].packet.TMMBRItem.MaxTotalMediaBitRate);
                    EXPECT_EQ(0x0A0B0C0Fu, it[6].packet.TMMBNItem.SSRC);
                    EXPECT_EQ(131u, it[6].packet.TMMBNItem.MaxTotalMediaBitRate);
                    EXPECT_EQ(511u, it[6].packet.TMMBNItem.MeasuredOverhead);
                  }});
  rows.push_back({"SLI, RPSI, FIR, sender report request and extended jitter",
                  {
                      0x82, 206, 0x00, 0x03,   // SLI, 4 words
                      0x00, 0x00, 0x00, 0x01,
                      0x00, 0x00, 0x00, 0x02,
                      0x03, 0x20, 0x32, 0x21,  // first 100, number 200, picture 33
                      0x83, 206, 0x00, 0x04,   // RPSI, 5 words
                      0x00, 0x00, 0x00, 0x01,
                      0x00, 0x00, 0x00, 0x02,
                      0x08, 0x60, 0x01, 0x02,  // 8 padding bits, payload type 96
                      0x03, 0x04, 0x05, 0x06,
                      0x84, 206, 0x00, 0x04,   // FIR, 5 words
                      0x00, 0x00, 0x00, 0x01,
                      0x00, 0x00, 0x00, 0x00,
                      0x01, 0x02, 0x03, 0x04,  // SSRC
                      0x07, 0x00, 0x00, 0x00,  // command sequence number 7
                      0x85, 205, 0x00, 0x02,   // sender report request
                      0x00, 0x00, 0x00, 0x01,
                      0x00, 0x00, 0x00, 0x02,
                      0x82, 195, 0x00, 0x02,   // extended jitter, two values
                      0x00, 0x00, 0x00, 0x10,
                      0x00, 0x00, 0x00, 0x20,
                  },
                  {kRtcpSliCode, kRtcpSliItemCode, kRtcpRpsiCode, kRtcpRpsiCode, kRtcpFirCode,
                   kRtcpFirItemCode, kRtcpSrReqCode, kRtcpIjCode, kRtcpIjItemCode,
                   kRtcpIjItemCode},
                  [](const std::vector<Item>& it) {
                    EXPECT_EQ(100, it[1].packet.SLIItem.FirstMB);
                    EXPECT_EQ(200, it[1].packet.SLIItem.NumberOfMB);
                    EXPECT_EQ(33, it[1].packet.SLIItem.PictureId);
                    EXPECT_EQ(96, it[3].packet.RPSI.PayloadType);
                    EXPECT_EQ(40, it[3].packet.RPSI.NumberOfValidBits);
                    EXPECT_EQ(0x06, it[3].packet.RPSI.NativeBitString[5]);
                    EXPECT_EQ(0x01020304u, it[5].packet.FIRItem.SSRC);
                    EXPECT_EQ(7, it[5].packet.FIRItem.CommandSequenceNumber);
                    EXPECT_EQ(0x10u, it[8].packet.ExtendedJitterReportItem.Jitter);
                    EXPECT_EQ(0x20u, it[9].packet.ExtendedJitterReportItem.Jitter);
                  }});
  rows.push_back({"REMB with two SSRCs, REMB announcing five with four",
                  {
                      0x8F, 206, 0x00, 0x06,   // application feedback, 7 words
                      0x00, 0x00, 0x00, 0x01,
                      0x00, 0x00, 0x00, 0x00,
                      'R', 'E', 'M', 'B',
                      0x02, 0x0F, 0xFF, 0xFF,  // 2 SSRCs, exponent 3, mantissa 0x3FFFF
                      0x00, 0x00, 0x00, 0x11,
                      0x00, 0x00, 0x00, 0x22,
                      0x8F, 206, 0x00, 0x08,   // application feedback, 9 words
                      0x00, 0x00, 0x00, 0x01,
                      0x00, 0x00, 0x00, 0x00,
                      'R', 'E', 'M', 'B',
                      0x05, 0x00, 0x00, 0x01,  // announces 5 SSRCs
                      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
                      0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04,
                  },
                  {kRtcpPsfbAppCode, kRtcpRembCode, kRtcpRembItemCode, kRtcpPsfbAppCode,
                   kRtcpRembCode},
                  [](const std::vector<Item>& it) {
                    const RTCPPacketPSFBREMBItem& r = it[2].packet.REMBItem;
                    EXPECT_EQ(0x3FFFFu * 8, r.BitRate);
                    EXPECT_EQ(2, r.NumberOfSSRCs);
                    EXPECT_EQ(0x11u, r.SSRCs[0]);
                    EXPECT_EQ(0x22u, r.SSRCs[1]);
                  }});
  rows.push_back({"XR VoIP metrics",
                  {
                      0x80, 207, 0x00, 0x0A,   // XR, 11 words
                      0x00, 0x00, 0x00, 0x01,  // originator SSRC
                      0x07, 0x00, 0x00, 0x08,  // VoIP metrics, 8 words
                      0x01, 0x02, 0x03, 0x04,  // source SSRC
                      10, 11, 12, 13,          // loss, discard, burst and gap density
                      0x01, 0x00, 0x02, 0x00,  // burst, gap duration
                      0x00, 0x30, 0x00, 0x40,  // round trip, end system delay
                      20, 21, 22, 23,          // signal, noise, RERL, Gmin
                      24, 25, 26, 27,          // R, external R, MOS-LQ, MOS-CQ
                      28, 0, 0x00, 0x50,       // receiver configuration, reserved, JB nominal
                      0x00, 0x60, 0x00, 0x70,  // JB maximum, absolute maximum
                  },
                  {kRtcpXrVoipMetricCode},
                  [](const std::vector<Item>& it) {
                    const RTCPPacketXRVOIPMetricItem& m = it[0].packet.XRVOIPMetricItem;
                    EXPECT_EQ(0x01020304u, m.SSRC);
                    EXPECT_EQ(10, m.lossRate);
                    EXPECT_EQ(13, m.gapDensity);
                    EXPECT_EQ(0x100, m.burstDuration);
                    EXPECT_EQ(0x200, m.gapDuration);
                    EXPECT_EQ(0x30, m.roundTripDelay);
                    EXPECT_EQ(0x40, m.endSystemDelay);
                    EXPECT_EQ(20, m.signalLevel);
                    EXPECT_EQ(23, m.Gmin);
                    EXPECT_EQ(27, m.MOSCQ);
                    EXPECT_EQ(28, m.RXconfig);
                    EXPECT_EQ(0x50, m.JBnominal);
                    EXPECT_EQ(0x60, m.JBmax);
                    EXPECT_EQ(0x70, m.JBabsMax);
                  }});
  return rows;
}

TEST(RtcpParserGolden, DecodesEveryRowAndWalksEveryStrictPrefixClean) {
  for (const GoldenRow& row : GoldenRows()) {
    SCOPED_TRACE(row.name);
    const std::vector<Item> items = Walk(row.bytes);
    ASSERT_EQ(row.kinds, Kinds(items));
    row.check(items);
    // A cut datagram hands out the whole packets before the cut and nothing
    // of the cut one.
    for (size_t n = 0; n < row.bytes.size(); ++n) {
      const std::vector<RTCPPacketTypes> got = Kinds(Walk(row.bytes, n));
      ASSERT_LE(got.size(), row.kinds.size()) << "prefix " << n;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), row.kinds.begin())) << "prefix " << n;
    }
  }
}

TEST(RtcpParserHeader, DecodesFieldsAndRefusesBadHeaders) {
  const uint8_t ok[] = {0xA3, 201, 0x00, 0x01};
  RTCPCommonHeader h;
  ASSERT_TRUE(ParseCommonHeader(ok, ok + 4, h));
  EXPECT_EQ(2, h.V);
  EXPECT_TRUE(h.P);
  EXPECT_EQ(3, h.IC);
  EXPECT_EQ(201, h.PT);
  EXPECT_EQ(8, h.LengthInOctets);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    uint16_t length;
  } cases[] = {
      {"16384 words wrap to 4 bytes", {0x80, 201, 0x40, 0x00}, true, 4},
      {"16383 words wrap to 0 bytes", {0x80, 201, 0x3F, 0xFF}, false, 0},
      {"version 1", {0x40, 201, 0x00, 0x01}, false, 0},
      {"three bytes", {0x80, 201, 0x00}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[c.bytes.size()]);
    std::memcpy(copy.get(), c.bytes.data(), c.bytes.size());
    RTCPCommonHeader got;
    EXPECT_EQ(c.ok, ParseCommonHeader(copy.get(), copy.get() + c.bytes.size(), got));
    if (c.ok) {
      EXPECT_EQ(c.length, got.LengthInOctets);
    }
  }
  EXPECT_FALSE(ParseCommonHeader(nullptr, nullptr, h));
}

TEST(RtcpParserValidity, FirstPacketDecidesValidity) {
  const std::vector<uint8_t> app = {0x80, 204, 0x00, 0x02, 0, 0, 0, 1, 'T', 'E', 'S', 'T'};
  const std::vector<uint8_t> rr = {0x80, 201, 0x00, 0x01, 0, 0, 0, 1};
  EXPECT_EQ(1u, Walk(app, app.size(), true).size());
  RTCPParserV2 strict(app.data(), static_cast<uint16_t>(app.size()), false);
  EXPECT_FALSE(strict.IsValid());
  EXPECT_EQ(kRtcpNoneCode, strict.Begin());
  RTCPParserV2 strictRr(rr.data(), static_cast<uint16_t>(rr.size()), false);
  EXPECT_TRUE(strictRr.IsValid());
  RTCPParserV2 null(nullptr, 8, true);
  EXPECT_FALSE(null.IsValid());
  EXPECT_EQ(kRtcpNoneCode, null.Iterate());
  const std::vector<uint8_t> wrapped = {0x80, 201, 0x3F, 0xFF, 0, 0, 0, 1};
  RTCPParserV2 zeroLength(wrapped.data(), static_cast<uint16_t>(wrapped.size()), true);
  EXPECT_FALSE(zeroLength.IsValid());
}

TEST(RtcpParserWalk, SkipsOrStopsAsThePacketDemands) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<RTCPPacketTypes> kinds;
  } cases[] = {
      {"SR with count 0 yields only the SR",
       Cat({0x80, 200, 0x00, 0x06, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            0, 0, 0},
           kBye),
       {kRtcpSrCode, kRtcpByeCode}},
      {"short SR ends the walk",
       Cat({0x80, 200, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
           kBye),
       {}},
      {"short RR ends the walk", Cat({0x80, 201, 0x40, 0x00}, kBye), {}},
      {"packet past the data ends the walk", {0x80, 201, 0x00, 0x01, 0, 0, 0, 1, 0x81, 203, 0x00, 0x02, 0, 0, 0, 1},
       {kRtcpRrCode}},
      {"unknown packet type skipped", Cat({0x80, 210, 0x00, 0x01, 1, 2, 3, 4}, kBye), {kRtcpByeCode}},
      {"unknown transport feedback format skipped",
       Cat({0x82, 205, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2}, kBye), {kRtcpByeCode}},
      {"payload feedback format above 15 skipped",
       Cat({0x90, 206, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2}, kBye), {kRtcpByeCode}},
      {"short feedback skipped", Cat({0x81, 205, 0x00, 0x01, 0, 0, 0, 1}, kBye), {kRtcpByeCode}},
      {"short APP skipped", Cat({0x80, 204, 0x00, 0x01, 0, 0, 0, 1}, kBye), {kRtcpByeCode}},
      {"application feedback that is not REMB",
       Cat({0x8F, 206, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2, 'X', 'E', 'M', 'B'}, kBye),
       {kRtcpPsfbAppCode, kRtcpByeCode}},
      {"XR with a first block of type 4 skipped whole",
       Cat({0x80, 207, 0x00, 0x04, 0, 0, 0, 1, 0x04, 0x00, 0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8}, kBye),
       {kRtcpByeCode}},
      {"PLI's extra bytes are read as the next header",
       Cat({0x81, 206, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2, 0x80, 201, 0x00, 0x00}, kBye),
       {kRtcpPliCode}},
      {"RPSI over 32 bytes yields only the packet",
       Cat({0x83, 206, 0x00, 0x0B, 0, 0, 0, 1, 0, 0, 0, 2, 0, 96, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
            11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34},
           kBye),
       {kRtcpRpsiCode, kRtcpByeCode}},
      {"APP data past 128 bytes comes in a second item",
       Cat([] {
             std::vector<uint8_t> app = {0x80, 204, 0x00, 0x2C, 0, 0, 0, 1, 'T', 'E', 'S', 'T'};
             app.resize(12 + 168, 0x5A);
             return app;
           }(),
           kBye),
       {kRtcpAppCode, kRtcpAppItemCode, kRtcpAppItemCode, kRtcpByeCode}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.kinds, Kinds(Walk(c.bytes)));
  }
}

TEST(RtcpParserWalk, AppItemsCarryAtMost128Bytes) {
  std::vector<uint8_t> app = {0x80, 204, 0x00, 0x2C, 0, 0, 0, 1, 'T', 'E', 'S', 'T'};
  app.resize(12 + 168, 0x5A);
  const std::vector<Item> items = Walk(app);
  ASSERT_EQ(3u, items.size());
  EXPECT_EQ(128, items[1].packet.APP.Size);
  EXPECT_EQ(40, items[2].packet.APP.Size);
}

std::vector<uint8_t> SdesWithCname(const std::vector<uint8_t>& text) {
  std::vector<uint8_t> chunk = {0, 0, 0, 7, 0x01, static_cast<uint8_t>(text.size())};
  chunk.insert(chunk.end(), text.begin(), text.end());
  chunk.push_back(0);
  while (chunk.size() % 4 != 0) chunk.push_back(0);
  std::vector<uint8_t> sdes = {0x81, 202, 0, static_cast<uint8_t>(chunk.size() / 4)};
  return Cat(sdes, chunk);
}

TEST(RtcpParserSdes, CnameBytesOutsideTheAllowedSetDropThePacket) {
  struct Case {
    uint8_t byte;
    bool kept;
  } cases[] = {{0x20, true}, {0x7B, true}, {'a', true}, {0x1F, false}, {0x7C, false},
               {0x80, false}, {0xFF, false}, {'%', false}, {'\\', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    const std::vector<RTCPPacketTypes> want =
        c.kept ? std::vector<RTCPPacketTypes>{kRtcpSdesCode, kRtcpCnameCode, kRtcpByeCode}
               : std::vector<RTCPPacketTypes>{kRtcpSdesCode, kRtcpByeCode};
    EXPECT_EQ(want, Kinds(Walk(Cat(SdesWithCname({'x', c.byte, 'y'}), kBye))));
  }
}

TEST(RtcpParserSdes, LongestCnameIsKeptWhole) {
  const std::vector<uint8_t> bytes = SdesWithCname(std::vector<uint8_t>(255, 'n'));
  const std::vector<Item> items = Walk(bytes);
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ(std::string(255, 'n'), items[1].packet.CName.CName);
  EXPECT_EQ(7u, items[1].packet.CName.SenderSSRC);
  for (size_t n = 0; n < bytes.size(); ++n) Walk(bytes, n);
}

TEST(RtcpParserSdes, ChunksAndItems) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<RTCPPacketTypes> kinds;
    uint32_t ssrc;
    const char* cname;
  } cases[] = {
      {"chunk without CNAME, then one with",
       {0x82, 202, 0x00, 0x05, 0, 0, 0, 1, 0x02, 0x02, 'x', 'y', 0x00, 0, 0, 0,  // NAME only
        0, 0, 0, 2, 0x01, 0x01, 'z', 0x00},
       {kRtcpSdesCode, kRtcpCnameCode}, 2, "z"},
      {"later CNAME in a chunk wins",
       {0x81, 202, 0x00, 0x03, 0, 0, 0, 3, 0x01, 0x01, 'a', 0x01, 0x02, 'b', 'c', 0x00},
       {kRtcpSdesCode, kRtcpCnameCode}, 3, "bc"},
      {"empty CNAME", {0x81, 202, 0x00, 0x02, 0, 0, 0, 4, 0x01, 0x00, 0x00, 0x00},
       {kRtcpSdesCode, kRtcpCnameCode}, 4, ""},
      {"CNAME reaching the packet end is dropped",
       {0x81, 202, 0x00, 0x02, 0, 0, 0, 5, 0x01, 0x02, 'a', 'b'}, {kRtcpSdesCode}, 0, nullptr},
      {"no end of items is dropped",
       {0x81, 202, 0x00, 0x02, 0, 0, 0, 6, 0x02, 0x01, 'a', 0x02}, {kRtcpSdesCode}, 0, nullptr},
      {"SDES of 4 bytes skipped", {0x81, 202, 0x00, 0x00}, {}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Item> items = Walk(Cat(c.bytes, kBye));
    std::vector<RTCPPacketTypes> want = c.kinds;
    want.push_back(kRtcpByeCode);
    ASSERT_EQ(want, Kinds(items));
    if (c.cname != nullptr) {
      EXPECT_EQ(c.ssrc, items[1].packet.CName.SenderSSRC);
      EXPECT_STREQ(c.cname, items[1].packet.CName.CName);
    }
  }
}

TEST(RtcpParserValues, ExponentAndMantissaSaturate) {
  struct Case {
    uint32_t exponent, mantissa, value;
  } cases[] = {{10, 1000, 1024000}, {0, 0x3FFFF, 0x3FFFF}, {14, 0x3FFFF, 0xFFFFC000u},
               {15, 0x3FFFF, 0xFFFFFFFFu}, {31, 1, 0x80000000u}, {32, 1, 0xFFFFFFFFu},
               {63, 0x3FFFF, 0xFFFFFFFFu}, {40, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, ExpMantissaToValue(c.exponent, c.mantissa)) << c.exponent << " " << c.mantissa;
  }
}

TEST(RtcpParserWalk, BeginRestartsAndLengthLeftCounts) {
  const std::vector<uint8_t> bytes = Cat({0x80, 201, 0x00, 0x01, 0, 0, 0, 1}, kBye);
  RTCPParserV2 parser(bytes.data(), static_cast<uint16_t>(bytes.size()), true);
  EXPECT_EQ(16, parser.LengthLeft());
  EXPECT_EQ(kRtcpRrCode, parser.Begin());
  EXPECT_EQ(8, parser.LengthLeft());
  parser.SkipBlock();
  EXPECT_EQ(kRtcpByeCode, parser.Iterate());
  EXPECT_EQ(kRtcpNoneCode, parser.Iterate());
  EXPECT_EQ(kRtcpRrCode, parser.Begin());
}

}  // namespace
}  // namespace RTCPUtility
}  // namespace TavroRTC
