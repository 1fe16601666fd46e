// The input of the stateful audio receive fuzz targets: a script of
// records, each a packet (codec slot, sequence and time-stamp steps, payload
// bytes), a run of 10 ms pulls, or a codec registration or removal. The
// seed generator writes scripts with the same layout from real coded
// streams. Every field is read with bounds; a short tail ends the script.
//
//   op & 3 == 0  packet:   codec u8, sequence step i8, time-stamp step i32 LE,
//                          length u16 LE (cut to what is left), payload
//   op & 3 == 1  pulls:    (op >> 2) + 1 blocks
//   op & 3 == 2  register: codec u8, payload type u8, channels u8
//   op & 3 == 3  remove:   payload type u8
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavro {
namespace fuzz {

struct AudioRecord {
  enum Kind { kPacket = 0, kPulls = 1, kRegister = 2, kRemove = 3 } kind = kPacket;
  uint8_t codec = 0;
  uint8_t payload_type = 0;
  uint8_t channels = 0;
  int8_t sequence_step = 0;
  int32_t timestamp_step = 0;
  int pulls = 0;
  const uint8_t* payload = nullptr;
  size_t length = 0;
};

class AudioScriptReader {
 public:
  AudioScriptReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Next(AudioRecord* r) {
    uint8_t op = 0;
    if (!Byte(&op)) return false;
    *r = AudioRecord();
    r->kind = static_cast<AudioRecord::Kind>(op & 3);
    switch (r->kind) {
      case AudioRecord::kPacket: {
        uint8_t step = 0, t[4] = {}, l[2] = {};
        if (!Byte(&r->codec) || !Byte(&step) || !Bytes(t, 4) || !Bytes(l, 2)) return false;
        r->sequence_step = static_cast<int8_t>(step);
        r->timestamp_step = static_cast<int32_t>(static_cast<uint32_t>(t[0]) | t[1] << 8 |
                                                 t[2] << 16 | static_cast<uint32_t>(t[3]) << 24);
        size_t length = static_cast<size_t>(l[0] | l[1] << 8);
        if (length > size_ - pos_) length = size_ - pos_;
        r->payload = data_ + pos_;
        r->length = length;
        pos_ += length;
        return true;
      }
      case AudioRecord::kPulls:
        r->pulls = (op >> 2) + 1;
        return true;
      case AudioRecord::kRegister:
        return Byte(&r->codec) && Byte(&r->payload_type) && Byte(&r->channels);
      case AudioRecord::kRemove:
        return Byte(&r->payload_type);
    }
    return false;
  }

 private:
  bool Byte(uint8_t* b) { return Bytes(b, 1); }
  bool Bytes(uint8_t* b, size_t n) {
    if (size_ - pos_ < n) return false;
    for (size_t i = 0; i < n; ++i) b[i] = data_[pos_ + i];
    pos_ += n;
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class AudioScriptWriter {
 public:
  void Packet(uint8_t codec, int8_t sequence_step, int32_t timestamp_step,
              const std::string& payload) {
    out_.push_back(static_cast<char>(AudioRecord::kPacket));
    out_.push_back(static_cast<char>(codec));
    out_.push_back(static_cast<char>(sequence_step));
    const uint32_t t = static_cast<uint32_t>(timestamp_step);
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((t >> (8 * i)) & 0xFF));
    const size_t n = payload.size() > 0xFFFF ? 0xFFFF : payload.size();
    out_.push_back(static_cast<char>(n & 0xFF));
    out_.push_back(static_cast<char>(n >> 8));
    out_.append(payload, 0, n);
  }
  void Pulls(int blocks) {
    while (blocks > 0) {
      const int n = blocks > 64 ? 64 : blocks;
      out_.push_back(static_cast<char>(AudioRecord::kPulls | (n - 1) << 2));
      blocks -= n;
    }
  }
  void Register(uint8_t codec, uint8_t payload_type, uint8_t channels) {
    out_.push_back(static_cast<char>(AudioRecord::kRegister));
    out_.push_back(static_cast<char>(codec));
    out_.push_back(static_cast<char>(payload_type));
    out_.push_back(static_cast<char>(channels));
  }
  void Remove(uint8_t payload_type) {
    out_.push_back(static_cast<char>(AudioRecord::kRemove));
    out_.push_back(static_cast<char>(payload_type));
  }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

}  // namespace fuzz
}  // namespace tavro
