#include "tests/support/network/http_standin.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace tavro {
namespace test_support {

namespace {

size_t content_length(const std::string& head) {
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (strncasecmp(head.c_str() + pos, "Content-Length:", 15) == 0) return std::stoul(head.substr(pos + 15));
  }
  return 0;
}

}  // namespace

HttpStandin::HttpStandin(event_base* base, std::vector<std::string> responses) : responses_(std::move(responses)) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  listener_ = evconnlistener_new_bind(base, &HttpStandin::on_accept, this, LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE,
                                      8, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  if (listener_) {
    socklen_t len = sizeof(sin);
    getsockname(evconnlistener_get_fd(listener_), reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
  }
}

HttpStandin::~HttpStandin() {
  for (bufferevent* b : conns_) bufferevent_free(b);
  if (listener_) evconnlistener_free(listener_);
}

void HttpStandin::setResponses(std::vector<std::string> responses) {
  std::lock_guard<std::mutex> lock(mutex_);
  responses_ = std::move(responses);
}

std::vector<std::string> HttpStandin::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int HttpStandin::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

std::string HttpStandin::reply(const std::string& status_line, const std::string& body,
                               const std::string& extra_headers) {
  return "HTTP/1.1 " + status_line + "\r\n" + extra_headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

void HttpStandin::on_accept(evconnlistener* l, int fd, sockaddr*, int, void* arg) {
  auto* self = static_cast<HttpStandin*>(arg);
  bufferevent* b = bufferevent_socket_new(evconnlistener_get_base(l), fd, BEV_OPT_CLOSE_ON_FREE);
  self->conns_.push_back(b);
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->connections_;
  }
  bufferevent_setcb(b, &HttpStandin::on_read, &HttpStandin::on_write, &HttpStandin::on_event, self);
  bufferevent_enable(b, EV_READ | EV_WRITE);
}

void HttpStandin::on_read(bufferevent* b, void* arg) {
  auto* self = static_cast<HttpStandin*>(arg);
  evbuffer* in = bufferevent_get_input(b);
  size_t n = evbuffer_get_length(in);
  std::string data(n, '\0');
  evbuffer_copyout(in, &data[0], n);
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return;
  size_t total = end + 4 + content_length(data.substr(0, end + 2));
  if (data.size() < total) return;
  evbuffer_drain(in, total);
  std::string reply;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->requests_.push_back(data.substr(0, total));
    if (self->responses_.empty()) return;
    size_t i = std::min(self->requests_.size(), self->responses_.size()) - 1;
    reply = self->responses_[i];
  }
  size_t at;
  while ((at = reply.find("{PORT}")) != std::string::npos) reply.replace(at, 6, std::to_string(self->port_));
  bufferevent_write(b, reply.data(), reply.size());
  self->closing_.push_back(b);
}

void HttpStandin::on_write(bufferevent* b, void* arg) {
  auto* self = static_cast<HttpStandin*>(arg);
  for (bufferevent* c : self->closing_)
    if (c == b && evbuffer_get_length(bufferevent_get_output(b)) == 0) {
      self->drop(b);
      return;
    }
}

void HttpStandin::on_event(bufferevent* b, short events, void* arg) {
  if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) static_cast<HttpStandin*>(arg)->drop(b);
}

void HttpStandin::drop(bufferevent* b) {
  conns_.erase(std::remove(conns_.begin(), conns_.end(), b), conns_.end());
  closing_.erase(std::remove(closing_.begin(), closing_.end(), b), closing_.end());
  bufferevent_free(b);
}

unsigned short closed_tcp_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  close(fd);
  return ntohs(sin.sin_port);
}

}  // namespace test_support
}  // namespace tavro
