// The H.26x bit reader and writer: fixed-width fields and exp-Golomb codes on
// a growable byte buffer with a bit position.
#pragma once

#include <cstdint>
#include <vector>

namespace TavroRTC {

struct BitstreamH26X {
  int32_t position = 0;  // bits read, or bits written
  std::vector<uint8_t> bytes;
  // Latched by any failed read: the unit ended inside its syntax.
  bool failed = false;

  void Clear() {
    position = 0;
    bytes.clear();
    failed = false;
  }
};

class VlcH26X {
 public:
  // Readers: a failure traces, returns the failure value and leaves the
  // position where it was.
  static uint32_t ReadBits(BitstreamH26X* bs, int n);  // failure 0xFFFFFFFF
  static uint32_t ReadFlag(BitstreamH26X* bs);         // failure 1
  static uint32_t ReadUe(BitstreamH26X* bs);           // failure 0xFFFFFFFF
  static int32_t ReadSe(BitstreamH26X* bs);            // failure -1
  // Length of the code word at `position` (2z + 1) with its info bits; -1
  // when it runs past `limit` bits or has 32 or more leading zeros.
  static int GetVlcSymbol(const uint8_t* bytes, int64_t position, int64_t limit, uint32_t* info);
  // n (0..32) bits at a bit position; n, or -1 past `total` bits.
  static int GetBits(const uint8_t* bytes, int64_t position, uint32_t* out, int64_t total, int n);
  static int BitsLeft(const BitstreamH26X* bs);
  // more_rbsp_data() at the current position; the position does not move.
  static bool MoreRbspData(const BitstreamH26X* bs);

  // Writers. The caller keeps 0 <= value < 2^n.
  static void WriteBits(BitstreamH26X* bs, int n, int64_t value);
  static void WriteFlag(BitstreamH26X* bs, bool value) { WriteBits(bs, 1, value ? 1 : 0); }
  static void WriteVlcSymbol(BitstreamH26X* bs, int64_t value);
  static void WriteSvlcSymbol(BitstreamH26X* bs, int64_t value);
};

}  // namespace TavroRTC
