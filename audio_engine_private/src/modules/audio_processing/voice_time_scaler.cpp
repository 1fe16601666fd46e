#include "voice_time_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common_audio/signal_processing/include/signal_processing_library.h"

namespace TavroRTC {

VoiceTimeScaler::VoiceTimeScaler(int rate) {
  const int k = std::max(1, rate / 16000);
  input_.assign(4096 * k, 0);
  overlap_.assign(1280 * k, 0);
  queue_.Init(480, true);
  std::fill(correlation_, correlation_ + 512, 0.f);
  TavroRtcSpl_InitFunctionTable();
}

void VoiceTimeScaler::Append(const int16_t* samples, int count) {
  // A backlog past the buffer keeps its newest samples.
  const int capacity = static_cast<int>(input_.size());
  if (count >= capacity) {
    std::memcpy(input_.data(), samples + count - capacity, sizeof(int16_t) * capacity);
    fill_ = capacity;
    return;
  }
  if (fill_ + count > capacity) Drop(fill_ + count - capacity);
  std::memcpy(input_.data() + fill_, samples, sizeof(int16_t) * count);
  fill_ += count;
}

void VoiceTimeScaler::Drop(int count) {
  count = std::min(std::max(count, 0), fill_);
  std::memmove(input_.data(), input_.data() + count, sizeof(int16_t) * (fill_ - count));
  fill_ -= count;
}

void VoiceTimeScaler::Prime(const int16_t* samples, int count) {
  Append(samples, count);
  primed_ = count;
}

void VoiceTimeScaler::Configure(bool voice, int n) {
  scale_ = voice ? 0.85f : 1.4f;
  search_length_ = (3 * n) / 4;
  overlap_length_ = search_length_ + search_length_ / 2;
  const float c = static_cast<float>(search_length_ / 2) / std::fabs(scale_ - 1.f);
  input_hop_ = static_cast<int>(c + 0.5f);
  output_hop_ = static_cast<int>(c * scale_ + 0.5f);
  need_ = overlap_length_ + output_hop_;
}

void VoiceTimeScaler::Process(bool voice, const int16_t* in, int n, int16_t* out) {
  const int max_block = static_cast<int>(overlap_.size()) / 4;
  if (n <= 0 || n > max_block) return;
  Configure(voice, n);
  Append(in, n);
  const int N = search_length_;
  const int L = overlap_length_;
  const int ohop = output_hop_;
  const int input_size = static_cast<int>(input_.size());
  const int overlap_size = static_cast<int>(overlap_.size());
  if (L + ohop > overlap_size || L + ohop > input_size) return;

  if (steps_ != 0 && ((voice && fill_ >= need_) || (!voice && fill_ < primed_))) {
    first_call_ = false;
    for (;;) {
      if (queue_.HasSamples(n)) {
        queue_.Pop(out, n);
        need_at_last_fill_ = need_;
        return;
      }
      float best = -1000000.f;
      int lag = L - N + 1;
      for (int j = L - N + 1; j <= L - 3 && j < 512; j += 2) {
        float sum = 0.f;
        for (int i = 0; i < j; ++i) {
          sum += static_cast<float>(input_[i]) * static_cast<float>(overlap_[L - j + i]);
        }
        correlation_[j] = sum;
        if (sum > best) {
          best = sum;
          lag = j;
        }
      }
      lag_ = lag;
      const int w = static_cast<int>(65536.f / static_cast<float>(lag - 1));
      for (int i = 0; i < lag; ++i) {
        const int64_t mixed = static_cast<int64_t>(w) *
                              (static_cast<int64_t>(input_[i]) * i +
                               static_cast<int64_t>(lag - i - 1) * overlap_[L - lag + i]);
        overlap_[L - lag + i] = static_cast<int16_t>(mixed >> 16);
      }
      for (int i = 0; i < ohop; ++i) overlap_[L + i] = input_[lag + i];
      Drop(input_hop_);
      queue_.Push(overlap_.data(), ohop);
      std::memmove(overlap_.data(), overlap_.data() + ohop, sizeof(int16_t) * L);
      ++steps_;
    }
  }
  if (first_call_) {
    first_call_ = false;
    std::memcpy(out, input_.data(), sizeof(int16_t) * n);
    Drop(n);
    std::memcpy(overlap_.data(), input_.data(), sizeof(int16_t) * L);
    ++steps_;
    return;
  }
  // Before any overlap-add the offset would fall before the input: clamp.
  int offset = lag_ + need_at_last_fill_ - L - input_hop_;
  offset = std::min(std::max(offset, 0), input_size - n);
  std::memcpy(overlap_.data() + L, input_.data() + offset, sizeof(int16_t) * n);
  Drop(n);
  std::memcpy(out, overlap_.data(), sizeof(int16_t) * n);
  std::memmove(overlap_.data(), overlap_.data() + n, sizeof(int16_t) * L);
  queue_.Push(out, n);
  queue_.Pop(out, n);
  ++steps_;
}

}  // namespace TavroRTC
