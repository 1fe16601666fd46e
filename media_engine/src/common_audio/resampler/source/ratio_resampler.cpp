#include "common_audio/resampler/include/ratio_resampler.h"

#include <cstring>

#include "common_audio/resampler/include/resample_kernels.h"

namespace TavroRTC {
namespace {

struct ModeRow {
  int in;
  int out;
  int mode;
};

// Reduced ratio in:out → mode.
const ModeRow kModes[] = {
    {1, 1, 0},   {1, 2, 1},   {1, 3, 2},   {1, 4, 3},  {1, 6, 4},  {1, 12, 5},  {2, 3, 6},
    {2, 11, 7},  {4, 11, 8},  {8, 11, 9},  {11, 16, 10}, {11, 32, 11}, {2, 1, 12}, {3, 1, 13},
    {4, 1, 14},  {6, 1, 15},  {12, 1, 16}, {3, 2, 17}, {11, 2, 18}, {11, 4, 19}, {11, 8, 20},
};

int Gcd(int a, int b) {
  while (b != 0) {
    const int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

constexpr int kHD = kTavroRtcSpl_HalveDoubleStateSize;

// Input block and output length of each mode for n input samples.
struct Plan {
  int block;
  int64_t num;  // output = n * num / den
  int64_t den;
};
const Plan kPlans[21] = {
    {1, 1, 1},   {1, 2, 1},   {160, 3, 1}, {1, 4, 1},  {80, 6, 1},  {40, 12, 1},  {160, 3, 2},
    {80, 11, 2}, {80, 11, 4}, {160, 11, 8}, {110, 16, 11}, {110, 32, 11}, {1, 1, 2}, {480, 1, 3},
    {1, 1, 4},   {480, 1, 6}, {480, 1, 12}, {240, 2, 3}, {220, 2, 11}, {220, 4, 11}, {220, 8, 11},
};

}  // namespace

RatioResampler::RatioResampler() = default;

RatioResampler::RatioResampler(int in_rate, int out_rate, ResamplingType type) {
  Configure(in_rate, out_rate, type);
}

RatioResampler::~RatioResampler() = default;

void RatioResampler::Free() {
  state1_.clear();
  state2_.clear();
  state3_.clear();
  left_.reset();
  right_.reset();
}

int RatioResampler::Configure(int in_rate, int out_rate, ResamplingType type) {
  Free();
  type_ = type;
  in_khz_ = in_rate / 1000;
  out_khz_ = out_rate / 1000;
  if (in_rate <= 0 || out_rate <= 0 ||
      (type != kResamplerSynchronous && type != kResamplerQueued &&
       type != kResamplerSynchronousTwoChannel && type != kResamplerQueuedTwoChannel)) {
    type_ = kResamplerUnset;
    return -1;
  }
  const int g = Gcd(in_rate, out_rate);
  const int in = in_rate / g;
  const int out = out_rate / g;
  if ((type & 0xf0) == 0x20) {
    const ResamplingType one = static_cast<ResamplingType>((type & 0x0f) | 0x10);
    left_.reset(new RatioResampler(in, out, one));
    right_.reset(new RatioResampler(in, out, one));
  }
  int mode = -1;
  for (const ModeRow& row : kModes) {
    if (row.in == in && row.out == out) mode = row.mode;
  }
  if (mode < 0) {
    Free();
    type_ = kResamplerUnset;
    return -1;
  }
  mode_ = mode;
  auto zeroed = [](int size) { return std::vector<int32_t>(static_cast<size_t>(size), 0); };
  switch (mode) {
    case 0: break;
    case 1: case 12: state1_ = zeroed(kHD); break;
    case 2: state1_ = zeroed(kTavroRtcSpl_Rate16To48StateSize); break;
    case 3: case 14: state1_ = zeroed(kHD); state2_ = zeroed(kHD); break;
    case 4:
      state1_ = zeroed(kHD);
      state2_ = zeroed(kTavroRtcSpl_Rate16To48StateSize);
      break;
    case 5:
      state1_ = zeroed(kHD);
      state2_ = zeroed(kHD);
      state3_ = zeroed(kTavroRtcSpl_Rate16To48StateSize);
      break;
    case 6:
      state1_ = zeroed(kTavroRtcSpl_Rate16To48StateSize);
      state2_ = zeroed(kHD);
      break;
    case 7:
      state1_ = zeroed(kHD);
      state2_ = zeroed(kTavroRtcSpl_Rate8To22StateSize);
      break;
    case 8: state1_ = zeroed(kTavroRtcSpl_Rate8To22StateSize); break;
    case 9: state1_ = zeroed(kTavroRtcSpl_Rate16To22StateSize); break;
    case 10:
      state1_ = zeroed(kHD);
      state2_ = zeroed(kTavroRtcSpl_Rate22To16StateSize);
      break;
    case 11:
      state1_ = zeroed(kHD);
      state2_ = zeroed(kTavroRtcSpl_Rate22To16StateSize);
      state3_ = zeroed(kHD);
      break;
    case 13: state1_ = zeroed(kTavroRtcSpl_Rate48To16StateSize); break;
    case 15:
      state1_ = zeroed(kTavroRtcSpl_Rate48To16StateSize);
      state2_ = zeroed(kHD);
      break;
    case 16:
      state1_ = zeroed(kTavroRtcSpl_Rate48To16StateSize);
      state2_ = zeroed(kHD);
      state3_ = zeroed(kHD);
      break;
    case 17:
      state1_ = zeroed(kHD);
      state2_ = zeroed(kTavroRtcSpl_Rate48To16StateSize);
      break;
    case 18:
      state1_ = zeroed(kTavroRtcSpl_Rate22To8StateSize);
      state2_ = zeroed(kHD);
      break;
    case 19: state1_ = zeroed(kTavroRtcSpl_Rate22To8StateSize); break;
    case 20: state1_ = zeroed(kTavroRtcSpl_Rate22To16StateSize); break;
  }
  return 0;
}

int RatioResampler::ResetIfNeeded(int in_rate, int out_rate, ResamplingType type) {
  if (in_rate / 1000 == in_khz_ && out_rate / 1000 == out_khz_ && type == type_) return 0;
  return Configure(in_rate, out_rate, type);
}

int RatioResampler::Process(const int16_t* in, int n, int16_t* out, int max_out, int* out_len) {
  if (in == nullptr || out == nullptr || out_len == nullptr || n < 0) return -1;
  if (type_ == kResamplerSynchronous) return ProcessMono(in, n, out, max_out, out_len);
  if (type_ != kResamplerSynchronousTwoChannel || !left_ || !right_) return -1;
  if (n % 2 != 0) return -1;
  const int half = n / 2;
  std::vector<int16_t> in_left(static_cast<size_t>(half)), in_right(static_cast<size_t>(half));
  for (int i = 0; i < half; ++i) {
    in_left[i] = in[2 * i];
    in_right[i] = in[2 * i + 1];
  }
  const int half_max = max_out / 2;
  std::vector<int16_t> out_left(static_cast<size_t>(half_max > 0 ? half_max : 1));
  std::vector<int16_t> out_right(out_left.size());
  int left_len = 0, right_len = 0;
  if (left_->Process(in_left.data(), half, out_left.data(), half_max, &left_len) != 0 ||
      right_->Process(in_right.data(), half, out_right.data(), half_max, &right_len) != 0 ||
      left_len != right_len) {
    return -1;
  }
  for (int i = 0; i < left_len; ++i) {
    out[2 * i] = out_left[i];
    out[2 * i + 1] = out_right[i];
  }
  *out_len = 2 * left_len;
  return 0;
}

int RatioResampler::ProcessMono(const int16_t* in, int n, int16_t* out, int max_out,
                                int* out_len) {
  if (mode_ == 0) {
    std::memcpy(out, in, sizeof(int16_t) * static_cast<size_t>(n));
    *out_len = n;
    return 0;
  }
  const Plan& plan = kPlans[mode_];
  // Every check before any stage runs, so a refused call leaves the
  // filter memory as it was.
  if (n % plan.block != 0) return -1;
  const int64_t length = static_cast<int64_t>(n) * plan.num / plan.den;
  if (max_out < length) return -1;
  std::vector<int32_t> scratch;
  std::vector<int16_t> tmp;
  std::vector<int16_t> tmp2;
  int32_t* s1 = state1_.data();
  int32_t* s2 = state2_.data();
  int32_t* s3 = state3_.data();
  switch (mode_) {
    case 1:  // 1:2
      TavroRtcSpl_DoubleRate(in, n, out, s1);
      break;
    case 2:  // 1:3
      scratch.resize(kTavroRtcSpl_Rate16To48ScratchSize);
      for (int i = 0; i < n; i += 160) TavroRtcSpl_Rate16To48(in + i, out + 3 * i, s1, scratch.data());
      break;
    case 3:  // 1:4
      tmp.resize(2 * static_cast<size_t>(n));
      TavroRtcSpl_DoubleRate(in, n, tmp.data(), s1);
      TavroRtcSpl_DoubleRate(tmp.data(), 2 * n, out, s2);
      break;
    case 4:  // 1:6
      scratch.resize(kTavroRtcSpl_Rate16To48ScratchSize);
      tmp.resize(2 * static_cast<size_t>(n));
      TavroRtcSpl_DoubleRate(in, n, tmp.data(), s1);
      for (int i = 0; i < 2 * n; i += 160) {
        TavroRtcSpl_Rate16To48(tmp.data() + i, out + 3 * i, s2, scratch.data());
      }
      break;
    case 5:  // 1:12
      scratch.resize(kTavroRtcSpl_Rate16To48ScratchSize);
      tmp.resize(2 * static_cast<size_t>(n));
      tmp2.resize(4 * static_cast<size_t>(n));
      TavroRtcSpl_DoubleRate(in, n, tmp.data(), s1);
      TavroRtcSpl_DoubleRate(tmp.data(), 2 * n, tmp2.data(), s2);
      for (int i = 0; i < 4 * n; i += 160) {
        TavroRtcSpl_Rate16To48(tmp2.data() + i, out + 3 * i, s3, scratch.data());
      }
      break;
    case 6:  // 2:3
      scratch.resize(kTavroRtcSpl_Rate16To48ScratchSize);
      tmp.resize(3 * static_cast<size_t>(n));
      for (int i = 0; i < n; i += 160) {
        TavroRtcSpl_Rate16To48(in + i, tmp.data() + 3 * i, s1, scratch.data());
      }
      TavroRtcSpl_HalveRate(tmp.data(), 3 * n, out, s2);
      break;
    case 7:  // 2:11
      scratch.resize(kTavroRtcSpl_Rate8To22ScratchSize);
      tmp.resize(2 * static_cast<size_t>(n));
      TavroRtcSpl_DoubleRate(in, n, tmp.data(), s1);
      for (int i = 0; i < 2 * n; i += 80) {
        TavroRtcSpl_Rate8To22(tmp.data() + i, out + i * 11 / 4, s2, scratch.data());
      }
      break;
    case 8:  // 4:11
      scratch.resize(kTavroRtcSpl_Rate8To22ScratchSize);
      for (int i = 0; i < n; i += 80) {
        TavroRtcSpl_Rate8To22(in + i, out + i * 11 / 4, s1, scratch.data());
      }
      break;
    case 9:  // 8:11
      scratch.resize(kTavroRtcSpl_Rate16To22ScratchSize);
      for (int i = 0; i < n; i += 160) {
        TavroRtcSpl_Rate16To22(in + i, out + i * 11 / 8, s1, scratch.data());
      }
      break;
    case 10:  // 11:16
      scratch.resize(kTavroRtcSpl_Rate22To16ScratchSize);
      tmp.resize(2 * static_cast<size_t>(n));
      TavroRtcSpl_DoubleRate(in, n, tmp.data(), s1);
      for (int i = 0; i < 2 * n; i += 220) {
        TavroRtcSpl_Rate22To16(tmp.data() + i, out + i * 16 / 22, s2, scratch.data());
      }
      break;
    case 11:  // 11:32
      scratch.resize(kTavroRtcSpl_Rate22To16ScratchSize);
      tmp.resize(2 * static_cast<size_t>(n));
      tmp2.resize(static_cast<size_t>(n) * 16 / 11);
      TavroRtcSpl_DoubleRate(in, n, tmp.data(), s1);
      for (int i = 0; i < 2 * n; i += 220) {
        TavroRtcSpl_Rate22To16(tmp.data() + i, tmp2.data() + i * 16 / 22, s2, scratch.data());
      }
      TavroRtcSpl_DoubleRate(tmp2.data(), n * 16 / 11, out, s3);
      break;
    case 12:  // 2:1
      TavroRtcSpl_HalveRate(in, n, out, s1);
      break;
    case 13:  // 3:1
      scratch.resize(kTavroRtcSpl_Rate48To16ScratchSize);
      for (int i = 0; i < n; i += 480) TavroRtcSpl_Rate48To16(in + i, out + i / 3, s1, scratch.data());
      break;
    case 14:  // 4:1
      tmp.resize(static_cast<size_t>(n / 2));
      TavroRtcSpl_HalveRate(in, n, tmp.data(), s1);
      TavroRtcSpl_HalveRate(tmp.data(), n / 2, out, s2);
      break;
    case 15:  // 6:1
      scratch.resize(kTavroRtcSpl_Rate48To16ScratchSize);
      tmp.resize(static_cast<size_t>(n / 3));
      for (int i = 0; i < n; i += 480) {
        TavroRtcSpl_Rate48To16(in + i, tmp.data() + i / 3, s1, scratch.data());
      }
      TavroRtcSpl_HalveRate(tmp.data(), n / 3, out, s2);
      break;
    case 16:  // 12:1
      scratch.resize(kTavroRtcSpl_Rate48To16ScratchSize);
      tmp.resize(static_cast<size_t>(n / 3));
      tmp2.resize(static_cast<size_t>(n / 6));
      for (int i = 0; i < n; i += 480) {
        TavroRtcSpl_Rate48To16(in + i, tmp.data() + i / 3, s1, scratch.data());
      }
      TavroRtcSpl_HalveRate(tmp.data(), n / 3, tmp2.data(), s2);
      TavroRtcSpl_HalveRate(tmp2.data(), n / 6, out, s3);
      break;
    case 17:  // 3:2
      scratch.resize(kTavroRtcSpl_Rate48To16ScratchSize);
      tmp.resize(2 * static_cast<size_t>(n));
      TavroRtcSpl_DoubleRate(in, n, tmp.data(), s1);
      for (int i = 0; i < 2 * n; i += 480) {
        TavroRtcSpl_Rate48To16(tmp.data() + i, out + i / 3, s2, scratch.data());
      }
      break;
    case 18:  // 11:2
      scratch.resize(kTavroRtcSpl_Rate22To8ScratchSize);
      tmp.resize(static_cast<size_t>(n) * 4 / 11);
      for (int i = 0; i < n; i += 220) {
        TavroRtcSpl_Rate22To8(in + i, tmp.data() + i * 4 / 11, s1, scratch.data());
      }
      TavroRtcSpl_HalveRate(tmp.data(), n * 4 / 11, out, s2);
      break;
    case 19:  // 11:4
      scratch.resize(kTavroRtcSpl_Rate22To8ScratchSize);
      for (int i = 0; i < n; i += 220) {
        TavroRtcSpl_Rate22To8(in + i, out + i * 4 / 11, s1, scratch.data());
      }
      break;
    case 20:  // 11:8
      scratch.resize(kTavroRtcSpl_Rate22To16ScratchSize);
      for (int i = 0; i < n; i += 220) {
        TavroRtcSpl_Rate22To16(in + i, out + i * 8 / 11, s1, scratch.data());
      }
      break;
    default:
      return -1;
  }
  *out_len = static_cast<int>(length);
  return 0;
}

}  // namespace TavroRTC
