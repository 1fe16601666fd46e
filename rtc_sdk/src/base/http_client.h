// Plain-HTTP GET and POST clients over libevent's evhttp, run on a worker's
// I/O engine, and the multipart/form-data body builder used for uploads.
// Everything here is used on the engine's own thread; handlers run there.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct evdns_base;
struct evhttp_connection;
struct evhttp_request;
struct evhttp_uri;

namespace tavro {
namespace commons {

namespace libevent {
class event_engine;
}

struct http_client_callbacks {
  // 0 for 200, the status for other answers, 14 for failures.
  std::function<void(int)> response_handler;
  // When set, body data is handed over as it arrives (read it with get_data).
  std::function<void(int)> chunk_handler;
};

struct http_client2_callbacks {
  enum http_client_event {
    HTTP_REQUEST_SENT = 0,
    HTTP_RESPONSE = 1,
    HTTP_REQUEST_FAILED = 2,
  };
  std::function<void(http_client_event, int)> event_handler;
};

// Limits and name servers shared by both clients. A response over a limit
// fails the request instead of growing without bound.
struct http_client_settings {
  // Each request to a host name gets a resolver of its own from these servers
  // (and the process's DNS settings). Without any name server only address
  // literals are reached: a host name fails at once, the loop never blocks.
  std::vector<std::string> dns_servers;
  // Whole-request time-out; 0 leaves the library's default.
  unsigned timeout_ms = 0;
  size_t max_body_size = 16u * 1024 * 1024;
  size_t max_headers_size = 64u * 1024;
  // Redirects followed at most; the next one is the answer.
  unsigned max_redirects = 10;
};

class http_client_base {
 public:
  virtual ~http_client_base() {}
  virtual int initialize() = 0;
  virtual void set_callbacks(http_client_callbacks&& callbacks) = 0;
  virtual int get_data(char* buffer, unsigned long size) = 0;
};

class http_client_base2 {
 public:
  virtual ~http_client_base2() {}
  virtual int http_add_header(const std::string& name, const std::string& value) = 0;
  virtual int http_add_body_buff(const std::string& piece) = 0;
  virtual void set_callbacks(http_client2_callbacks&& callbacks) = 0;
  virtual int http_make_post_request() = 0;
};

namespace libevent {

// One request in flight: its resolver, its connection and the request the
// connection owns.
class http_context {
 public:
  http_context() = default;
  ~http_context() { close(); }
  http_context(const http_context&) = delete;
  http_context& operator=(const http_context&) = delete;

  // Frees the connection (cancelling what is in flight) and the resolver, and
  // forgets the request.
  void close();
  // -14 with a log line when `host` is a name and no resolver can be made.
  int prepare_resolver(event_engine& engine, const std::string& host, const std::vector<std::string>& servers);

  evdns_base* dns_base() const { return dns_base_; }
  evhttp_connection* connection() const { return connection_; }
  void set_connection(evhttp_connection* c) { connection_ = c; }
  evhttp_request* request() const { return request_; }
  void set_request(evhttp_request* r) { request_ = r; }

 private:
  evdns_base* dns_base_ = nullptr;  // owned; none for an address literal
  evhttp_connection* connection_ = nullptr;
  evhttp_request* request_ = nullptr;
};

class http_client : public http_client_base {
 public:
  http_client(event_engine& engine, const std::string& url, http_client_callbacks&& callbacks,
              const std::string& host, const http_client_settings& settings = http_client_settings());
  ~http_client() override;
  http_client(const http_client&) = delete;
  http_client& operator=(const http_client&) = delete;

  int initialize() override;
  void set_callbacks(http_client_callbacks&& callbacks) override;
  int get_data(char* buffer, unsigned long size) override;

 private:
  static void on_complete(evhttp_request* req, void* arg);
  static void on_chunk(evhttp_request* req, void* arg);
  int make_request(const evhttp_uri* uri);
  void handle(evhttp_request* req, bool complete);

  event_engine& engine_;
  http_client_settings settings_;
  std::unique_ptr<http_context> context_;
  std::string url_;
  std::string host_;
  // Host of the first request's URL: redirects go there or nowhere.
  std::string first_host_;
  http_client_callbacks callbacks_;
  unsigned redirects_ = 0;
  // Cleared by the destructor, so a handler may delete its own client.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class http_client2 : public http_client_base2 {
 public:
  http_client2(event_engine& engine, const std::string& path, http_client2_callbacks&& callbacks,
               const std::string& host, unsigned short port,
               const http_client_settings& settings = http_client_settings());
  ~http_client2() override;
  http_client2(const http_client2&) = delete;
  http_client2& operator=(const http_client2&) = delete;

  int http_add_header(const std::string& name, const std::string& value) override;
  int http_add_body_buff(const std::string& piece) override;
  void set_callbacks(http_client2_callbacks&& callbacks) override;
  int http_make_post_request() override;

 private:
  static void on_complete(evhttp_request* req, void* arg);

  event_engine& engine_;
  http_client_settings settings_;
  http_context context_;
  std::function<void(http_client2_callbacks::http_client_event, int)> event_handler_;
  std::string host_;
  std::string path_;
  unsigned short port_;
  std::map<std::string, std::string> headers_;
  std::list<std::string> body_;
};

}  // namespace libevent

class http_multipart_helper {
 public:
  explicit http_multipart_helper(http_client_base2* client);

  void set_boundary(const std::string& boundary) { boundary_ = boundary; }
  int http_add_header(const std::string& name, const std::string& value);
  int http_add_multipart(const std::string& name, const std::string& value);
  int http_add_file_multipart(const std::string& name, const std::string& file_name, const std::string& content);
  int http_make_post_request();

 private:
  struct file_part {
    std::string name;
    std::string file_name;
    std::string content;
  };

  http_client_base2* client_;
  std::string boundary_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<std::pair<std::string, std::string>> text_parts_;
  std::vector<file_part> file_parts_;
};

}  // namespace commons
}  // namespace tavro
