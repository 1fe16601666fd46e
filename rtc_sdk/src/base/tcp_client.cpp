#include "rtc_sdk/src/base/tcp_client.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace commons {

// ---- stream buffer ----

stream_buffer::stream_buffer(std::function<int(const char*, unsigned long)>&& packet_function,
                             unsigned long cache_limit)
    : packet_function_(std::move(packet_function)), cache_limit_(cache_limit) {}

long stream_buffer::run(const char* data, unsigned long len) {
  unsigned long used = 0;
  while (used < len) {
    int n = packet_function_(data + used, len - used);
    if (n == 0) break;
    // Claiming more than was offered is as broken as a negative count.
    if (n < 0 || static_cast<unsigned long>(n) > len - used) return -1;
    used += static_cast<unsigned long>(n);
  }
  return static_cast<long>(used);
}

bool stream_buffer::receive(const char* data, unsigned long len) {
  if (!data || len == 0 || !packet_function_) return false;
  if (cache_.empty()) {
    long used = run(data, len);
    if (used < 0) return false;
    unsigned long rest = len - static_cast<unsigned long>(used);
    // Dropping bytes of a stream would misalign every later frame.
    if (rest > cache_limit_) return false;
    cache_.assign(data + used, data + len);
    return true;
  }
  while (len > 0) {
    if (cache_.size() >= cache_limit_) return false;
    unsigned long take = std::min<unsigned long>(len, cache_limit_ - cache_.size());
    cache_.insert(cache_.end(), data, data + take);
    data += take;
    len -= take;
    long used = run(cache_.data(), cache_.size());
    if (used < 0) return false;
    cache_.erase(cache_.begin(), cache_.begin() + used);
  }
  return true;
}

int default_tcp_packet_handler(const tcp_packet_callback& callback, tcp_client_base* client, const char* data,
                               unsigned long len) {
  uint16_t length = 0;
  switch (check_frame(data, len, &length)) {
    case frame_check::partial:
      return 0;
    case frame_check::malformed:
      return -1;
    case frame_check::whole:
      break;
  }
  uint16_t service_id = 0, uri = 0;
  peek_header(data, length, &service_id, &uri);
  if (callback) {
    unpacker u(data, length);
    callback(client, u, service_id, uri);
  }
  return length;
}

namespace libevent {

// ---- client ----

uint32_t tcp_client::monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  return static_cast<uint32_t>(ns / 1000000 / 1000);
}

tcp_client::tcp_client(event_engine& engine, const ip::sockaddr_t& remote, tcp_client_callbacks&& callbacks,
                       bool check_timeout, unsigned long housekeeping_ms, seconds_clock clock)
    : engine_(engine),
      housekeeping_ms_(housekeeping_ms),
      remote_(remote),
      callbacks_(std::move(callbacks)),
      check_timeout_(check_timeout),
      clock_(std::move(clock)) {
  start_housekeeping();
}

void tcp_client::start_housekeeping() {
  timer_.reset(engine_.create_timer([this](timer_base*) { on_timer(); }, housekeeping_ms_, true));
}

tcp_client::~tcp_client() {
  close(false);
  callbacks_ = tcp_client_callbacks();
  stream_.reset();
  receive_buffer_.reset();
}

bool tcp_client::connect() {
  if (state_ != kIdle) {
    log(LOG_FILTER_INFO, "ignore tcp_client connect @ status %u", static_cast<unsigned>(state_));
    return true;
  }
  if (!receive_buffer_) {
    receive_buffer_.reset(new char[kReadChunk]);
    memset(receive_buffer_.get(), 0, kReadChunk);
  }
  // A fresh stream per connection: a partial frame left by the previous
  // connection would misalign every frame of the next one. A stream still
  // delivering (a handler reconnecting) stays alive until the read ends and
  // hands over nothing more.
  if (reading_ && stream_ && !retired_stream_) retired_stream_ = std::move(stream_);
  const unsigned long generation = ++stream_generation_;
  stream_.reset(new stream_buffer(
      [this, generation](const char* data, unsigned long len) {
        if (generation != stream_generation_) return 0;
        return callbacks_.data_handler ? callbacks_.data_handler(this, data, len) : static_cast<int>(len);
      },
      kStreamCacheLimit));
  // close() stopped the housekeeping; a connection again needs its time-out.
  if (!timer_) start_housekeeping();
  state_ = kConnecting;
  closed_ = false;
  delete_after_read_ = false;
  last_activity_ = clock_();
  bufferevent* bev = engine_.tcp_connect(remote_, this);
  if (!bev) {
    log(LOG_FILTER_ERROR, "Failed to connect %s", remote_addr().c_str());
    // Nothing is pending: staying "connecting" would refuse every retry.
    if (!bev_) state_ = kIdle;
    return false;
  }
  bev_ = bev;
  log(LOG_FILTER_INFO, "connecting to %s handle %x, %u", remote_addr().c_str(),
      static_cast<unsigned>(reinterpret_cast<uintptr_t>(bev)), static_cast<unsigned>(bufferevent_getfd(bev)));
  return true;
}

void tcp_client::close(bool delete_after_read) {
  closed_ = true;
  delete_after_read_ = delete_after_read;
  timer_.reset();
  if (bev_) {
    engine_.close(bev_);
    bev_ = nullptr;
  }
  state_ = kIdle;
}

int tcp_client::send_message(const packet& pkt) {
  if (state_ != kConnected || !bev_) {
    log(LOG_FILTER_ERROR, "cannot send message %u %u to %s, not connected", static_cast<unsigned>(pkt.service_id),
        static_cast<unsigned>(pkt.uri), remote_addr().c_str());
    return -14;
  }
  int n = engine_.send_message(bev_, pkt);
  if (n <= 0) return -14;
  engine_.inc_tx_bytes(static_cast<unsigned long>(n) + kHeaderOverhead);
  return 0;
}

int tcp_client::send_buffer(const char* data, unsigned int len) {
  if (state_ != kConnected || !bev_) {
    log(LOG_FILTER_ERROR, "cannot send buffer %u to %s, not connected", len, remote_addr().c_str());
    return -14;
  }
  int n = engine_.send_buffer(bev_, data, len);
  if (n <= 0) return -14;
  engine_.inc_tx_bytes(static_cast<unsigned long>(n) + kHeaderOverhead);
  return 0;
}

std::string tcp_client::remote_addr() const { return ip::to_string(remote_); }

std::string tcp_client::remote_ip() const {
  char text[INET6_ADDRSTRLEN] = {0};
  if (remote_.sa.sa_family == AF_INET) {
    if (remote_.sin.sin_addr.s_addr == 0) return std::string();
    inet_ntop(AF_INET, &remote_.sin.sin_addr, text, sizeof(text));
  } else if (remote_.sa.sa_family == AF_INET6) {
    if (IN6_IS_ADDR_UNSPECIFIED(&remote_.sin6.sin6_addr)) return std::string();
    inet_ntop(AF_INET6, &remote_.sin6.sin6_addr, text, sizeof(text));
  }
  return text;
}

unsigned short tcp_client::remote_port() const {
  if (remote_.sa.sa_family == AF_INET) return ntohs(remote_.sin.sin_port);
  if (remote_.sa.sa_family == AF_INET6) return ntohs(remote_.sin6.sin6_port);
  return 0;
}

void tcp_client::on_connect(bufferevent* bev, short events) {
  last_activity_ = clock_();
  if (events & BEV_EVENT_CONNECTED) {
    engine_.set_tcp_listener(bev, this);
    state_ = kConnected;
    if (callbacks_.connect_handler) callbacks_.connect_handler(this, true);
  } else if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) {
    log(LOG_FILTER_ERROR, "connection error %x on socket %u @ %p @ %s", static_cast<unsigned>(events),
        static_cast<unsigned>(bufferevent_getfd(bev)), static_cast<void*>(bev), remote_addr().c_str());
    // The engine frees it after this call.
    if (bev_ == bev) bev_ = nullptr;
    state_ = kIdle;
    if (callbacks_.connect_handler) callbacks_.connect_handler(this, false);
  }
}

bool tcp_client::on_data(const char* data, unsigned long len) {
  last_activity_ = clock_();
  if (!callbacks_.data_handler || !stream_) return true;
  return stream_->receive(data, len);
}

void tcp_client::drop_broken_stream() {
  // The frames after a broken one cannot be found again: give the
  // connection up as if the peer had failed, and start clean.
  log(LOG_FILTER_ERROR, "broken stream from %s, connection dropped", remote_addr().c_str());
  if (bev_) {
    engine_.close(bev_);
    bev_ = nullptr;
  }
  state_ = kIdle;
  stream_.reset();
  if (callbacks_.error_handler) callbacks_.error_handler(this);
}

void tcp_client::on_read(bufferevent* bev) {
  if (!receive_buffer_) return;
  evbuffer* input = bufferevent_get_input(bev);
  unsigned long total = 0;
  bool broken = false;
  // A handler may close (or reconnect) the client during delivery.
  reading_ = true;
  while (!closed_ && !delete_after_read_ && bev_ == bev && !broken) {
    size_t available = evbuffer_get_length(input);
    if (available == 0) break;
    size_t n = bufferevent_read(bev, receive_buffer_.get(), std::min<size_t>(available, kReadChunk));
    if (n == 0) break;
    total += n;
    broken = !on_data(receive_buffer_.get(), n);
  }
  reading_ = false;
  retired_stream_.reset();
  if (total) engine_.inc_rx_bytes(total + kHeaderOverhead);
  if (delete_after_read_) {
    delete this;
    return;
  }
  if (broken && bev_ == bev) drop_broken_stream();
}

void tcp_client::on_write(bufferevent*) {}

void tcp_client::on_event(bufferevent* bev, short events) {
  if (events & BEV_EVENT_CONNECTED)
    log(LOG_FILTER_INFO, "socket %u %s connected", static_cast<unsigned>(bufferevent_getfd(bev)),
        remote_addr().c_str());
  if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) {
    log(LOG_FILTER_INFO, "socket %u %s error %x", static_cast<unsigned>(bufferevent_getfd(bev)),
        remote_addr().c_str(), static_cast<unsigned>(events));
    // The engine frees it after this call.
    if (bev_ == bev) bev_ = nullptr;
    state_ = kIdle;
    if (callbacks_.error_handler) callbacks_.error_handler(this);
  }
}

void tcp_client::on_timer() {
  uint32_t now = clock_();
  check_ping(now);
  check_connection(now);
}

void tcp_client::check_ping(uint32_t now) {
  if (state_ == kConnected && now - last_ping_ >= kPingInterval) {
    if (callbacks_.ping_handler) callbacks_.ping_handler(this);
    last_ping_ = clock_();
  }
}

void tcp_client::check_connection(uint32_t now) {
  if (closed_) {
    log(LOG_FILTER_INFO, "TCP connection to %s stopped", remote_addr().c_str());
    return;
  }
  if (check_timeout_ && static_cast<uint32_t>(now - last_activity_) > timeout_) {
    log(LOG_FILTER_WARN, "TCP connection to %s timeout since %u now %u", remote_addr().c_str(), last_activity_, now);
    if (bev_) {
      log(LOG_FILTER_INFO, "close timeout connection %x %s", static_cast<unsigned>(reinterpret_cast<uintptr_t>(bev_)),
          remote_addr().c_str());
      engine_.close(bev_);
      bev_ = nullptr;
      state_ = kIdle;
      if (callbacks_.connect_handler) callbacks_.connect_handler(this, false);
    }
    if (!closed_) connect();
  }
}

}  // namespace libevent
}  // namespace commons
}  // namespace tavro
