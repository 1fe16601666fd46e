#include "rtc_sdk/src/base/io_engine.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <event2/thread.h>
#include <event2/util.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace commons {

namespace libevent {
namespace {

timeval to_timeval(unsigned long ms) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

void connect_dispatch(bufferevent* bev, short events, void* arg) {
  static_cast<connect_listener*>(arg)->on_connect(bev, events);
  if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) bufferevent_free(bev);
}

void read_dispatch(bufferevent* bev, void* arg) { static_cast<tcp_listener*>(arg)->on_read(bev); }
void write_dispatch(bufferevent* bev, void* arg) { static_cast<tcp_listener*>(arg)->on_write(bev); }
void event_dispatch(bufferevent* bev, short events, void* arg) {
  static_cast<tcp_listener*>(arg)->on_event(bev, events);
  if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) bufferevent_free(bev);
}

void accept_dispatch(evconnlistener* listener, evutil_socket_t fd, sockaddr* peer, int len, void* arg) {
  static_cast<bind_listener*>(arg)->on_accept(listener, fd, peer, len);
}

}  // namespace

// ---- timer ----

event_timer::event_timer(std::function<void(timer_base*)>&& callback, event_base* base, unsigned long interval_ms,
                         bool repeat)
    : callback_(std::make_shared<std::function<void(timer_base*)>>(std::move(callback))) {
  if (!base) return;
  event_ = event_new(base, -1, repeat ? (EV_TIMEOUT | EV_PERSIST) : EV_TIMEOUT, &event_timer::on_timer, this);
  if (event_ && repeat) schedule(interval_ms);
}

event_timer::~event_timer() {
  if (event_) {
    event_del(event_);
    event_free(event_);
  }
}

void event_timer::schedule(unsigned long interval_ms) {
  if (!event_) return;
  timeval tv = to_timeval(interval_ms);
  event_add(event_, &tv);
}

void event_timer::cancel() {
  if (event_) event_del(event_);
}

void event_timer::on_timer(int, short, void* arg) {
  auto* self = static_cast<event_timer*>(arg);
  std::shared_ptr<std::function<void(timer_base*)>> cb = self->callback_;
  if (*cb) (*cb)(self);
}

// ---- UDP watcher ----

event_udp::event_udp(event_udp&& other) noexcept
    : event_(other.event_), fd_(other.fd_), callback_(std::move(other.callback_)) {
  other.event_ = nullptr;
  other.fd_ = -1;
  other.callback_ = nullptr;
  rebind();
}

event_udp& event_udp::operator=(event_udp&& other) noexcept {
  if (this == &other) return *this;
  reset();
  event_ = other.event_;
  fd_ = other.fd_;
  callback_ = std::move(other.callback_);
  other.event_ = nullptr;
  other.fd_ = -1;
  other.callback_ = nullptr;
  rebind();
  return *this;
}

// The watcher's argument must follow the object it was moved into.
void event_udp::rebind() {
  if (!event_) return;
  bool pending = event_pending(event_, EV_READ, nullptr) != 0;
  event_del(event_);
  event_assign(event_, event_get_base(event_), fd_, EV_READ | EV_PERSIST, &event_udp::dispatch, this);
  if (pending) event_add(event_, nullptr);
}

event_udp::~event_udp() { reset(); }

void event_udp::reset() {
  if (event_) {
    event_del(event_);
    event_free(event_);
    event_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  callback_ = nullptr;
}

void event_udp::dispatch(int fd, short events, void* arg) {
  auto* self = static_cast<event_udp*>(arg);
  if (events & EV_READ) {
    // The owner keeps the watcher alive until its callback has returned.
    if (self->callback_) self->callback_(fd);
  } else {
    log(LOG_FILTER_WARN, "event_udp_callback, unexpected event %x", static_cast<unsigned>(events));
  }
}

// ---- engine ----

event_engine::event_engine(bool thread_safe_connections)
    : bufferevent_options_(thread_safe_connections ? BEV_OPT_THREADSAFE : 0) {
  if (signal(SIGHUP, SIG_IGN) == SIG_ERR) log(LOG_FILTER_ERROR, "ignore SIGHUP failed.");
  evthread_use_pthreads();
  base_ = event_base_new();
  if (!base_) {
    int err = errno;
    log(LOG_FILTER_FATAL, "cannot initialize network engine, err=%d '%s'", err, strerror(err));
  }
}

event_engine::~event_engine() {
  if (base_) event_base_free(base_);
}

int event_engine::run() { return base_ ? event_base_dispatch(base_) : -1; }

int event_engine::break_loop() { return base_ ? event_base_loopbreak(base_) : -1; }

int event_engine::stop(const struct timeval* delay) { return base_ ? event_base_loopexit(base_, delay) : -1; }

int event_engine::set_priorities(int n) {
  if (base_ && n > 1) return event_base_priority_init(base_, n);
  return 0;
}

timer_base* event_engine::create_timer(std::function<void(timer_base*)>&& callback, unsigned long interval_ms,
                                       bool repeat) {
  // Without a base the timer is inert rather than null.
  return new event_timer(std::move(callback), base_, interval_ms, repeat);
}

int event_engine::reset_bytes() {
  tx_bytes_ = rx_bytes_ = tx_packets_ = rx_packets_ = damaged_packets_ = exceed_mtu_packets_ = 0;
  last_rx_bytes_ = 0;
  return 0;
}

void event_engine::inc_tx_bytes(unsigned long n) {
  tx_bytes_ += n;
  ++tx_packets_;
}

void event_engine::inc_rx_bytes(unsigned long n) {
  rx_bytes_ += n;
  ++rx_packets_;
  last_rx_bytes_ = static_cast<uint16_t>(n);
}

event_udp* event_engine::udp_bind(std::function<void(int)>&& on_readable, int family, std::string& local_ip,
                                  unsigned short& port, unsigned long tries) {
  auto* udp = new event_udp(std::move(on_readable));
  int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    int err = errno;
    log(LOG_FILTER_ERROR, "create socket failed, err=%d '%s'", err, strerror(err));
    return udp;
  }
  evutil_make_socket_nonblocking(fd);
  if (tries == 0 || !base_) {
    ::close(fd);
    return udp;
  }
  bool bound = false;
  for (unsigned long left = tries; left > 0; --left) {
    ip::sockaddr_t local;
    memset(&local, 0, sizeof(local));
    local.sa.sa_family = static_cast<sa_family_t>(family);
    socklen_t len = 0;
    if (family == AF_INET) {
      local.sin.sin_port = htons(port);
      local.sin.sin_addr.s_addr = htonl(INADDR_ANY);
      len = sizeof(sockaddr_in);
    } else if (family == AF_INET6) {
      local.sin6.sin6_port = htons(port);
      local.sin6.sin6_addr = in6addr_any;
      len = sizeof(sockaddr_in6);
    }
    if (bind(fd, &local.sa, len) == 0) {
      bound = true;
      break;
    }
    int err = errno;
    log(LOG_FILTER_WARN, "try %u to bind on port %u failed, err=%d '%s'", static_cast<unsigned>(left),
        static_cast<unsigned>(port), err, strerror(err));
    ++port;
  }
  if (!bound) {
    ::close(fd);
    return udp;
  }
  ip::sockaddr_t bound_addr;
  memset(&bound_addr, 0, sizeof(bound_addr));
  socklen_t blen = sizeof(bound_addr);
  if (getsockname(fd, &bound_addr.sa, &blen) == 0) {
    local_ip = ip::from_address(bound_addr.sa);
    if (bound_addr.sa.sa_family == AF_INET)
      port = ntohs(bound_addr.sin.sin_port);
    else if (bound_addr.sa.sa_family == AF_INET6)
      port = ntohs(bound_addr.sin6.sin6_port);
    else
      port = 0;
  }
  udp->fd_ = fd;
  udp->event_ = event_new(base_, fd, EV_READ | EV_PERSIST, &event_udp::dispatch, udp);
  if (udp->event_) event_add(udp->event_, nullptr);
  return udp;
}

bufferevent* event_engine::tcp_connect(const ip::sockaddr_t& remote, connect_listener* listener) {
  if (!base_) return nullptr;
  bufferevent* bev = bufferevent_socket_new(base_, -1, BEV_OPT_CLOSE_ON_FREE | bufferevent_options_);
  if (!bev) return nullptr;
  bufferevent_setcb(bev, nullptr, nullptr, connect_dispatch, listener);
  ip::sockaddr_t addr = remote;
  if (bufferevent_socket_connect(bev, &addr.sa, static_cast<int>(ip::length_of(addr))) < 0) {
    // This failure path delivers no event, so nobody else frees it.
    bufferevent_free(bev);
    return nullptr;
  }
  return bev;
}

bufferevent* event_engine::tcp_connect(const std::string& ip, unsigned short port, connect_listener* listener) {
  return tcp_connect(ip::to_address(ip, port), listener);
}

evconnlistener* event_engine::tcp_bind(unsigned short port, bind_listener* listener, const std::string& ip) {
  ip::sockaddr_t addr = ip::to_address(ip, port);
  if (!base_ || ip::length_of(addr) == 0) return nullptr;
  return evconnlistener_new_bind(base_, accept_dispatch, listener,
                                 LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE | LEV_OPT_CLOSE_ON_EXEC, -1, &addr.sa,
                                 static_cast<int>(ip::length_of(addr)));
}

int event_engine::set_tcp_listener(bufferevent* bev, tcp_listener* listener) {
  if (!bev) return -1;
  bufferevent_setcb(bev, read_dispatch, write_dispatch, event_dispatch, listener);
  return bufferevent_enable(bev, EV_READ | EV_WRITE);
}

int event_engine::set_tcp_listener(int fd, tcp_listener* listener) {
  if (!base_) return -1;
  bufferevent* bev = bufferevent_socket_new(base_, fd, BEV_OPT_CLOSE_ON_FREE | bufferevent_options_);
  if (!bev) return -1;
  return set_tcp_listener(bev, listener);
}

int event_engine::send_buffer(bufferevent* bev, const char* data, unsigned long len) {
  if (!bev || bufferevent_write(bev, data, len) != 0) return -14;
  return static_cast<int>(len);
}

int event_engine::sendto(int fd, const ip::sockaddr_t& to, const char* data, unsigned long len) {
  ssize_t n = ::sendto(fd, data, len, 0, &to.sa, ip::length_of(to));
  if (n > 0) return static_cast<int>(n);
  if (TAVRO_RTC_LOG_ENABLED(LOG_FILTER_DEBUG)) {
    int err = errno;
    log(LOG_FILTER_DEBUG, "send datagram failed %d on socket %u to %s", err, static_cast<unsigned>(fd),
        ip::to_string(to).c_str());
  }
  return -14;
}

int event_engine::send_message(bufferevent* bev, const packet& pkt) {
  packer p;
  pkt.pack(p);
  // An oversized packet packs to length 0: send nothing rather than a stub.
  if (!p.ok() || p.length() == 0) return -14;
  return send_buffer(bev, p.buffer(), p.length());
}

void event_engine::close(event* ev) {
  if (!ev) return;
  int fd = event_get_fd(ev);
  event_free(ev);
  if (fd >= 0) ::close(fd);
}

void event_engine::close(bufferevent* bev) {
  if (bev) bufferevent_free(bev);
}

void event_engine::close(evconnlistener* listener) {
  if (listener) evconnlistener_free(listener);
}

}  // namespace libevent
}  // namespace commons
}  // namespace tavro
