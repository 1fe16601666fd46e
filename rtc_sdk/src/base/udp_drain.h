// A UDP socket read on a thread of its own: the thread takes datagrams from
// the kernel in batches as they come and queues them for the socket's event
// loop, which is woken through an event descriptor. A loop slowed by the
// work behind its socket then falls behind in this queue, which is bounded
// (its oldest datagrams go first) and counted, instead of the kernel's
// buffer overflowing while datagrams wait unread.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace commons {

class udp_drain {
 public:
  struct datagram {
    ip::sockaddr_t from;
    size_t offset;          // into the chunk's bytes
    unsigned long length;   // as sent; more than was kept when it was longer than a slot
  };
  // Datagrams in arrival order, their bytes one after the other.
  struct chunk {
    std::vector<char> bytes;
    std::vector<datagram> datagrams;
    uint64_t received_ms = 0;  // when its first datagram was read
    // The kernel's count of datagrams it dropped for want of buffer room,
    // as the chunk's last datagram carried it; false when none carried it.
    bool has_overflow_total = false;
    uint32_t overflow_total = 0;
  };
  typedef std::deque<std::unique_ptr<chunk>> chunks;

  // Of a longer datagram this much is kept, with its length: still enough
  // to tell it is over any MTU.
  static constexpr size_t kSlot = 2048;
  static constexpr int kBatch = 64;
  static constexpr size_t kChunkBytes = 256 * 1024;

  // `fd` stays owned by the caller and open until stop() returned.
  udp_drain(int fd, size_t queue_limit_bytes);
  ~udp_drain();
  udp_drain(const udp_drain&) = delete;
  udp_drain& operator=(const udp_drain&) = delete;

  // False when the thread or its descriptors could not be had.
  bool start();
  // Joins the thread; queued datagrams stay until taken or destroyed.
  void stop();

  // Readable while datagrams wait: watch it, then take().
  int ready_fd() const { return ready_fd_; }
  // Everything queued so far, oldest first; clears the ready descriptor.
  void take(chunks& out);
  // Hands taken chunks back for reuse.
  void give_back(chunks& used);
  // errno of a failed read (the thread then stopped reading), else 0.
  int error() const { return error_.load(); }

  // Datagrams dropped from the queue for want of room, and the bytes
  // waiting now.
  uint64_t queue_drops() const { return queue_drops_.load(); }
  size_t queued_bytes() const;

 private:
  void run();
  // False when the socket failed; reads until it has nothing more.
  bool read_all();
  // Queues a batch read, under one lock.
  void append(mmsghdr* msgs, int n, uint64_t now);

  const int fd_;
  const size_t limit_;
  const size_t chunk_bytes_;
  int ready_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
  std::atomic<int> error_{0};
  std::atomic<uint64_t> queue_drops_{0};
  drop_log queue_full_{nullptr, "queue drops"};

  mutable std::mutex lock_;
  chunks queue_;
  chunks spare_;
  size_t queued_bytes_ = 0;

  // The thread's receive space: kBatch slots and their control data.
  std::vector<char> space_;
};

}  // namespace commons
}  // namespace tavro
