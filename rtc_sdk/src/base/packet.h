// Framing of the binary messages exchanged with the network's servers and of
// the records of the persistent cache: a 16-bit total length (written last),
// a 16-bit service id, a 16-bit uri, then the packet's own fields.
// Integers are in host byte order; texts, byte vectors and sequences carry a
// 16-bit length or count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavro {
namespace commons {

// Writer of one packet. Every write succeeds by growing the buffer, except
// that a packet cannot pass 65535 bytes: the first write that would is
// dropped, the packer remembers it (ok() turns false) and pack() then
// produces a length of 0, so nothing truncated is ever sent.
class packer {
 public:
  static constexpr size_t kInitialSize = 1024;
  static constexpr size_t kMaxPacket = 0xFFFF;

  packer();

  void push(unsigned char v) { write(&v, 1); }
  void push(unsigned short v) { write(&v, 2); }
  void push(unsigned int v) { write(&v, 4); }
  void push(unsigned long v) { write(&v, 8); }
  void push(const std::string& s);
  // Raw bytes without a length field.
  void push_raw(const void* data, size_t n) { write(data, n); }

  // Writes a 16-bit value at an absolute offset (used for the total length).
  void replace(uint16_t offset, uint16_t v);

  // Marks the packet finished at the current position: writes the total
  // length at offset 0 and saves it.
  void finish();

  const char* buffer() const { return buffer_.data(); }
  uint16_t length() const { return length_; }
  uint16_t position() const { return position_; }
  size_t capacity() const { return buffer_.size(); }
  bool ok() const { return ok_; }

  // Latches the error state; used by field writers whose count or length
  // cannot be expressed in 16 bits.
  void fail() { ok_ = false; }

 private:
  void write(const void* data, size_t n);
  void reserve_at(size_t pos, size_t n);

  std::vector<char> buffer_;
  uint16_t length_ = 0;
  uint16_t position_ = 2;
  bool ok_ = true;
};

// Reader over received bytes (not owned). Every read checks the bytes left
// first; a read that does not fit sets the error flag, leaves the output at
// its zero value and does not advance. Once failed, every later read fails,
// so a handler checks ok() once after unmarshalling.
class unpacker {
 public:
  // Reading starts after the length field. Size beyond 65535 is cut: no
  // packet is longer.
  unpacker(const char* data, size_t size, uint16_t position = 2);

  bool pop(void* out, size_t n);
  bool pop(std::string& s);
  bool skip(size_t n);

  uint16_t position() const { return position_; }
  uint16_t length() const { return length_; }
  size_t remaining() const { return length_ - position_; }
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  void rewind(uint16_t position);

 private:
  const char* data_;
  uint16_t length_;
  uint16_t position_;
  bool ok_ = true;
};

// Result of looking at the front of received bytes.
enum class frame_check {
  whole,      // a packet of `length` bytes is there
  partial,    // fewer bytes than the length field says (or not even a header)
  malformed,  // the length field is smaller than the 6-byte header
};

// Looks at the front of `data`; on `whole` stores the packet's length.
// A datagram that is not `whole` is damaged; a stream front that is `partial`
// waits for more bytes.
frame_check check_frame(const char* data, size_t size, uint16_t* length);

// Reads service id and uri of a whole packet without consuming anything.
bool peek_header(const char* data, size_t size, uint16_t* service_id,
                 uint16_t* uri);

struct packet;

// Reads a packet carried whole inside another one (a string holding a
// complete datagram): its length field must equal `size` and its fields must
// fill the bytes exactly. False leaves `pk` partly read.
bool unpack_whole(const char* data, size_t size, packet& pk);

// Base of every server-protocol message.
struct packet {
  explicit packet(uint16_t sid = 0, uint16_t u = 0) : service_id(sid), uri(u) {}
  virtual ~packet() = default;
  virtual void unmarshall(unpacker& p);
  virtual void marshall(packer& p) const;
  virtual void pack(packer& p) const;

  uint16_t service_id;
  uint16_t uri;
};

// The packet's bytes as `pack` frames them; empty when packing failed.
std::string packed_bytes(const packet& pk);

// ---- field writers ----------------------------------------------------

template <typename T,
          typename std::enable_if<std::is_integral<T>::value ||
                                      std::is_enum<T>::value,
                                  int>::type = 0>
inline packer& operator<<(packer& p, T v) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 ||
                    sizeof(T) == 8,
                "unsupported integer size");
  p.push_raw(&v, sizeof(T));
  return p;
}

inline packer& operator<<(packer& p, const std::string& s) {
  p.push(s);
  return p;
}

inline packer& operator<<(packer& p, const packet& pk) {
  pk.marshall(p);
  return p;
}

namespace detail {
inline bool push_count(packer& p, size_t n) {
  if (n > 0xFFFF) {
    p.fail();
    return false;
  }
  p.push(static_cast<unsigned short>(n));
  return true;
}
// A count, then each element in the container's order.
template <typename C>
inline packer& push_elements(packer& p, const C& c) {
  if (push_count(p, c.size()))
    for (const auto& e : c) p << e;
  return p;
}
}  // namespace detail

// Byte vectors are written like texts.
inline packer& operator<<(packer& p, const std::vector<char>& v) {
  if (detail::push_count(p, v.size())) p.push_raw(v.data(), v.size());
  return p;
}
inline packer& operator<<(packer& p, const std::vector<unsigned char>& v) {
  if (detail::push_count(p, v.size())) p.push_raw(v.data(), v.size());
  return p;
}

template <typename T>
inline packer& operator<<(packer& p, const std::vector<T>& v) {
  return detail::push_elements(p, v);
}
template <typename T>
inline packer& operator<<(packer& p, const std::list<T>& v) {
  return detail::push_elements(p, v);
}
template <typename T>
inline packer& operator<<(packer& p, const std::set<T>& v) {
  return detail::push_elements(p, v);
}
template <typename K, typename V>
inline packer& operator<<(packer& p, const std::map<K, V>& m) {
  if (detail::push_count(p, m.size()))
    for (const auto& e : m) p << e.first << e.second;
  return p;
}

// ---- field readers ----------------------------------------------------

template <typename T,
          typename std::enable_if<std::is_integral<T>::value ||
                                      std::is_enum<T>::value,
                                  int>::type = 0>
inline unpacker& operator>>(unpacker& u, T& v) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 ||
                    sizeof(T) == 8,
                "unsupported integer size");
  if (!u.pop(&v, sizeof(T))) std::memset(static_cast<void*>(&v), 0, sizeof(T));
  return u;
}

inline unpacker& operator>>(unpacker& u, std::string& s) {
  u.pop(s);
  return u;
}

inline unpacker& operator>>(unpacker& u, packet& pk) {
  pk.unmarshall(u);
  return u;
}

namespace detail {
// Reads a count; refuses one that cannot fit the bytes left, given the
// smallest encoded size of an element, so a forged count costs nothing.
inline bool pop_count(unpacker& u, size_t min_element, uint16_t& n) {
  n = 0;
  if (!u.pop(&n, 2)) return false;
  if (min_element && static_cast<size_t>(n) * min_element > u.remaining()) {
    n = 0;
    u.fail();
    return false;
  }
  return true;
}
template <typename T>
struct min_size {
  static constexpr size_t value =
      std::is_integral<T>::value || std::is_enum<T>::value ? sizeof(T) : 0;
};
template <>
struct min_size<std::string> {
  static constexpr size_t value = 2;
};
template <typename T>
inline bool pop_bytes(unpacker& u, std::vector<T>& v) {
  v.clear();
  uint16_t n;
  if (!pop_count(u, 1, n)) return false;
  v.resize(n);
  return u.pop(v.data(), n);
}
// A count, then that many elements; a count the data cannot hold reads none.
template <typename C>
inline unpacker& pop_elements(unpacker& u, C& c) {
  typedef typename C::value_type T;
  c.clear();
  uint16_t n;
  if (!pop_count(u, min_size<T>::value, n)) return u;
  for (uint16_t i = 0; i < n && u.ok(); ++i) {
    T e{};
    u >> e;
    if (u.ok()) c.insert(c.end(), std::move(e));
  }
  return u;
}
}  // namespace detail

inline unpacker& operator>>(unpacker& u, std::vector<char>& v) {
  detail::pop_bytes(u, v);
  return u;
}
inline unpacker& operator>>(unpacker& u, std::vector<unsigned char>& v) {
  detail::pop_bytes(u, v);
  return u;
}

template <typename T>
inline unpacker& operator>>(unpacker& u, std::vector<T>& v) {
  return detail::pop_elements(u, v);
}
template <typename T>
inline unpacker& operator>>(unpacker& u, std::list<T>& v) {
  return detail::pop_elements(u, v);
}
template <typename T>
inline unpacker& operator>>(unpacker& u, std::set<T>& v) {
  return detail::pop_elements(u, v);
}
template <typename K, typename V>
inline unpacker& operator>>(unpacker& u, std::map<K, V>& m) {
  m.clear();
  uint16_t n;
  const size_t min_entry =
      detail::min_size<K>::value + detail::min_size<V>::value;
  if (!detail::pop_count(u, min_entry, n)) return u;
  for (uint16_t i = 0; i < n && u.ok(); ++i) {
    K k{};
    V val{};
    u >> k >> val;
    // A repeated key keeps the value read first.
    if (u.ok()) m.emplace(std::move(k), std::move(val));
  }
  return u;
}

}  // namespace commons
}  // namespace tavro
