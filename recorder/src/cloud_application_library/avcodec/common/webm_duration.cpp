#include "cloud_application_library/avcodec/common/webm_duration.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavro {
namespace avcodec {

namespace {

constexpr uint32_t kEbmlHeaderId = 0x1A45DFA3;
constexpr uint32_t kSegmentId = 0x18538067;
constexpr uint32_t kInfoId = 0x1549A966;
constexpr uint32_t kTimecodeScaleId = 0x2AD7B1;
constexpr uint32_t kDurationId = 0x4489;
constexpr uint32_t kVoidId = 0xEC;
constexpr int64_t kSlotBytes = 11;  // 2 id bytes, 1 size byte, 8-byte float

// One EBML variable-length number at data[*at]; for an id the marker bit
// stays. False when it does not fit in the bytes left.
bool ReadVint(const uint8_t* data, size_t size, size_t* at, bool keep_marker,
              uint64_t* value, bool* unknown) {
  if (*at >= size) return false;
  const uint8_t first = data[*at];
  if (first == 0) return false;
  size_t length = 1;
  while ((first & (0x80 >> (length - 1))) == 0) ++length;
  if (length > 8 || size - *at < length) return false;
  uint64_t v = keep_marker ? first : (first & (0xFF >> length));
  bool all_ones = (v == (0xFFu >> length));
  for (size_t i = 1; i < length; ++i) {
    v = (v << 8) | data[*at + i];
    all_ones = all_ones && data[*at + i] == 0xFF;
  }
  *at += length;
  *value = v;
  if (unknown != nullptr) *unknown = all_ones;
  return true;
}

struct Element {
  uint32_t id = 0;
  size_t start = 0;    // first byte of the id
  size_t payload = 0;  // first byte after the size
  uint64_t length = 0;
  bool unknown = false;
};

bool ReadElement(const uint8_t* data, size_t size, size_t at, Element* e) {
  uint64_t id = 0;
  e->start = at;
  if (!ReadVint(data, size, &at, true, &id, nullptr) || id > 0xFFFFFFFFu) return false;
  e->id = static_cast<uint32_t>(id);
  if (!ReadVint(data, size, &at, false, &e->length, &e->unknown)) return false;
  e->payload = at;
  return true;
}

// Where the element after e begins; false past the bytes read.
bool Next(const Element& e, size_t size, size_t* next) {
  if (e.unknown || e.length > size - e.payload) return false;
  *next = e.payload + static_cast<size_t>(e.length);
  return true;
}

}  // namespace

bool FindWebmDurationSlot(const uint8_t* data, size_t size, WebmDurationSlot* slot) {
  if (data == nullptr || slot == nullptr) return false;
  Element e;
  if (!ReadElement(data, size, 0, &e) || e.id != kEbmlHeaderId) return false;
  size_t at = 0;
  if (!Next(e, size, &at)) return false;
  if (!ReadElement(data, size, at, &e) || e.id != kSegmentId) return false;
  // The segment's size is unknown or reaches past what was read.
  at = e.payload;
  while (at < size) {
    if (!ReadElement(data, size, at, &e)) return false;
    if (e.id == kInfoId) break;
    if (!Next(e, size, &at)) return false;
  }
  if (at >= size || e.id != kInfoId || e.unknown || e.length > size - e.payload) return false;
  const size_t end = e.payload + static_cast<size_t>(e.length);
  WebmDurationSlot found;
  at = e.payload;
  while (at < end) {
    Element child;
    if (!ReadElement(data, end, at, &child) || !Next(child, end, &at)) return false;
    const int64_t total = static_cast<int64_t>(at - child.start);
    if (child.id == kTimecodeScaleId && child.length >= 1 && child.length <= 8) {
      uint64_t scale = 0;
      for (size_t i = 0; i < child.length; ++i) scale = (scale << 8) | data[child.payload + i];
      if (scale != 0) found.timecode_scale = scale;
    } else if ((child.id == kVoidId || (child.id == kDurationId && child.length == 8)) &&
               total == kSlotBytes && found.offset < 0) {
      found.offset = static_cast<int64_t>(child.start);
    }
  }
  if (found.offset < 0) return false;
  *slot = found;
  return true;
}

int WriteWebmDuration(int fd, const WebmDurationSlot& slot, int64_t duration_ms) {
  if (fd < 0 || slot.offset < 0) return EINVAL;
  const double ticks = static_cast<double>(duration_ms) * 1e6 /
                       static_cast<double>(slot.timecode_scale);
  uint64_t bits = 0;
  std::memcpy(&bits, &ticks, sizeof bits);
  uint8_t bytes[kSlotBytes] = {0x44, 0x89, 0x88};
  for (int i = 0; i < 8; ++i) bytes[3 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  size_t done = 0;
  while (done < sizeof bytes) {
    const ssize_t n = ::pwrite(fd, bytes + done, sizeof bytes - done,
                               static_cast<off_t>(slot.offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace avcodec
}  // namespace tavro
