#include "rtc_sdk/src/base/udp_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <event2/event.h>
#include <sys/socket.h>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/mono_clock.h"
#include "rtc_sdk/src/base/port_allocator.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/udp_drain.h"

namespace tavro {
namespace commons {
bool default_udp_packet_handler::operator()(udp_server_base* socket, const ip::sockaddr_t& from, const char* data,
                                            unsigned long len) const {
  uint16_t declared = 0;
  if (len >= 2) memcpy(&declared, data, 2);
  if (len < kMinDatagram || len < declared) {
    damaged_->drop(LOG_FILTER_WARN, "damaged udp packet from %s, packet length %u exceeded data length %u!",
                   ip::to_string(from).c_str(), static_cast<unsigned>(declared), static_cast<unsigned>(len));
    return false;
  }
  unpacker u(data, len, 2);
  uint16_t service = 0, uri = 0;
  memcpy(&service, data + 2, 2);
  memcpy(&uri, data + 4, 2);
  if (callback_) callback_(socket, from, u, service, uri);
  return true;
}

namespace libevent {

namespace {

bool same_ipv4_endpoint(const ip::sockaddr_t& a, const ip::sockaddr_t& b) {
  return a.sa.sa_family == AF_INET && b.sa.sa_family == AF_INET && a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr &&
         a.sin.sin_port == b.sin.sin_port;
}

// A loop this far behind its reader says so.
constexpr uint64_t kLateMs = 500;

}  // namespace

// The reading thread and the loop's watcher of its ready descriptor.
struct udp_server::drain_state {
  std::unique_ptr<udp_drain> drain;
  event* ready = nullptr;
  ~drain_state() {
    if (ready) event_free(ready);
  }
};

udp_server::udp_server(event_engine& engine, udp_server_callbacks&& callbacks)
    : engine_(engine), callbacks_(std::move(callbacks)) {
  // The receive buffer stays untouched until a datagram lands in it: most
  // sockets of a session never need more than its first page.
  memset(&local_address_, 0, sizeof(local_address_));
}

udp_server::~udp_server() {
  // Destroyed from inside its own receive routine (by a handler): that
  // routine must touch nothing of this object any more, and the watcher
  // whose callback is running outlives it until the loop is back (it
  // dispatches without a copy of its callback, on this guarantee).
  if (destroyed_) *destroyed_ = true;
  close();
  if (retired_) {
    event_udp* watcher = retired_.release();
    timer_base* reaper = engine_.create_timer(
        [watcher](timer_base* self) {
          delete watcher;
          delete self;
        },
        0, false);
    reaper->schedule(0);
  }
}

void udp_server::set_port_allocator(std::shared_ptr<port_allocator>& allocator) { allocator_ = allocator; }

void udp_server::close() {
  // Returned once only: a second close must not free a port that another
  // socket may have been given since.
  if (allocator_ && holds_allocated_port_) {
    unsigned short port = port_of(local_address_);
    if (port != 0) allocator_->free_port(port);
  }
  holds_allocated_port_ = false;
  // Before the descriptor closes.
  stop_drain();
  if (udp_) {
    if (in_receive_ && !retired_) {
      // Closed from inside the receive routine: the watcher whose callback
      // is running stays alive, silenced, until the routine has returned.
      if (udp_->get_event()) event_del(udp_->get_event());
      retired_ = std::move(udp_);
      // Its socket is released as soon as the loop is back, so the port
      // is really free when the allocator hands it out again.
      if (!reaper_) reaper_.reset(engine_.create_timer([this](timer_base*) { retired_.reset(); }, 0, false));
      reaper_->schedule(0);
    } else {
      udp_.reset();
    }
  }
  if (!in_receive_) retired_.reset();
}

bool udp_server::bind(int family, const std::string& ip, unsigned short port, unsigned long tries) {
  // Rebinding a bound socket would lose its allocated port.
  if (binded()) close();
  bool from_allocator = false;
  if (allocator_ && port == 0) {
    if (!allocator_->alloc_port(port)) return false;
    from_allocator = true;
  }
  const unsigned short requested = port;
  std::string bound_ip = ip;
  if (!in_receive_) retired_.reset();
  udp_.reset(engine_.udp_bind([this](int fd) { on_readable(fd); }, family, bound_ip, port, tries));
  if (!udp_->get_event() || event_get_fd(udp_->get_event()) < 0) {
    if (!udp_->get_event()) fd_ = -1;
    close();
    // The port was never bound here: give it back rather than lose it.
    if (from_allocator) allocator_->free_port(requested);
    return false;
  }
  fd_ = udp_->fd();
  // Each datagram read then carries the socket's count of datagrams the
  // kernel dropped for want of buffer room.
  const int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on));
  socket_drops_ = 0;
  buffer_cap_said_ = false;
  ++binds_;
  if (drain_limit_ > 0) start_drain();
  local_address_ = ip::to_address(bound_ip, port);
  if (local_address_.sa.sa_family != family) {
    local_address_.sa.sa_family = static_cast<sa_family_t>(family);
    if (family == AF_INET)
      local_address_.sin.sin_port = htons(port);
    else if (family == AF_INET6)
      local_address_.sin6.sin6_port = htons(port);
  }
  holds_allocated_port_ = true;
  return true;
}

int udp_server::send_message(const ip::sockaddr_t& to, const packet& pkt) {
  unsigned long sent_length = 0;
  return send_message(to, pkt, sent_length);
}

int udp_server::send_message(const ip::sockaddr_t& to, const packet& pkt, unsigned long& sent_length) {
  packer p;
  pkt.pack(p);
  sent_length = p.length();
  // A packet too large to frame packs to length 0; send no stub.
  if (!p.ok() || p.length() == 0) return -14;
  return send_buffer(to, p.buffer(), p.length());
}

int udp_server::send_buffer(const ip::sockaddr_t& to, const char* data, unsigned long len) {
  if (len > kMaxDatagram) return -7;
  int rc;
  if (proxy_) {
    // The relay header carries IPv4 endpoints only.
    if (to.sa.sa_family != AF_INET || proxy_->relay_address.sa.sa_family != AF_INET) return -14;
    char datagram[kMaxDatagram + kSocksHeaderSize];
    datagram[0] = 0;
    datagram[1] = 0;
    datagram[2] = 0;
    datagram[3] = 1;
    memcpy(datagram + 4, &to.sin.sin_addr.s_addr, 4);
    memcpy(datagram + 8, &to.sin.sin_port, 2);
    if (len) memcpy(datagram + kSocksHeaderSize, data, len);
    len += kSocksHeaderSize;
    rc = engine_.sendto(fd_, proxy_->relay_address, datagram, len);
  } else {
    rc = engine_.sendto(fd_, to, data, len);
  }
  if (rc >= 0) {
    engine_.inc_tx_bytes(len + kHeaderOverhead);
    return 0;
  }
  switch (errno) {
    case ENETUNREACH:
    case EADDRNOTAVAIL:
    case EHOSTUNREACH:
      return -99;
    case ENOBUFS:
      return -105;
    default:
      return -14;
  }
}

int udp_server::set_socket_buffer_size(int bytes) {
  // With the right to, past the system's cap (net.core.rmem_max and
  // wmem_max): a media link at full rate needs more than that cap allows.
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0 &&
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) != 0) {
    int err = errno;
    log(LOG_FILTER_ERROR, "set_socket_buffer_size error: setsockopt rx buffer to %d, err=%d '%s'", bytes, err,
        strerror(err));
    return -err;
  }
  if (setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof(bytes)) != 0 &&
      setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)) != 0) {
    int err = errno;
    log(LOG_FILTER_ERROR, "set_socket_buffer_size error: setsockopt tx buffer to %d, err=%d '%s'", bytes, err,
        strerror(err));
    return -err;
  }
  say_capped_buffer(bytes);
  return 0;
}

void udp_server::say_capped_buffer(int asked) {
  // Without CAP_NET_ADMIN the kernel caps a size at net.core.rmem_max or
  // wmem_max and says nothing; getsockopt reports twice the size it kept.
  const auto got = [this](int option) {
    int doubled = 0;
    socklen_t length = sizeof(doubled);
    return getsockopt(fd_, SOL_SOCKET, option, &doubled, &length) == 0 ? doubled / 2 : -1;
  };
  const int receive = got(SO_RCVBUF), send = got(SO_SNDBUF);
  if (buffer_cap_said_ || receive < 0 || send < 0 || (receive >= asked && send >= asked)) return;
  buffer_cap_said_ = true;
  const char* raise = receive < asked && send < asked ? "net.core.rmem_max and net.core.wmem_max"
                      : receive < asked               ? "net.core.rmem_max"
                                                      : "net.core.wmem_max";
  log(LOG_FILTER_WARN,
      "udp socket %s: buffer of %d bytes asked, the kernel gave %d to receive and %d to send; "
      "raise %s to %d or more (or grant CAP_NET_ADMIN)",
      ip::to_string(local_address_).c_str(), asked, receive, send, raise, asked);
}

void udp_server::on_readable(int fd) {
  bool destroyed = false;
  destroyed_ = &destroyed;
  in_receive_ = true;
  receive(fd);
  if (destroyed) return;
  destroyed_ = nullptr;
  in_receive_ = false;
}

void udp_server::receive(int fd) {
  ip::sockaddr_t from;
  memset(&from, 0, sizeof(from));
  iovec iov{buffer_, sizeof(buffer_)};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
  msghdr msg{};
  msg.msg_name = &from.sa;
  msg.msg_namelen = sizeof(from);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n = -1;
  int err = 0;
  const auto read = [&] {
    n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    err = n < 0 ? errno : 0;
  };
  if (drain_) {
    // The spare list: an empty deque still costs two heap blocks a read.
    std::unique_ptr<udp_drain::chunks> earlier = std::move(taken_spare_);
    if (!earlier) earlier.reset(new udp_drain::chunks());
    if (!drain_->drain->read_by_loop(*earlier, read)) {
      taken_spare_ = std::move(earlier);
      // Its thread reads it now: the loop hears of it through the queue.
      if (udp_->get_event()) event_del(udp_->get_event());
      loop_watches_ = false;
      return;
    }
    if (!deliver_taken(*earlier)) return;
    taken_spare_ = std::move(earlier);
  } else {
    read();
  }
  if (n < 0) {
    // A wake-up with nothing to read is not a socket failure.
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
    fail(err);
    return;
  }
  note_overflows(msg);
  process(from, buffer_, static_cast<unsigned long>(n));
}

void udp_server::fail(int err) {
  log(LOG_FILTER_WARN, "failed to receive data on udp %p, err=%d '%s'. socket closed", static_cast<void*>(this), err,
      strerror(err));
  if (callbacks_.error_handler) {
    // Run from a local: the handler may destroy this socket.
    auto handler = std::move(callbacks_.error_handler);
    bool* const destroyed = destroyed_;
    handler(this, err);
    if (*destroyed) return;
    if (!callbacks_.error_handler) callbacks_.error_handler = std::move(handler);
  } else {
    close();
  }
}

void udp_server::process(const ip::sockaddr_t& from, const char* data, unsigned long len) {
  engine_.inc_rx_bytes(len + kHeaderOverhead);
  if (len <= 2) {
    dropped_.drop(LOG_FILTER_WARN, "udp server received %u bytes, too short", static_cast<unsigned>(len));
    return;
  }
  if (proxy_) {
    if (!same_ipv4_endpoint(from, proxy_->relay_address)) return;
    if (len <= kSocksHeaderSize) return;
    ip::sockaddr_t origin = from;
    memcpy(&origin.sin.sin_addr.s_addr, data + 4, 4);
    memcpy(&origin.sin.sin_port, data + 8, 2);
    deliver(origin, data + kSocksHeaderSize, len - kSocksHeaderSize);
    return;
  }
  deliver(from, data, len);
}

bool udp_server::read_on_own_thread(size_t queue_limit_bytes) {
  drain_limit_ = queue_limit_bytes;
  if (!binded() || drain_) return true;
  return start_drain();
}

bool udp_server::start_drain() {
  std::unique_ptr<drain_state> state(new drain_state);
  state->drain.reset(new udp_drain(fd_, drain_limit_));
  if (state->drain->start())
    state->ready = event_new(engine_.base(), state->drain->ready_fd(), EV_READ | EV_PERSIST, &udp_server::on_drained,
                             this);
  if (!state->ready || event_add(state->ready, nullptr) != 0) {
    log(LOG_FILTER_WARN, "udp socket %d: no reading thread of its own, read by its loop", fd_);
    return false;
  }
  // The loop keeps its watcher: it reads the socket itself whenever the
  // thread leaves it the reading.
  loop_watches_ = true;
  drain_ = std::move(state);
  return true;
}

void udp_server::stop_drain() {
  if (!drain_) return;
  drain_->drain->stop();
  drained_drops_ += drain_->drain->queue_drops();
  // Freed at once, even from inside its own callback: nothing of the
  // watcher is touched after that callback returns.
  drain_.reset();
}

uint64_t udp_server::queue_drops() const {
  return drained_drops_ + (drain_ ? drain_->drain->queue_drops() : 0);
}

uint64_t udp_server::thread_datagrams() const { return drain_ ? drain_->drain->thread_datagrams() : 0; }

uint64_t udp_server::thread_passes() const { return drain_ ? drain_->drain->thread_passes() : 0; }

void udp_server::on_drained(int, short, void* arg) {
  udp_server* self = static_cast<udp_server*>(arg);
  bool destroyed = false;
  self->destroyed_ = &destroyed;
  self->in_receive_ = true;
  self->take_drained();
  if (destroyed) return;
  self->destroyed_ = nullptr;
  self->in_receive_ = false;
}

void udp_server::take_drained() {
  udp_drain& drain = *drain_->drain;
  std::unique_ptr<udp_drain::chunks> taken = std::move(taken_spare_);
  if (!taken) taken.reset(new udp_drain::chunks());
  drain.take(*taken);
  if (!deliver_taken(*taken)) return;
  taken_spare_ = std::move(taken);
  if (const int err = drain.error()) {
    fail(err);
    return;
  }
  if (!loop_watches_ && !drain.thread_reads() && udp_ && udp_->get_event() &&
      event_add(udp_->get_event(), nullptr) == 0)
    loop_watches_ = true;
}

bool udp_server::deliver_taken(udp_drain::chunks& taken) {
  udp_drain& drain = *drain_->drain;
  if (!taken.empty()) {
    const uint64_t lag = monotonic_ms() - taken.front()->received_ms;
    longest_lag_ms_ = std::max(longest_lag_ms_, lag);
    if (lag >= kLateMs) {
      size_t count = 0;
      for (const auto& c : taken) count += c->datagrams.size();
      behind_.drop(LOG_FILTER_WARN,
                   "udp socket %d: the loop is %llu ms behind its reader, %zu datagrams waited (%llu dropped from "
                   "the queue in all)",
                   fd_, static_cast<unsigned long long>(lag), count,
                   static_cast<unsigned long long>(drain.queue_drops()));
    }
  }
  bool* const destroyed = destroyed_;
  const uint64_t bind = binds_;
  for (const auto& c : taken) {
    if (c->has_overflow_total) count_overflows(c->overflow_total);
    const uint64_t now = monotonic_ms();
    delivering_lag_ms_ = now > c->received_ms ? now - c->received_ms : 0;
    for (const udp_drain::datagram& d : c->datagrams) {
      process(d.from, c->bytes.data() + d.offset, d.length);
      if (*destroyed) return false;
      // Closed or bound anew: the rest was the old socket's.
      if (binds_ != bind || !drain_) {
        delivering_lag_ms_ = 0;
        return false;
      }
    }
  }
  delivering_lag_ms_ = 0;
  drain.give_back(taken);
  return true;
}

void udp_server::note_overflows(msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL || c->cmsg_len < CMSG_LEN(sizeof(uint32_t)))
      continue;
    uint32_t total = 0;
    memcpy(&total, CMSG_DATA(c), sizeof(total));
    count_overflows(total);
  }
}

void udp_server::count_overflows(uint32_t total) {
  if (total == socket_drops_) return;
  overflowed_.drop(LOG_FILTER_WARN, "udp socket %d full: %u datagrams dropped (%u since it was bound)", fd_,
                   static_cast<unsigned>(total - socket_drops_), static_cast<unsigned>(total));
  socket_drops_ = total;
}

void udp_server::deliver(const ip::sockaddr_t& from, const char* data, unsigned long len) {
  if (len > kMaxDatagram) {
    dropped_.drop(LOG_FILTER_WARN, "udp_server receive %u packet > MTU, dismiss", static_cast<unsigned>(len));
    engine_.inc_exceed_mtu_packets();
    return;
  }
  if (!callbacks_.datagram_handler) return;
  // Run from a local: the handler may destroy this socket, and then nothing
  // of it is touched afterwards.
  auto handler = std::move(callbacks_.datagram_handler);
  bool* const destroyed = destroyed_;
  const bool accepted = handler(this, from, data, len);
  if (*destroyed) return;
  if (!callbacks_.datagram_handler) callbacks_.datagram_handler = std::move(handler);
  if (!accepted) engine_.inc_damaged_packets();
}

}  // namespace libevent
}  // namespace commons
}  // namespace tavro
