// The 25 codec settings the audio coding module knows, with their packet
// sizes, coding blocks, channels and jitter-buffer decoder kinds; pure
// lookups, callable from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "codec_inst.h"

namespace tavro {
namespace media {
struct MediaEngineContext;
}  // namespace media
}  // namespace tavro

namespace TavroRTC {
namespace acm2 {

class ACMGenericCodec;

class ACMCodecDB {
 public:
  static constexpr int kNumCodecs = 25;
  static constexpr int kMaxNumPacketSize = 6;

  enum {
    kNone = -1,
    kL16_8kHz = 0,
    kL16_16kHz,
    kL16_32kHz,
    kG722,
    kG722_2ch,
    kG722_1C_48,
    kG722_1C_32,
    kG722_1C_24,
    kOpus,
    kOpusSwb,
    kOpusFb,
    kCNNB,
    kCNWB,
    kCNSWB,
    kCNFB,
    kRED,
    kSilk,
    kSilkWb,
    kZela,
    kZira,
    kHeAac,
    kHeAac_2ch,
    kHwAac,
    kAacLc,
    kAacLc_2ch,
  };

  // Validation errors.
  static constexpr int kNoMatch = -10;
  static constexpr int kBadPayloadType = -30;
  static constexpr int kBadPacketSize = -40;
  static constexpr int kBadRate = -50;

  struct CodecLimits {
    int32_t allowed_size_count;
    int32_t allowed_sizes[kMaxNumPacketSize];
    int32_t coding_block;  // 0: any
    int32_t max_channels;
    bool decoder_owned;
  };

  // 0 and the entry; -1 (record untouched) outside 0-24.
  static int EntryAt(int codec_id, CodecInst* codec_inst);
  // The first entry matching name (ignoring case), plfreq (-1: any),
  // channels and rate (-1: any); -1 when none.
  static int FindCodec(const char* payload_name, int frequency, int channels, int rate);
  static int FindCodec(const CodecInst& codec_inst);
  static int FindReceiveCodec(const CodecInst& codec_inst, int* mirror_id);
  // The id, or kNoMatch, kBadPayloadType, kBadPacketSize or kBadRate.
  static int Validate(const CodecInst& codec_inst, int* mirror_id);
  static int SampleRateOf(int codec_id);
  static int CodingBlockOf(int codec_id);
  // The 25 jitter-buffer decoder kinds in id order.
  static const int32_t* DecoderKinds();
  static bool IsValidPayloadType(int payload_type);
  static bool OwnsDecoder(int codec_id);
  // The encoder wrapper for a validated setting, or null.
  static std::unique_ptr<ACMGenericCodec> CreateCodecInstance(
      const CodecInst& codec_inst, tavro::media::MediaEngineContext* context);

  static const CodecInst entries_[kNumCodecs];
  static const CodecLimits limits_[kNumCodecs];
  static const int32_t decoder_kinds_[kNumCodecs];
};

}  // namespace acm2
}  // namespace TavroRTC
