// Byte buffers with a byte-order flag: a growable writer, a bounded reader and
// a plain owned buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace TavroRTC {

class Buffer {
 public:
  Buffer();
  Buffer(const uint8_t* data, size_t size);
  size_t size() const;
  size_t capacity() const;
  const uint8_t* data() const;
  uint8_t* data();
  void SetData(const uint8_t* data, size_t size);

 private:
  bool IsConsistent() const { return (data_ != nullptr || capacity_ == 0) && capacity_ >= size_; }
  size_t size_ = 0;
  size_t capacity_ = 0;
  std::unique_ptr<uint8_t[]> data_;
};

class ByteBuffer {
 public:
  enum ByteOrder { ORDER_NETWORK = 0, ORDER_HOST = 1 };
};

class ByteWriter : public ByteBuffer {
 public:
  static constexpr size_t kDefaultCapacity = 4096;

  ByteWriter();
  explicit ByteWriter(ByteOrder order);
  ByteWriter(const uint8_t* bytes, size_t len);
  ByteWriter(const uint8_t* bytes, size_t len, ByteOrder order);
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;

  const uint8_t* Data() const { return bytes_.get() + start_; }
  size_t Length() const { return end_ - start_; }
  size_t Capacity() const { return size_; }
  ByteOrder Order() const { return byte_order_; }

  void WriteUint8(uint8_t val);
  void WriteUint16(uint16_t val);
  void WriteUint24(uint32_t val);
  void WriteUint32(uint32_t val);
  void WriteUint64(uint64_t val);
  void WriteUvarint(uint64_t val);
  void WriteString(const std::string& val);
  void WriteBytes(const uint8_t* val, size_t len);
  void Resize(size_t size);
  void Clear();
  // Drops n held bytes from the front (a reader over this writer consumed them).
  bool Consume(size_t n);

 private:
  void Construct(const uint8_t* bytes, size_t size, ByteOrder order);
  void WriteMultiByte(uint64_t val, int bytes);

  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
  size_t start_ = 0;
  size_t end_ = 0;
  ByteOrder byte_order_ = ORDER_NETWORK;
};

class ByteReader : public ByteBuffer {
 public:
  ByteReader(const uint8_t* bytes, size_t len);
  ByteReader(const uint8_t* bytes, size_t len, ByteOrder order);
  explicit ByteReader(const char* text);
  explicit ByteReader(const ByteWriter& writer);
  explicit ByteReader(const Buffer& buffer);

  size_t Length() const { return end_ - start_; }
  const uint8_t* Data() const { return bytes_ + start_; }

  bool ReadUint8(uint8_t* val);
  bool ReadUint16(uint16_t* val);
  bool ReadUint24(uint32_t* val);
  bool ReadUint32(uint32_t* val);
  bool ReadUint64(uint64_t* val);
  bool ReadUvarint(uint64_t* val);
  bool ReadString(std::string* val, size_t len);
  bool ReadBytes(uint8_t* val, size_t len);
  bool Consume(size_t size);

 private:
  bool ReadMultiByte(uint64_t* val, int bytes);

  const uint8_t* bytes_;
  size_t start_ = 0;
  size_t end_;
  ByteOrder byte_order_;
};

}  // namespace TavroRTC
