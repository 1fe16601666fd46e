// The jitter buffer's output history and not-yet-played future, of fixed
// length, with a play-out position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio_multi_vector.h"

namespace TavroRTC {

class SyncBuffer : public AudioMultiVector {
 public:
  SyncBuffer(size_t channels, size_t length)
      : AudioMultiVector(channels, length),
        next_index_(length),
        end_timestamp_(0),
        dtmf_index_(0) {
    // Room behind the samples for as many again: each block moves the
    // front, and the samples move back to the start once per length.
    for (auto& channel : channels_) channel->Reserve(2 * length);
  }
  ~SyncBuffer() override = default;

  // Adds at the end and drops as many from the front: the length stays.
  void PushBack(const AudioMultiVector& append_this) override;
  void PushFrontZeros(size_t length);
  virtual void InsertZerosAtIndex(size_t length, size_t position);
  virtual void ReplaceAtIndex(const AudioMultiVector& insert_this, size_t length, size_t position);
  virtual void ReplaceAtIndex(const AudioMultiVector& insert_this, size_t position);
  // Returns the samples per channel written (never beyond the future).
  size_t GetNextAudioInterleaved(size_t requested_len, int16_t* output);
  size_t FutureLength() const;
  void IncreaseEndTimestamp(uint32_t increment);
  void Flush();

  size_t next_index() const { return next_index_; }
  void set_next_index(size_t value);
  uint32_t end_timestamp() const { return end_timestamp_; }
  void set_end_timestamp(uint32_t value) { end_timestamp_ = value; }
  size_t dtmf_index() const { return dtmf_index_; }
  void set_dtmf_index(size_t value);

 private:
  size_t next_index_;
  uint32_t end_timestamp_;
  size_t dtmf_index_;  // 0: no tone written
};

}  // namespace TavroRTC
