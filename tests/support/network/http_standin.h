// Stand-in of an HTTP server on 127.0.0.1: keeps every request byte for byte
// and answers the n-th request with the n-th scripted response (the last one
// repeats); an empty script never answers. "{PORT}" in a response becomes the
// stand-in's port. Runs on the event loop it is given.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct bufferevent;
struct event_base;
struct evconnlistener;
struct sockaddr;

namespace tavro {
namespace test_support {

class HttpStandin {
 public:
  HttpStandin(event_base* base, std::vector<std::string> responses);
  // On the loop's thread, or after that loop stopped running.
  ~HttpStandin();
  HttpStandin(const HttpStandin&) = delete;
  HttpStandin& operator=(const HttpStandin&) = delete;

  unsigned short port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Control, from any thread.
  void setResponses(std::vector<std::string> responses);
  // Record, from any thread.
  std::vector<std::string> requests() const;
  int connections() const;

  // A whole response with Content-Length and "Connection: close".
  static std::string reply(const std::string& status_line, const std::string& body,
                           const std::string& extra_headers = "");

 private:
  static void on_accept(evconnlistener* l, int fd, sockaddr*, int, void* arg);
  static void on_read(bufferevent* b, void* arg);
  static void on_write(bufferevent* b, void* arg);
  static void on_event(bufferevent* b, short events, void* arg);
  void drop(bufferevent* b);

  evconnlistener* listener_ = nullptr;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> responses_;
  std::vector<std::string> requests_;
  int connections_ = 0;
  std::vector<bufferevent*> conns_;
  std::vector<bufferevent*> closing_;
};

// A loopback TCP port nothing listens on.
unsigned short closed_tcp_port();

}  // namespace test_support
}  // namespace tavro
