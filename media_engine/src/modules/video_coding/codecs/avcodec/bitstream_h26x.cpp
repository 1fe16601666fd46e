#include "modules/video_coding/codecs/avcodec/bitstream_h26x.h"

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

int64_t TotalBits(const BitstreamH26X* bs) { return static_cast<int64_t>(bs->bytes.size()) * 8; }

void Fail(const char* what, int line) {
  Trace::Add(kTraceDebug, kTraceVideo, 0, "Fail to parse: %s exceeds bitcount. (%d)", what, line);
}

}  // namespace

int VlcH26X::GetBits(const uint8_t* bytes, int64_t position, uint32_t* out, int64_t total, int n) {
  if (n < 0 || n > 32 || position < 0 || position + n > total) return -1;
  uint64_t value = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t p = position + i;
    value = (value << 1) | ((bytes[p >> 3] >> (7 - (p & 7))) & 1u);
  }
  *out = static_cast<uint32_t>(value);
  return n;
}

int VlcH26X::GetVlcSymbol(const uint8_t* bytes, int64_t position, int64_t limit, uint32_t* info) {
  if (position < 0) return -1;
  int zeros = 0;
  int64_t p = position;
  while (true) {
    if (p >= limit) return -1;
    if ((bytes[p >> 3] >> (7 - (p & 7))) & 1u) break;
    ++p;
    if (++zeros >= 32) return -1;
  }
  ++p;  // the 1
  uint32_t value = 0;
  if (GetBits(bytes, p, &value, limit, zeros) < 0) return -1;
  *info = value;
  return 2 * zeros + 1;
}

uint32_t VlcH26X::ReadBits(BitstreamH26X* bs, int n) {
  uint32_t value = 0;
  if (GetBits(bs->bytes.data(), bs->position, &value, TotalBits(bs), n) < 0) {
    bs->failed = true;
    Fail("GetBits", __LINE__);
    Trace::Add(kTraceDebug, kTraceVideo, 0, "Fail to parse: GetBits Failed. (%d)", __LINE__);
    return 0xFFFFFFFFu;
  }
  bs->position += n;
  return value;
}

uint32_t VlcH26X::ReadFlag(BitstreamH26X* bs) { return ReadBits(bs, 1) != 0 ? 1 : 0; }

uint32_t VlcH26X::ReadUe(BitstreamH26X* bs) {
  uint32_t info = 0;
  const int len = GetVlcSymbol(bs->bytes.data(), bs->position, TotalBits(bs), &info);
  if (len < 0) {
    bs->failed = true;
    Fail("GetVlcSymbol", __LINE__);
    Trace::Add(kTraceDebug, kTraceVideo, 0, "Fail to parse: GetVlcSymbol Failed. (%d)",
               __LINE__);
    return 0xFFFFFFFFu;
  }
  bs->position += len;
  const int zeros = len / 2;
  return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + info);
}

int32_t VlcH26X::ReadSe(BitstreamH26X* bs) {
  uint32_t info = 0;
  const int len = GetVlcSymbol(bs->bytes.data(), bs->position, TotalBits(bs), &info);
  if (len < 0) {
    bs->failed = true;
    Fail("GetVlcSymbol", __LINE__);
    Trace::Add(kTraceDebug, kTraceVideo, 0, "Fail to parse: GetVlcSymbol Failed. (%d)",
               __LINE__);
    return -1;
  }
  bs->position += len;
  const uint64_t k = (uint64_t{1} << (len / 2)) + info;
  const int64_t half = static_cast<int64_t>(k / 2);
  return static_cast<int32_t>((k & 1) == 0 ? half : -half);
}

int VlcH26X::BitsLeft(const BitstreamH26X* bs) {
  if (bs->bytes.empty()) return -bs->position;
  const uint8_t last = bs->bytes.back();
  int z = 8;
  if (last != 0) {
    z = 0;
    while (((last >> z) & 1u) == 0) ++z;
  }
  return static_cast<int>(TotalBits(bs) - bs->position - z);
}

bool VlcH26X::MoreRbspData(const BitstreamH26X* bs) {
  if (bs->position < 0) return false;
  const int64_t p = bs->position / 8;
  const int64_t length = static_cast<int64_t>(bs->bytes.size());
  if (p >= length) return false;
  if (p < length - 1) return true;
  const uint8_t last = bs->bytes[static_cast<size_t>(p)];
  const int bit = bs->position % 8;
  if (((last >> (7 - bit)) & 1u) == 0) return true;
  if (bit == 7) return false;
  // The bit is 1: more data only when a later bit of the byte is set.
  return (last & ((1u << (7 - bit)) - 1)) != 0;
}

void VlcH26X::WriteBits(BitstreamH26X* bs, int n, int64_t value) {
  TAVRO_ASSERT_AT(value >= 0, "value >= 0", __FILE__, __LINE__);
  while (n > 0) {
    if (bs->position % 8 == 0) bs->bytes.push_back(0);
    const int f = 8 - bs->position % 8;
    const int t = f < n ? f : n;
    const uint64_t top = (static_cast<uint64_t>(value) >> (n - t)) & ((1u << t) - 1);
    bs->bytes.back() = static_cast<uint8_t>(bs->bytes.back() | (top << (f - t)));
    bs->position += t;
    n -= t;
  }
}

void VlcH26X::WriteVlcSymbol(BitstreamH26X* bs, int64_t value) {
  TAVRO_ASSERT_AT(value >= 0, "value >= 0", __FILE__, __LINE__);
  if (value == 0) {
    WriteBits(bs, 1, 1);
    return;
  }
  int k = 0;
  while ((static_cast<uint64_t>(value) + 1) >> (k + 1)) ++k;
  WriteBits(bs, k, 0);
  WriteBits(bs, 1, 1);
  WriteBits(bs, k, value + 1 - (int64_t{1} << k));
}

void VlcH26X::WriteSvlcSymbol(BitstreamH26X* bs, int64_t value) {
  if (value > 0) {
    WriteVlcSymbol(bs, 2 * value - 1);
  } else {
    WriteVlcSymbol(bs, -2 * value);
  }
}

}  // namespace TavroRTC
