#include "modules/rtp_rtcp/source/h264_sps_parser.h"

#include "system_wrappers/interface/bit_buffer.h"
#include "system_wrappers/interface/byte_buffer.h"
#include "system_wrappers/interface/logging.h"

namespace TavroRTC {

H264SpsParser::H264SpsParser(const uint8_t* sps, size_t byte_length)
    : sps_(sps), byte_length_(sps != nullptr ? byte_length : 0) {}

bool H264SpsParser::Parse() {
  // Every read below can fail at the end of the data.
#define READ_OR_FAIL(expr) \
  if (!(expr)) return false
  if (byte_length_ > 0xFFFFFFFFu / 2) return false;
  ByteWriter rbsp;
  for (size_t i = 0; i < byte_length_;) {
    if (byte_length_ - i >= 3 && sps_[i] == 0 && sps_[i + 1] == 0 && sps_[i + 2] == 3) {
      rbsp.WriteUint8(0);
      rbsp.WriteUint8(0);
      i += 3;
    } else {
      rbsp.WriteUint8(sps_[i]);
      ++i;
    }
  }
  BitBuffer parser(rbsp.Data(), rbsp.Length());
  uint32_t profile_idc = 0;
  uint32_t golomb_ignored = 0;
  uint32_t chroma_format_idc = 1;
  uint32_t separate_colour_plane_flag = 0;
  READ_OR_FAIL(parser.ReadBits(&profile_idc, 8));
  READ_OR_FAIL(parser.SkipBytes(1));
  READ_OR_FAIL(parser.SkipBytes(1));
  READ_OR_FAIL(parser.ReadUe(&golomb_ignored));  // seq_parameter_set_id
  switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 139: case 134: {
      READ_OR_FAIL(parser.ReadUe(&chroma_format_idc));
      if (chroma_format_idc == 3) READ_OR_FAIL(parser.ReadBits(&separate_colour_plane_flag, 1));
      READ_OR_FAIL(parser.ReadUe(&golomb_ignored));  // bit_depth_luma_minus8
      READ_OR_FAIL(parser.ReadUe(&golomb_ignored));  // bit_depth_chroma_minus8
      READ_OR_FAIL(parser.SkipBits(1));              // qpprime_y_zero_transform_bypass_flag
      uint32_t matrix = 0;
      READ_OR_FAIL(parser.ReadBits(&matrix, 1));
      if (matrix) {
        const int lists = chroma_format_idc == 3 ? 12 : 8;
        for (int i = 0; i < lists; ++i) {
          uint32_t present = 0;
          READ_OR_FAIL(parser.ReadBits(&present, 1));
          if (present) {
            TAVRO_LOG(LS_WARNING) << "SPS contains scaling lists, which are unsupported.";
            return false;
          }
        }
      }
      break;
    }
    default:
      break;
  }
  READ_OR_FAIL(parser.ReadUe(&golomb_ignored));  // log2_max_frame_num_minus4
  uint32_t poc_type = 0;
  READ_OR_FAIL(parser.ReadUe(&poc_type));
  if (poc_type == 0) {
    READ_OR_FAIL(parser.ReadUe(&golomb_ignored));
  } else if (poc_type == 1) {
    READ_OR_FAIL(parser.SkipBits(1));
    READ_OR_FAIL(parser.ReadUe(&golomb_ignored));
    READ_OR_FAIL(parser.ReadUe(&golomb_ignored));
    uint32_t cycle = 0;
    READ_OR_FAIL(parser.ReadUe(&cycle));
    // Each code word takes at least one bit: a count beyond the bits left
    // fails on the way without a long loop.
    if (cycle > parser.RemainingBits()) return false;
    for (uint32_t i = 0; i < cycle; ++i) READ_OR_FAIL(parser.ReadUe(&golomb_ignored));
  }
  READ_OR_FAIL(parser.ReadUe(&golomb_ignored));  // max_num_ref_frames
  READ_OR_FAIL(parser.SkipBits(1));
  uint32_t width_in_mbs_minus1 = 0;
  uint32_t height_in_map_units_minus1 = 0;
  uint32_t frame_mbs_only_flag = 0;
  READ_OR_FAIL(parser.ReadUe(&width_in_mbs_minus1));
  READ_OR_FAIL(parser.ReadUe(&height_in_map_units_minus1));
  READ_OR_FAIL(parser.ReadBits(&frame_mbs_only_flag, 1));
  if (!frame_mbs_only_flag) READ_OR_FAIL(parser.SkipBits(1));
  READ_OR_FAIL(parser.SkipBits(1));
  uint32_t cropping = 0;
  uint32_t left = 0, right = 0, top = 0, bottom = 0;
  READ_OR_FAIL(parser.ReadBits(&cropping, 1));
  if (cropping) {
    READ_OR_FAIL(parser.ReadUe(&left));
    READ_OR_FAIL(parser.ReadUe(&right));
    READ_OR_FAIL(parser.ReadUe(&top));
    READ_OR_FAIL(parser.ReadUe(&bottom));
  }
#undef READ_OR_FAIL
  if (separate_colour_plane_flag || chroma_format_idc == 0) {
    top *= 2 - frame_mbs_only_flag;
    bottom *= 2 - frame_mbs_only_flag;
  } else if (chroma_format_idc == 1 || chroma_format_idc == 2) {
    left *= 2;
    right *= 2;
    if (chroma_format_idc == 1) {
      top *= 2;
      bottom *= 2;
    }
  }
  // Unsigned arithmetic: a hostile SPS wraps instead of overflowing.
  width_ = static_cast<uint16_t>(16u * (width_in_mbs_minus1 + 1u) - left - right);
  height_ = static_cast<uint16_t>(16u * (2u - frame_mbs_only_flag) *
                                      (height_in_map_units_minus1 + 1u) -
                                  top - bottom);
  return true;
}

}  // namespace TavroRTC
