#include "base/nistrel.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/log.h"

namespace tavro {
namespace base {

namespace {
constexpr uint32_t kLargestFrame = 6815744;
}

nistrel::nistrel(int fd, open_mode mode, uint64_t size)
    : kDefaultSize(size == 0 ? 1 : size), fd_(fd), mode_(mode), buffer_(kDefaultSize) {}

nistrel::~nistrel() { flush(); }

bool nistrel::overflow() {
  if (mode_ != kWrite) return false;
  const size_t pending = write_.end_ptr - write_.write_ptr;
  if (pending == 0) return true;
  ssize_t r;
  do {
    r = ::write(fd_, buffer_.data() + write_.write_ptr, pending);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) {
    if (r < 0 && errno == EPIPE) eof_ = true;
    return false;
  }
  write_.write_ptr += static_cast<size_t>(r);
  if (write_.write_ptr == write_.end_ptr) {
    write_.write_ptr = 0;
    write_.end_ptr = 0;
  }
  return true;
}

size_t nistrel::write_buffer(const void* bytes, size_t n) {
  if (n == 0 || mode_ != kWrite) return 0;
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  size_t taken = 0;
  while (taken < n) {
    const size_t room = buffer_.size() - write_.end_ptr;
    if (room > 0) {
      const size_t chunk = std::min(room, n - taken);
      std::memcpy(buffer_.data() + write_.end_ptr, src + taken, chunk);
      write_.end_ptr += chunk;
      taken += chunk;
      log(DEBUG_LOG, TAVRO_LOG_MODULE_IPC, "(%d) %s:%d: write_buffer chunk:%zu, pending:%zu",
          static_cast<int>(getpid()), __FILE__, __LINE__, chunk,
          write_.end_ptr - write_.write_ptr);
    } else if (!overflow()) {
      break;
    }
  }
  return taken;
}

bool nistrel::flush() {
  if (mode_ != kWrite) return false;
  while (write_.end_ptr != write_.write_ptr) {
    if (!overflow()) return false;
  }
  return true;
}

bool nistrel::underflow() {
  if (mode_ != kRead) return false;
  read_.read_ptr = 0;
  read_.end_ptr = 0;
  ssize_t r;
  do {
    r = ::read(fd_, buffer_.data(), buffer_.size());
  } while (r < 0 && errno == EINTR);
  if (r <= 0) {
    eof_ = (r == 0);
    return false;
  }
  read_.end_ptr = static_cast<size_t>(r);
  return true;
}

size_t nistrel::read_buffer(void* dst, size_t size, size_t count) {
  if (size == 0 || count == 0 || mode_ != kRead) return 0;
  const size_t total = size * count;
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t copied = 0;
  while (copied < total) {
    if (read_.read_ptr == read_.end_ptr && !underflow()) break;
    const size_t chunk = std::min(read_.end_ptr - read_.read_ptr, total - copied);
    std::memcpy(out + copied, buffer_.data() + read_.read_ptr, chunk);
    read_.read_ptr += chunk;
    copied += chunk;
  }
  const size_t partial = copied % size;
  if (partial != 0) {
    put_back(out + copied - partial, partial);
    copied -= partial;
  }
  if (size == 4 && copied == 4) {
    uint32_t length;
    std::memcpy(&length, out, sizeof length);
    log(DEBUG_LOG, TAVRO_LOG_MODULE_IPC,
        "(%d) %s:%d: read_buffer length:%u, read_ptr:%zu, end_ptr:%zu",
        static_cast<int>(getpid()), __FILE__, __LINE__, length, read_.read_ptr, read_.end_ptr);
    if (length > kLargestFrame) {
      log(WARN_LOG, TAVRO_LOG_MODULE_IPC,
          "(%d) %s:%d: Danger,wrong message !!!read_buffer size:%u,nmemb:%u, n:%d, r:%u, "
          "length:%u,readed:%u, (end - read) ptr size:%d, buf_start:%p, readptr:%p, "
          "endptr:%p, buf.size():%d",
          static_cast<int>(getpid()), __FILE__, __LINE__, static_cast<unsigned>(size),
          static_cast<unsigned>(count), static_cast<int>(copied / size),
          static_cast<unsigned>(copied), length, static_cast<unsigned>(copied),
          static_cast<int>(read_.end_ptr - read_.read_ptr),
          static_cast<void*>(buffer_.data()),
          static_cast<void*>(buffer_.data() + read_.read_ptr),
          static_cast<void*>(buffer_.data() + read_.end_ptr),
          static_cast<int>(buffer_.size()));
    }
  }
  return copied / size;
}

bool nistrel::put_back(const void* bytes, size_t n) {
  if (n == 0) return true;
  if (read_.read_ptr < n) {
    // Not enough room before the unread bytes: a bigger buffer with the
    // unread bytes moved to offset n.
    const size_t unread = read_.end_ptr - read_.read_ptr;
    const size_t needed = unread + n;
    const size_t new_size = ((needed + kDefaultSize - 1) / kDefaultSize) * kDefaultSize;
    storage grown(new_size);
    std::memcpy(grown.data() + n, buffer_.data() + read_.read_ptr, unread);
    buffer_.swap(grown);
    read_.read_ptr = n;
    read_.end_ptr = n + unread;
  }
  read_.read_ptr -= n;
  std::memcpy(buffer_.data() + read_.read_ptr, bytes, n);
  return true;
}

}  // namespace base
}  // namespace tavro
