#include "rtc_sdk/src/base/http_client.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/dns.h>
#include <event2/http.h>
#include <strings.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/common/dns_resolver.h"

namespace tavro {
namespace commons {
namespace libevent {

namespace {

constexpr int kHttpFailed = -14;
constexpr int kHandlerFailed = 14;

void apply_settings(evhttp_connection* conn, const http_client_settings& s) {
  if (s.timeout_ms > 0) {
    struct timeval tv;
    tv.tv_sec = s.timeout_ms / 1000;
    tv.tv_usec = (s.timeout_ms % 1000) * 1000;
    evhttp_connection_set_timeout_tv(conn, &tv);
  }
  evhttp_connection_set_max_body_size(conn, static_cast<ev_ssize_t>(s.max_body_size));
  evhttp_connection_set_max_headers_size(conn, static_cast<ev_ssize_t>(s.max_headers_size));
}

}  // namespace

namespace {
bool is_address_literal(const std::string& host) {
  unsigned char raw[16];
  return inet_pton(AF_INET, host.c_str(), raw) == 1 || inet_pton(AF_INET6, host.c_str(), raw) == 1;
}
}  // namespace

void http_context::close() {
  if (connection_) {
    evhttp_connection_free(connection_);
    connection_ = nullptr;
  }
  if (dns_base_) {
    evdns_base_free(dns_base_, 0);
    dns_base_ = nullptr;
  }
  request_ = nullptr;
}

int http_context::prepare_resolver(event_engine& engine, const std::string& host,
                                   const std::vector<std::string>& servers) {
  if (is_address_literal(host)) return 0;
  dns_base_ = new_evdns_base(engine.base(), &servers);
  if (dns_base_) return 0;
  log(LOG_FILTER_ERROR, "no dns server to resolve '%s'", host.c_str());
  return kHttpFailed;
}

// ---- GET client ----

http_client::http_client(event_engine& engine, const std::string& url, http_client_callbacks&& callbacks,
                         const std::string& host, const http_client_settings& settings)
    : engine_(engine), settings_(settings), url_(url), host_(host), callbacks_(std::move(callbacks)) {}

http_client::~http_client() {
  *alive_ = false;
  context_.reset();
}

void http_client::set_callbacks(http_client_callbacks&& callbacks) { callbacks_ = std::move(callbacks); }

int http_client::initialize() {
  context_.reset(new http_context());
  redirects_ = 0;
  first_host_.clear();
  evhttp_uri* uri = evhttp_uri_parse(url_.c_str());
  if (!uri) {
    log(LOG_FILTER_ERROR, "malformed url: '%s'", url_.c_str());
    return kHttpFailed;
  }
  int r = make_request(uri);
  evhttp_uri_free(uri);
  return r;
}

int http_client::make_request(const evhttp_uri* uri) {
  context_->close();
  const char* scheme = evhttp_uri_get_scheme(uri);
  if (!scheme || strcasecmp(scheme, "http") != 0) {
    log(LOG_FILTER_ERROR, "url must be http");
    return kHttpFailed;
  }
  const char* host = evhttp_uri_get_host(uri);
  // An empty authority ("http:///x") is no host either.
  if (!host || !*host) {
    log(LOG_FILTER_ERROR, "url must have a host");
    return kHttpFailed;
  }
  int port = evhttp_uri_get_port(uri);
  if (port == -1) port = 80;
  if (first_host_.empty()) first_host_ = host;
  if (context_->prepare_resolver(engine_, host, settings_.dns_servers) != 0) return kHttpFailed;

  const char* path = evhttp_uri_get_path(uri);
  std::string target = (path && *path) ? path : "/";
  const char* query = evhttp_uri_get_query(uri);
  if (query) {
    target += "?";
    target += query;
  }

  evhttp_connection* conn = evhttp_connection_base_bufferevent_new(engine_.base(), context_->dns_base(), nullptr,
                                                                   host, static_cast<unsigned short>(port));
  if (!conn) {
    log(LOG_FILTER_ERROR, "evhttp_connection_base_bufferevent_new() failed");
    return kHttpFailed;
  }
  context_->set_connection(conn);
  apply_settings(conn, settings_);

  evhttp_request* req = evhttp_request_new(&http_client::on_complete, this);
  if (!req) {
    log(LOG_FILTER_ERROR, "evhttp_request_new() failed");
    return kHttpFailed;
  }
  if (callbacks_.chunk_handler) evhttp_request_set_chunked_cb(req, &http_client::on_chunk);

  if (host_.empty()) host_ = host;
  evkeyvalq* headers = evhttp_request_get_output_headers(req);
  evhttp_add_header(headers, "Host", host_.c_str());
  evhttp_add_header(headers, "Connection", "close");

  // The connection takes the request even when making it fails.
  context_->set_request(req);
  if (evhttp_make_request(conn, req, EVHTTP_REQ_GET, target.c_str()) != 0) {
    context_->set_request(nullptr);
    log(LOG_FILTER_ERROR, "evhttp_make_request() failed");
    return kHttpFailed;
  }
  return 0;
}

void http_client::on_complete(evhttp_request* req, void* arg) {
  static_cast<http_client*>(arg)->handle(req, true);
}

void http_client::on_chunk(evhttp_request* req, void* arg) { static_cast<http_client*>(arg)->handle(req, false); }

void http_client::handle(evhttp_request* req, bool complete) {
  // Copied: the handler may replace the callbacks or delete this client.
  std::function<void(int)> handler = complete ? callbacks_.response_handler : callbacks_.chunk_handler;
  std::shared_ptr<bool> alive = alive_;
  evhttp_request* current = context_ ? context_->request() : nullptr;

  // The library frees the request once the completion routine returns (or
  // before reporting a failure), so forget it then.
  auto forget = [&]() {
    if (complete && *alive && context_ && context_->request() == current) context_->set_request(nullptr);
  };

  if (!handler) {
    forget();
    return;
  }
  if (!req) {
    int err = errno;
    log(LOG_FILTER_ERROR, "some request failed - no idea which one though!");
    log(LOG_FILTER_ERROR, "socket error = %s (%d)", strerror(err), err);
    forget();
    handler(kHandlerFailed);
    return;
  }
  if (!context_ || req != current) {
    handler(kHandlerFailed);
    return;
  }

  int status = evhttp_request_get_response_code(req);
  int result;
  if (complete && (status == 301 || status == 302)) {
    const char* location = evhttp_find_header(evhttp_request_get_input_headers(req), "Location");
    evhttp_uri* uri = location ? evhttp_uri_parse(location) : nullptr;
    if (uri) {
      // Elsewhere the first host's Host header would be wrong, and a chain
      // must end: then the redirect itself is the answer.
      const char* to = evhttp_uri_get_host(uri);
      if (!to || strcasecmp(to, first_host_.c_str()) != 0 || ++redirects_ > settings_.max_redirects) {
        log(LOG_FILTER_WARN, "redirect to '%s' not followed", to ? to : "");
        evhttp_uri_free(uri);
        handler(status);
        forget();
        return;
      }
      int r = make_request(uri);
      evhttp_uri_free(uri);
      // A redirect that cannot be followed still has to be answered.
      if (r != 0) handler(kHandlerFailed);
      return;
    }
    result = kHandlerFailed;
  } else if (status == 0) {
    result = kHandlerFailed;
  } else if (status == 200) {
    result = 0;
  } else {
    result = status;
  }
  handler(result);
  forget();
}

int http_client::get_data(char* buffer, unsigned long size) {
  if (!context_ || !context_->request()) return kHttpFailed;
  evbuffer* in = evhttp_request_get_input_buffer(context_->request());
  if (!in) return kHttpFailed;
  return evbuffer_remove(in, buffer, size);
}

// ---- POST client ----

http_client2::http_client2(event_engine& engine, const std::string& path, http_client2_callbacks&& callbacks,
                           const std::string& host, unsigned short port, const http_client_settings& settings)
    : engine_(engine),
      settings_(settings),
      event_handler_(std::move(callbacks.event_handler)),
      host_(host),
      path_(path),
      port_(port) {}

http_client2::~http_client2() { context_.close(); }

int http_client2::http_add_header(const std::string& name, const std::string& value) {
  headers_[name] = value;
  return 0;
}

int http_client2::http_add_body_buff(const std::string& piece) {
  body_.push_back(piece);
  return 0;
}

void http_client2::set_callbacks(http_client2_callbacks&& callbacks) {
  event_handler_ = std::move(callbacks.event_handler);
}

int http_client2::http_make_post_request() {
  static const char kWhere[] = "http_make_post_request";
  context_.close();
  if (context_.prepare_resolver(engine_, host_, settings_.dns_servers) != 0) return kHttpFailed;
  evhttp_connection* conn = evhttp_connection_base_new(engine_.base(), context_.dns_base(), host_.c_str(), port_);
  if (!conn) {
    log(LOG_FILTER_ERROR, "%s, evhttp_connection_base_new() failed.", kWhere);
    return kHttpFailed;
  }
  context_.set_connection(conn);
  apply_settings(conn, settings_);

  evhttp_request* req = evhttp_request_new(&http_client2::on_complete, this);
  if (!req) {
    log(LOG_FILTER_ERROR, "%s, evhttp_request_new failed.", kWhere);
    return kHttpFailed;
  }
  evkeyvalq* headers = evhttp_request_get_output_headers(req);
  evhttp_add_header(headers, "host", host_.c_str());
  for (const auto& h : headers_) evhttp_add_header(headers, h.first.c_str(), h.second.c_str());

  evbuffer* out = evhttp_request_get_output_buffer(req);
  if (!out) {
    evhttp_request_free(req);
    log(LOG_FILTER_ERROR, "%s, evhttp_request_get_output_buffer failed.", kWhere);
    return kHttpFailed;
  }
  for (const std::string& piece : body_) evbuffer_add(out, piece.data(), piece.size());

  context_.set_request(req);
  if (evhttp_make_request(conn, req, EVHTTP_REQ_POST, path_.c_str()) != 0) {
    context_.set_request(nullptr);
    log(LOG_FILTER_ERROR, "%s, evhttp_make_request fail", kWhere);
    return kHttpFailed;
  }
  if (event_handler_) {
    auto handler = event_handler_;
    handler(http_client2_callbacks::HTTP_REQUEST_SENT, 0);
  }
  return 0;
}

void http_client2::on_complete(evhttp_request* req, void* arg) {
  http_client2* self = static_cast<http_client2*>(arg);
  evhttp_request* current = self->context_.request();
  // The library frees the request after this routine (or before a failure).
  self->context_.set_request(nullptr);
  auto handler = self->event_handler_;
  if (!handler) return;
  if (req && req == current) {
    int status = evhttp_request_get_response_code(req);
    if (status != 0)
      handler(http_client2_callbacks::HTTP_RESPONSE, status);
    else
      handler(http_client2_callbacks::HTTP_REQUEST_FAILED, 1);
  } else {
    handler(http_client2_callbacks::HTTP_REQUEST_FAILED, 0);
  }
}

}  // namespace libevent

// ---- multipart body ----

http_multipart_helper::http_multipart_helper(http_client_base2* client)
    : client_(client), boundary_("----------------XwkbpDvo") {}

int http_multipart_helper::http_add_header(const std::string& name, const std::string& value) {
  headers_.emplace_back(name, value);
  return 0;
}

int http_multipart_helper::http_add_multipart(const std::string& name, const std::string& value) {
  text_parts_.emplace_back(name, value);
  return 0;
}

int http_multipart_helper::http_add_file_multipart(const std::string& name, const std::string& file_name,
                                                   const std::string& content) {
  file_parts_.push_back(file_part{name, file_name, content});
  return 0;
}

int http_multipart_helper::http_make_post_request() {
  if (!client_) return -1;
  for (const auto& h : headers_) client_->http_add_header(h.first, h.second);
  client_->http_add_header("Content-Type", "multipart/form-data; boundary=" + boundary_);
  for (const auto& p : text_parts_) {
    client_->http_add_body_buff("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + p.first +
                                "\"\r\n\r\n");
    client_->http_add_body_buff(p.second);
    client_->http_add_body_buff("\r\n");
  }
  for (const auto& f : file_parts_) {
    client_->http_add_body_buff("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + f.name +
                                "\"; filename=\"" + f.file_name +
                                "\"\r\nContent-Type: application/octet-stream\r\n\r\n");
    client_->http_add_body_buff(f.content);
    client_->http_add_body_buff("\r\n");
  }
  client_->http_add_body_buff("--" + boundary_ + "--\r\n");
  return client_->http_make_post_request();
}

}  // namespace commons
}  // namespace tavro
