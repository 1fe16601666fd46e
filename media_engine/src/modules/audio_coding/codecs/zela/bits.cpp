#include "modules/audio_coding/codecs/zela/bits.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

// The service discards its standard streams, so these lines go to the trace.
void Notify(const char* text) {
  Trace::Add(kTraceStateInfo, kTraceAudioCoding, -1, "notification: %s", text);
}
void Warn(const char* text) {
  Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "warning: %s", text);
}

bool Grow(ZELA_Bits* bits, int new_size) {
  try {
    bits->storage.resize(static_cast<size_t>(new_size), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  bits->chars = bits->storage.data();
  bits->buf_size = new_size;
  return true;
}

}  // namespace

void ZELA_bits_init(ZELA_Bits* bits) {
  bits->storage.assign(kZelaBitsInitialSize, 0);
  bits->chars = bits->storage.data();
  bits->buf_size = kZelaBitsInitialSize;
  bits->owner = 1;
  ZELA_bits_reset(bits);
}

void ZELA_bits_init_buffer(ZELA_Bits* bits, uint8_t* buffer, int size) {
  bits->storage.clear();
  bits->chars = buffer;
  bits->buf_size = size;
  bits->owner = 0;
  ZELA_bits_reset(bits);
}

void ZELA_bits_reset(ZELA_Bits* bits) {
  if (bits->buf_size > 0) bits->chars[0] = 0;
  bits->nbBits = 0;
  bits->charPtr = 0;
  bits->bitPtr = 0;
  bits->overflow = 0;
}

void ZELA_bits_destroy(ZELA_Bits* bits) {
  if (bits->owner) std::vector<uint8_t>().swap(bits->storage);
  bits->chars = nullptr;
  bits->buf_size = 0;
}

void ZELA_bits_read_from(ZELA_Bits* bits, const uint8_t* data, int length) {
  length = std::max(length, 0);
  if (length > bits->buf_size) {
    if (!bits->owner || !Grow(bits, length)) {
      Warn("Packet is larger than allocated buffer");
      length = bits->buf_size;
    }
  }
  if (length > 0) std::memcpy(bits->chars, data, static_cast<size_t>(length));
  bits->nbBits = 8 * length;
  bits->charPtr = 0;
  bits->bitPtr = 0;
  bits->overflow = 0;
}

void ZELA_bits_pack(ZELA_Bits* bits, uint32_t value, int count) {
  if (count <= 0 || count > 32) return;
  if (bits->charPtr + ((bits->bitPtr + count) >> 3) >= bits->buf_size) {
    Notify("Buffer too small to pack bits");
    if (!bits->owner) {
      Warn("Do not own input buffer: not packing");
      return;
    }
    if (!Grow(bits, (3 * bits->buf_size + 15) / 2)) {
      Warn("Could not resize input buffer: not packing");
      return;
    }
  }
  while (count) {
    const uint32_t bit = (value >> (count - 1)) & 1u;
    bits->chars[bits->charPtr] = static_cast<uint8_t>(bits->chars[bits->charPtr] |
                                                      (bit << (7 - bits->bitPtr)));
    if (++bits->bitPtr == 8) {
      bits->bitPtr = 0;
      bits->chars[++bits->charPtr] = 0;
    }
    ++bits->nbBits;
    --count;
  }
}

void ZELA_bits_insert_terminator(ZELA_Bits* bits) {
  if (bits->bitPtr) ZELA_bits_pack(bits, 0, 1);
  while (bits->bitPtr) ZELA_bits_pack(bits, 1, 1);
}

int ZELA_bits_write(ZELA_Bits* bits, uint8_t* out, int max_bytes) {
  const int charPtr = bits->charPtr, bitPtr = bits->bitPtr, nbBits = bits->nbBits;
  // The completed byte is put back too, so packing may go on after a write.
  const uint8_t partial = bits->buf_size > charPtr ? bits->chars[charPtr] : 0;
  ZELA_bits_insert_terminator(bits);
  const int count = std::max(0, std::min(max_bytes, (nbBits + 7) / 8));
  if (count > 0) std::memcpy(out, bits->chars, static_cast<size_t>(count));
  bits->charPtr = charPtr;
  bits->bitPtr = bitPtr;
  bits->nbBits = nbBits;
  if (bits->buf_size > charPtr) bits->chars[charPtr] = partial;
  return count;
}

uint32_t ZELA_bits_unpack_unsigned(ZELA_Bits* bits, int count) {
  if (count <= 0 || count > 32) return 0;
  if (8 * bits->charPtr + bits->bitPtr + count > bits->nbBits) bits->overflow = 1;
  if (bits->overflow) return 0;
  uint32_t value = 0;
  while (count) {
    value = (value << 1) | ((bits->chars[bits->charPtr] >> (7 - bits->bitPtr)) & 1u);
    if (++bits->bitPtr == 8) {
      bits->bitPtr = 0;
      ++bits->charPtr;
    }
    --count;
  }
  return value;
}

}  // namespace TavroRTC
