// Event loop of one worker thread over libevent: timers, socket watchers and
// traffic counters. Everything here belongs to the loop's own thread except
// where a comment says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/ip_sockaddr.h"

struct event;
struct event_base;
struct bufferevent;
struct evconnlistener;

namespace tavro {
namespace commons {

struct packet;

class timer_base {
 public:
  virtual ~timer_base() {}
  virtual void schedule(unsigned long interval_ms) = 0;
  virtual void cancel() = 0;
};

class io_engine_base {
 public:
  virtual ~io_engine_base() {}
  virtual int run() = 0;
  virtual bool is_valid() const = 0;
  virtual int break_loop() = 0;
  virtual int set_priorities(int /*n*/) { return 0; }
  // The caller owns the timer; a one-shot timer fires only after schedule().
  virtual timer_base* create_timer(std::function<void(timer_base*)>&& callback, unsigned long interval_ms,
                                   bool repeat) = 0;
  virtual int reset_bytes() = 0;
  virtual void inc_tx_bytes(unsigned long n) = 0;
  virtual void inc_rx_bytes(unsigned long n) = 0;
  virtual void inc_damaged_packets() = 0;
  virtual void inc_exceed_mtu_packets() = 0;
  virtual uint64_t tx_bytes() const = 0;
  virtual uint64_t rx_bytes() const = 0;
  virtual uint16_t last_rx_bytes() const = 0;
  virtual uint64_t tx_packets() const = 0;
  virtual uint64_t rx_packets() const = 0;
  virtual uint64_t damaged_packets() const = 0;
  virtual uint64_t exceed_mtu_packets() const = 0;
};

class dns_parser_base;
class dns_parser_manager;
class udp_server_base;
class tcp_client_base;
class http_client_base;
class http_client_base2;
struct udp_server_callbacks;
struct tcp_client_callbacks;
struct http_client_callbacks;
struct http_client2_callbacks;

// Makes the engines, sockets, lookups and HTTP clients of one kind; the RTC
// core makes them only through the service context's factory. Every object
// created belongs to the caller; a creator given another kind of engine
// answers null. Built by create_io_engine_factory (engine_factory.h).
struct io_engine_factory {
  typedef int32_t EngineType;
  static constexpr EngineType kEventEngine = 1;

  EngineType engine_type = 0;
  std::function<io_engine_base*()> engine_creator;
  dns_parser_base* (*dns_parser_creator)(dns_parser_manager* manager, unsigned id) = nullptr;
  std::function<udp_server_base*(io_engine_base*, udp_server_callbacks&&)> udp_server_creator;
  std::function<tcp_client_base*(io_engine_base*, const ip::sockaddr_t&, tcp_client_callbacks&&, bool)>
      tcp_client_creator;
  // (engine, url, callbacks, Host header)
  std::function<http_client_base*(io_engine_base*, const std::string&, http_client_callbacks&&,
                                  const std::string&)>
      http_client_creator;
  // (engine, path, callbacks, host, port)
  std::function<http_client_base2*(io_engine_base*, const std::string&, http_client2_callbacks&&,
                                   const std::string&, unsigned)>
      http_client2_creator;
};

namespace libevent {

class event_timer : public timer_base {
 public:
  event_timer(std::function<void(timer_base*)>&& callback, event_base* base, unsigned long interval_ms, bool repeat);
  ~event_timer() override;
  void schedule(unsigned long interval_ms) override;
  void cancel() override;

 private:
  static void on_timer(int fd, short events, void* arg);

  event* event_ = nullptr;
  // Shared so a callback that deletes its own timer keeps running safely.
  std::shared_ptr<std::function<void(timer_base*)>> callback_;
};

// A UDP socket and its persistent read watcher.
class event_udp {
 public:
  event_udp() = default;
  explicit event_udp(std::function<void(int fd)>&& on_readable) : callback_(std::move(on_readable)) {}
  event_udp(event_udp&& other) noexcept;
  event_udp& operator=(event_udp&& other) noexcept;
  ~event_udp();

  event* get_event() const { return event_; }
  int fd() const { return fd_; }

 private:
  friend class event_engine;
  static void dispatch(int fd, short events, void* arg);
  void reset();
  void rebind();

  event* event_ = nullptr;
  int fd_ = -1;
  std::function<void(int fd)> callback_;
};

class connect_listener {
 public:
  virtual ~connect_listener() {}
  virtual void on_connect(bufferevent* bev, short events) = 0;
};

class tcp_listener {
 public:
  virtual ~tcp_listener() {}
  virtual void on_read(bufferevent* bev) = 0;
  virtual void on_write(bufferevent* /*bev*/) {}
  virtual void on_event(bufferevent* bev, short events) = 0;
};

class bind_listener {
 public:
  virtual ~bind_listener() {}
  virtual void on_accept(evconnlistener* listener, int fd, sockaddr* peer, int peer_len) = 0;
};

class event_engine : public io_engine_base {
 public:
  explicit event_engine(bool thread_safe_connections);
  ~event_engine() override;
  event_engine(const event_engine&) = delete;
  event_engine& operator=(const event_engine&) = delete;

  int run() override;
  bool is_valid() const override { return base_ != nullptr; }
  // May be called from any thread.
  int break_loop() override;
  int set_priorities(int n) override;
  timer_base* create_timer(std::function<void(timer_base*)>&& callback, unsigned long interval_ms,
                           bool repeat) override;

  int reset_bytes() override;
  void inc_tx_bytes(unsigned long n) override;
  void inc_rx_bytes(unsigned long n) override;
  void inc_damaged_packets() override { ++damaged_packets_; }
  void inc_exceed_mtu_packets() override { ++exceed_mtu_packets_; }
  uint64_t tx_bytes() const override { return tx_bytes_; }
  uint64_t rx_bytes() const override { return rx_bytes_; }
  uint16_t last_rx_bytes() const override { return last_rx_bytes_; }
  uint64_t tx_packets() const override { return tx_packets_; }
  uint64_t rx_packets() const override { return rx_packets_; }
  uint64_t damaged_packets() const override { return damaged_packets_; }
  uint64_t exceed_mtu_packets() const override { return exceed_mtu_packets_; }

  event_base* base() const { return base_; }
  int stop(const struct timeval* delay);

  // Never null; get_event() is null when nothing was bound.
  event_udp* udp_bind(std::function<void(int)>&& on_readable, int family, std::string& local_ip,
                      unsigned short& port, unsigned long tries);
  bufferevent* tcp_connect(const ip::sockaddr_t& remote, connect_listener* listener);
  bufferevent* tcp_connect(const std::string& ip, unsigned short port, connect_listener* listener);
  evconnlistener* tcp_bind(unsigned short port, bind_listener* listener, const std::string& ip);
  int set_tcp_listener(bufferevent* bev, tcp_listener* listener);
  int set_tcp_listener(int fd, tcp_listener* listener);
  int send_buffer(bufferevent* bev, const char* data, unsigned long len);
  int sendto(int fd, const ip::sockaddr_t& to, const char* data, unsigned long len);
  // Packs and queues a server-protocol packet; -14 when it cannot be packed.
  int send_message(bufferevent* bev, const packet& pkt);
  void close(event* ev);
  void close(bufferevent* bev);
  void close(evconnlistener* listener);

 private:
  event_base* base_ = nullptr;
  int bufferevent_options_ = 0;
  uint64_t tx_bytes_ = 0;
  uint64_t rx_bytes_ = 0;
  uint64_t tx_packets_ = 0;
  uint64_t rx_packets_ = 0;
  uint16_t last_rx_bytes_ = 0;
  uint64_t damaged_packets_ = 0;
  uint64_t exceed_mtu_packets_ = 0;
};

}  // namespace libevent
}  // namespace commons
}  // namespace tavro
