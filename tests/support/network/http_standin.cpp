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
  for (Held* h : held_) {
    event_free(h->timer);
    delete h;
  }
  for (bufferevent* b : conns_) bufferevent_free(b);
  if (listener_) evconnlistener_free(listener_);
}

void HttpStandin::setResponses(std::vector<std::string> responses) {
  std::lock_guard<std::mutex> lock(mutex_);
  responses_ = std::move(responses);
}

void HttpStandin::setDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ms_ = ms;
}

std::vector<HttpStandin::Request> HttpStandin::parsedRequests() const {
  std::vector<Request> out;
  for (const std::string& raw : requests()) out.push_back(parse(raw));
  return out;
}

std::string HttpStandin::Request::header(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return std::string();
}

namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  size_t b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Header lines "Name: value" up to the end of `head`.
std::vector<std::pair<std::string, std::string>> header_lines(const std::string& head) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(pos, end - pos);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) out.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    pos = end + 2;
  }
  return out;
}

// The value of `key="..."` in a Content-Disposition line.
std::string quoted(const std::string& line, const std::string& key) {
  const std::string marker = key + "=\"";
  size_t at = 0;
  while ((at = line.find(marker, at)) != std::string::npos) {
    // "name" must not match the tail of "filename".
    if (at == 0 || line[at - 1] == ' ' || line[at - 1] == ';') {
      const size_t start = at + marker.size();
      const size_t end = line.find('"', start);
      return end == std::string::npos ? std::string() : line.substr(start, end - start);
    }
    at += marker.size();
  }
  return std::string();
}

std::vector<HttpStandin::Part> multipart(const std::string& body, const std::string& boundary) {
  std::vector<HttpStandin::Part> parts;
  const std::string delimiter = "--" + boundary;
  size_t pos = body.find(delimiter);
  if (pos != 0) return {};
  for (;;) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) return parts;  // closing delimiter
    if (body.compare(pos, 2, "\r\n") != 0) return {};
    pos += 2;
    const size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) return {};
    const auto headers = header_lines(body.substr(pos, head_end - pos));
    const size_t data = head_end + 4;
    const size_t next = body.find("\r\n" + delimiter, data);
    if (next == std::string::npos) return {};
    HttpStandin::Part part;
    for (const auto& h : headers) {
      if (strcasecmp(h.first.c_str(), "Content-Disposition") == 0) {
        part.name = quoted(h.second, "name");
        part.file_name = quoted(h.second, "filename");
      } else if (strcasecmp(h.first.c_str(), "Content-Type") == 0) {
        part.type = h.second;
      }
    }
    part.bytes = body.substr(data, next - data);
    parts.push_back(std::move(part));
    pos = next + 2;
  }
}

}  // namespace

HttpStandin::Request HttpStandin::parse(const std::string& raw) {
  Request r;
  const size_t head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end == std::string::npos ? raw.size() : head_end);
  const size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const size_t sp1 = first.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? std::string::npos : first.find(' ', sp1 + 1);
  r.method = first.substr(0, sp1);
  if (sp1 != std::string::npos) r.path = first.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
  if (line_end != std::string::npos) r.headers = header_lines(head.substr(line_end + 2));
  if (head_end != std::string::npos) r.body = raw.substr(head_end + 4);
  const std::string type = r.header("Content-Type");
  const std::string key = "boundary=";
  const size_t at = type.find(key);
  if (type.compare(0, 19, "multipart/form-data") == 0 && at != std::string::npos) {
    std::string boundary = type.substr(at + key.size());
    const size_t semi = boundary.find(';');
    if (semi != std::string::npos) boundary.resize(semi);
    r.parts = multipart(r.body, trim(boundary));
  }
  return r;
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
  int delay = 0;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->requests_.push_back(data.substr(0, total));
    if (self->responses_.empty()) return;
    size_t i = std::min(self->requests_.size(), self->responses_.size()) - 1;
    reply = self->responses_[i];
    delay = self->delay_ms_;
  }
  if (delay <= 0) {
    self->answer(b, std::move(reply));
    return;
  }
  Held* held = new Held{self, b, std::move(reply), nullptr};
  held->timer = evtimer_new(bufferevent_get_base(b), &HttpStandin::on_delay, held);
  const timeval tv{delay / 1000, (delay % 1000) * 1000};
  evtimer_add(held->timer, &tv);
  self->held_.push_back(held);
}

void HttpStandin::on_delay(int, short, void* arg) {
  Held* held = static_cast<Held*>(arg);
  HttpStandin* self = held->self;
  self->held_.erase(std::remove(self->held_.begin(), self->held_.end(), held), self->held_.end());
  // The client may have gone meanwhile.
  if (std::find(self->conns_.begin(), self->conns_.end(), held->conn) != self->conns_.end())
    self->answer(held->conn, std::move(held->reply));
  event_free(held->timer);
  delete held;
}

void HttpStandin::answer(bufferevent* b, std::string reply) {
  if (reply.empty()) {
    drop(b);
    return;
  }
  size_t at;
  while ((at = reply.find("{PORT}")) != std::string::npos) reply.replace(at, 6, std::to_string(port_));
  bufferevent_write(b, reply.data(), reply.size());
  closing_.push_back(b);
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
