// Stand-in of an HTTP server on 127.0.0.1: keeps every request byte for byte
// and answers the n-th request with the n-th scripted response (the last one
// repeats); an empty script never answers, an empty response closes the
// connection without an answer. "{PORT}" in a response becomes the
// stand-in's port. Answers may be held back (late answers). Requests can be
// read back parsed, multipart/form-data bodies split into their parts. Runs
// on the event loop it is given.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct bufferevent;
struct event;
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

  struct Part {
    std::string name;
    std::string file_name;  // empty for a plain field
    std::string type;       // the part's Content-Type, empty when none
    std::string bytes;
  };
  struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string body;
    // Every part of a multipart/form-data body, in order.
    std::vector<Part> parts;
    // First header of that name, any case; empty when none.
    std::string header(const std::string& name) const;
  };
  // Splits one whole request; a body that is not a well-formed multipart
  // form gives no parts.
  static Request parse(const std::string& raw);

  // Control, from any thread.
  void setResponses(std::vector<std::string> responses);
  // Later answers are sent this long after their request arrived.
  void setDelayMs(int ms);
  // Record, from any thread.
  std::vector<std::string> requests() const;
  std::vector<Request> parsedRequests() const;
  int connections() const;

  // A whole response with Content-Length and "Connection: close".
  static std::string reply(const std::string& status_line, const std::string& body,
                           const std::string& extra_headers = "");

 private:
  static void on_accept(evconnlistener* l, int fd, sockaddr*, int, void* arg);
  static void on_read(bufferevent* b, void* arg);
  static void on_write(bufferevent* b, void* arg);
  static void on_event(bufferevent* b, short events, void* arg);
  static void on_delay(int, short, void* arg);
  void drop(bufferevent* b);
  void answer(bufferevent* b, std::string reply);

  struct Held {
    HttpStandin* self;
    bufferevent* conn;
    std::string reply;
    event* timer;
  };

  evconnlistener* listener_ = nullptr;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> responses_;
  std::vector<std::string> requests_;
  int connections_ = 0;
  int delay_ms_ = 0;
  std::vector<Held*> held_;
  std::vector<bufferevent*> conns_;
  std::vector<bufferevent*> closing_;
};

// A loopback TCP port nothing listens on.
unsigned short closed_tcp_port();

}  // namespace test_support
}  // namespace tavro
