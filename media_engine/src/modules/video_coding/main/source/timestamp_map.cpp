#include "modules/video_coding/main/source/timestamp_map.h"

#include <cassert>
#include <cstddef>

namespace TavroRTC {

// One slot more than the capacity, so that a full map still tells itself
// apart from an empty one and really holds `length` entries.
VCMTimestampMap::VCMTimestampMap(int32_t length)
    : _length(length <= 0 ? 10 : length), ring_(_length + 1) {
  map_.resize(static_cast<size_t>(ring_));
}

void VCMTimestampMap::Reset() {
  nextAddIx_ = 0;
  _nextPopIx = 0;
  for (Entry& e : map_) e = Entry{};
}

int32_t VCMTimestampMap::Add(uint32_t timestamp, void* data) {
  map_[static_cast<size_t>(nextAddIx_)].timestamp = timestamp;
  map_[static_cast<size_t>(nextAddIx_)].data = data;
  nextAddIx_ = (nextAddIx_ + 1) % ring_;
  if (nextAddIx_ == _nextPopIx) {
    _nextPopIx = (_nextPopIx + 1) % ring_;
    return -1;
  }
  return 0;
}

void* VCMTimestampMap::Pop(uint32_t timestamp) {
  while (!IsEmpty()) {
    Entry& e = map_[static_cast<size_t>(_nextPopIx)];
    if (e.timestamp == timestamp) {
      void* data = e.data;
      e.data = nullptr;
      _nextPopIx = (_nextPopIx + 1) % ring_;
      assert(_nextPopIx >= 0 && _nextPopIx < ring_);
      return data;
    }
    if (e.timestamp > timestamp) return nullptr;  // plain unsigned comparison
    _nextPopIx = (_nextPopIx + 1) % ring_;
  }
  return nullptr;
}

bool VCMTimestampMap::IsEmpty() const { return nextAddIx_ == _nextPopIx; }

}  // namespace TavroRTC
