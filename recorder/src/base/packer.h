// Length-framed binary marshalling shared by both ends of the pipes.
//
// Frame: u32 total length (including itself), u16 uri, then the fields in
// the order of the message's marshall. Values are host order with no
// padding; strings and vectors are a u32 count followed by the items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavro {
namespace base {

class packer {
 public:
  // Largest buffer a packer may grow to.
  static constexpr size_t kMaxBufferSize = 64u * 1024u * 1024u;
  static constexpr size_t kInitialSize = 1024;
  static constexpr uint32_t kHeaderSize = 4;

  packer();

  void push(uint8_t v);
  void push(int8_t v) { push(static_cast<uint8_t>(v)); }
  void push(char v) { push(static_cast<uint8_t>(v)); }
  void push(uint16_t v);
  void push(int16_t v) { push(static_cast<uint16_t>(v)); }
  void push(uint32_t v);
  void push(int32_t v) { push(static_cast<uint32_t>(v)); }
  void push(unsigned long v);
  void push(long v) { push(static_cast<unsigned long>(v)); }
  void push(unsigned long long v) { push(static_cast<unsigned long>(v)); }
  void push(long long v) { push(static_cast<unsigned long>(v)); }
  void push(double v);
  void push(const std::string& v);
  void push(const char* data, size_t n);  // raw bytes, no count
  void push(bool) = delete;               // width would be ambiguous

  packer& operator<<(uint8_t v) { push(v); return *this; }
  packer& operator<<(int8_t v) { push(v); return *this; }
  packer& operator<<(char v) { push(v); return *this; }
  packer& operator<<(uint16_t v) { push(v); return *this; }
  packer& operator<<(int16_t v) { push(v); return *this; }
  packer& operator<<(uint32_t v) { push(v); return *this; }
  packer& operator<<(int32_t v) { push(v); return *this; }
  packer& operator<<(unsigned long v) { push(v); return *this; }
  packer& operator<<(long v) { push(v); return *this; }
  packer& operator<<(unsigned long long v) { push(v); return *this; }
  packer& operator<<(long long v) { push(v); return *this; }
  packer& operator<<(double v) { push(v); return *this; }
  packer& operator<<(const std::string& v) { push(v); return *this; }
  packer& operator<<(const char* v) { push(std::string(v)); return *this; }
  packer& operator<<(bool) = delete;

  // Store at an offset without moving position_.
  void write(uint32_t v, size_t position);
  void write(uint16_t v, size_t position);

  packer& pack();
  const uint8_t* buffer() const { return buffer_.data(); }
  uint32_t length() const { return length_; }
  uint32_t position() const { return position_; }
  size_t capacity() const { return buffer_.size(); }
  std::string body() const;
  std::vector<uint8_t> take_buffer();
  void reset();

  // Make room for n bytes at position; throws std::overflow_error
  // "packer buffer overflow!" past kMaxBufferSize, leaving the packer as is.
  void check_size(size_t n, size_t position);

 private:
  std::vector<uint8_t> buffer_;
  uint32_t length_ = 0;
  uint32_t position_ = kHeaderSize;
};

class unpacker {
 public:
  unpacker(const void* bytes, uint32_t length, bool copy = false);
  ~unpacker();
  unpacker(unpacker&& other) noexcept;
  unpacker& operator=(unpacker&& other) noexcept;
  unpacker(const unpacker&) = delete;
  unpacker& operator=(const unpacker&) = delete;

  void rewind() { position_ = packer::kHeaderSize; }

  uint8_t pop_uint8();
  uint16_t pop_uint16();
  uint32_t pop_uint32();
  uint64_t pop_uint64();
  double pop_double();
  std::string pop_string();

  unpacker& operator>>(uint8_t& v) { v = pop_uint8(); return *this; }
  unpacker& operator>>(int8_t& v) { v = static_cast<int8_t>(pop_uint8()); return *this; }
  unpacker& operator>>(char& v) { v = static_cast<char>(pop_uint8()); return *this; }
  unpacker& operator>>(uint16_t& v) { v = pop_uint16(); return *this; }
  unpacker& operator>>(int16_t& v) { v = static_cast<int16_t>(pop_uint16()); return *this; }
  unpacker& operator>>(uint32_t& v) { v = pop_uint32(); return *this; }
  unpacker& operator>>(int32_t& v) { v = static_cast<int32_t>(pop_uint32()); return *this; }
  unpacker& operator>>(unsigned long& v) { v = pop_uint64(); return *this; }
  unpacker& operator>>(long& v) { v = static_cast<long>(pop_uint64()); return *this; }
  unpacker& operator>>(unsigned long long& v) { v = pop_uint64(); return *this; }
  unpacker& operator>>(long long& v) { v = static_cast<long long>(pop_uint64()); return *this; }
  unpacker& operator>>(double& v) { v = pop_double(); return *this; }
  unpacker& operator>>(std::string& v) { v = pop_string(); return *this; }
  unpacker& operator>>(bool&) = delete;

  const uint8_t* buffer() const { return buffer_; }
  uint32_t length() const { return length_; }
  uint32_t position() const { return position_; }

  // Throws std::overflow_error "unpacker buffer overflow!" when fewer than n
  // bytes remain at position; nothing is read then.
  void check_size(size_t n, uint32_t position) const;

 private:
  void read_bytes(void* dst, size_t n);

  const uint8_t* buffer_ = nullptr;
  uint32_t length_ = 0;
  uint32_t position_ = 0;
  bool copy_ = false;
};

// Vectors: u32 element count, then each element in its own encoding.
template <typename T>
packer& operator<<(packer& p, const std::vector<T>& v) {
  p.push(static_cast<uint32_t>(v.size()));
  for (const T& item : v) p << item;
  return p;
}

// Elements read before an overrun stay appended.
template <typename T>
unpacker& operator>>(unpacker& u, std::vector<T>& v) {
  uint32_t count = u.pop_uint32();
  for (uint32_t i = 0; i < count; ++i) {
    T item{};
    u >> item;
    v.push_back(std::move(item));
  }
  return u;
}

class packet {
 public:
  packet() = default;
  explicit packet(uint16_t u) : uri(u) {}
  virtual ~packet() = default;
  virtual void unmarshall(unpacker& u);
  virtual void marshall(packer& p) const;
  virtual void pack(packer& p) const;

  uint16_t server_type = 0;  // never marshalled
  uint16_t uri = 0;
};

}  // namespace base
}  // namespace tavro
