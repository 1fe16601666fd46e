#include "call_statistics.h"

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

void CallStatistics::DecodedByDejitter(int speech_type) {
  ++decoding_stat_.decoder_calls;
  switch (speech_type) {
    case 0:
      ++decoding_stat_.normal_frames;
      break;
    case 1:
      ++decoding_stat_.concealment_frames;
      break;
    case 2:
      ++decoding_stat_.comfort_noise_frames;
      break;
    case 3:
      ++decoding_stat_.concealment_to_noise_frames;
      break;
    case 4:
      // The jitter buffer never reports this type; count nothing more.
      Trace::Add(kTraceError, kTraceAudioCoding, -1, "DecodedByDejitter: undefined type 4");
      break;
    default:
      break;
  }
}

}  // namespace acm2
}  // namespace TavroRTC
