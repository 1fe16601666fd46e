#include "avc_encoder_test_util.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <random>

#include "media_engine/coded_streams.h"
#include "modules/video_coding/codecs/avcodec/parameter_sets_h264.h"
#include "modules/video_coding/codecs/avcodec/tests/h264_test_util.h"
#include "modules/video_coding/codecs/h264/include/avc_decoder.h"

namespace avc_enc_test {

namespace {

Yuv Blank(int width, int height) {
  Yuv p;
  p.width = width;
  p.height = height;
  const size_t cw = (width + 1) / 2;
  const size_t ch = (height + 1) / 2;
  p.y.assign(static_cast<size_t>(width) * height, 0);
  p.u.assign(cw * ch, 128);
  p.v.assign(cw * ch, 128);
  return p;
}

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

}  // namespace

Yuv MovingPattern(int width, int height, int frame) {
  Yuv p = Blank(width, height);
  const int sx = frame * 3;
  const int sy = frame;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int tx = x + sx;
      const int ty = y + sy;
      // Smooth waves plus a fixed grain that scrolls with them.
      double v = 128 + 50 * std::sin(tx * 0.07) * std::cos(ty * 0.05) + 20 * std::sin((tx + ty) * 0.21);
      v += static_cast<int>(Hash(static_cast<uint32_t>(((ty & 1023) << 10) | (tx & 1023))) % 13) - 6;
      // Some grain of the frame's own, as a camera gives.
      v += static_cast<int>(Hash(static_cast<uint32_t>(frame * 7919 + y * width + x)) % 5) - 2;
      p.y[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::max(0.0, std::min(255.0, v)));
    }
  }
  // A box crossing the picture.
  const int bx = (frame * 5) % std::max(1, width - 48);
  const int by = height / 3 + static_cast<int>(20 * std::sin(frame * 0.2));
  for (int y = std::max(0, by); y < std::min(height, by + 48); ++y) {
    for (int x = bx; x < std::min(width, bx + 48); ++x) {
      p.y[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(30 + ((x - bx) ^ (y - by)) % 40);
    }
  }
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      p.u[static_cast<size_t>(y) * cw + x] = static_cast<uint8_t>(128 + 40 * std::sin((x + sx / 2) * 0.05));
      p.v[static_cast<size_t>(y) * cw + x] = static_cast<uint8_t>(128 + 40 * std::cos((y + sy / 2) * 0.04));
    }
  }
  return p;
}

Yuv Noise(int width, int height, uint32_t seed, int low, int high) {
  Yuv p = Blank(width, height);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(low, high);
  for (auto* plane : {&p.y, &p.u, &p.v}) {
    for (uint8_t& s : *plane) s = static_cast<uint8_t>(value(rng));
  }
  return p;
}

Yuv Flat(int width, int height, uint8_t luma) {
  Yuv p = Blank(width, height);
  std::fill(p.y.begin(), p.y.end(), luma);
  return p;
}

AvcRawPicture Raw(const Yuv& picture, int64_t capture_ms) {
  AvcRawPicture raw{};
  raw.strideY = picture.width;
  raw.strideU = (picture.width + 1) / 2;
  raw.strideV = (picture.width + 1) / 2;
  raw.planeY = picture.y.data();
  raw.planeU = picture.u.data();
  raw.planeV = picture.v.data();
  raw.width = picture.width;
  raw.height = picture.height;
  raw.captureTimeMs = capture_ms;
  return raw;
}

AvcEncoderConfig BaseConfig(int width, int height) {
  AvcEncoderConfig c{};
  c.profile = kAvcProfileHigh;
  c.mode = 0;
  c.structure = kAvcStructureIpppi;
  c.contentType = kAvcContentCamera;
  c.screenScenario = 0;
  c.denoiseSetting = kAvcDenoiseOff;
  c.bitrateKbps = 500;
  c.width = width;
  c.height = height;
  c.maxFrameRate = 15;
  c.minFrameRate = 1;
  c.frameRate = 15;
  c.qpMax = 51;
  c.qpMin = 0;
  c.rcMethod = 2;
  c.maxVbvSkips = 0;
  c.complexity = kAvcComplexityHigh;
  c.spsId = 0;
  c.keyFrameInterval = 2;
  c.referenceCount = 1;
  c.maxReferences = 1;
  c.threads = 1;
  return c;
}

Output Encode(AvcEncoderHandle* handle, const Yuv& picture, int64_t capture_ms) {
  Output out;
  out.data.resize(static_cast<size_t>(picture.width) * picture.height * 3 / 2 + 4096);
  const AvcRawPicture raw = Raw(picture, capture_ms);
  out.size = encodeOneAvcFrame(handle, &raw, out.data.data());
  out.data.resize(out.size > 0 ? static_cast<size_t>(out.size) : 0);
  return out;
}

Decoded DecodeAll(const std::vector<std::vector<uint8_t>>& units) {
  Decoded d;
  AvcDecoderHandle* decoder = initAvcDecoder(0x48323634);  // "H264"
  if (decoder == nullptr) return d;
  d.ok = true;
  for (const auto& unit : units) {
    if (unit.empty()) continue;
    AvcDecodedPicture pic{};
    const int r = decodeOneAvcFrame(decoder, unit.data(), static_cast<int32_t>(unit.size()), &pic);
    if (r != 1 || pic.intact != 1) {
      d.ok = false;
      if (r != 1) continue;
    }
    Yuv y = Blank(pic.width, pic.height);
    const int cw = (pic.width + 1) / 2;
    const int ch = (pic.height + 1) / 2;
    for (int row = 0; row < pic.height; ++row) {
      std::copy_n(pic.planeY + static_cast<ptrdiff_t>(row) * pic.strideY, pic.width,
                  y.y.begin() + static_cast<ptrdiff_t>(row) * pic.width);
    }
    for (int row = 0; row < ch; ++row) {
      std::copy_n(pic.planeU + static_cast<ptrdiff_t>(row) * pic.strideU, cw,
                  y.u.begin() + static_cast<ptrdiff_t>(row) * cw);
      std::copy_n(pic.planeV + static_cast<ptrdiff_t>(row) * pic.strideV, cw,
                  y.v.begin() + static_cast<ptrdiff_t>(row) * cw);
    }
    d.pictures.push_back(std::move(y));
  }
  releaseAvcDecoder(decoder);
  return d;
}

double LumaPsnr(const Yuv& a, const Yuv& b) {
  if (a.y.size() != b.y.size() || a.y.empty()) return 0;
  double sse = 0;
  for (size_t i = 0; i < a.y.size(); ++i) {
    const double d = static_cast<double>(a.y[i]) - b.y[i];
    sse += d * d;
  }
  if (sse == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.y.size() / sse);
}

uint64_t PlaneChecksum(const std::vector<uint8_t>& plane) {
  uint64_t h = 1469598103934665603ULL;
  for (uint8_t b : plane) h = (h ^ b) * 1099511628211ULL;
  return h;
}

NalScan ScanUnit(const std::vector<uint8_t>& unit) {
  using namespace TavroRTC;
  NalScan scan;
  SpsTableH264 table;
  for (const auto& nal : tavro::me_test::SplitAnnexB(unit)) {
    if (nal.empty()) continue;
    const int type = nal[0] & 0x1F;
    scan.types.push_back(type);
    NaluH264 holder;
    if (!test::LoadUnit(&holder, nal)) continue;
    if (type == 7) {
      auto sps = std::make_shared<SpsH264>(&holder);
      if (sps->ParseSps() != 0) continue;
      scan.has_sps = true;
      scan.sps_id = sps->seq_parameter_set_id;
      scan.profile_idc = sps->profile_idc;
      scan.num_ref_frames = sps->num_ref_frames;
      if (scan.sps_id >= 0 && scan.sps_id < kMaxSpsCount) table[scan.sps_id] = sps;
    } else if (type == 8) {
      PpsH264 pps(&holder);
      if (pps.ParsePps(table) != 0) continue;
      scan.has_pps = true;
      scan.cabac = pps.entropy_coding_mode_flag;
      scan.transform_8x8 = pps.transform_8x8_mode_flag;
    } else if (type == 1 || type == 5) {
      VlcH26X::ReadUe(&holder.bitstream);  // first_mb_in_slice
      scan.slice_types.push_back(static_cast<int>(VlcH26X::ReadUe(&holder.bitstream) % 5));
    }
  }
  return scan;
}

}  // namespace avc_enc_test
