// Helpers of the H.264 parser tests: units of real streams, holders filled
// from them and hand-made parameter sets.
#pragma once

#include <string>
#include <vector>

#include "media_engine/coded_streams.h"
#include "modules/video_coding/codecs/avcodec/nalu_h264.h"

namespace TavroRTC {
namespace test {

// Fills the holder with one unit (header byte first) as the parser would.
inline bool LoadUnit(NaluH264* nalu, const std::vector<uint8_t>& unit) {
  std::vector<uint8_t> annexb = {0, 0, 0, 1};
  annexb.insert(annexb.end(), unit.begin(), unit.end());
  if (nalu->ReadOneNalu(annexb.data(), static_cast<int>(annexb.size()), 0) < 0) return false;
  return nalu->NaluToSodb() == 0;
}

inline std::vector<uint8_t> UnitOfType(const std::vector<uint8_t>& frame, int type) {
  for (const std::vector<uint8_t>& unit : tavro::me_test::SplitAnnexB(frame)) {
    if (!unit.empty() && (unit[0] & 0x1F) == type) return unit;
  }
  return {};
}

inline std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> out;
  for (const auto& unit : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// A header byte and the escaped RBSP of bits written by `write`.
template <typename Write>
std::vector<uint8_t> MakeUnit(int ref_idc, int type, Write write) {
  NaluH264 nalu;
  nalu.nal_ref_idc = ref_idc;
  nalu.nal_unit_type = type;
  write(&nalu.bitstream);
  nalu.WriteTrailingBits();
  nalu.RbspToEbsp();
  std::vector<uint8_t> unit = {static_cast<uint8_t>((ref_idc << 5) | type)};
  unit.insert(unit.end(), nalu.bitstream.bytes.begin(), nalu.bitstream.bytes.end());
  return unit;
}

inline tavro::me_test::StreamOptions H264(int width, int height, int frames,
                                          const std::string& params = "",
                                          const std::string& profile = "") {
  tavro::me_test::StreamOptions o;
  o.width = width;
  o.height = height;
  o.frames = frames;
  o.params = params;
  o.profile = profile;
  return o;
}

}  // namespace test
}  // namespace TavroRTC
