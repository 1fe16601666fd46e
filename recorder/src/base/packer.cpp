#include "base/packer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tavro {
namespace base {

namespace {
const char kPackerOverflow[] = "packer buffer overflow!";
const char kUnpackerOverflow[] = "unpacker buffer overflow!";
}  // namespace

packer::packer() : buffer_(kInitialSize, 0) {}

void packer::check_size(size_t n, size_t position) {
  const size_t s = buffer_.size();
  if (position <= s && s - position >= n) return;
  const size_t required = position + n;
  if (required > kMaxBufferSize || required < position) {
    throw std::overflow_error(kPackerOverflow);
  }
  // Grow by doubling (or by the value when it is bigger), but never past
  // the bound when what is needed still fits under it.
  size_t grown = std::max(std::max(s + n, 2 * s), required);
  grown = std::min(grown, kMaxBufferSize);
  buffer_.resize(grown, 0);
}

void packer::write(uint32_t v, size_t position) {
  check_size(sizeof v, position);
  std::memcpy(buffer_.data() + position, &v, sizeof v);
}

void packer::write(uint16_t v, size_t position) {
  check_size(sizeof v, position);
  std::memcpy(buffer_.data() + position, &v, sizeof v);
}

void packer::push(uint8_t v) {
  check_size(1, position_);
  buffer_[position_] = v;
  position_ += 1;
}

void packer::push(uint16_t v) {
  write(v, position_);
  position_ += sizeof v;
}

void packer::push(uint32_t v) {
  write(v, position_);
  position_ += sizeof v;
}

void packer::push(unsigned long v) {
  check_size(sizeof v, position_);
  std::memcpy(buffer_.data() + position_, &v, sizeof v);
  position_ += sizeof v;
}

void packer::push(double v) {
  check_size(sizeof v, position_);
  std::memcpy(buffer_.data() + position_, &v, sizeof v);
  position_ += sizeof v;
}

void packer::push(const char* data, size_t n) {
  if (n == 0) return;
  check_size(n, position_);
  std::memcpy(buffer_.data() + position_, data, n);
  position_ += static_cast<uint32_t>(n);
}

void packer::push(const std::string& v) {
  // Check the whole string first so an overrun leaves no dangling count.
  check_size(sizeof(uint32_t) + v.size(), position_);
  push(static_cast<uint32_t>(v.size()));
  push(v.data(), v.size());
}

packer& packer::pack() {
  length_ = position_;
  write(length_, 0);
  return *this;
}

std::string packer::body() const {
  if (length_ < kHeaderSize) return std::string();
  return std::string(reinterpret_cast<const char*>(buffer_.data()) + kHeaderSize,
                     length_ - kHeaderSize);
}

std::vector<uint8_t> packer::take_buffer() {
  std::vector<uint8_t> out(buffer_.begin(), buffer_.begin() + length_);
  reset();
  return out;
}

void packer::reset() {
  length_ = 0;
  position_ = kHeaderSize;
}

unpacker::unpacker(const void* bytes, uint32_t length, bool copy)
    : length_(length), copy_(copy) {
  if (copy) {
    uint8_t* own = new uint8_t[length > 0 ? length : 1];
    if (length > 0 && bytes != nullptr) std::memcpy(own, bytes, length);
    buffer_ = own;
  } else {
    buffer_ = static_cast<const uint8_t*>(bytes);
  }
}

unpacker::~unpacker() {
  if (copy_) delete[] buffer_;
}

unpacker::unpacker(unpacker&& other) noexcept
    : buffer_(other.buffer_),
      length_(other.length_),
      position_(other.position_),
      copy_(other.copy_) {
  other.buffer_ = nullptr;
  other.length_ = 0;
  other.position_ = 0;
  other.copy_ = false;
}

unpacker& unpacker::operator=(unpacker&& other) noexcept {
  if (this != &other) {
    std::swap(buffer_, other.buffer_);
    std::swap(length_, other.length_);
    std::swap(position_, other.position_);
    std::swap(copy_, other.copy_);
  }
  return *this;
}

void unpacker::check_size(size_t n, uint32_t position) const {
  // A position past the end (rewind on a short frame) leaves nothing.
  if (position > length_ || static_cast<uint32_t>(length_ - position) < n) {
    throw std::overflow_error(kUnpackerOverflow);
  }
}

void unpacker::read_bytes(void* dst, size_t n) {
  check_size(n, position_);
  std::memcpy(dst, buffer_ + position_, n);
  position_ += static_cast<uint32_t>(n);
}

uint8_t unpacker::pop_uint8() {
  uint8_t v;
  read_bytes(&v, sizeof v);
  return v;
}

uint16_t unpacker::pop_uint16() {
  uint16_t v;
  read_bytes(&v, sizeof v);
  return v;
}

uint32_t unpacker::pop_uint32() {
  uint32_t v;
  read_bytes(&v, sizeof v);
  return v;
}

uint64_t unpacker::pop_uint64() {
  uint64_t v;
  read_bytes(&v, sizeof v);
  return v;
}

double unpacker::pop_double() {
  double v;
  read_bytes(&v, sizeof v);
  return v;
}

std::string unpacker::pop_string() {
  const uint32_t start = position_;
  uint32_t n = pop_uint32();
  try {
    check_size(n, position_);
  } catch (...) {
    position_ = start;
    throw;
  }
  std::string s(reinterpret_cast<const char*>(buffer_ + position_), n);
  position_ += n;
  return s;
}

void packet::marshall(packer& p) const { p.push(uri); }

void packet::unmarshall(unpacker& u) { uri = u.pop_uint16(); }

void packet::pack(packer& p) const {
  marshall(p);
  p.pack();
}

}  // namespace base
}  // namespace tavro
