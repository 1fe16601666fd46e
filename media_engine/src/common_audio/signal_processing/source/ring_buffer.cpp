#include "common_audio/signal_processing/include/ring_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

// Readable regions from read_pos: the first up to the end of storage, the
// second from the start. Returns the number of elements covered.
size_t ReadRegions(TavroRtc_RingBuffer* self, size_t n, void** first, size_t* first_count,
                   void** second, size_t* second_count) {
  const size_t readable = TavroRtc_RingBufferAvailableRead(self);
  const size_t count = n < readable ? n : readable;
  const size_t margin = self->element_count - self->read_pos;
  if (count > margin) {
    *first = self->data + self->read_pos * self->element_size;
    *first_count = margin;
    *second = self->data;
    *second_count = count - margin;
  } else {
    *first = self->data + self->read_pos * self->element_size;
    *first_count = count;
    *second = nullptr;
    *second_count = 0;
  }
  return count;
}

}  // namespace

TavroRtc_RingBuffer* TavroRtc_RingBufferCreate(size_t element_count, size_t element_size) {
  if (element_count == 0 || element_size == 0) return nullptr;
  if (element_count > static_cast<size_t>(-1) / element_size) return nullptr;
  TavroRtc_RingBuffer* self = static_cast<TavroRtc_RingBuffer*>(std::malloc(sizeof(*self)));
  if (self == nullptr) return nullptr;
  self->data = static_cast<char*>(std::malloc(element_count * element_size));
  if (self->data == nullptr) {
    std::free(self);
    return nullptr;
  }
  self->element_count = element_count;
  self->element_size = element_size;
  self->read_pos = 0;
  self->write_pos = 0;
  self->wrap = 0;
  return self;
}

int TavroRtc_RingBufferInit(TavroRtc_RingBuffer* self) {
  if (self == nullptr) return -1;
  self->read_pos = 0;
  self->write_pos = 0;
  self->wrap = 0;
  std::memset(self->data, 0, self->element_count * self->element_size);
  return 0;
}

void TavroRtc_RingBufferFree(TavroRtc_RingBuffer* self) {
  if (self == nullptr) return;
  std::free(self->data);
  std::free(self);
}

size_t TavroRtc_RingBufferAvailableRead(const TavroRtc_RingBuffer* self) {
  if (self == nullptr) return 0;
  if (self->wrap == 0) return self->write_pos - self->read_pos;
  return self->element_count - self->read_pos + self->write_pos;
}

size_t TavroRtc_RingBufferAvailableWrite(const TavroRtc_RingBuffer* self) {
  if (self == nullptr) return 0;
  return self->element_count - TavroRtc_RingBufferAvailableRead(self);
}

size_t TavroRtc_RingBufferWrite(TavroRtc_RingBuffer* self, const void* data, size_t n) {
  if (self == nullptr || data == nullptr) return 0;
  const size_t writable = TavroRtc_RingBufferAvailableWrite(self);
  const size_t count = n < writable ? n : writable;
  size_t margin = self->element_count - self->write_pos;
  size_t rest = count;
  const char* bytes = static_cast<const char*>(data);
  if (count > margin) {
    std::memcpy(self->data + self->write_pos * self->element_size, bytes,
                margin * self->element_size);
    self->write_pos = 0;
    self->wrap = 1;
    rest = count - margin;
  } else {
    margin = 0;
  }
  std::memcpy(self->data + self->write_pos * self->element_size, bytes + margin * self->element_size,
              rest * self->element_size);
  self->write_pos += rest;
  return count;
}

size_t TavroRtc_RingBufferRead(TavroRtc_RingBuffer* self, void** data_ptr, void* data, size_t n) {
  if (self == nullptr || data == nullptr) return 0;
  void* first = nullptr;
  void* second = nullptr;
  size_t first_count = 0;
  size_t second_count = 0;
  const size_t count = ReadRegions(self, n, &first, &first_count, &second, &second_count);
  if (second_count > 0) {
    char* out = static_cast<char*>(data);
    std::memcpy(out, first, first_count * self->element_size);
    std::memcpy(out + first_count * self->element_size, second, second_count * self->element_size);
    if (data_ptr != nullptr) *data_ptr = data;
  } else if (data_ptr != nullptr) {
    *data_ptr = first;
  } else if (first_count > 0) {
    std::memcpy(data, first, first_count * self->element_size);
  }
  TavroRtc_RingBufferMoveReadPos(self, static_cast<int>(count));
  return count;
}

int TavroRtc_RingBufferMoveReadPos(TavroRtc_RingBuffer* self, int n) {
  if (self == nullptr) return 0;
  const long long free_elements = static_cast<long long>(TavroRtc_RingBufferAvailableWrite(self));
  const long long readable = static_cast<long long>(TavroRtc_RingBufferAvailableRead(self));
  long long move = n;
  if (move > readable) move = readable;
  if (move < -free_elements) move = -free_elements;
  long long pos = static_cast<long long>(self->read_pos) + move;
  const long long count = static_cast<long long>(self->element_count);
  if (pos > count) {
    pos -= count;
    self->wrap = 0;
  }
  if (pos < 0) {
    pos += count;
    self->wrap = 1;
  }
  self->read_pos = static_cast<size_t>(pos);
  return static_cast<int>(move);
}
