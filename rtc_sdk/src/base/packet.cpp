#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace commons {

packer::packer() : buffer_(kInitialSize, 0) {}

void packer::reserve_at(size_t pos, size_t n) {
  const size_t size = buffer_.size();
  if (size >= pos && size - pos >= n) return;
  // Growing by four keeps large packets to one or two reallocations.
  size_t grown = size * 4;
  if (grown < pos + n) grown = pos + n;
  buffer_.resize(grown, 0);
}

void packer::write(const void* data, size_t n) {
  if (!ok_) return;
  if (position_ + n > kMaxPacket) {
    ok_ = false;
    return;
  }
  reserve_at(position_, n);
  if (n) std::memcpy(buffer_.data() + position_, data, n);
  position_ = static_cast<uint16_t>(position_ + n);
}

void packer::push(const std::string& s) {
  if (s.size() > 0xFFFF) {
    ok_ = false;
    return;
  }
  push(static_cast<unsigned short>(s.size()));
  write(s.data(), s.size());
}

void packer::replace(uint16_t offset, uint16_t v) {
  reserve_at(offset, 2);
  std::memcpy(buffer_.data() + offset, &v, 2);
}

void packer::finish() {
  const uint16_t total = ok_ ? position_ : 0;
  replace(0, total);
  length_ = total;
  if (ok_) position_ = total;
}

unpacker::unpacker(const char* data, size_t size, uint16_t position)
    : data_(data),
      length_(static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size)),
      position_(position) {
  if (!data_) length_ = 0;
  if (position_ > length_) {
    position_ = length_;
    ok_ = false;
  }
}

bool unpacker::pop(void* out, size_t n) {
  if (!ok_ || n > remaining()) {
    ok_ = false;
    return false;
  }
  if (n) std::memcpy(out, data_ + position_, n);
  position_ = static_cast<uint16_t>(position_ + n);
  return true;
}

bool unpacker::pop(std::string& s) {
  s.clear();
  uint16_t n = 0;
  const uint16_t start = position_;
  if (!pop(&n, 2)) return false;
  if (n > remaining()) {
    position_ = start;
    ok_ = false;
    return false;
  }
  s.assign(data_ + position_, n);
  position_ = static_cast<uint16_t>(position_ + n);
  return true;
}

bool unpacker::skip(size_t n) {
  if (!ok_ || n > remaining()) {
    ok_ = false;
    return false;
  }
  position_ = static_cast<uint16_t>(position_ + n);
  return true;
}

void unpacker::rewind(uint16_t position) {
  if (position > length_) {
    ok_ = false;
    return;
  }
  position_ = position;
}

frame_check check_frame(const char* data, size_t size, uint16_t* length) {
  if (!data || size <= 2) return frame_check::partial;
  uint16_t len = 0;
  std::memcpy(&len, data, 2);
  if (len < 6) return frame_check::malformed;
  if (size < len) return frame_check::partial;
  if (length) *length = len;
  return frame_check::whole;
}

bool peek_header(const char* data, size_t size, uint16_t* service_id,
                 uint16_t* uri) {
  if (!data || size < 6) return false;
  if (service_id) std::memcpy(service_id, data + 2, 2);
  if (uri) std::memcpy(uri, data + 4, 2);
  return true;
}

std::string packed_bytes(const packet& pk) {
  packer p;
  pk.pack(p);
  return p.ok() ? std::string(p.buffer(), p.length()) : std::string();
}

bool unpack_whole(const char* data, size_t size, packet& pk) {
  uint16_t len = 0;
  if (check_frame(data, size, &len) != frame_check::whole || len != size) return false;
  unpacker u(data, len);
  pk.unmarshall(u);
  return u.ok() && u.remaining() == 0;
}

void packet::unmarshall(unpacker& p) { p >> service_id >> uri; }

void packet::marshall(packer& p) const { p << service_id << uri; }

void packet::pack(packer& p) const {
  marshall(p);
  p.finish();
}

}  // namespace commons
}  // namespace tavro
