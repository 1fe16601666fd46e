// Looks inside Annex B H.264 frames without decoding them: NAL units by their
// start codes, the picture size from the SPS, and the MP4 track matrix.
#pragma once

#include <cstdint>

namespace tavro {
namespace recording {

// Position of the next start code at or after `from` whose four bytes lie
// within `size`, with *code_len 3 or 4; -1 when there is none.
int64_t find_start_code(const unsigned char* buf, int64_t from, int64_t size, int* code_len);

// 0 when a NAL unit was found; -1 (type 0, start null, length 0) otherwise.
// Coded slices (types 1 and 5) are taken to run to the end of the buffer.
int parse_264nalu(unsigned char* buffer, int length, unsigned int* nal_type,
                  unsigned char** nal_start, int* nal_length);
int parse_264nalu(const unsigned char* buffer, int length, unsigned int* nal_type,
                  const unsigned char** nal_start, int* nal_length);

// Walks at most five NAL units looking for `wanted`; returns how many were
// looked at. The outputs describe the wanted unit, the fifth unit, or are
// cleared when the units ran out.
int parse_264_specific_nalu(unsigned char* buffer, int length, unsigned int* nal_type,
                            unsigned char** nal_start, int* nal_length, unsigned int wanted);
int parse_264_specific_nalu(const unsigned char* buffer, int length, unsigned int* nal_type,
                            const unsigned char** nal_start, int* nal_length,
                            unsigned int wanted);

// 36 bytes: the big-endian tkhd matrix for 90, 180, 270; identity otherwise.
const unsigned char* mp4rotation_matrix(int degrees);

// MSB-first bit reader; reads past the end repeat the last bit of the data.
class bitstream {
 public:
  bitstream(const unsigned char* data, int bits);
  uint32_t readnbits(int n);
  uint32_t read_exponential_golombcode();
  int32_t read_signed_exponential_golombcode();
  int position() const { return position_; }

 private:
  uint32_t readbit();

  const unsigned char* data_;
  int bits_;
  int position_ = 0;
};

// `sps` starts with the NAL header byte; emulation-prevention bytes are kept.
void parse_sps_info(const unsigned char* sps, int length, int* sps_id, int* width,
                    int* height);

struct VideoFrameInfo {
  int codec = -1;  // 0 H.264, 1 VP8, 2 H.265
  unsigned char* sps = nullptr;
  int sps_length = 0;
  int sps_id = 0;
  int width = 0;
  int height = 0;
  unsigned char* sps_end = nullptr;
  int nal_type = 0;
};

// Codec and picture size of one received frame. The SPS is copied into
// sps_dest (sps_capacity bytes); a longer SPS refuses the frame with -1.
// frame_width/height come from the engine's frame description (VP8, H.265).
int parse_video_frame(unsigned char payload_type, unsigned char* data, unsigned int length,
                      unsigned char* sps_dest, int sps_capacity, unsigned int frame_width,
                      unsigned int frame_height, VideoFrameInfo& info);

}  // namespace recording
}  // namespace tavro
