// The RTC core's UDP socket: one bound socket on a worker's event loop,
// datagrams filtered by size and handed to a callback, optionally relayed
// through a SOCKS5 UDP relay, with its port optionally taken from a shared
// port allocator. Everything but the allocator belongs to the loop's thread.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/udp_drain.h"

namespace tavro {
namespace commons {

struct packet;
class unpacker;
class port_allocator;
class udp_server_base;

// The SOCKS5 proxy as UDP sockets see it: the address of its UDP relay.
// Not owned by the sockets it is handed to.
struct socks5_client {
  ip::sockaddr_t relay_address;
};

struct udp_server_callbacks {
  // `data` points into the server's receive buffer and is valid only during
  // the call; false rejects the datagram.
  std::function<bool(udp_server_base*, const ip::sockaddr_t& from, const char* data, unsigned long len)>
      datagram_handler;
  std::function<void(udp_server_base*, int error)> error_handler;
};

// Datagram callback of sockets that receive server-framed packets: checks
// the declared length against the received size and hands an unpacker
// (positioned after the length field) with the service id and uri on.
class default_udp_packet_handler {
 public:
  typedef std::function<void(udp_server_base*, const ip::sockaddr_t& from, unpacker& u, uint16_t service,
                             uint16_t uri)>
      callback_type;
  // The smallest datagram read: length, service id and uri.
  static constexpr unsigned long kMinDatagram = 6;

  explicit default_udp_packet_handler(callback_type callback)
      : callback_(std::move(callback)), damaged_(std::make_shared<drop_log>()) {}
  // False for a damaged datagram (shorter than 6 bytes or than it declares).
  bool operator()(udp_server_base* socket, const ip::sockaddr_t& from, const char* data, unsigned long len) const;

 private:
  callback_type callback_;
  std::shared_ptr<drop_log> damaged_;  // shared by the copies of the handler
};

class udp_server_base {
 public:
  virtual ~udp_server_base() {}
  virtual void close() = 0;
  virtual void set_port_allocator(std::shared_ptr<port_allocator>& allocator) = 0;
  virtual void set_proxy_server(const socks5_client* proxy) = 0;
  virtual void set_callbacks(udp_server_callbacks&& callbacks) = 0;
  virtual bool bind(int family, const std::string& ip, unsigned short port, unsigned long tries) = 0;
  virtual int send_message(const ip::sockaddr_t& to, const packet& pkt) = 0;
  virtual int send_message(const ip::sockaddr_t& to, const packet& pkt, unsigned long& sent_length) = 0;
  virtual int send_buffer(const ip::sockaddr_t& to, const char* data, unsigned long len) = 0;
  virtual const ip::sockaddr_t& local_address() const = 0;
  virtual bool binded() const = 0;
  virtual int set_socket_buffer_size(int bytes) = 0;
  // From now on, and after every later bind, the socket is read on a thread
  // of its own into a queue of at most `queue_limit_bytes` that the loop
  // empties; false where that cannot be (the loop then reads it itself).
  virtual bool read_on_own_thread(size_t queue_limit_bytes) {
    (void)queue_limit_bytes;
    return false;
  }
  // Read on a thread of its own: the datagrams dropped from its queue for
  // want of room, and the longest the loop was behind that thread (ms),
  // since the socket was made.
  virtual uint64_t queue_drops() const { return 0; }
  virtual uint64_t longest_lag_ms() const { return 0; }
  // While a datagram read on that thread is handled: how long ago it was
  // read (ms), so that its handler can tell the network's time from its
  // own; 0 otherwise.
  virtual uint64_t delivering_lag_ms() const { return 0; }
};

namespace libevent {

class udp_server : public udp_server_base {
 public:
  static constexpr unsigned long kReceiveBufferSize = 65536;
  static constexpr unsigned long kMaxDatagram = 1500;
  static constexpr unsigned long kSocksHeaderSize = 10;
  // IPv4 + UDP headers, counted on every datagram whatever its family.
  static constexpr unsigned long kHeaderOverhead = 28;

  udp_server(event_engine& engine, udp_server_callbacks&& callbacks);
  ~udp_server() override;
  udp_server(const udp_server&) = delete;
  udp_server& operator=(const udp_server&) = delete;

  void close() override;
  void set_port_allocator(std::shared_ptr<port_allocator>& allocator) override;
  void set_proxy_server(const socks5_client* proxy) override { proxy_ = proxy; }
  void set_callbacks(udp_server_callbacks&& callbacks) override { callbacks_ = std::move(callbacks); }
  // The socket is always bound to the family's wildcard address; `ip` only
  // names the buffer the bound address text comes back in.
  bool bind(int family, const std::string& ip, unsigned short port, unsigned long tries) override;
  int send_message(const ip::sockaddr_t& to, const packet& pkt) override;
  int send_message(const ip::sockaddr_t& to, const packet& pkt, unsigned long& sent_length) override;
  // 0, -7 too long, -99 unreachable, -105 no buffer space, -14 otherwise.
  int send_buffer(const ip::sockaddr_t& to, const char* data, unsigned long len) override;
  const ip::sockaddr_t& local_address() const override { return local_address_; }
  bool binded() const override { return udp_ != nullptr; }
  int set_socket_buffer_size(int bytes) override;
  bool read_on_own_thread(size_t queue_limit_bytes) override;

  // The bound descriptor, -1 before the first bind.
  int socket() const { return fd_; }
  // Datagrams the kernel dropped for want of room in the socket's receive
  // buffer since it was bound, as of the last datagram read.
  uint32_t socket_drops() const { return socket_drops_; }
  uint64_t queue_drops() const override;
  uint64_t longest_lag_ms() const override { return longest_lag_ms_; }
  uint64_t delivering_lag_ms() const override { return delivering_lag_ms_; }
  // Datagrams its reading thread has read since the socket was last bound.
  uint64_t thread_datagrams() const;
  // The thread's passes that read datagrams.
  uint64_t thread_passes() const;

 private:
  struct drain_state;

  void on_readable(int fd);
  void receive(int fd);
  // A datagram read, whichever thread read it.
  void process(const ip::sockaddr_t& from, const char* data, unsigned long len);
  // A failed read: the error handler's, else the socket closes.
  void fail(int err);
  // The kernel's drop count a datagram carried: counted and logged.
  void note_overflows(msghdr& msg);
  void count_overflows(uint32_t total);
  bool start_drain();
  void stop_drain();
  static void on_drained(int fd, short events, void* arg);
  void take_drained();
  // Delivers what the reading thread queued; false when the socket was
  // destroyed, closed or bound anew meanwhile.
  bool deliver_taken(udp_drain::chunks& taken);
  void deliver(const ip::sockaddr_t& from, const char* data, unsigned long len);
  // One warning line for the socket when the kernel kept less than asked.
  void say_capped_buffer(int asked);

  event_engine& engine_;
  drop_log dropped_;  // too short or over the MTU
  drop_log overflowed_{nullptr, "overflows"};  // the socket's buffer was full
  uint32_t socket_drops_ = 0;
  bool buffer_cap_said_ = false;
  size_t drain_limit_ = 0;  // 0: the loop reads the socket
  std::unique_ptr<drain_state> drain_;
  // The list a take (or the loop's own read) fills, kept for the next: a
  // new one cost heap blocks for every batch. Out while a take delivers (a
  // handler may destroy the socket; the list then goes with the take).
  std::unique_ptr<udp_drain::chunks> taken_spare_;
  // The loop's watcher of the socket is armed (it reads the socket itself
  // while the reading thread leaves it that).
  bool loop_watches_ = false;
  uint64_t drained_drops_ = 0;  // of drains since stopped
  uint64_t longest_lag_ms_ = 0;
  uint64_t delivering_lag_ms_ = 0;
  drop_log behind_{nullptr, "late batches"};
  // Counts binds: datagrams taken from an earlier socket are not delivered.
  uint64_t binds_ = 0;
  std::unique_ptr<event_udp> udp_;
  // A watcher closed from inside its own callback, freed by the reaper.
  std::unique_ptr<event_udp> retired_;
  std::unique_ptr<timer_base> reaper_;
  bool in_receive_ = false;
  // Set while the receive routine runs: tells it the socket was destroyed.
  bool* destroyed_ = nullptr;
  int fd_ = -1;
  udp_server_callbacks callbacks_;
  ip::sockaddr_t local_address_;
  // True while local_address_'s port still has to go back to the allocator.
  bool holds_allocated_port_ = false;
  const socks5_client* proxy_ = nullptr;
  std::shared_ptr<port_allocator> allocator_;
  char buffer_[kReceiveBufferSize];
};

}  // namespace libevent
}  // namespace commons
}  // namespace tavro
