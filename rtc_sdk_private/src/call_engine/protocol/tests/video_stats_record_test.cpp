// The video statistics records on the wire: each field at its position and
// width (value k in field k, repeated over the field's bytes), read back,
// written again byte for byte, and every strict prefix refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rtc_sdk_private/src/call_engine/protocol/records.h"
#include "rtc_sdk_private/src/call_engine/protocol/tests/wire_support.h"

namespace tavro {
namespace rtc {
namespace protocol {
namespace {

using testing::bytes;
using testing::wire;

// Field k of width w holds k in every byte.
uint64_t Pattern(int k, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(k) << (8 * i);
  return v;
}

bytes Fields(const std::string& widths, int first = 1) {
  wire w;
  int k = first;
  for (char c : widths) {
    const int width = c - '0';
    const uint64_t v = Pattern(k++, width);
    if (width == 1) w.u8(static_cast<uint8_t>(v));
    if (width == 2) w.u16(static_cast<uint16_t>(v));
    if (width == 4) w.u32(static_cast<uint32_t>(v));
    if (width == 8) w.u64(v);
  }
  return w.body();
}

// 2 u16; 5 i32; 3 u16; 5 i32; u16; 11 i32; u64; 11 u16; i32; 3 u16; i32; 3 u16.
const std::string kLocalWidths = "22" "44444" "222" "44444" "2" "44444444444" "8" "22222222222" "4" "222" "4" "222";
// u32; 4 i32; 2 u16; 8 i32; u8; i32; u8; u16; i32; 13 u16; 2 i32; u8; i32.
const std::string kRemoteWidths = "4" "4444" "22" "44444444" "1" "4" "1" "2" "4" "2222222222222" "44" "1" "4";

template <typename R>
struct Field {
  const char* name;
  std::function<uint64_t(const R&)> get;
  int width;
};
#define FIELD(R, f) Field<R>{#f, [](const R& r) { return static_cast<uint64_t>(r.f); }, static_cast<int>(sizeof(R::f))}

const std::vector<Field<PLocalVideoStat>>& LocalFields() {
  using L = PLocalVideoStat;
  static const std::vector<Field<L>> f = {
      FIELD(L, highWidth), FIELD(L, highHeight), FIELD(L, highLastFrameNumber), FIELD(L, highBytesSent),
      FIELD(L, highFrames), FIELD(L, highQuantiser), FIELD(L, highPacketsSent), FIELD(L, highCodecType),
      FIELD(L, lowWidth), FIELD(L, lowHeight), FIELD(L, lowLastFrameNumber), FIELD(L, lowBytesSent),
      FIELD(L, lowFrames), FIELD(L, lowQuantiser), FIELD(L, lowPacketsSent), FIELD(L, lowCodecType),
      FIELD(L, bc1), FIELD(L, bc2), FIELD(L, sendTargetBitrate), FIELD(L, targetFrameRate),
      FIELD(L, rtpSendRate), FIELD(L, enc9), FIELD(L, enc10), FIELD(L, enc11), FIELD(L, captureFrameRate),
      FIELD(L, captureRate), FIELD(L, capturedPictures), FIELD(L, enc12), FIELD(L, framesEncoded),
      FIELD(L, enc16), FIELD(L, framesEncodedTotal), FIELD(L, enc14), FIELD(L, enc15),
      FIELD(L, localRenderedFrames), FIELD(L, periodMs), FIELD(L, bc5), FIELD(L, bc4), FIELD(L, enc19),
      FIELD(L, uplinkFreezeCount), FIELD(L, bc7), FIELD(L, captureErrorState), FIELD(L, cameraKind),
      FIELD(L, rendererType), FIELD(L, localLastRenderValue), FIELD(L, zero1), FIELD(L, zero2),
      FIELD(L, featureWord)};
  return f;
}

const std::vector<Field<PRemoteVideoStat>>& RemoteFields() {
  using R = PRemoteVideoStat;
  static const std::vector<Field<R>> f = {
      FIELD(R, uid), FIELD(R, delay), FIELD(R, receivedBitrate), FIELD(R, renderReportRate),
      FIELD(R, packetRate), FIELD(R, width), FIELD(R, height), FIELD(R, maxFecRecoveryPercent),
      FIELD(R, bytesReceived), FIELD(R, flags), FIELD(R, otherDecodeResults), FIELD(R, failedFrames),
      FIELD(R, decodeResult4Count), FIELD(R, maxRenderGap), FIELD(R, rxStreamType), FIELD(R, reservedFlag),
      FIELD(R, reservedValue), FIELD(R, stat8), FIELD(R, lastCodecType), FIELD(R, period),
      FIELD(R, packetsReceived), FIELD(R, otherDecodeCount), FIELD(R, renderedFrames), FIELD(R, outputDrops),
      FIELD(R, renderReports), FIELD(R, decodeValueA), FIELD(R, count7), FIELD(R, decoderOutputFrameRate),
      FIELD(R, decodeValueB), FIELD(R, freeze600Count), FIELD(R, freeze600Ms), FIELD(R, freeze500Count),
      FIELD(R, freeze500Ms), FIELD(R, stat10), FIELD(R, stat11), FIELD(R, lastDecodeFlag),
      FIELD(R, rendererType)};
  return f;
}
#undef FIELD

template <typename R>
bytes Written(const R& r) {
  commons::packer p;
  const uint16_t start = p.position();
  p << r;
  return bytes(p.buffer() + start, p.buffer() + p.position());
}

template <typename R>
bool Read(const bytes& b, R& r) {
  commons::unpacker u(reinterpret_cast<const char*>(b.data()), b.size(), 0);
  u >> r;
  return u.ok() && u.remaining() == 0;
}

template <typename R>
void ExpectEveryFieldInPlace(const R& r, const std::vector<Field<R>>& fields, const std::string& widths,
                             int first = 1) {
  ASSERT_EQ(fields.size(), widths.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].width, widths[i] - '0') << fields[i].name;
    EXPECT_EQ(fields[i].get(r), Pattern(first + static_cast<int>(i), fields[i].width)) << fields[i].name;
  }
}

template <typename R>
void ExpectPrefixesRefused(const bytes& golden) {
  for (size_t n = 0; n < golden.size(); ++n) {
    R r;
    EXPECT_FALSE(Read(bytes(golden.begin(), golden.begin() + n), r)) << n << " bytes";
  }
}

TEST(VideoStatsRecords, LocalPartHas47FieldsIn146Bytes) {
  const bytes golden = Fields(kLocalWidths);
  ASSERT_EQ(golden.size(), 146u);
  PLocalVideoStat local;
  ASSERT_TRUE(Read(golden, local));
  ExpectEveryFieldInPlace(local, LocalFields(), kLocalWidths);
  EXPECT_EQ(Written(local), golden);
  ExpectPrefixesRefused<PLocalVideoStat>(golden);
}

TEST(VideoStatsRecords, RemoteRecordHas37FieldsIn107Bytes) {
  const bytes golden = Fields(kRemoteWidths);
  ASSERT_EQ(golden.size(), 107u);
  PRemoteVideoStat remote;
  ASSERT_TRUE(Read(golden, remote));
  ExpectEveryFieldInPlace(remote, RemoteFields(), kRemoteWidths);
  EXPECT_EQ(Written(remote), golden);
  ExpectPrefixesRefused<PRemoteVideoStat>(golden);
}

TEST(VideoStatsRecords, StatisticsAreTheLocalPartThenACountedListOfRemotes) {
  bytes golden = Fields(kLocalWidths);
  const bytes count = wire().u16(2).body();
  golden.insert(golden.end(), count.begin(), count.end());
  for (int first : {1, 40}) {
    const bytes remote = Fields(kRemoteWidths, first);
    golden.insert(golden.end(), remote.begin(), remote.end());
  }
  ASSERT_EQ(golden.size(), 146u + 2 + 2 * 107);

  PVideoStats stats;
  ASSERT_TRUE(Read(golden, stats));
  ExpectEveryFieldInPlace(stats.local, LocalFields(), kLocalWidths);
  ASSERT_EQ(stats.remotes.size(), 2u);
  ExpectEveryFieldInPlace(stats.remotes[0], RemoteFields(), kRemoteWidths);
  ExpectEveryFieldInPlace(stats.remotes[1], RemoteFields(), kRemoteWidths, 40);
  // The application figures stay off the wire.
  stats.stat1 = 7;
  stats.period = 1000;
  EXPECT_EQ(Written(stats), golden);
  ExpectPrefixesRefused<PVideoStats>(golden);

  PVideoStats empty;
  bytes none = Written(PLocalVideoStat());
  none.push_back(0);
  none.push_back(0);
  EXPECT_EQ(Written(empty), none);
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
