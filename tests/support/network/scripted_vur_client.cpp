#include "tests/support/network/scripted_vur_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace test_support {

namespace {

uint16_t uri_of(const std::string& b) {
  uint16_t service = 0, uri = 0;
  return commons::peek_header(b.data(), b.size(), &service, &uri) ? uri : 0;
}

}  // namespace

ScriptedVurClient::ScriptedVurClient(const commons::ip::sockaddr_t& server, uint32_t cid, uint32_t uid)
    : server_(server), cid_(cid), uid_(uid) {
  fd_ = open_loopback_udp(&port_);
  // A subscriber of a whole channel reads in rounds.
  if (fd_ >= 0) enlarge_socket_buffers(fd_);
}

ScriptedVurClient::~ScriptedVurClient() {
  if (fd_ >= 0) close(fd_);
}

bool ScriptedVurClient::send(const commons::packet& pk) {
  commons::packer p;
  pk.pack(p);
  return p.ok() && sendBytes(std::string(p.buffer(), p.length()));
}

bool ScriptedVurClient::sendBytes(const std::string& bytes) {
  return sendto(fd_, bytes.data(), bytes.size(), 0, &server_.sa, sizeof(server_.sin)) ==
         static_cast<ssize_t>(bytes.size());
}

bool ScriptedVurClient::changePort() {
  uint16_t port = 0;
  int fd = open_loopback_udp(&port);
  if (fd < 0) return false;
  receive(0);
  close(fd_);
  fd_ = fd;
  port_ = port;
  return true;
}

bool ScriptedVurClient::login(const std::map<int32_t, std::string>& detail, rtc::protocol::PLoginVurRes_v3* answer,
                              int timeoutMs) {
  rtc::protocol::PLoginVur_v7 req;
  req.cid = cid_;
  req.uid = uid_;
  req.detail = detail;
  req.ticket = "ticket";
  rtc::protocol::PLoginVurRes_v3 res;
  if (!send(req) || !waitFor(&res, timeoutMs)) return false;
  if (answer) *answer = res;
  return res.res == 0;
}

void ScriptedVurClient::receive(int timeoutMs) {
  char buf[65536];
  pollfd pfd{fd_, POLLIN, 0};
  if (poll(&pfd, 1, timeoutMs) <= 0) return;
  for (int i = 0; i < 256; ++i) {
    commons::ip::sockaddr_t from{};
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, &from.sa, &len);
    if (n < 0) return;
    lastSource_ = from;
    inbox_.emplace_back(buf, static_cast<size_t>(n));
  }
}

bool ScriptedVurClient::waitFor(uint16_t uri, std::string* bytes, int timeoutMs) {
  const int64_t end = steady_ms() + timeoutMs;
  for (;;) {
    for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
      if (uri_of(*it) == uri) {
        if (bytes) *bytes = *it;
        inbox_.erase(it);
        return true;
      }
    }
    const int64_t left = end - steady_ms();
    if (left <= 0) return false;
    receive(static_cast<int>(left));
  }
}

size_t ScriptedVurClient::countAfter(uint16_t uri, int ms) {
  const int64_t end = steady_ms() + ms;
  for (int64_t left = ms; left > 0; left = end - steady_ms()) receive(static_cast<int>(left));
  size_t n = 0;
  for (const std::string& b : inbox_)
    if (uri_of(b) == uri) ++n;
  return n;
}

std::vector<std::string> ScriptedVurClient::takeAll() {
  receive(0);
  std::vector<std::string> out(inbox_.begin(), inbox_.end());
  inbox_.clear();
  return out;
}

}  // namespace test_support
}  // namespace tavro
