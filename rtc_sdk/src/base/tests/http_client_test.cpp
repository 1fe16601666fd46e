#include "rtc_sdk/src/base/http_client.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/common/dns_resolver.h"
#include "tests/support/network/dns_standin.h"
#include "tests/support/network/http_standin.h"

namespace tc = tavro::commons;
using tc::libevent::event_engine;
using tc::libevent::http_client;
using tc::libevent::http_client2;
using Event = tc::http_client2_callbacks::http_client_event;

namespace {

// Breaks the loop after `ms`, so no test can hang on a missed answer.
struct Deadline {
  Deadline(event_engine& e, unsigned long ms)
      : timer(e.create_timer([&e](tc::timer_base*) { e.break_loop(); }, ms, false)) {
    timer->schedule(ms);
  }
  std::unique_ptr<tc::timer_base> timer;
};

using tavro::test_support::HttpStandin;
using tavro::test_support::closed_tcp_port;

std::string reply(const std::string& status_line, const std::string& body, const std::string& extra = "") {
  return HttpStandin::reply(status_line, body, extra);
}

struct GetOutcome {
  std::vector<int> results;
  std::string body;
};

// Runs one GET until its response handler fires (or 2 s pass).
GetOutcome run_get(event_engine& e, const std::string& url, const std::string& host,
                   const tc::http_client_settings& settings = tc::http_client_settings(), bool chunks = false,
                   int* init_result = nullptr) {
  GetOutcome out;
  std::unique_ptr<http_client> client;
  tc::http_client_callbacks cb;
  cb.response_handler = [&](int r) {
    out.results.push_back(r);
    char buf[64];
    int n;
    while ((n = client->get_data(buf, sizeof(buf))) > 0) out.body.append(buf, n);
    e.break_loop();
  };
  if (chunks) {
    cb.chunk_handler = [&](int) {
      char buf[7];
      int n;
      while ((n = client->get_data(buf, sizeof(buf))) > 0) out.body.append(buf, n);
    };
  }
  client.reset(new http_client(e, url, std::move(cb), host, settings));
  int r = client->initialize();
  if (init_result) *init_result = r;
  if (r == 0) {
    Deadline d(e, 2000);
    e.run();
  }
  // The request is gone once answered.
  char c;
  EXPECT_EQ(client->get_data(&c, 1), -14);
  return out;
}

TEST(HttpGetTest, RequestLineHeadersAndResults) {
  struct Case {
    const char* name;
    std::string path;  // appended to the server's base url
    std::string host;
    std::string response;
    std::string request;  // {PORT} stands for the server's port
    int result;
    std::string body;
  } cases[] = {
      {"path and query", "/a/b?x=1&y=%20", "media.example", reply("200 OK", "hello"),
       "GET /a/b?x=1&y=%20 HTTP/1.1\r\nHost: media.example\r\nConnection: close\r\n\r\n", 0, "hello"},
      {"empty path with query", "?q=1", "h", reply("200 OK", ""),
       "GET /?q=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 0, ""},
      {"no path, host from url", "", "", reply("200 OK", "x"),
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 0, "x"},
      {"not found", "/missing", "h", reply("404 Not Found", "nope"),
       "GET /missing HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 404, "nope"},
      {"server error", "/", "h", reply("503 Busy", ""), "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       503, ""},
      {"302 without location", "/", "h", reply("302 Found", ""),
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 14, ""},
      {"301 with unusable location", "/", "h", reply("301 Moved", "", "Location: http://127.0.0.1:99999/\r\n"),
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 14, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    event_engine e(false);
    HttpStandin server(e.base(), {c.response});
    ASSERT_NE(server.port(), 0);
    GetOutcome out = run_get(e, server.base_url() + c.path, c.host);
    ASSERT_EQ(out.results, std::vector<int>{c.result});
    EXPECT_EQ(out.body, c.body);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], c.request);
  }
}

TEST(HttpGetTest, UnusableUrlsFailAtOnce) {
  const char* urls[] = {
      "https://127.0.0.1/",      // not plain http
      "ftp://127.0.0.1/",
      "http:/no-authority",      // no host
      "http:///empty-host",      // empty host
      "http://127.0.0.1:99999/", // malformed port
      "http://[zz/",             // malformed
  };
  event_engine e(false);
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    int r = 0;
    GetOutcome out = run_get(e, url, "h", tc::http_client_settings(), false, &r);
    EXPECT_EQ(r, -14);
    EXPECT_TRUE(out.results.empty());
  }
}

TEST(HttpGetTest, FollowsRedirectsKeepingTheFirstHost) {
  event_engine e(false);
  HttpStandin server(
      e.base(), {reply("302 Found", "", "Location: http://127.0.0.1:{PORT}/second?k=v\r\n"),
          reply("301 Moved", "", "Location: HTTP://127.0.0.1:{PORT}/third\r\n"), reply("200 OK", "done")});
  GetOutcome out = run_get(e, server.base_url() + "/first", "");
  EXPECT_EQ(out.results, std::vector<int>{0});  // no handler call for the redirects themselves
  EXPECT_EQ(out.body, "done");
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.requests()[1], "GET /second?k=v HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(server.requests()[2], "GET /third HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

TEST(HttpGetTest, AtMostTenRedirectsThenTheRedirectIsTheAnswer) {
  event_engine e(false);
  HttpStandin server(e.base(), {reply("302 Found", "", "Location: http://127.0.0.1:{PORT}/again\r\n")});
  GetOutcome out = run_get(e, server.base_url() + "/", "h");
  EXPECT_EQ(out.results, std::vector<int>{302});
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST(HttpGetTest, RedirectToAnotherHostIsTheAnswerAndConnectsNowhere) {
  for (const char* elsewhere : {"127.0.0.2", "elsewhere.test"}) {
    event_engine e(false);
    HttpStandin server(
        e.base(), {reply("301 Moved", "", std::string("Location: http://") + elsewhere + ":{PORT}/x\r\n")});
    GetOutcome out = run_get(e, server.base_url() + "/", "");
    EXPECT_EQ(out.results, std::vector<int>{301}) << elsewhere;
    EXPECT_EQ(server.connections(), 1) << elsewhere;
  }
}

TEST(HttpGetTest, HostNameResolvesThroughTheGivenNameServer) {
  tavro::commons::libevent::set_dns_resolver_settings({false, {}});
  event_engine e(false);
  tavro::test_support::DnsStandin dns(e.base());
  dns.set("web.test", {{"127.0.0.1"}, {}, false});
  HttpStandin server(e.base(), {reply("200 OK", "named")});
  tc::http_client_settings s;
  s.dns_servers = {dns.address()};
  GetOutcome out = run_get(e, "http://web.test:" + std::to_string(server.port()) + "/", "", s);
  EXPECT_EQ(out.results, std::vector<int>{0});
  EXPECT_EQ(out.body, "named");
  EXPECT_GE(dns.queriesFor("web.test"), 1);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].find("Host: web.test\r\n"), std::string::npos);
}

TEST(HttpGetTest, HostNameWithoutNameServerFailsAtOnce) {
  tavro::commons::libevent::set_dns_resolver_settings({false, {}});
  event_engine e(false);
  int calls = 0;
  tc::http_client_callbacks cb;
  cb.response_handler = [&](int) { ++calls; };
  const auto start = std::chrono::steady_clock::now();
  http_client get(e, "http://name.test:1/", std::move(cb), "");
  EXPECT_EQ(get.initialize(), -14);
  tc::http_client2_callbacks cb2;
  cb2.event_handler = [&](Event, int) { ++calls; };
  http_client2 post(e, "/", std::move(cb2), "name.test", 1);
  EXPECT_EQ(post.http_make_post_request(), -14);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(calls, 0);
}

TEST(HttpGetTest, RedirectToUnusableUrlIsAnswered) {
  event_engine e(false);
  HttpStandin server(e.base(), {reply("302 Found", "", "Location: https://127.0.0.1:{PORT}/\r\n")});
  GetOutcome out = run_get(e, server.base_url() + "/", "h");
  EXPECT_EQ(out.results, std::vector<int>{14});
}

TEST(HttpGetTest, ChunkHandlerSeesTheWholeBody) {
  std::string body;
  for (int i = 0; i < 300; ++i) body += static_cast<char>('a' + i % 26);
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (size_t at = 0; at < body.size(); at += 100) {
    char size[16];
    snprintf(size, sizeof(size), "%zx\r\n", std::min<size_t>(100, body.size() - at));
    chunked += size + body.substr(at, 100) + "\r\n";
  }
  chunked += "0\r\n\r\n";
  event_engine e(false);
  HttpStandin server(e.base(), {chunked});
  GetOutcome out = run_get(e, server.base_url() + "/", "h", tc::http_client_settings(), true);
  EXPECT_EQ(out.results, std::vector<int>{0});
  EXPECT_EQ(out.body, body);
}

TEST(HttpGetTest, FailuresReachTheHandler) {
  struct Case {
    const char* name;
    bool server;
    std::vector<std::string> responses;
  } cases[] = {
      {"refused", false, {}},
      {"silent server times out", true, {}},
      {"body over the limit", true, {reply("200 OK", std::string(1000, 'z'))}},
      {"headers over the limit", true, {reply("200 OK", "", "X-Big: " + std::string(3000, 'h') + "\r\n")}},
  };
  tc::http_client_settings s;
  s.timeout_ms = 200;
  s.max_body_size = 100;
  s.max_headers_size = 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    event_engine e(false);
    std::unique_ptr<HttpStandin> server;
    std::string url = "http://127.0.0.1:" + std::to_string(closed_tcp_port()) + "/";
    if (c.server) {
      server.reset(new HttpStandin(e.base(), c.responses));
      url = server->base_url() + "/";
    }
    auto start = std::chrono::steady_clock::now();
    GetOutcome out = run_get(e, url, "h", s);
    EXPECT_EQ(out.results, std::vector<int>{14});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  }
}

TEST(HttpGetTest, HandlerMayDeleteItsClient) {
  event_engine e(false);
  HttpStandin server(e.base(), {reply("200 OK", "bye")});
  http_client* client = nullptr;
  int result = -1;
  tc::http_client_callbacks cb;
  cb.response_handler = [&](int r) {
    result = r;
    delete client;
    e.break_loop();
  };
  client = new http_client(e, server.base_url() + "/", std::move(cb), "h");
  ASSERT_EQ(client->initialize(), 0);
  Deadline d(e, 2000);
  e.run();
  EXPECT_EQ(result, 0);
}

TEST(HttpGetTest, NoRequestNoData) {
  event_engine e(false);
  http_client client(e, "http://127.0.0.1/", tc::http_client_callbacks(), "h");
  char c;
  EXPECT_EQ(client.get_data(&c, 1), -14);
}

TEST(HttpPostTest, SendsHeadersInNameOrderAndBodyInPieces) {
  event_engine e(false);
  HttpStandin server(e.base(), {reply("201 Created", "")});
  http_client2 client(e, "/upload?x=1", tc::http_client2_callbacks(), "127.0.0.1", server.port());
  std::vector<std::pair<Event, int>> events;
  tc::http_client2_callbacks cb;
  cb.event_handler = [&](Event ev, int v) {
    events.emplace_back(ev, v);
    if (ev != tc::http_client2_callbacks::HTTP_REQUEST_SENT) e.break_loop();
  };
  client.set_callbacks(std::move(cb));
  EXPECT_EQ(client.http_add_header("X-B", "first"), 0);
  client.http_add_header("X-A", "a");
  client.http_add_header("X-B", "second");
  client.http_add_body_buff("one,");
  client.http_add_body_buff(std::string("t\0o,", 4));
  client.http_add_body_buff("three");
  ASSERT_EQ(client.http_make_post_request(), 0);
  Deadline d(e, 2000);
  e.run();
  std::vector<std::pair<Event, int>> want = {{tc::http_client2_callbacks::HTTP_REQUEST_SENT, 0},
                                             {tc::http_client2_callbacks::HTTP_RESPONSE, 201}};
  EXPECT_EQ(events, want);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "POST /upload?x=1 HTTP/1.1\r\nhost: 127.0.0.1\r\nX-A: a\r\nX-B: second\r\nContent-Length: 13\r\n\r\n" +
                std::string("one,t\0o,three", 13));
}

TEST(HttpPostTest, FailuresReachTheHandler) {
  struct Case {
    const char* name;
    bool server;
    int failure;  // 1: the request ended without a status; 0: the library lost it
  } cases[] = {{"refused", false, 1}, {"silent server times out", true, 0}};
  tc::http_client_settings s;
  s.timeout_ms = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    event_engine e(false);
    std::unique_ptr<HttpStandin> server;
    unsigned short port = closed_tcp_port();
    if (c.server) {
      server.reset(new HttpStandin(e.base(), {}));
      port = server->port();
    }
    std::vector<std::pair<Event, int>> events;
    tc::http_client2_callbacks cb;
    cb.event_handler = [&](Event ev, int v) {
      events.emplace_back(ev, v);
      if (ev != tc::http_client2_callbacks::HTTP_REQUEST_SENT) e.break_loop();
    };
    http_client2 client(e, "/", std::move(cb), "127.0.0.1", port, s);
    client.http_add_body_buff("x");
    ASSERT_EQ(client.http_make_post_request(), 0);
    Deadline d(e, 2000);
    e.run();
    std::vector<std::pair<Event, int>> want = {{tc::http_client2_callbacks::HTTP_REQUEST_SENT, 0},
                                               {tc::http_client2_callbacks::HTTP_REQUEST_FAILED, c.failure}};
    EXPECT_EQ(events, want);
  }
}

TEST(HttpMultipartTest, BodiesOnTheWire) {
  const std::string B = "----------------XwkbpDvo";
  struct Case {
    const char* name;
    std::string boundary;  // empty keeps the default
    bool text_then_file_then_text;
    std::string content_type;
    std::string body;
  } cases[] = {
      {"no parts", "", false, "multipart/form-data; boundary=" + B, "--" + B + "--\r\n"},
      {"text fields before files", "", true, "multipart/form-data; boundary=" + B,
       "--" + B + "\r\nContent-Disposition: form-data; name=\"uid\"\r\n\r\n42\r\n" +
           "--" + B + "\r\nContent-Disposition: form-data; name=\"sdk\"\r\n\r\n3.1\r\n" +
           "--" + B + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"log.zip\"\r\n" +
           "Content-Type: application/octet-stream\r\n\r\n" + std::string("PK\0\x03\r\n", 6) + "\r\n" +
           "--" + B + "--\r\n"},
      {"own boundary", "b0", true, "multipart/form-data; boundary=b0",
       "--b0\r\nContent-Disposition: form-data; name=\"uid\"\r\n\r\n42\r\n"
       "--b0\r\nContent-Disposition: form-data; name=\"sdk\"\r\n\r\n3.1\r\n"
       "--b0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"log.zip\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\n" +
           std::string("PK\0\x03\r\n", 6) + "\r\n--b0--\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    event_engine e(false);
    HttpStandin server(e.base(), {reply("200 OK", "")});
    bool answered = false;
    tc::http_client2_callbacks cb;
    cb.event_handler = [&](Event ev, int v) {
      if (ev == tc::http_client2_callbacks::HTTP_RESPONSE) answered = v == 200;
      if (ev != tc::http_client2_callbacks::HTTP_REQUEST_SENT) e.break_loop();
    };
    http_client2 client(e, "/upload", std::move(cb), "127.0.0.1", server.port());
    tc::http_multipart_helper helper(&client);
    if (!c.boundary.empty()) helper.set_boundary(c.boundary);
    EXPECT_EQ(helper.http_add_header("Z-Token-Kind", "none"), 0);
    if (c.text_then_file_then_text) {
      EXPECT_EQ(helper.http_add_multipart("uid", "42"), 0);
      EXPECT_EQ(helper.http_add_file_multipart("file", "log.zip", std::string("PK\0\x03\r\n", 6)), 0);
      helper.http_add_multipart("sdk", "3.1");
    }
    ASSERT_EQ(helper.http_make_post_request(), 0);
    Deadline d(e, 2000);
    e.run();
    EXPECT_TRUE(answered);
    ASSERT_EQ(server.requests().size(), 1u);
    std::string want = "POST /upload HTTP/1.1\r\nhost: 127.0.0.1\r\nContent-Type: " + c.content_type +
                       "\r\nZ-Token-Kind: none\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" +
                       c.body;
    EXPECT_EQ(server.requests()[0], want);
  }
}

TEST(HttpMultipartTest, NoClientSendsNothing) {
  tc::http_multipart_helper helper(nullptr);
  helper.http_add_multipart("a", "b");
  EXPECT_EQ(helper.http_make_post_request(), -1);
}

}  // namespace
