// The NAL holder of the H.265 parser: one unit cut out of an Annex B stream
// and turned into its payload bits (EBSP -> RBSP -> SODB).
#pragma once

#include <cstdint>

#include "modules/video_coding/codecs/avcodec/bitstream_h26x.h"

namespace TavroRTC {

struct NaluH265 {
  int32_t nal_unit_type = 32;
  int32_t nuh_layer_id = 0;
  int32_t nuh_temporal_id_plus1 = 1;
  BitstreamH26X bitstream;  // payload behind the 2-byte header

  // Reads the unit whose start code begins at `start`; the offset where the
  // unit ends (the next search starts there), or -1.
  int ReadOneNalu(const uint8_t* data, int count, int start);
  int EbspToRbsp();
  int RbspToSodb();
  int NaluToSodb();
  // ReadOneNalu then NaluToSodb; the end offset or -1.
  int ReadAndConvert(const uint8_t* data, int count, int start);
  // Start code, the 2-byte header, and the payload bits (position bits of
  // them) with trailing bits and emulation prevention, behind *out_length;
  // false (nothing written) when it would pass `capacity`.
  bool AppendNalUnit(uint8_t* out, uint32_t* out_length, uint32_t capacity) const;
};

}  // namespace TavroRTC
