#include "system_wrappers/interface/byte_buffer.h"

#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

Buffer::Buffer() = default;

Buffer::Buffer(const uint8_t* data, size_t size) { SetData(data, size); }

size_t Buffer::size() const {
  TAVRO_CHECK(IsConsistent());
  return size_;
}

size_t Buffer::capacity() const {
  TAVRO_CHECK(IsConsistent());
  return capacity_;
}

const uint8_t* Buffer::data() const {
  TAVRO_CHECK(IsConsistent());
  return data_.get();
}

uint8_t* Buffer::data() {
  TAVRO_CHECK(IsConsistent());
  return data_.get();
}

void Buffer::SetData(const uint8_t* data, size_t size) {
  if (data == nullptr) size = 0;
  if (size > capacity_) {
    data_.reset(new uint8_t[size]);
    capacity_ = size;
  }
  if (size > 0) std::memcpy(data_.get(), data, size);
  size_ = size;
}

ByteWriter::ByteWriter() { Construct(nullptr, kDefaultCapacity, ORDER_NETWORK); }

ByteWriter::ByteWriter(ByteOrder order) { Construct(nullptr, kDefaultCapacity, order); }

ByteWriter::ByteWriter(const uint8_t* bytes, size_t len) { Construct(bytes, len, ORDER_NETWORK); }

ByteWriter::ByteWriter(const uint8_t* bytes, size_t len, ByteOrder order) {
  Construct(bytes, len, order);
}

void ByteWriter::Construct(const uint8_t* bytes, size_t size, ByteOrder order) {
  start_ = 0;
  size_ = size;
  bytes_.reset(new uint8_t[size > 0 ? size : 1]());
  byte_order_ = order;
  if (bytes != nullptr && size > 0) {
    std::memcpy(bytes_.get(), bytes, size);
    end_ = size;
  } else {
    end_ = 0;
  }
}

void ByteWriter::WriteMultiByte(uint64_t val, int bytes) {
  uint8_t out[8];
  for (int i = 0; i < bytes; ++i) {
    const int shift = byte_order_ == ORDER_NETWORK ? 8 * (bytes - 1 - i) : 8 * i;
    out[i] = static_cast<uint8_t>(val >> shift);
  }
  WriteBytes(out, static_cast<size_t>(bytes));
}

void ByteWriter::WriteUint8(uint8_t val) { WriteBytes(&val, 1); }
void ByteWriter::WriteUint16(uint16_t val) { WriteMultiByte(val, 2); }
void ByteWriter::WriteUint24(uint32_t val) { WriteMultiByte(val & 0xFFFFFF, 3); }
void ByteWriter::WriteUint32(uint32_t val) { WriteMultiByte(val, 4); }
void ByteWriter::WriteUint64(uint64_t val) { WriteMultiByte(val, 8); }

void ByteWriter::WriteUvarint(uint64_t val) {
  while (val >= 0x80) {
    WriteUint8(static_cast<uint8_t>(val | 0x80));
    val >>= 7;
  }
  WriteUint8(static_cast<uint8_t>(val));
}

void ByteWriter::WriteString(const std::string& val) {
  WriteBytes(reinterpret_cast<const uint8_t*>(val.data()), val.size());
}

void ByteWriter::WriteBytes(const uint8_t* val, size_t len) {
  if (len == 0) return;
  if (Length() + len > size_ - start_) Resize(Length() + len);
  std::memcpy(bytes_.get() + end_, val, len);
  end_ += len;
}

void ByteWriter::Resize(size_t size) {
  const size_t held = Length() < size ? Length() : size;
  if (size > size_) {
    const size_t grown = size_ * 3 / 2;
    const size_t capacity = size > grown ? size : grown;
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]());
    if (held > 0) std::memcpy(bigger.get(), bytes_.get() + start_, held);
    bytes_ = std::move(bigger);
    size_ = capacity;
  } else if (held > 0) {
    std::memmove(bytes_.get(), bytes_.get() + start_, held);
  }
  start_ = 0;
  end_ = held;
}

void ByteWriter::Clear() {
  std::memset(bytes_.get(), 0, size_);
  start_ = end_ = 0;
}

bool ByteWriter::Consume(size_t n) {
  if (n > Length()) return false;
  start_ += n;
  return true;
}

ByteReader::ByteReader(const uint8_t* bytes, size_t len)
    : bytes_(bytes), end_(bytes != nullptr ? len : 0), byte_order_(ORDER_NETWORK) {}

ByteReader::ByteReader(const uint8_t* bytes, size_t len, ByteOrder order)
    : bytes_(bytes), end_(bytes != nullptr ? len : 0), byte_order_(order) {}

ByteReader::ByteReader(const char* text)
    : bytes_(reinterpret_cast<const uint8_t*>(text)),
      end_(text != nullptr ? std::strlen(text) : 0),
      byte_order_(ORDER_NETWORK) {}

ByteReader::ByteReader(const ByteWriter& writer)
    : bytes_(writer.Data()), end_(writer.Length()), byte_order_(writer.Order()) {}

ByteReader::ByteReader(const Buffer& buffer)
    : bytes_(buffer.data()), end_(buffer.size()), byte_order_(ORDER_NETWORK) {}

bool ByteReader::ReadMultiByte(uint64_t* val, int bytes) {
  if (val == nullptr || Length() < static_cast<size_t>(bytes)) return false;
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    const uint64_t b = bytes_[start_ + static_cast<size_t>(i)];
    v |= byte_order_ == ORDER_NETWORK ? b << (8 * (bytes - 1 - i)) : b << (8 * i);
  }
  start_ += static_cast<size_t>(bytes);
  *val = v;
  return true;
}

bool ByteReader::ReadUint8(uint8_t* val) {
  uint64_t v;
  if (val == nullptr || !ReadMultiByte(&v, 1)) return false;
  *val = static_cast<uint8_t>(v);
  return true;
}

bool ByteReader::ReadUint16(uint16_t* val) {
  uint64_t v;
  if (val == nullptr || !ReadMultiByte(&v, 2)) return false;
  *val = static_cast<uint16_t>(v);
  return true;
}

bool ByteReader::ReadUint24(uint32_t* val) {
  uint64_t v;
  if (val == nullptr || !ReadMultiByte(&v, 3)) return false;
  *val = static_cast<uint32_t>(v);
  return true;
}

bool ByteReader::ReadUint32(uint32_t* val) {
  uint64_t v;
  if (val == nullptr || !ReadMultiByte(&v, 4)) return false;
  *val = static_cast<uint32_t>(v);
  return true;
}

bool ByteReader::ReadUint64(uint64_t* val) { return ReadMultiByte(val, 8); }

bool ByteReader::ReadUvarint(uint64_t* val) {
  if (val == nullptr) return false;
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    uint8_t byte;
    if (!ReadUint8(&byte)) return false;
    const int shift = 7 * i;
    if (shift < 64) v |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) {
      *val = v;
      return true;
    }
  }
  return false;
}

bool ByteReader::ReadString(std::string* val, size_t len) {
  if (val == nullptr || len > Length()) return false;
  val->append(reinterpret_cast<const char*>(bytes_ + start_), len);
  start_ += len;
  return true;
}

bool ByteReader::ReadBytes(uint8_t* val, size_t len) {
  if (len > Length() || (val == nullptr && len > 0)) return false;
  if (len > 0) std::memcpy(val, bytes_ + start_, len);
  start_ += len;
  return true;
}

bool ByteReader::Consume(size_t size) {
  if (size > Length()) return false;
  start_ += size;
  return true;
}

}  // namespace TavroRTC
