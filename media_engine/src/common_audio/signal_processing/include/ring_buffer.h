// Fixed-capacity ring of equally sized elements. Reads copy, or point
// straight into the storage when the elements are contiguous; the read
// position can move without reading (forwards to drop, backwards to
// re-read).
#pragma once

#include <cstddef>

struct TavroRtc_RingBuffer {
  size_t read_pos;
  size_t write_pos;
  size_t element_count;
  size_t element_size;
  int wrap;  // 1 when the writer has passed the end and the reader has not
  char* data;
};

// Null when a size is 0 or allocation fails. Call Init before first use.
TavroRtc_RingBuffer* TavroRtc_RingBufferCreate(size_t element_count, size_t element_size);
// 0, or -1 for null.
int TavroRtc_RingBufferInit(TavroRtc_RingBuffer* self);
void TavroRtc_RingBufferFree(TavroRtc_RingBuffer* self);

size_t TavroRtc_RingBufferAvailableRead(const TavroRtc_RingBuffer* self);
size_t TavroRtc_RingBufferAvailableWrite(const TavroRtc_RingBuffer* self);

// Writes min(n, writable) elements; returns how many.
size_t TavroRtc_RingBufferWrite(TavroRtc_RingBuffer* self, const void* data, size_t n);
// Reads min(n, readable) elements. Contiguous and data_ptr given: *data_ptr
// points into the storage; otherwise they are copied to `data` (required)
// and *data_ptr, when given, points to it.
size_t TavroRtc_RingBufferRead(TavroRtc_RingBuffer* self, void** data_ptr, void* data, size_t n);
// Moves by n limited to [-writable, readable]; returns the move made.
int TavroRtc_RingBufferMoveReadPos(TavroRtc_RingBuffer* self, int n);
