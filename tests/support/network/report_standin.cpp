#include "tests/support/network/report_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_messages.h"
#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace test_support {

namespace {

int bindExact(const std::string& ip, uint16_t port, uint16_t* bound) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &sin.sin_addr);
  socklen_t len = sizeof(sin);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
    close(fd);
    return -1;
  }
  if (bound) *bound = ntohs(sin.sin_port);
  return fd;
}

// A thread polling one socket until stopped; the handler runs on it.
class PollThread {
 public:
  void start(int fd, const char* name, std::function<void(const char*, size_t, const sockaddr_in&)> onDatagram,
             std::function<void()> onTick) {
    thread_ = std::thread([this, fd, name, onDatagram, onTick] {
      pthread_setname_np(pthread_self(), name);
      char buf[65536];
      while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
          sockaddr_in from{};
          socklen_t len = sizeof(from);
          ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
          if (n > 0) onDatagram(buf, static_cast<size_t>(n), from);
        }
        if (onTick) onTick();
      }
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void decodeEnvelope(ReportServerStandIn::Datagram& g) {
  const auto* data = reinterpret_cast<const uint8_t*>(g.payload.data());
  Io__Tavro__Pb__Message__Message* env = io__tavro__pb__message__message__unpack(nullptr, g.payload.size(), data);
  if (!env) return;
  g.envelope = true;
  g.reportId = env->id;
  g.item.assign(reinterpret_cast<const char*>(env->msg.data), env->msg.len);
  if (const base::ReportMessageInfo* info = base::findReportMessage(env->id)) {
    ProtobufCMessage* m = protobuf_c_message_unpack(info->descriptor, nullptr, env->msg.len, env->msg.data);
    if (m) {
      g.itemDecoded = true;
      protobuf_c_message_free_unpacked(m, nullptr);
    }
  }
  io__tavro__pb__message__message__free_unpacked(env, nullptr);
}

template <typename T>
T readAt(const char* d, size_t at) {
  T v;
  std::memcpy(&v, d + at, sizeof(T));
  return v;
}

}  // namespace

// ---- report server ------------------------------------------------------

struct ReportServerStandIn::Impl {
  mutable std::mutex mutex;
  int setting = 0;
  AckPolicy policy = kAll;
  uint32_t k = 0;
  int lateMs = 0;
  std::set<uint32_t> listed;
  std::vector<Datagram> received;
  size_t acks = 0;
  int other = -1;  // the socket of kOtherPort
  struct Late {
    int64_t due;
    std::string bytes;
    sockaddr_in to;
  };
  std::vector<Late> late;
  PollThread thread;
};

ReportServerStandIn::ReportServerStandIn(const std::string& ip, uint16_t port) : impl_(new Impl) {
  fd_ = bindExact(ip, port, &port_);
  if (fd_ < 0) return;
  impl_->other = bindExact(ip, 0, nullptr);
  Impl* im = impl_.get();
  const int fd = fd_;
  im->thread.start(
      fd_, "ReportStandIn",
      [im, fd](const char* d, size_t n, const sockaddr_in& from) {
        std::lock_guard<std::mutex> lock(im->mutex);
        Datagram g;
        g.bytes.assign(d, n);
        g.sourcePort = ntohs(from.sin_port);
        const size_t head = im->setting == 2 ? 22 : 20;
        bool valid = n >= head && readAt<uint16_t>(d, 0) == n;
        if (n >= 20) {
          g.version = static_cast<uint8_t>(d[2]);
          g.flags = static_cast<uint8_t>(d[3]);
          g.sequence = readAt<uint32_t>(d, 4);
        }
        valid = valid && (g.version == 4 || g.version == 6);
        const int level = (g.flags >> 1) & 0x7F;
        valid = valid && (g.flags == 0 || ((g.flags & 1) && (level == 0 || level == 10 || level == 20)));
        if (valid && im->setting == 2) valid = readAt<uint16_t>(d, 20) == n - 22;
        if (valid) {
          g.payload.assign(d + head, n - head);
          decodeEnvelope(g);
        }
        g.valid = valid;
        const size_t index = im->received.size();
        im->received.push_back(g);
        if (!valid || !(g.flags & 1)) return;
        bool answer = true;
        switch (im->policy) {
          case kNone: answer = false; break;
          case kDropFirst: answer = index >= im->k; break;
          case kListedOnly: answer = im->listed.count(g.sequence) > 0; break;
          default: break;
        }
        if (!answer) return;
        std::string ack(d, 20);
        const uint16_t twenty = 20;
        std::memcpy(&ack[0], &twenty, 2);
        int out = fd;
        if (im->policy == kOtherPort) out = im->other;
        if (im->policy == kDamaged) {
          const uint16_t thirty = 30;
          std::memcpy(&ack[0], &thirty, 2);
        }
        if (im->policy == kShort) {
          ack.resize(12);
          const uint16_t twelve = 12;
          std::memcpy(&ack[0], &twelve, 2);
        }
        if (im->policy == kLate) {
          im->late.push_back(Impl::Late{steady_ms() + im->lateMs, ack, from});
          return;
        }
        const int copies = im->policy == kTwice ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
          sendto(out, ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof(from));
          ++im->acks;
        }
      },
      [im, fd] {
        std::lock_guard<std::mutex> lock(im->mutex);
        const int64_t now = steady_ms();
        for (auto it = im->late.begin(); it != im->late.end();) {
          if (it->due > now) {
            ++it;
            continue;
          }
          sendto(fd, it->bytes.data(), it->bytes.size(), 0, reinterpret_cast<const sockaddr*>(&it->to),
                 sizeof(it->to));
          ++im->acks;
          it = im->late.erase(it);
        }
      });
}

ReportServerStandIn::~ReportServerStandIn() {
  impl_->thread.stop();
  if (fd_ >= 0) close(fd_);
  if (impl_->other >= 0) close(impl_->other);
}

void ReportServerStandIn::setReportTypeSetting(int setting) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->setting = setting;
}

void ReportServerStandIn::setPolicy(AckPolicy policy, uint32_t k, int lateMs) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->policy = policy;
  impl_->k = k;
  impl_->lateMs = lateMs;
}

void ReportServerStandIn::setListed(const std::set<uint32_t>& sequences) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->listed = sequences;
}

std::vector<ReportServerStandIn::Datagram> ReportServerStandIn::received() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->received;
}

size_t ReportServerStandIn::acksSent() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->acks;
}

// ---- load balancer ------------------------------------------------------

struct LbsStandIn::Impl {
  mutable std::mutex mutex;
  Mode mode = kAnswer;
  base::protocol::PGetReportAPAddrsRes answer;
  size_t cut = 0;
  std::vector<Request> requests;
  int other = -1;
  PollThread thread;

  Impl() { answer.flag = base::protocol::kReportLbsFlag; }
  std::string packed() const {
    commons::packer p;
    answer.pack(p);
    return std::string(p.buffer(), p.length());
  }
};

LbsStandIn::LbsStandIn(const std::string& ip, uint16_t port) : impl_(new Impl) {
  fd_ = bindExact(ip, port, nullptr);
  if (fd_ < 0) return;
  impl_->other = bindExact(ip, 0, nullptr);
  Impl* im = impl_.get();
  const int fd = fd_;
  im->thread.start(
      fd_, "LbsStandIn",
      [im, fd](const char* d, size_t n, const sockaddr_in& from) {
        std::lock_guard<std::mutex> lock(im->mutex);
        Request r;
        r.bytes.assign(d, n);
        uint16_t uri = 0;
        if (n >= 6) std::memcpy(&uri, d + 4, 2);
        if (uri != base::protocol::kGetReportAPAddrsReqUri) return;
        r.parsed = commons::unpack_whole(d, n, r.req);
        im->requests.push_back(r);
        if (im->mode == kSilent) return;
        std::string out = im->packed();
        if (im->cut > 0 && im->cut < out.size()) {
          out.resize(out.size() - im->cut);
          const uint16_t len = static_cast<uint16_t>(out.size());
          std::memcpy(&out[0], &len, 2);
        }
        const int s = im->mode == kOtherPort ? im->other : fd;
        sendto(s, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof(from));
      },
      nullptr);
}

LbsStandIn::~LbsStandIn() {
  impl_->thread.stop();
  if (fd_ >= 0) close(fd_);
  if (impl_->other >= 0) close(impl_->other);
}

void LbsStandIn::setMode(Mode mode) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->mode = mode;
}

void LbsStandIn::setAnswer(const base::protocol::PGetReportAPAddrsRes& res) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->answer = res;
}

void LbsStandIn::setCut(size_t bytes) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->cut = bytes;
}

std::vector<LbsStandIn::Request> LbsStandIn::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

std::string LbsStandIn::answerBytes() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->packed();
}

bool LbsStandIn::waitUntil(const std::function<bool()>& done, int timeoutMs) {
  return wait_until(done, timeoutMs);
}

}  // namespace test_support
}  // namespace tavro
