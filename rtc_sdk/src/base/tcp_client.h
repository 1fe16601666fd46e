// Outgoing TCP connection of the RTC core: one buffered connection on a
// worker's event loop, the byte stream cut into frames by a data handler,
// idle time-out with reconnect and keep-alive pings driven by a
// housekeeping timer. Everything belongs to the loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"

namespace tavro {
namespace commons {

struct packet;
class unpacker;
class tcp_client_base;

// Received bytes waiting to become whole frames. The packet function gets
// the bytes gathered so far and returns how many it consumed (one frame),
// 0 when it needs more, or a negative value when the stream is broken.
class stream_buffer {
 public:
  stream_buffer(std::function<int(const char*, unsigned long)>&& packet_function, unsigned long cache_limit);

  // False when nothing could be taken, the stream is broken, or the bytes
  // would pass the cache limit; the stream cannot be trusted after that.
  bool receive(const char* data, unsigned long len);
  size_t cached() const { return cache_.size(); }

 private:
  // Consumes whole frames from the front of data; -1 when broken.
  long run(const char* data, unsigned long len);

  std::function<int(const char*, unsigned long)> packet_function_;
  unsigned long cache_limit_;
  std::vector<char> cache_;
};

struct tcp_client_callbacks {
  std::function<void(tcp_client_base*, bool connected)> connect_handler;
  std::function<int(tcp_client_base*, const char* data, unsigned long len)> data_handler;
  std::function<void(tcp_client_base*)> error_handler;
  std::function<void(tcp_client_base*)> ping_handler;
};

// Called with each whole frame; the unpacker stands after the length field.
typedef std::function<void(tcp_client_base*, unpacker&, uint16_t service_id, uint16_t uri)> tcp_packet_callback;

// Data handler for server-protocol frames (16-bit total length first):
// the frame's length once it is whole, 0 while bytes are missing, -1 for a
// length field too small to hold the header.
int default_tcp_packet_handler(const tcp_packet_callback& callback, tcp_client_base* client, const char* data,
                               unsigned long len);

class tcp_client_base {
 public:
  virtual ~tcp_client_base() {}
  virtual void set_timeout(unsigned int seconds) = 0;
  virtual bool is_connected() const = 0;
  virtual bool is_closed() const = 0;
  virtual bool connect() = 0;
  virtual void close(bool delete_after_read) = 0;
  virtual void set_callbacks(tcp_client_callbacks&& callbacks) = 0;
  virtual int send_message(const packet& pkt) = 0;
  virtual int send_buffer(const char* data, unsigned int len) = 0;
  virtual std::string remote_addr() const = 0;
  virtual const ip::sockaddr_t& remote_socket_address() const = 0;
  virtual std::string remote_ip() const = 0;
  virtual unsigned short remote_port() const = 0;
};

namespace libevent {

class tcp_client : public tcp_client_base, public connect_listener, public tcp_listener {
 public:
  enum state_t : unsigned { kIdle = 0, kConnecting = 1, kConnected = 2 };
  static constexpr unsigned long kReadChunk = 4096;
  static constexpr unsigned long kStreamCacheLimit = 10485760;
  static constexpr unsigned int kDefaultTimeout = 10;
  static constexpr unsigned int kPingInterval = 4;
  // Well inside both the ping interval and the idle time-out.
  static constexpr unsigned long kHousekeepingMs = 1000;
  // IPv4 + TCP headers, counted once per send and per read event.
  static constexpr unsigned long kHeaderOverhead = 40;

  typedef std::function<uint32_t()> seconds_clock;
  // Monotonic seconds, truncated to 32 bits.
  static uint32_t monotonic_seconds();

  tcp_client(event_engine& engine, const ip::sockaddr_t& remote, tcp_client_callbacks&& callbacks,
             bool check_timeout, unsigned long housekeeping_ms = kHousekeepingMs,
             seconds_clock clock = &tcp_client::monotonic_seconds);
  ~tcp_client() override;
  tcp_client(const tcp_client&) = delete;
  tcp_client& operator=(const tcp_client&) = delete;

  void set_timeout(unsigned int seconds) override { timeout_ = seconds; }
  bool is_connected() const override { return state_ == kConnected; }
  bool is_closed() const override { return bev_ == nullptr; }
  bool connect() override;
  // With delete_after_read from inside the data handler the client deletes
  // itself once the read routine ends; elsewhere it only closes.
  void close(bool delete_after_read) override;
  void set_callbacks(tcp_client_callbacks&& callbacks) override { callbacks_ = std::move(callbacks); }
  // 0 when queued, -14 otherwise.
  int send_message(const packet& pkt) override;
  int send_buffer(const char* data, unsigned int len) override;
  std::string remote_addr() const override;
  const ip::sockaddr_t& remote_socket_address() const override { return remote_; }
  std::string remote_ip() const override;
  unsigned short remote_port() const override;

  void on_connect(bufferevent* bev, short events) override;
  void on_read(bufferevent* bev) override;
  void on_write(bufferevent* bev) override;
  void on_event(bufferevent* bev, short events) override;

  state_t state() const { return state_; }

 private:
  void on_timer();
  void check_ping(uint32_t now);
  void check_connection(uint32_t now);
  // False when the stream is broken.
  bool on_data(const char* data, unsigned long len);
  void drop_broken_stream();
  void start_housekeeping();

  event_engine& engine_;
  std::unique_ptr<char[]> receive_buffer_;
  std::unique_ptr<stream_buffer> stream_;
  // A stream replaced while it was delivering, freed when the read ends.
  std::unique_ptr<stream_buffer> retired_stream_;
  unsigned long stream_generation_ = 0;
  bool reading_ = false;
  std::unique_ptr<timer_base> timer_;
  unsigned long housekeeping_ms_;
  ip::sockaddr_t remote_;
  bufferevent* bev_ = nullptr;
  uint32_t last_activity_ = 0;
  uint32_t last_ping_ = 0;
  state_t state_ = kIdle;
  tcp_client_callbacks callbacks_;
  unsigned int timeout_ = kDefaultTimeout;
  bool closed_ = true;
  bool check_timeout_;
  bool delete_after_read_ = false;
  seconds_clock clock_;
};

}  // namespace libevent
}  // namespace commons
}  // namespace tavro
