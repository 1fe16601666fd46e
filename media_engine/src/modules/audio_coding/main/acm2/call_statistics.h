// Counts of the receiver's audio pulls by what produced them.
#pragma once

#include <cstdint>

namespace TavroRTC {

struct DecodingCallStatistics {
  int32_t silence_generator_calls = 0;
  int32_t decoder_calls = 0;
  int32_t normal_frames = 0;
  int32_t concealment_frames = 0;
  int32_t comfort_noise_frames = 0;
  int32_t concealment_to_noise_frames = 0;
};

namespace acm2 {

class CallStatistics {
 public:
  // The jitter buffer's output type: 0 normal, 1 concealment, 2 comfort
  // noise, 3 concealment into comfort noise; others count only the call.
  void DecodedByDejitter(int speech_type);
  void DecodedBySilenceGenerator() { ++decoding_stat_.silence_generator_calls; }
  const DecodingCallStatistics& GetDecodingStatistics() const { return decoding_stat_; }

 private:
  DecodingCallStatistics decoding_stat_;
};

}  // namespace acm2
}  // namespace TavroRTC
