#include "cloud_application_library/avcodec/common/h264_helpers.h"

#include <cstring>

#include "cloud_application_library/avcodec/common/av_log.h"
#include "modules/rtp_rtcp/source/h264_sps_parser.h"
#include "modules/video_coding/codecs/avcodec/nalu_h264.h"

namespace tavro {
namespace recording {

namespace {

void ClearNal(unsigned int* nal_type, const unsigned char** nal_start, int* nal_length) {
  *nal_type = 0;
  *nal_start = nullptr;
  *nal_length = 0;
}

constexpr unsigned char kMatrix0[36] = {
    0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,  // a b u
    0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0,  // c d v
    0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x00, 0x00, 0x00,  // x y w
};
constexpr unsigned char kMatrix90[36] = {
    0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0,
    0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x00, 0x00, 0x00,
};
constexpr unsigned char kMatrix180[36] = {
    0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x00, 0x00, 0x00,
};
constexpr unsigned char kMatrix270[36] = {
    0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0,
    0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x00, 0x00, 0x00,
};

// H.264 caps num_ref_frames_in_pic_order_cnt_cycle at 255; a larger count is
// hostile input and must not turn into billions of reads.
constexpr uint32_t kMaxPocCycle = 255;

}  // namespace

int64_t find_start_code(const unsigned char* buf, int64_t from, int64_t size, int* code_len) {
  if (buf == nullptr || from < 0) return -1;
  // The media engine's scan finds the zero run; this contract wants the
  // 00 00 01 with at most one zero before it, and its four bytes in range.
  const int64_t run = TavroRTC::FindNextStartCode(buf, size, from);
  if (run >= size) return -1;
  int64_t one = run;
  while (buf[one] == 0) ++one;
  const bool four = one - 3 >= from && buf[one - 3] == 0;
  const int64_t start = four ? one - 3 : one - 2;
  if (start + 3 >= size) return -1;
  *code_len = four ? 4 : 3;
  return start;
}

int parse_264nalu(const unsigned char* buffer, int length, unsigned int* nal_type,
                  const unsigned char** nal_start, int* nal_length) {
  ClearNal(nal_type, nal_start, nal_length);
  if (buffer == nullptr || length < 4) return -1;
  int k = 0;
  const int i = static_cast<int>(find_start_code(buffer, 0, length, &k));
  // A 4-byte code ending the buffer leaves no header byte: no unit.
  if (i < 0 || i + k >= length) return -1;
  const unsigned char header = buffer[i + k];
  *nal_type = header & 0x1F;
  *nal_start = buffer + i + k;
  if ((header & 0x1B) == 1) {
    *nal_length = length - i - k;
    return 0;
  }
  int next_k = 0;
  const int j = static_cast<int>(find_start_code(buffer, i + k, length, &next_k));
  *nal_length = (j >= 0 ? j : length) - i - k;
  return 0;
}

int parse_264nalu(unsigned char* buffer, int length, unsigned int* nal_type,
                  unsigned char** nal_start, int* nal_length) {
  const unsigned char* start = nullptr;
  const int r = parse_264nalu(static_cast<const unsigned char*>(buffer), length, nal_type, &start,
                              nal_length);
  *nal_start = const_cast<unsigned char*>(start);
  return r;
}

int parse_264_specific_nalu(const unsigned char* buffer, int length, unsigned int* nal_type,
                            const unsigned char** nal_start, int* nal_length,
                            unsigned int wanted) {
  int count = 0;
  const unsigned char* p = buffer;
  int remaining = length;
  while (true) {
    if (parse_264nalu(p, remaining, nal_type, nal_start, nal_length) != 0) return count;
    ++count;
    if (*nal_type == wanted || count == 5) return count;
    p = *nal_start + *nal_length;
    remaining = length - static_cast<int>(p - buffer);
  }
}

int parse_264_specific_nalu(unsigned char* buffer, int length, unsigned int* nal_type,
                            unsigned char** nal_start, int* nal_length, unsigned int wanted) {
  const unsigned char* start = nullptr;
  const int r = parse_264_specific_nalu(static_cast<const unsigned char*>(buffer), length,
                                        nal_type, &start, nal_length, wanted);
  *nal_start = const_cast<unsigned char*>(start);
  return r;
}

const unsigned char* mp4rotation_matrix(int degrees) {
  switch (degrees) {
    case 90:
      return kMatrix90;
    case 180:
      return kMatrix180;
    case 270:
      return kMatrix270;
    default:
      return kMatrix0;
  }
}

bitstream::bitstream(const unsigned char* data, int bits)
    : data_(data), bits_(data != nullptr && bits > 0 ? bits : 0) {}

uint32_t bitstream::readbit() {
  if (bits_ == 0) {
    ++position_;
    return 0;
  }
  const int pos = position_ < bits_ ? position_ : bits_ - 1;
  if (position_ < bits_) ++position_;
  else position_ = bits_;
  return (data_[pos / 8] >> (7 - pos % 8)) & 1u;
}

uint32_t bitstream::readnbits(int n) {
  if (n <= 0) return 0;
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 1) | readbit();
  return value;
}

uint32_t bitstream::read_exponential_golombcode() {
  int zeros = 0;
  while (zeros < 31) {
    const int pos = position_ < bits_ ? position_ : bits_ - 1;
    const uint32_t bit = bits_ > 0 ? (data_[pos / 8] >> (7 - pos % 8)) & 1u : 1u;
    if (bit == 1) break;
    ++zeros;
    if (position_ < bits_) ++position_;
  }
  // z + 1 bits: the marker 1 and the z bits after it.
  uint64_t value = 0;
  for (int i = 0; i <= zeros; ++i) value = (value << 1) | readbit();
  return static_cast<uint32_t>(value - 1);
}

int32_t bitstream::read_signed_exponential_golombcode() {
  const uint32_t k = read_exponential_golombcode();
  if (k & 1u) return static_cast<int32_t>((k / 2) + 1);
  return -static_cast<int32_t>(k / 2);
}

void parse_sps_info(const unsigned char* sps, int length, int* sps_id, int* width, int* height) {
  if (sps == nullptr || length <= 0) return;
  const int bits = length > (1 << 27) ? (1 << 30) : length * 8;
  bitstream bs(sps, bits);
  bs.readnbits(8);  // NAL header
  const uint32_t profile_idc = bs.readnbits(8);
  bs.readnbits(8);  // constraint flags
  bs.readnbits(8);  // level_idc
  *sps_id = static_cast<int>(bs.read_exponential_golombcode());
  switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: {
      const uint32_t chroma_format_idc = bs.read_exponential_golombcode();
      if (chroma_format_idc == 3) bs.readnbits(1);
      bs.read_exponential_golombcode();
      bs.read_exponential_golombcode();
      bs.readnbits(1);
      if (bs.readnbits(1) == 1) bs.readnbits(chroma_format_idc == 3 ? 12 : 8);
      break;
    }
    default:
      break;
  }
  bs.read_exponential_golombcode();  // log2_max_frame_num_minus4
  const uint32_t poc_type = bs.read_exponential_golombcode();
  if (poc_type == 0) {
    bs.read_exponential_golombcode();
  } else if (poc_type == 1) {
    bs.readnbits(1);
    bs.read_signed_exponential_golombcode();
    bs.read_signed_exponential_golombcode();
    uint32_t n = bs.read_exponential_golombcode();
    if (n > kMaxPocCycle) n = kMaxPocCycle;
    for (uint32_t i = 0; i < n; ++i) bs.read_signed_exponential_golombcode();
  }
  bs.read_exponential_golombcode();  // max_num_ref_frames
  bs.readnbits(1);
  const uint32_t w = bs.read_exponential_golombcode();
  const uint32_t h = bs.read_exponential_golombcode();
  const uint32_t frame_mbs_only = bs.readnbits(1);
  if (frame_mbs_only == 0) bs.readnbits(1);
  bs.readnbits(1);  // direct_8x8_inference_flag
  // Unsigned arithmetic: wraps like the 32-bit signed original, without UB.
  uint32_t pic_w = 16u * (w + 1u);
  uint32_t pic_h = 16u * (2u - frame_mbs_only) * (h + 1u);
  if (bs.readnbits(1) == 1) {
    const uint32_t left = bs.read_exponential_golombcode();
    const uint32_t right = bs.read_exponential_golombcode();
    const uint32_t top = bs.read_exponential_golombcode();
    const uint32_t bottom = bs.read_exponential_golombcode();
    pic_w -= 2u * (left + right);
    pic_h -= 2u * (top + bottom);
  }
  *width = static_cast<int>(pic_w);
  *height = static_cast<int>(pic_h);
  // Where the depacketizers' reader reads the SPS through (it removes the
  // emulation-prevention bytes this reader keeps), its size is the one.
  TavroRTC::H264SpsParser reader(sps + 1, static_cast<size_t>(length - 1));
  if (reader.Parse()) {
    *width = reader.width();
    *height = reader.height();
  }
}

int parse_video_frame(unsigned char payload_type, unsigned char* data, unsigned int length,
                      unsigned char* sps_dest, int sps_capacity, unsigned int frame_width,
                      unsigned int frame_height, VideoFrameInfo& info) {
  switch (payload_type) {
    case 40: case 41: case 42: case 43: case 107: case 127: {
      info.codec = 0;
      if (data == nullptr || length > 0x7FFFFFFFu) return -1;
      unsigned int type = 0;
      const unsigned char* start = nullptr;
      int nal_length = 0;
      const int count = parse_264_specific_nalu(data, static_cast<int>(length), &type, &start,
                                                &nal_length, 7);
      if (count == 0) return -1;
      info.nal_type = static_cast<int>(type);
      if (type != 7) return 0;
      if (sps_dest == nullptr || nal_length > sps_capacity) {
        AVLOG(::tavro::avcodec::AVLOG_WARN)
            << "parse_video_frame sps of " << nal_length << " bytes exceeds the buffer of "
            << sps_capacity << " bytes, frame refused";
        return -1;
      }
      std::memcpy(sps_dest, start, static_cast<size_t>(nal_length));
      info.sps = sps_dest;
      info.sps_length = nal_length;
      info.sps_end = data + (start - data) + nal_length;
      parse_sps_info(sps_dest, nal_length, &info.sps_id, &info.width, &info.height);
      return 0;
    }
    case 100:
      info.codec = 1;
      info.width = static_cast<int>(frame_width);
      info.height = static_cast<int>(frame_height);
      return 0;
    case 109:
      info.codec = 2;
      info.width = static_cast<int>(frame_width);
      info.height = static_cast<int>(frame_height);
      return 0;
    default:
      return -1;
  }
}

}  // namespace recording
}  // namespace tavro
