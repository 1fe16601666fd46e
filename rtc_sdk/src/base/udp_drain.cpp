#include "rtc_sdk/src/base/udp_drain.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "rtc_sdk/src/base/mono_clock.h"
#include "rtc_sdk/src/base/utils.h"

namespace tavro {
namespace commons {

namespace {

constexpr size_t kControl = CMSG_SPACE(sizeof(uint32_t));
// Rounds of a batch per wake-up before the stop descriptor is looked at.
constexpr int kRounds = 16;

void signal_fd(int fd) {
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void clear_fd(int fd) {
  uint64_t value;
  while (::read(fd, &value, sizeof(value)) < 0 && errno == EINTR) {
  }
}

bool overflow_total(msghdr& msg, uint32_t* total) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL || c->cmsg_len < CMSG_LEN(sizeof(uint32_t)))
      continue;
    memcpy(total, CMSG_DATA(c), sizeof(*total));
    return true;
  }
  return false;
}

}  // namespace

udp_drain::udp_drain(int fd, size_t queue_limit_bytes)
    : fd_(fd),
      limit_(queue_limit_bytes),
      // Whole chunks go when the queue is full: small enough that what is
      // kept stays near the limit.
      chunk_bytes_(std::max(kSlot, std::min(kChunkBytes, queue_limit_bytes / 8))),
      space_(static_cast<size_t>(kBatch) * (kSlot + kControl)) {}

udp_drain::~udp_drain() {
  stop();
  if (ready_fd_ >= 0) ::close(ready_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

bool udp_drain::start() {
  if (thread_.joinable()) return true;
  if (ready_fd_ < 0) ready_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd_ < 0) stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (ready_fd_ < 0 || stop_fd_ < 0) return false;
  clear_fd(stop_fd_);
  thread_reads_.store(true);
  int buffer = 0;
  socklen_t length = sizeof(buffer);
  // The kernel reports twice the size it keeps.
  const bool large = getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, &length) == 0 && buffer / 2 >= kLongWatchBuffer;
  watch_ms_ = large ? kLongWatchMs : kWatchMs;
  pause_ms_ = large ? kPassPauseMs : 0;
  light_datagrams_ = kLightDatagrams * static_cast<uint64_t>(watch_ms_) / kWatchMs;
  window_start_ms_ = monotonic_ms();
  window_datagrams_ = 0;
  light_ = false;
  try {
    thread_ = std::thread(&udp_drain::run, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void udp_drain::stop() {
  if (!thread_.joinable()) return;
  signal_fd(stop_fd_);
  thread_.join();
}

void udp_drain::take(chunks& out) {
  // Cleared before the queue is taken: a datagram queued after the take
  // signals again.
  clear_fd(ready_fd_);
  std::lock_guard<std::mutex> guard(lock_);
  if (!queue_.empty()) taken_out_ = true;
  for (auto& c : queue_) out.push_back(std::move(c));
  queue_.clear();
  queued_bytes_ = 0;
}

bool udp_drain::queued() const {
  std::lock_guard<std::mutex> guard(lock_);
  return !queue_.empty();
}

void udp_drain::give_back(chunks& used) {
  std::lock_guard<std::mutex> guard(lock_);
  taken_out_ = false;
  for (auto& c : used) {
    if (spare_.size() >= 4) break;
    c->bytes.clear();
    c->datagrams.clear();
    c->has_overflow_total = false;
    spare_.push_back(std::move(c));
  }
  used.clear();
}

size_t udp_drain::queued_bytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return queued_bytes_;
}

void udp_drain::run() {
  set_thread_name("RtcUdpDrain");
  // Reading takes a moment per batch: on a busy machine it must come before
  // the work it feeds, or the kernel drops what it cannot hold.
  set_thread_priority(kHighestPriority);
  for (;;) {
    if (!thread_reads_.load()) {
      pollfd stop = {stop_fd_, POLLIN, 0};
      const int n = poll(&stop, 1, watch_ms_);
      if (n < 0 && errno != EINTR) {
        error_.store(errno);
        signal_fd(ready_fd_);
        return;
      }
      if (n > 0 && (stop.revents & POLLIN)) return;
      watch();
      continue;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno != EINTR) {
      // The loop hears of it and closes the socket, as a failed read.
      error_.store(errno);
      signal_fd(ready_fd_);
      return;
    }
    if (fds[1].revents & POLLIN) return;
    const uint64_t before = thread_datagrams_.load(std::memory_order_relaxed);
    bool emptied = true;
    if ((fds[0].revents & (POLLIN | POLLERR)) && !read_all(&emptied)) return;
    if (thread_datagrams_.load(std::memory_order_relaxed) == before) continue;
    thread_passes_.fetch_add(1, std::memory_order_relaxed);
    // A socket still holding datagrams is read on at once.
    if (pause_ms_ > 0 && emptied) {
      pollfd stop = {stop_fd_, POLLIN, 0};
      if (poll(&stop, 1, pause_ms_) > 0 && (stop.revents & POLLIN)) return;
    }
  }
}

void udp_drain::watch() {
  std::lock_guard<std::mutex> guard(read_lock_);
  const uint64_t reads = loop_reads_.load(std::memory_order_relaxed);
  const uint64_t read_since = reads - seen_loop_reads_;
  seen_loop_reads_ = reads;
  pollfd socket = {fd_, POLLIN, 0};
  const bool waiting = poll(&socket, 1, 0) > 0 && (socket.revents & (POLLIN | POLLERR));
  if ((waiting && (read_since == 0 || waited_)) || read_since > light_datagrams_) {
    thread_reads_.store(true);
    window_start_ms_ = monotonic_ms();
    window_datagrams_ = 0;
    light_ = false;
  }
  waited_ = waiting;
}

bool udp_drain::read_all(bool* emptied) {
  std::lock_guard<std::mutex> guard(read_lock_);
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  ip::sockaddr_t peers[kBatch];
  char* const slots = space_.data();
  char* const controls = slots + static_cast<size_t>(kBatch) * kSlot;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = {slots + static_cast<size_t>(i) * kSlot, kSlot};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &peers[i].sa;
      msgs[i].msg_hdr.msg_namelen = sizeof(peers[i]);
      msgs[i].msg_hdr.msg_control = controls + static_cast<size_t>(i) * kControl;
      msgs[i].msg_hdr.msg_controllen = kControl;
    }
    // MSG_TRUNC: a datagram longer than its slot reports its whole length.
    const int n = recvmmsg(fd_, msgs, kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return true;
      error_.store(err);
      signal_fd(ready_fd_);
      return false;
    }
    append(msgs, n, monotonic_ms());
    if (n < kBatch || !thread_reads_.load()) return true;
  }
  *emptied = false;
  return true;
}

void udp_drain::append(mmsghdr* msgs, int n, uint64_t now) {
  bool signal = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    signal = queue_.empty();
    for (int i = 0; i < n; ++i) {
      const unsigned long length = msgs[i].msg_len;
      const size_t kept = std::min<size_t>(length, kSlot);
      if (queue_.empty() || queue_.back()->bytes.size() + kept > chunk_bytes_) {
        std::unique_ptr<chunk> c;
        if (!spare_.empty()) {
          c = std::move(spare_.back());
          spare_.pop_back();
        } else {
          c.reset(new chunk);
          c->bytes.reserve(chunk_bytes_);
        }
        c->received_ms = now;
        queue_.push_back(std::move(c));
      }
      chunk& last = *queue_.back();
      const char* data = static_cast<const char*>(msgs[i].msg_hdr.msg_iov->iov_base);
      ip::sockaddr_t from;
      memcpy(&from, msgs[i].msg_hdr.msg_name, sizeof(from));
      last.datagrams.push_back({from, last.bytes.size(), length});
      last.bytes.insert(last.bytes.end(), data, data + kept);
      queued_bytes_ += kept;
      uint32_t total = 0;
      if (overflow_total(msgs[i].msg_hdr, &total)) {
        last.has_overflow_total = true;
        last.overflow_total = total;
      }
    }
    // Full: the oldest chunks go, never a datagram still in the kernel.
    uint64_t dropped = 0;
    while (queued_bytes_ > limit_ && queue_.size() > 1) {
      dropped += queue_.front()->datagrams.size();
      queued_bytes_ -= queue_.front()->bytes.size();
      queue_.pop_front();
    }
    if (dropped) {
      const uint64_t all = queue_drops_.fetch_add(dropped) + dropped;
      queue_full_.drop(LOG_FILTER_WARN,
                       "udp socket %d: receive queue full (%zu bytes, %llu ms behind): %llu oldest datagrams "
                       "dropped (%llu in all)",
                       fd_, limit_, static_cast<unsigned long long>(now - queue_.front()->received_ms),
                       static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(all));
    }
    thread_datagrams_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    window_datagrams_ += static_cast<uint64_t>(n);
    if (now >= window_start_ms_ + static_cast<uint64_t>(watch_ms_)) {
      light_ = window_datagrams_ <= light_datagrams_;
      window_start_ms_ = now;
      window_datagrams_ = 0;
    }
    // The loop had taken and handled everything before: it keeps up, and
    // reads the socket itself again (woken by the signal below).
    if (signal && light_ && !taken_out_) {
      thread_reads_.store(false);
      seen_loop_reads_ = loop_reads_.load(std::memory_order_relaxed);
      waited_ = false;
      light_ = false;
    }
  }
  if (signal) signal_fd(ready_fd_);
}

}  // namespace commons
}  // namespace tavro
