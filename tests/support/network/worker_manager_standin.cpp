#include "tests/support/network/worker_manager_standin.h"

#include <cJSON.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "rtc_sdk/src/ap/worker_manager/worker_manager_messages.h"
#include "tests/support/network/delayed_sends.h"
#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace test_support {

namespace {
// Beyond this the stand-in stops answering, so no test can loop on it.
constexpr size_t kMaxMessages = 2000;

std::string commandOf(const std::string& json) {
  std::string out;
  if (cJSON* root = cJSON_ParseWithLength(json.data(), json.size())) {
    // Client requests carry it inside "clientRequest", the others on top.
    const cJSON* c = cJSON_GetObjectItemCaseSensitive(root, "command");
    if (!c) c = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "clientRequest"), "command");
    if (cJSON_IsString(c) && c->valuestring) out = c->valuestring;
    cJSON_Delete(root);
  }
  return out;
}
}  // namespace

struct WorkerManagerStandIn::Impl {
  struct Connection {
    int fd = -1;
    std::string in;
  };

  mutable std::mutex mutex;
  std::map<std::string, std::string> answers;
  bool relay = false;
  std::map<std::string, RelayAnswer> relayAnswers;
  std::vector<std::string> destinations;  // as the last SetDestChannel/UpdateDestChannel named them
  bool silent = false;
  std::vector<Message> record;
  size_t accepted = 0;
  int udp = -1;
  int tcp = -1;
  std::list<Connection> connections;
  std::list<DelayedSend> outgoing;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::thread thread;

  void onFrame(bool isTcp, int fd, const sockaddr_in& from, const char* data, size_t len) {
    uint16_t length = 0;
    if (commons::check_frame(data, len, &length) != commons::frame_check::whole) return;
    base::protocol::PWorkerManagerMessage m;
    if (!commons::unpack_whole(data, length, m) || m.uri != base::protocol::PWorkerManagerMessage::kUri) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (record.size() >= kMaxMessages) return;
    Message r;
    r.tcp = isTcp;
    r.json = m.json;
    r.command = commandOf(m.json);
    r.atMs = steady_ms();
    record.push_back(r);
    if (silent) return;
    std::vector<std::string> texts;
    auto it = answers.find(r.command);
    if (it != answers.end())
      texts.push_back(it->second);
    else if (relay)
      texts = relayAnswer(r.command, m.json);
    for (const std::string& text : texts) {
      DelayedSend o;
      o.due = r.atMs;
      o.tcp = isTcp;
      o.fd = fd;
      o.to = from;
      o.bytes = commons::packed_bytes(base::protocol::PWorkerManagerMessage(text));
      outgoing.push_back(o);
    }
  }

  // The relay worker's answers to `command`, response first; under the lock.
  std::vector<std::string> relayAnswer(const std::string& command, const std::string& json) {
    static const char* const kCommands[] = {"SetSdkProfile",       "SetSourceChannel",   "SetSourceUserId",
                                            "SetDestChannel",      "UpdateDestChannel",  "StartPacketTransfer",
                                            "StopPacketTransfer",  "Reconnect",          "SetVideoProfile",
                                            "ping"};
    bool known = false;
    for (const char* c : kCommands) known = known || command == c;
    if (!known) return {};
    RelayAnswer a;
    auto scripted = relayAnswers.find(command);
    if (scripted != relayAnswers.end()) {
      a = scripted->second;
      if (scripted->second.times > 0 && --scripted->second.times == 0) relayAnswers.erase(scripted);
    }
    if (a.silent) return {};
    cJSON* root = cJSON_ParseWithLength(json.data(), json.size());
    const cJSON* request = cJSON_GetObjectItemCaseSensitive(root, "clientRequest");
    auto text = [](const cJSON* o, const char* name) {
      const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, name);
      return std::string(cJSON_IsString(v) && v->valuestring ? v->valuestring : "");
    };
    std::vector<std::string> names;
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(request, "channelName");
    if (cJSON_IsArray(list)) {
      const cJSON* e = nullptr;
      cJSON_ArrayForEach(e, list) if (cJSON_IsString(e)) names.push_back(e->valuestring);
    }
    const std::string cname = text(root, "cname");
    const std::string source = text(request, "channelName");
    std::vector<std::string> out;
    if (command == "ping") {
      out.push_back(a.text.empty() ? "{\"command\":\"pong\",\"sid\":\"" + text(root, "sid") + "\",\"cname\":\"" + cname +
                                         "\",\"requestId\":1,\"uid\":\"" + text(root, "uid") + "\"}"
                                   : a.text);
      cJSON_Delete(root);
      return out;
    }
    cJSON_Delete(root);
    out.push_back(a.text.empty() ? "{\"command\":\"serverResponse\",\"seq\":1,\"cname\":\"" + cname +
                                       "\",\"code\":" + std::to_string(a.code) +
                                       ",\"reason\":\"\",\"requestId\":1,\"serverResponse\":{\"command\":\"" + command +
                                       "\",\"result\":" + std::to_string(a.result) + "}}"
                                 : a.text);
    auto status = [&](const char* what, const std::string& channel) {
      out.push_back("{\"command\":\"serverStatus\",\"seq\":1,\"cname\":\"" + cname + "\",\"code\":" +
                    std::to_string(a.statusCode) + ",\"reason\":\"\",\"requestId\":1,\"serverStatus\":{\"command\":\"" +
                    what + "\",\"state\":0,\"channelName\":\"" + channel + "\"}}");
    };
    if (a.noStatus) return out;
    std::vector<std::string> joined, left;
    if (command == "SetSourceChannel") {
      joined.push_back(source);
    } else if (command == "SetDestChannel" || command == "UpdateDestChannel") {
      for (const std::string& n : names)
        if (command == "SetDestChannel" || std::find(destinations.begin(), destinations.end(), n) == destinations.end())
          joined.push_back(n);
      for (const std::string& n : destinations)
        if (command == "UpdateDestChannel" && std::find(names.begin(), names.end(), n) == names.end())
          left.push_back(n);
      destinations = names;
    }
    if (!a.statusChannels.empty()) joined = a.statusChannels;
    const char* joinStatus = command == "SetSourceChannel" ? "SetSourceChannelStatus" : "SetDestChannelStatus";
    for (const std::string& n : joined) status(joinStatus, n);
    for (const std::string& n : left) status("LeaveDestChannelStatus", n);
    return out;
  }

  void readTcp(Connection& c, bool& closed) {
    if (read_ready(c.fd, c.in)) closed = true;
    for (;;) {
      uint16_t length = 0;
      const commons::frame_check f = commons::check_frame(c.in.data(), c.in.size(), &length);
      if (f == commons::frame_check::malformed) {
        closed = true;
        return;
      }
      if (f != commons::frame_check::whole) return;
      onFrame(true, c.fd, sockaddr_in{}, c.in.data(), length);
      c.in.erase(0, length);
    }
  }

  void loop() {
    pthread_setname_np(pthread_self(), "WmStandIn");
    while (!stop.load()) {
      std::vector<pollfd> fds = {{wake[0], POLLIN, 0}, {udp, POLLIN, 0}, {tcp, POLLIN, 0}};
      for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
      int wait = 50;
      {
        std::lock_guard<std::mutex> lock(mutex);
        wait = poll_wait_ms(outgoing, steady_ms());
      }
      poll(fds.data(), fds.size(), wait);
      if (fds[0].revents & POLLIN) {
        char b[64];
        (void)!read(wake[0], b, sizeof(b));
      }
      if (fds[1].revents & POLLIN) {
        char buf[65536];
        for (int k = 0; k < 64; ++k) {
          sockaddr_in from{};
          socklen_t fl = sizeof(from);
          const ssize_t n = recvfrom(udp, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
          if (n <= 0) break;
          onFrame(false, udp, from, buf, static_cast<size_t>(n));
        }
      }
      if (fds[2].revents & POLLIN) {
        const int fd = accept4(tcp, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          connections.push_back({fd, std::string()});
          std::lock_guard<std::mutex> lock(mutex);
          ++accepted;
        }
      }
      size_t i = 3;
      for (auto it = connections.begin(); it != connections.end() && i < fds.size(); ++i) {
        bool closed = false;
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readTcp(*it, closed);
        if (closed) {
          close(it->fd);
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      std::list<DelayedSend> due;
      {
        std::lock_guard<std::mutex> lock(mutex);
        due = take_due(outgoing, steady_ms());
      }
      send_due(due, [this](int fd) {
        for (const Connection& c : connections)
          if (c.fd == fd) return true;
        return false;
      });
    }
  }
};

WorkerManagerStandIn::WorkerManagerStandIn() : impl_(new Impl) {
  if (pipe2(impl_->wake, O_NONBLOCK | O_CLOEXEC) != 0) return;
  for (int attempt = 0; attempt < 8 && !ok_; ++attempt) {
    uint16_t port = 0;
    const int u = open_loopback_udp(&port);
    if (u < 0) continue;
    const int t = open_bound_socket(SOCK_STREAM, "127.0.0.1", port);
    if (t < 0) {
      close(u);
      continue;
    }
    impl_->udp = u;
    impl_->tcp = t;
    port_ = port;
    ok_ = true;
  }
  if (ok_) impl_->thread = std::thread([this] { impl_->loop(); });
}

WorkerManagerStandIn::~WorkerManagerStandIn() {
  impl_->stop = true;
  if (impl_->wake[1] >= 0) (void)!write(impl_->wake[1], "x", 1);
  if (impl_->thread.joinable()) impl_->thread.join();
  for (int fd : {impl_->udp, impl_->tcp})
    if (fd >= 0) close(fd);
  for (Impl::Connection& c : impl_->connections) close(c.fd);
  for (int fd : impl_->wake)
    if (fd >= 0) close(fd);
}

void WorkerManagerStandIn::setAnswer(const std::string& command, const std::string& json) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->answers[command] = json;
}

void WorkerManagerStandIn::setRelayWorker(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->relay = on;
}

void WorkerManagerStandIn::setRelayAnswer(const std::string& command, const RelayAnswer& answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->relayAnswers[command] = answer;
}

void WorkerManagerStandIn::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->silent = silent;
}

std::vector<WorkerManagerStandIn::Message> WorkerManagerStandIn::messages() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->record;
}

size_t WorkerManagerStandIn::tcpConnections() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->accepted;
}

bool WorkerManagerStandIn::waitUntil(const std::function<bool()>& done, int timeoutMs) {
  return wait_until(done, timeoutMs);
}

}  // namespace test_support
}  // namespace tavro
