// The audio coding module's static front doors over the codec table, used
// by the chat engine.
#pragma once

#include <cstdint>

#include "codec_inst.h"

namespace TavroRTC {

class AudioCodingModule {
 public:
  static uint8_t NumberOfCodecs();
  // 0 and the table entry, or -1.
  static int Codec(int list_id, CodecInst* codec);
  // 0 and the entry with the requested channel count; -1 and a cleared
  // record (channels untouched) when nothing matches.
  static int Codec(const char* payload_name, CodecInst* codec, int sampling_freq_hz, int channels,
                   int rate);
  // The table index, or -1.
  static int Codec(const char* payload_name, int sampling_freq_hz, int channels, int rate);
  // False, with the trace line "Invalid codec setting", when the table
  // refuses the setting.
  static bool IsCodecValid(const CodecInst& codec);
};

}  // namespace TavroRTC
