// Buffered one-direction pipe over a borrowed non-blocking descriptor.
// Writing appends to the buffer and writes out as the pipe takes it;
// reading refills the buffer and can push bytes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace tavro {
namespace base {

enum open_mode { kRead = 1, kWrite = 2 };

class nistrel {
 public:
  nistrel(int fd, open_mode mode, uint64_t size);
  ~nistrel();  // flushes what it can
  nistrel(const nistrel&) = delete;
  nistrel& operator=(const nistrel&) = delete;

  // Bytes accepted (copied or written), at most n.
  size_t write_buffer(const void* bytes, size_t n);
  // True when nothing accepted is left unwritten.
  bool flush();
  // Whole items of size bytes copied, at most count; the bytes of a
  // trailing partial item are pushed back for the next call.
  size_t read_buffer(void* dst, size_t size, size_t count);
  bool put_back(const void* bytes, size_t n);

  bool overflow();   // one write attempt
  bool underflow();  // one refill

  bool eof() const { return eof_; }
  size_t pending_write() const { return write_.end_ptr - write_.write_ptr; }
  size_t unread() const { return read_.end_ptr - read_.read_ptr; }
  size_t buffer_size() const { return buffer_.size(); }

 private:
  struct read_ptrs {
    size_t read_ptr = 0;
    size_t end_ptr = 0;
  };
  struct write_ptrs {
    size_t write_ptr = 0;
    size_t end_ptr = 0;
  };

  // Left uninitialised: a page of it is resident only once bytes pass
  // through it, and most messages are far smaller than the buffer.
  class storage {
   public:
    explicit storage(size_t n) : data_(new uint8_t[n]), size_(n) {}
    uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    void swap(storage& other) {
      data_.swap(other.data_);
      std::swap(size_, other.size_);
    }

   private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_;
  };

  uint64_t kDefaultSize;
  int fd_;
  open_mode mode_;
  bool eof_ = false;
  storage buffer_;  // offsets below index into it
  read_ptrs read_;
  write_ptrs write_;
};

}  // namespace base
}  // namespace tavro
