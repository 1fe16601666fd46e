#include "modules/rtp_rtcp/source/h265_sps_parser.h"

#include "system_wrappers/interface/logging.h"

namespace TavroRTC {

H265SpsParser::H265SpsParser(const uint8_t* sps, size_t byte_length)
    : sps_(sps), byte_length_(sps != nullptr ? byte_length : 0) {
  bitstream_init(&bs_, sps_, byte_length_);
}

bool H265SpsParser::ParsePtl() {
  bitstream_read_bits(&bs_, 2);  // general_profile_space
  general_.tier_flag = static_cast<uint8_t>(bitstream_read_bits(&bs_, 1));
  general_.profile_idc = static_cast<uint8_t>(bitstream_read_bits(&bs_, 5));
  general_.compatibility_flags = static_cast<uint32_t>(bitstream_read_bits(&bs_, 32));
  const uint64_t high = static_cast<uint64_t>(bitstream_read_bits(&bs_, 32));
  const uint64_t low = static_cast<uint64_t>(bitstream_read_bits(&bs_, 16));
  general_.constraint_flags = (high << 16) | low;
  general_.level_idc = static_cast<uint8_t>(bitstream_read_bits(&bs_, 8));
  if (bs_.failed) return false;
  const int max = sps_max_sub_layers_minus1_;
  if (max > 0) {
    for (int i = 0; i < max; ++i) {
      sub_layers_[i].sub_layer_profile_present_flag =
          static_cast<uint8_t>(bitstream_read_bits(&bs_, 1));
      sub_layers_[i].sub_layer_level_present_flag =
          static_cast<uint8_t>(bitstream_read_bits(&bs_, 1));
    }
    for (int i = max; i < 8; ++i) bitstream_read_bits(&bs_, 2);  // reserved_zero_2bits
    for (int i = 0; i < max; ++i) {
      H265SubLayerPtl& s = sub_layers_[i];
      if (s.sub_layer_profile_present_flag) {
        s.profile_space = static_cast<uint8_t>(bitstream_read_bits(&bs_, 2));
        s.ptl.tier_flag = static_cast<uint8_t>(bitstream_read_bits(&bs_, 1));
        s.ptl.profile_idc = static_cast<uint8_t>(bitstream_read_bits(&bs_, 5));
        s.ptl.compatibility_flags = static_cast<uint32_t>(bitstream_read_bits(&bs_, 32));
        const uint64_t h = static_cast<uint64_t>(bitstream_read_bits(&bs_, 32));
        const uint64_t l = static_cast<uint64_t>(bitstream_read_bits(&bs_, 16));
        s.ptl.constraint_flags = (h << 16) | l;
      }
      if (s.sub_layer_level_present_flag) {
        s.ptl.level_idc = static_cast<uint8_t>(bitstream_read_bits(&bs_, 8));
      }
    }
  }
  return !bs_.failed;
}

bool H265SpsParser::Parse() {
  // An empty payload has no size to give.
  if (sps_ == nullptr || byte_length_ == 0) return false;
  bitstream_init(&bs_, sps_, byte_length_);
  sps_video_parameter_set_id_ = static_cast<uint8_t>(bitstream_read_bits(&bs_, 4));
  sps_max_sub_layers_minus1_ = static_cast<uint8_t>(bitstream_read_bits(&bs_, 3));
  sps_temporal_id_nesting_flag_ = static_cast<uint8_t>(bitstream_read_bits(&bs_, 1));
  if (bs_.failed || sps_max_sub_layers_minus1_ > 6) return false;
  if (!ParsePtl()) return false;
  sps_seq_parameter_set_id_ = static_cast<uint32_t>(bitstream_read_ue(&bs_));
  chroma_format_idc_ = static_cast<uint8_t>(bitstream_read_ue(&bs_));
  if (chroma_format_idc_ == 3) {
    separate_colour_plane_flag_ = static_cast<uint8_t>(bitstream_read_bits(&bs_, 1));
  }
  pic_width_in_luma_samples_ = static_cast<uint32_t>(bitstream_read_ue(&bs_));
  pic_height_in_luma_samples_ = static_cast<uint32_t>(bitstream_read_ue(&bs_));
  conformance_window_flag_ = static_cast<uint8_t>(bitstream_read_bits(&bs_, 1));
  if (conformance_window_flag_ == 1) {
    for (uint32_t& offset : conf_win_offsets_) offset = static_cast<uint32_t>(bitstream_read_ue(&bs_));
  }
  bit_depth_luma_minus8_ = static_cast<uint8_t>(bitstream_read_ue(&bs_));
  bit_depth_chroma_minus8_ = static_cast<uint8_t>(bitstream_read_ue(&bs_));
  log2_max_pic_order_cnt_lsb_minus4_ = static_cast<uint32_t>(bitstream_read_ue(&bs_));
  sps_sub_layer_ordering_info_present_flag_ = static_cast<uint8_t>(bitstream_read_bits(&bs_, 1));
  // An SPS that ends before this point gives no size.
  if (bs_.failed) return false;
  width_ = static_cast<uint16_t>(pic_width_in_luma_samples_);
  height_ = static_cast<uint16_t>(pic_height_in_luma_samples_);
  TAVRO_LOG(LS_TERSE) << "sps parser, width:" << width_ << " height:" << height_;
  return width_ >= 16 && width_ <= 4096 && height_ >= 16 && height_ <= 4096;
}

}  // namespace TavroRTC
