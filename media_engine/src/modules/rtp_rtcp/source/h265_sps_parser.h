// Coded picture size from an H.265 SPS as it arrived in an RTP payload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system_wrappers/interface/bitstream.h"

namespace TavroRTC {

struct H265ProfileTierLevel {
  uint8_t tier_flag = 0;
  uint8_t profile_idc = 0;
  uint32_t compatibility_flags = 0;
  uint64_t constraint_flags = 0;  // the 48 flag bits
  uint8_t level_idc = 0;
};

struct H265SubLayerPtl {
  uint8_t sub_layer_profile_present_flag = 0;
  uint8_t sub_layer_level_present_flag = 0;
  uint8_t profile_space = 0;
  H265ProfileTierLevel ptl;
};

class H265SpsParser {
 public:
  H265SpsParser(const uint8_t* sps, size_t byte_length);
  // True when the size is plausible (16..4096 each way).
  bool Parse();
  uint16_t width() const { return width_; }
  uint16_t height() const { return height_; }

 private:
  bool ParsePtl();

  const uint8_t* const sps_;
  const size_t byte_length_;
  bitstream_t bs_;
  uint8_t sps_video_parameter_set_id_ = 0;
  uint8_t sps_max_sub_layers_minus1_ = 0;
  uint8_t sps_temporal_id_nesting_flag_ = 0;
  H265ProfileTierLevel general_;
  H265SubLayerPtl sub_layers_[7];
  uint32_t sps_seq_parameter_set_id_ = 0;
  uint8_t chroma_format_idc_ = 0;
  uint8_t separate_colour_plane_flag_ = 0;
  uint32_t pic_width_in_luma_samples_ = 0;
  uint32_t pic_height_in_luma_samples_ = 0;
  uint8_t conformance_window_flag_ = 0;
  uint32_t conf_win_offsets_[4] = {};
  uint8_t bit_depth_luma_minus8_ = 0;
  uint8_t bit_depth_chroma_minus8_ = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4_ = 0;
  uint8_t sps_sub_layer_ordering_info_present_flag_ = 0;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
};

}  // namespace TavroRTC
