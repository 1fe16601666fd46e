#include "rtc_sdk/src/net_test/ping/ping_client_libevent.h"

#include <event2/event.h>

#include <algorithm>
#include <cmath>

#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/mono_clock.h"
#include "rtc_sdk/src/net_test/ping/icmp_echo.h"

#include <arpa/inet.h>

namespace tavro {
namespace commons {

// Real time on the engine's own timers, for users without a call clock.
class ping_client_libevent::engine_clock : public base::IRtcClock {
 public:
  explicit engine_clock(io_engine_base* engine) : engine_(engine) {}
  uint64_t steadyMs() const override { return monotonic_ms(); }
  uint64_t wallMs() const override { return 0; }
  std::unique_ptr<timer_base> createTimer(std::function<void()> task, unsigned long interval_ms,
                                          bool repeat) override {
    if (!engine_) return nullptr;
    std::unique_ptr<timer_base> timer(
        engine_->create_timer([task](timer_base*) { task(); }, interval_ms, repeat));
    if (timer) timer->schedule(interval_ms);
    return timer;
  }

 private:
  io_engine_base* engine_;
};

namespace {

void ping_data_callback(int fd, short events, void* arg) {
  static_cast<ping_client_libevent*>(arg)->on_data(fd, events);
}

bool is_error_type(uint8_t type) { return type == 3 || type == 4 || type == 5 || type == 11 || type == 12; }

}  // namespace

ping_client_libevent::ping_client_libevent(io_engine_base* engine, ping_callback&& callback, int interval_ms,
                                           ping_options&& options)
    : engine_(engine),
      callback_(std::move(callback)),
      interval_ms_(std::max(0, interval_ms)),
      icmp_enabled_(options.icmp_enabled),
      clock_(options.clock),
      socket_(std::move(options.socket)) {
  if (!clock_) {
    own_clock_.reset(new engine_clock(engine_));
    clock_ = own_clock_.get();
  }
  initialize();
}

ping_client_libevent::~ping_client_libevent() {
  if (read_event_) event_free(read_event_);
  hosts_.clear();
  socket_.reset();
}

int ping_client_libevent::initialize() {
  if (!icmp_enabled_) {
    socket_.reset();
    return -5;
  }
  if (!socket_) socket_ = open_icmp_socket(icmp_socket_kind::any, this);
  if (!socket_) return -5;
  counters_ = ping_counters();
  auto* loop = dynamic_cast<libevent::event_engine*>(engine_);
  if (loop && loop->base() && socket_->fd() >= 0 && !read_event_) {
    read_event_ = event_new(loop->base(), socket_->fd(), EV_READ | EV_PERSIST, ping_data_callback, this);
    if (read_event_) event_add(read_event_, nullptr);
  }
  return 0;
}

int ping_client_libevent::add_address(const std::string& host, int /*interval_ms*/) {
  if (!ip::fits_network(host, false) && host.find(':') == std::string::npos) return -22;
  if (!socket_) return -19;
  // A listed address keeps its record, its counters and its pace.
  if (find_host(host)) return 0;
  log(LOG_FILTER_INFO, "add ping address %s", host.c_str());
  hosts_.emplace_back(new evhost());
  evhost* record = hosts_.back().get();
  record->host = host;
  on_ping_timer(record);
  return 0;
}

int ping_client_libevent::remove_address(const std::string& host) {
  auto it = std::find_if(hosts_.begin(), hosts_.end(), [&](const std::unique_ptr<evhost>& h) { return h->host == host; });
  if (it == hosts_.end()) return -1;
  hosts_.erase(it);
  return 0;
}

int ping_client_libevent::remove_all_addresses() {
  hosts_.clear();
  return 0;
}

evhost* ping_client_libevent::find_host(const std::string& host) {
  for (auto& h : hosts_)
    if (h->host == host) return h.get();
  return nullptr;
}

void ping_client_libevent::arm(std::unique_ptr<timer_base>& timer, evhost* host, bool ping, unsigned long ms) {
  if (timer) {
    timer->schedule(ms);
    return;
  }
  if (ping)
    timer = clock_->createTimer([this, host] { on_ping_timer(host); }, ms, false);
  else
    timer = clock_->createTimer([this, host] { on_noreply(host); }, ms, false);
}

void ping_client_libevent::on_ping_timer(evhost* host) {
  if (!socket_) return;
  if (host->timeout_timer) host->timeout_timer->cancel();
  uint32_t destination = 0;
  const bool ipv6 = host->host.find(':') != std::string::npos;
  if (!ipv6) inet_pton(AF_INET, host->host.c_str(), &destination);
  uint8_t request[icmp::kEchoRequestSize];
  const uint64_t now = now_ms();
  icmp::build_echo_request(request, socket_->identifier(), host->sequence, now, destination);
  // An IPv6 destination cannot go out over the IPv4 socket.
  const long n = ipv6 ? -1 : socket_->send_to(request, sizeof(request), destination);
  if (n != static_cast<long>(sizeof(request))) {
    ++counters_.send_errors;
    // Keep pinging: without this the address would go silent for ever.
    arm(host->ping_timer, host, true, interval_ms_);
    return;
  }
  ++counters_.sent;
  if (host->requests == 0) {
    log(LOG_FILTER_INFO, "PING %s:%u %d(%d) bytes of data", host->host.c_str(), 0u, 16, 44);
    host->first_request_ms = now;
  }
  ++host->requests;
  host->bytes_sent += sizeof(request);
  host->last_request_ms = now;
  arm(host->timeout_timer, host, false, kTimeoutMs);
}

void ping_client_libevent::on_data(int /*fd*/, short /*events*/) {
  if (!socket_) return;
  std::vector<uint8_t> buffer(kReadCapacity);
  uint32_t source = 0;
  const long n = socket_->receive(buffer.data(), buffer.size(), &source);
  if (n < 0) {
    ++counters_.receive_errors;
    return;
  }
  ++counters_.received;
  icmp::echo_message message;
  switch (icmp::parse_echo(buffer.data(), static_cast<size_t>(n), socket_->datagram_mode(), socket_->identifier(),
                           &message)) {
    case icmp::parse_result::malformed:
      ++counters_.malformed;
      return;
    case icmp::parse_result::mismatched:
      ++counters_.mismatched;
      return;
    case icmp::parse_result::ok:
      break;
  }
  evhost* host = find_host(icmp::ipv4_text(message.destination_be));
  if (!host) {
    ++counters_.unknown;
    return;
  }
  if (source != message.destination_be) {
    ++counters_.foreign_source;
    return;
  }
  if (message.type != icmp::kTypeEchoReply) {
    // Our own requests come back to a raw socket on loopback; only errors
    // say the address is not answering.
    if (!is_error_type(message.type)) return;
    miss(host, message.type == icmp::kTypeDestUnreachable && message.code == 0 ? 2 : 1);
    return;
  }
  const uint64_t now = now_ms();
  const uint32_t rtt = static_cast<uint32_t>(now) - static_cast<uint32_t>(message.send_ms);
  if (host->replies == 0) host->first_reply_ms = now;
  host->bytes_received += static_cast<uint64_t>(n);
  ++host->replies;
  host->last_reply_ms = now;
  host->rtt_min = std::min(host->rtt_min, rtt);
  host->rtt_max = std::max(host->rtt_max, rtt);
  host->rtt_sum += rtt;
  host->rtt_square_sum += static_cast<uint64_t>(rtt) * rtt;
  ++host->sequence;
  if (host->timeout_timer) host->timeout_timer->cancel();
  arm(host->ping_timer, host, true, interval_ms_);
  const std::string text = host->host;
  // Last: the callback may remove the address.
  callback_(text, 0, static_cast<int>(rtt));
}

void ping_client_libevent::on_noreply(evhost* host) { miss(host, 3); }

void ping_client_libevent::miss(evhost* host, int status) {
  ++host->missed;
  ++host->sequence;
  if (host->timeout_timer) host->timeout_timer->cancel();
  arm(host->ping_timer, host, true, interval_ms_);
  const std::string text = host->host;
  callback_(text, status, static_cast<int>(kTimeoutMs));
}

void ping_client_libevent::stats() const {
  for (const auto& h : hosts_) {
    log(LOG_FILTER_INFO, "--- %s ping statistics ---", h->host.c_str());
    const double loss =
        h->requests ? static_cast<double>(h->requests - h->replies) * 100.0 / static_cast<double>(h->requests) : 0.0;
    log(LOG_FILTER_INFO, "%llu packets transmitted, %llu received, %.2f%% packet loss, time %dms",
        static_cast<unsigned long long>(h->requests), static_cast<unsigned long long>(h->replies), loss,
        static_cast<int>(h->rtt_sum));
    if (h->replies == 0) continue;
    const double r = static_cast<double>(h->replies);
    const double sum = static_cast<double>(h->rtt_sum);
    // One reply has no spread.
    const double variance =
        h->replies < 2 ? 0.0 : (static_cast<double>(h->rtt_square_sum) * r - sum * sum) / (r * (r - 1.0));
    log(LOG_FILTER_INFO, "rtt min/avg/max/sdev = %d/%d/%d/%d ms", static_cast<int>(h->rtt_min),
        static_cast<int>(h->rtt_sum / h->replies), static_cast<int>(h->rtt_max),
        static_cast<int>(std::sqrt(std::max(0.0, variance))));
  }
}

const char* ping_client_libevent::error_to_string(int error) {
  switch (error) {
    case 0: return "no error";
    case 1: return "request timed out";
    case 10: return "ping subsystem shut down";
    case 12: return "ping request canceled";
    case 16: return "unknown";
    default: return "[Unknown error code]";
  }
}

}  // namespace commons
}  // namespace tavro
