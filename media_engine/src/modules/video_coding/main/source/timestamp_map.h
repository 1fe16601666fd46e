// A ring of (RTP timestamp, data) pairs in decode order: decoded pictures
// find the information of their frame by timestamp.
#pragma once

#include <cstdint>
#include <vector>

namespace TavroRTC {

class VCMTimestampMap {
 public:
  // Capacity 10 when length <= 0.
  explicit VCMTimestampMap(int32_t length = 10);

  // -1 when the oldest entry had to be overwritten.
  int32_t Add(uint32_t timestamp, void* data);
  // Null when not found; older entries passed on the way are forgotten.
  void* Pop(uint32_t timestamp);
  bool IsEmpty() const;
  void Reset();

 private:
  struct Entry {
    uint32_t timestamp = 0;
    void* data = nullptr;
  };
  std::vector<Entry> map_;
  int32_t nextAddIx_ = 0;
  int32_t _nextPopIx = 0;
  int32_t _length;  // capacity
  int32_t ring_;
};

}  // namespace TavroRTC
