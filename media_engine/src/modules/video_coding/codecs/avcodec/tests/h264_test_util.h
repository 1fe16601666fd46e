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

// Hand-made streams: a baseline SPS and PPS and slice headers with the
// fields the reference handling reads.
struct SpsSpec {
  int poc_type = 2;
  int log2_max_frame_num_minus4 = 0;
  int log2_lsb_minus4 = 0;
  int num_ref_frames = 4;
  int width_mbs = 20;
  int height_mbs = 15;
  int sps_id = 0;
};

inline std::vector<uint8_t> MakeSpsUnit(const SpsSpec& s) {
  return MakeUnit(3, 7, [&](BitstreamH26X* bs) {
    VlcH26X::WriteBits(bs, 8, 66);
    VlcH26X::WriteBits(bs, 8, 0);
    VlcH26X::WriteBits(bs, 8, 30);
    VlcH26X::WriteVlcSymbol(bs, s.sps_id);
    VlcH26X::WriteVlcSymbol(bs, s.log2_max_frame_num_minus4);
    VlcH26X::WriteVlcSymbol(bs, s.poc_type);
    if (s.poc_type == 0) VlcH26X::WriteVlcSymbol(bs, s.log2_lsb_minus4);
    VlcH26X::WriteVlcSymbol(bs, s.num_ref_frames);
    VlcH26X::WriteBits(bs, 1, 0);
    VlcH26X::WriteVlcSymbol(bs, s.width_mbs - 1);
    VlcH26X::WriteVlcSymbol(bs, s.height_mbs - 1);
    VlcH26X::WriteBits(bs, 1, 1);
    VlcH26X::WriteBits(bs, 1, 1);
    VlcH26X::WriteBits(bs, 1, 0);
    VlcH26X::WriteBits(bs, 1, 0);
  });
}

inline std::vector<uint8_t> MakePpsUnit(int sps_id = 0, int l0_default_minus1 = 0,
                                        bool deblocking_control = false) {
  return MakeUnit(3, 8, [&](BitstreamH26X* bs) {
    VlcH26X::WriteVlcSymbol(bs, 0);
    VlcH26X::WriteVlcSymbol(bs, sps_id);
    VlcH26X::WriteBits(bs, 1, 0);
    VlcH26X::WriteBits(bs, 1, 0);
    VlcH26X::WriteVlcSymbol(bs, 0);
    VlcH26X::WriteVlcSymbol(bs, l0_default_minus1);
    VlcH26X::WriteVlcSymbol(bs, 0);
    VlcH26X::WriteBits(bs, 1, 0);
    VlcH26X::WriteBits(bs, 2, 0);
    VlcH26X::WriteSvlcSymbol(bs, 0);
    VlcH26X::WriteSvlcSymbol(bs, 0);
    VlcH26X::WriteSvlcSymbol(bs, 0);
    VlcH26X::WriteBits(bs, 1, deblocking_control);
    VlcH26X::WriteBits(bs, 1, 0);
    VlcH26X::WriteBits(bs, 1, 0);
  });
}

struct Mmco {
  int op;
  int a = 0;  // difference_of_pic_nums_minus1, long_term_pic_num or max_plus1
  int b = 0;  // long_term_frame_idx
};

struct SliceSpec {
  int type = 0;  // as coded (0 P, 2 I, 7 I, ...)
  bool idr = false;
  int ref_idc = 2;
  int frame_num = 0;
  int poc_lsb = 0;
  int first_mb = 0;
  int l0_override = 0;  // 0: the PPS default
  std::vector<std::pair<int, int>> modifications;  // (idc, value), closed with 3
  std::vector<Mmco> mmco;
  bool long_term_reference = false;
  int log2_max_frame_num = 4;
  int log2_lsb = 0;  // 0: no pic_order_cnt_lsb (POC type 2)
  // Written only for a PPS with deblocking control: idc 0 and the two halved offsets.
  bool deblocking = false;
  int alpha_div2 = 0;
  int beta_div2 = 0;
};

inline std::vector<uint8_t> MakeSliceUnit(const SliceSpec& s) {
  return MakeUnit(s.ref_idc, s.idr ? 5 : 1, [&](BitstreamH26X* bs) {
    VlcH26X::WriteVlcSymbol(bs, s.first_mb);
    VlcH26X::WriteVlcSymbol(bs, s.type);
    VlcH26X::WriteVlcSymbol(bs, 0);
    VlcH26X::WriteBits(bs, s.log2_max_frame_num, s.frame_num);
    if (s.idr) VlcH26X::WriteVlcSymbol(bs, 0);
    if (s.log2_lsb > 0) VlcH26X::WriteBits(bs, s.log2_lsb, s.poc_lsb);
    const int type = s.type % 5;
    if (type == 0 || type == 1) {
      VlcH26X::WriteBits(bs, 1, s.l0_override > 0);
      if (s.l0_override > 0) VlcH26X::WriteVlcSymbol(bs, s.l0_override - 1);
      VlcH26X::WriteBits(bs, 1, !s.modifications.empty());
      for (const auto& m : s.modifications) {
        VlcH26X::WriteVlcSymbol(bs, m.first);
        if (m.first != 3) VlcH26X::WriteVlcSymbol(bs, m.second);
      }
    }
    if (s.ref_idc != 0) {
      if (s.idr) {
        VlcH26X::WriteBits(bs, 1, 0);
        VlcH26X::WriteBits(bs, 1, s.long_term_reference);
      } else {
        VlcH26X::WriteBits(bs, 1, !s.mmco.empty());
        for (const Mmco& m : s.mmco) {
          VlcH26X::WriteVlcSymbol(bs, m.op);
          if (m.op == 1 || m.op == 3 || m.op == 2 || m.op == 4) VlcH26X::WriteVlcSymbol(bs, m.a);
          if (m.op == 3 || m.op == 6) VlcH26X::WriteVlcSymbol(bs, m.b);
        }
        if (!s.mmco.empty()) VlcH26X::WriteVlcSymbol(bs, 0);
      }
    }
    VlcH26X::WriteSvlcSymbol(bs, 2);      // slice_qp_delta
    if (s.deblocking) {
      VlcH26X::WriteVlcSymbol(bs, 0);
      VlcH26X::WriteSvlcSymbol(bs, s.alpha_div2);
      VlcH26X::WriteSvlcSymbol(bs, s.beta_div2);
    }
    VlcH26X::WriteBits(bs, 8, 0xA5);      // some slice data
  });
}

}  // namespace test
}  // namespace TavroRTC
