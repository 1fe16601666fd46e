// ICMP echo pinger on one socket watched by an io engine's event loop: one
// request per address at a time, the next one interval after the reply or
// the time-out. Everything runs on the loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/net_test/ping/ping_socket.h"

struct event;

namespace tavro {
namespace commons {

typedef std::function<void(const std::string& host, int status, int rtt_ms)> ping_callback;

struct ping_options {
  // The call parameter "rtc.ping_gateway": off, no socket is opened at all.
  bool icmp_enabled = true;
  // Null: the engine's timers and the steady clock.
  base::IRtcClock* clock = nullptr;
  // Null: opened here (datagram, else raw) when ICMP is enabled.
  std::unique_ptr<ping_socket> socket;
};

struct ping_counters {
  uint64_t sent = 0;
  uint64_t send_errors = 0;
  uint64_t receive_errors = 0;
  uint64_t received = 0;
  uint64_t malformed = 0;
  uint64_t mismatched = 0;
  uint64_t unknown = 0;
  uint64_t foreign_source = 0;  // echoed address is not the sender
};

struct evhost {
  std::string host;
  uint8_t sequence = 1;
  std::unique_ptr<timer_base> ping_timer;
  std::unique_ptr<timer_base> timeout_timer;
  uint64_t requests = 0;
  uint64_t replies = 0;
  uint64_t missed = 0;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  uint64_t first_request_ms = 0;
  uint64_t first_reply_ms = 0;
  uint64_t last_request_ms = 0;
  uint64_t last_reply_ms = 0;
  uint32_t rtt_min = UINT32_MAX;
  uint32_t rtt_max = 0;
  uint64_t rtt_sum = 0;
  uint64_t rtt_square_sum = 0;
};

class ping_client_libevent {
 public:
  static constexpr unsigned kTimeoutMs = 5000;
  static constexpr size_t kReadCapacity = 65507;

  ping_client_libevent(io_engine_base* engine, ping_callback&& callback, int interval_ms, ping_options&& options);
  ~ping_client_libevent();
  ping_client_libevent(const ping_client_libevent&) = delete;
  ping_client_libevent& operator=(const ping_client_libevent&) = delete;

  // 0, or -5 when no socket could be set up (or ICMP is off).
  int initialize();
  int add_address(const std::string& host, int interval_ms);
  int remove_address(const std::string& host);
  int remove_all_addresses();

  void on_ping_timer(evhost* host);
  void on_data(int fd, short events);
  void on_noreply(evhost* host);
  evhost* find_host(const std::string& host);
  void stats() const;
  static const char* error_to_string(int error);

  bool has_socket() const { return socket_ != nullptr; }
  bool datagram_mode() const { return socket_ && socket_->datagram_mode(); }
  uint16_t identifier() const { return socket_ ? socket_->identifier() : 0; }
  const ping_counters& counters() const { return counters_; }

 private:
  class engine_clock;
  void arm(std::unique_ptr<timer_base>& timer, evhost* host, bool ping, unsigned long ms);
  void miss(evhost* host, int status);
  uint64_t now_ms() const { return clock_->steadyMs(); }

  io_engine_base* engine_;
  ping_callback callback_;
  int interval_ms_;
  bool icmp_enabled_;
  std::unique_ptr<base::IRtcClock> own_clock_;
  base::IRtcClock* clock_;
  std::unique_ptr<ping_socket> socket_;
  event* read_event_ = nullptr;
  ping_counters counters_;
  std::vector<std::unique_ptr<evhost>> hosts_;
};

}  // namespace commons
}  // namespace tavro
