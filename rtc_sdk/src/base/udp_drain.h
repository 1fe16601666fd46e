// A UDP socket read on a thread of its own: the thread takes datagrams from
// the kernel in batches as they come and queues them for the socket's event
// loop, which is woken through an event descriptor. A loop slowed by the
// work behind its socket then falls behind in this queue, which is bounded
// (its oldest datagrams go first) and counted, instead of the kernel's
// buffer overflowing while datagrams wait unread.
//
// While the traffic is light and the loop keeps up, the loop reads the
// socket itself (read_by_loop) and the thread only looks now and then:
// a datagram then costs one wake-up, not two. The thread takes the reading
// back when the loop has read nothing while datagrams wait, when they
// waited at two looks in a row, or when the traffic is no longer light.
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
  // How often the thread looks while the loop reads, and the datagrams per
  // look up to which the traffic counts as light: the kernel holds two
  // looks of it even in a buffer at the system's default size. A socket
  // given kLongWatchBuffer or more holds far more: the thread looks less.
  static constexpr int kWatchMs = 40;
  static constexpr uint64_t kLightDatagrams = 32;
  static constexpr int kLongWatchMs = 200;
  static constexpr int kLongWatchBuffer = 4 << 20;
  // Such a socket holds far more than this pause's datagrams at any rate:
  // after each pass the thread waits that long, so a stream of many
  // datagrams a millisecond costs it and the loop one wake-up per pass,
  // not one per datagram.
  static constexpr int kPassPauseMs = 1;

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
  // Hands taken chunks back for reuse; the loop is done with them.
  void give_back(chunks& used);
  // The loop's own read: false while the thread reads (the loop then waits
  // on ready_fd). Else everything the thread queued before is moved to
  // `earlier` (to be delivered first) and `read` runs, where nothing else
  // reads the socket.
  template <class Read>
  bool read_by_loop(chunks& earlier, Read&& read) {
    std::lock_guard<std::mutex> guard(read_lock_);
    if (thread_reads_.load()) return false;
    if (queued()) take(earlier);
    read();
    loop_reads_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  // Whether the thread reads the socket now.
  bool thread_reads() const { return thread_reads_.load(); }
  // Datagrams the thread has read, and its passes that read any.
  uint64_t thread_datagrams() const { return thread_datagrams_.load(); }
  uint64_t thread_passes() const { return thread_passes_.load(); }
  // errno of a failed read (the thread then stopped reading), else 0.
  int error() const { return error_.load(); }

  // Datagrams dropped from the queue for want of room, and the bytes
  // waiting now.
  uint64_t queue_drops() const { return queue_drops_.load(); }
  size_t queued_bytes() const;

 private:
  void run();
  bool queued() const;
  // False when the socket failed; reads until it has nothing more, or for
  // at most kRounds batches (`emptied` then false).
  bool read_all(bool* emptied);
  // One look while the loop reads: whether the thread takes over.
  void watch();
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

  // Held by whoever reads the socket, so that what the loop reads itself
  // and what the thread queued stay in the order they came.
  std::mutex read_lock_;
  std::atomic<bool> thread_reads_{true};
  std::atomic<uint64_t> loop_reads_{0};
  std::atomic<uint64_t> thread_datagrams_{0};
  std::atomic<uint64_t> thread_passes_{0};
  int pause_ms_ = 0;  // after a pass that read datagrams
  // The thread's own, under read_lock_: the loop's reads at the last look
  // and whether datagrams waited then; the datagrams it read since a
  // moment and whether the last kWatchMs of them were light.
  uint64_t seen_loop_reads_ = 0;
  bool waited_ = false;
  uint64_t window_start_ms_ = 0;
  uint64_t window_datagrams_ = 0;
  bool light_ = false;
  int watch_ms_ = kWatchMs;
  uint64_t light_datagrams_ = kLightDatagrams;

  mutable std::mutex lock_;
  bool taken_out_ = false;  // the loop has chunks it has not given back
  chunks queue_;
  chunks spare_;
  size_t queued_bytes_ = 0;

  // The thread's receive space: kBatch slots and their control data.
  std::vector<char> space_;
};

}  // namespace commons
}  // namespace tavro
