// The NAL holder of the H.264 parser and the Annex B framing around it:
// finding units, EBSP -> RBSP -> SODB, and writing units back.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/video_coding/codecs/avcodec/bitstream_h26x.h"

namespace TavroRTC {

struct NaluH264 {
  int32_t nal_unit_type = 7;
  int32_t nal_ref_idc = 0;
  BitstreamH26X bitstream;  // payload behind the header, or the RBSP being written

  // Reads the unit whose start code begins at `start`; the position where the
  // next unit's start code begins (or length), or -1. Of a slice (types 1
  // and 5) only the first `sliceBytes` bytes behind the header are taken,
  // `cut` saying whether that left some out.
  int ReadOneNalu(const uint8_t* data, int length, int start, int sliceBytes = -1);
  bool cut = false;
  int EbspToRbsp();
  int RbspToSodb();
  int NaluToSodb();
  void WriteTrailingBits();
  void RbspToEbsp();
  // Start code, header, trailing bits and the escaped RBSP behind
  // *out_length; false (nothing written) when it would pass `capacity`.
  bool AppendNalUnit(uint8_t* out, uint32_t* out_length, uint32_t capacity);
};

// Start of the next run of two or more zero bytes followed by 0x01 at or
// after `from` (the run's first zero byte); `length` when there is none.
// The recorder's container library scans its frames with it too.
int64_t FindNextStartCode(const uint8_t* data, int64_t length, int64_t from);
inline int FindNextStartCode(const uint8_t* data, int length, int from) {
  return static_cast<int>(FindNextStartCode(data, int64_t{length}, int64_t{from}));
}

// Appends one sei_message: payloadType and payloadSize as runs of 0xFF and a
// last byte, then the payload.
void AppendSeiMessage(std::vector<uint8_t>* body, const std::vector<uint8_t>& payload, int type);

// Appends body to unit with emulation prevention, then 0x80.
void EncapsulateSeiRbsp(std::vector<uint8_t>* unit, const std::vector<uint8_t>& body);

}  // namespace TavroRTC
