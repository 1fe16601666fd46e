// The bit packer and reader of the ZELA super-wideband layer (part of a
// speech codec not available here). Bits go most significant first.
#pragma once

#include <cstdint>
#include <vector>

namespace TavroRTC {

constexpr int kZelaBitsInitialSize = 2000;

struct ZELA_Bits {
  uint8_t* chars = nullptr;  // the owned storage's data, or a caller buffer
  int nbBits = 0;
  int charPtr = 0;
  int bitPtr = 0;  // 0 is the most significant bit of the current byte
  int owner = 0;
  int overflow = 0;
  int buf_size = 0;
  std::vector<uint8_t> storage;  // used when owner is 1
};

void ZELA_bits_init(ZELA_Bits* bits);
// Packs into a caller buffer of `size` bytes that is never grown.
void ZELA_bits_init_buffer(ZELA_Bits* bits, uint8_t* buffer, int size);
void ZELA_bits_reset(ZELA_Bits* bits);
void ZELA_bits_destroy(ZELA_Bits* bits);
// Loads `length` bytes to be read (grows an owned buffer; a caller buffer
// takes what fits).
void ZELA_bits_read_from(ZELA_Bits* bits, const uint8_t* data, int length);
void ZELA_bits_pack(ZELA_Bits* bits, uint32_t value, int count);
void ZELA_bits_insert_terminator(ZELA_Bits* bits);
int ZELA_bits_write(ZELA_Bits* bits, uint8_t* out, int max_bytes);
uint32_t ZELA_bits_unpack_unsigned(ZELA_Bits* bits, int count);

}  // namespace TavroRTC
