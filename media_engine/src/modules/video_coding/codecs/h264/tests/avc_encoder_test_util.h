// Pictures, encoding loops, decoding with the library's decoder and a NAL
// scan for the encoder wrapper's tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/video_coding/codecs/h264/include/avc_encoder.h"

namespace avc_enc_test {

struct HandleDeleter {
  void operator()(AvcEncoderHandle* h) const { releaseAvcEncoder(h); }
};
using Handle = std::unique_ptr<AvcEncoderHandle, HandleDeleter>;

struct Yuv {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;  // packed planes, chroma (w + 1) / 2 x (h + 1) / 2
};

// A scrolling texture with grain of each frame's own and a moving box.
Yuv MovingPattern(int width, int height, int frame);
// Uniform noise in [low, high] from a seed, on all planes.
Yuv Noise(int width, int height, uint32_t seed, int low = 0, int high = 255);
Yuv Flat(int width, int height, uint8_t luma);

AvcRawPicture Raw(const Yuv& picture, int64_t capture_ms);

// 15 fps, IPPPI with 2 s key frames, rate-control method 2, 500 kbit/s,
// camera content, profile 100, QP 0 to 51.
AvcEncoderConfig BaseConfig(int width, int height);

struct Output {
  int32_t size = 0;
  std::vector<uint8_t> data;
};

// Encodes one picture into a buffer of exactly the wrapper's capacity.
Output Encode(AvcEncoderHandle* handle, const Yuv& picture, int64_t capture_ms);

struct Decoded {
  bool ok = false;  // every unit gave an intact picture
  std::vector<Yuv> pictures;
};
// Decodes each unit through the library's decoder (empty units are skipped).
Decoded DecodeAll(const std::vector<std::vector<uint8_t>>& units);

double LumaPsnr(const Yuv& a, const Yuv& b);
uint64_t PlaneChecksum(const std::vector<uint8_t>& plane);

struct NalScan {
  std::vector<int> types;           // nal_unit_type of each unit
  std::vector<int> slice_types;     // slice_type % 5 of each slice
  bool has_sps = false;
  int sps_id = -1;
  int profile_idc = 0;
  int num_ref_frames = -1;
  bool has_pps = false;
  bool cabac = false;
  bool transform_8x8 = false;
};
NalScan ScanUnit(const std::vector<uint8_t>& unit);

}  // namespace avc_enc_test
