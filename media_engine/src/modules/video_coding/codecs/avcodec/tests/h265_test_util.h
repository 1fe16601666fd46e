// Helpers of the H.265 parser tests: units made from written bits, holders
// filled from them, and a general profile block.
#pragma once

#include <functional>
#include <vector>

#include "modules/video_coding/codecs/avcodec/nalu_h264.h"
#include "modules/video_coding/codecs/avcodec/nalu_h265.h"

namespace TavroRTC {
namespace test {

using Writer = std::function<void(BitstreamH26X*)>;

inline void W(BitstreamH26X* bs, int n, int64_t v) { VlcH26X::WriteBits(bs, n, v); }
inline void Ue(BitstreamH26X* bs, int64_t v) { VlcH26X::WriteVlcSymbol(bs, v); }
inline void Se(BitstreamH26X* bs, int64_t v) { VlcH26X::WriteSvlcSymbol(bs, v); }

// Two header bytes (temporal id 0) and the escaped RBSP of the written bits.
inline std::vector<uint8_t> MakeUnit(int type, const Writer& write) {
  NaluH264 writer;
  write(&writer.bitstream);
  writer.WriteTrailingBits();
  writer.RbspToEbsp();
  std::vector<uint8_t> unit = {static_cast<uint8_t>(type << 1), 1};
  unit.insert(unit.end(), writer.bitstream.bytes.begin(), writer.bitstream.bytes.end());
  return unit;
}

inline bool Load(NaluH265* nalu, const std::vector<uint8_t>& unit) {
  std::vector<uint8_t> annexb = {0, 0, 0, 1};
  annexb.insert(annexb.end(), unit.begin(), unit.end());
  return nalu->ReadAndConvert(annexb.data(), static_cast<int>(annexb.size()), 0) > 0;
}

// General profile block (Main unless told) and level 93.
inline void WritePtl(BitstreamH26X* bs, int profile_idc = 1, int compat_flag = 1) {
  VlcH26X::WriteBits(bs, 2, 0);
  VlcH26X::WriteBits(bs, 1, 0);
  VlcH26X::WriteBits(bs, 5, profile_idc);
  for (int j = 0; j < 32; ++j) VlcH26X::WriteBits(bs, 1, j == compat_flag ? 1 : 0);
  VlcH26X::WriteBits(bs, 4, 0b1001);
  VlcH26X::WriteBits(bs, 22, 0);
  VlcH26X::WriteBits(bs, 22, 0);
  VlcH26X::WriteBits(bs, 8, 93);
}

}  // namespace test
}  // namespace TavroRTC
