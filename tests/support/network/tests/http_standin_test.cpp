// The HTTP stand-in's reading of what it received: request line, headers in
// order, and the parts of a multipart form.
#include "tests/support/network/http_standin.h"

#include <gtest/gtest.h>

namespace tavro {
namespace test_support {
namespace {

using Part = HttpStandin::Part;

std::string request(const std::string& type, const std::string& body) {
  return "POST /upload/api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(HttpStandinParseTest, MultipartFormsAreSplitIntoTheirParts) {
  const std::string B = "----------------XwkbpDvo";
  const std::string type = "multipart/form-data; boundary=" + B;
  // File bytes that hold a line break, a dash run and a zero byte.
  const std::string file("PK\x03\x04\r\n--x\0end", 12);
  struct Case {
    const char* what;
    std::string raw;
    std::vector<Part> want;
  } cases[] = {
      {"fields then a file", request(type, "--" + B + "\r\nContent-Disposition: form-data; name=\"appId\"\r\n\r\na1\r\n" +
                                               "--" + B + "\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n" +
                                               "--" + B + "\r\nContent-Disposition: form-data; name=\"log\"; " +
                                               "filename=\"tavro_x.zip\"\r\nContent-Type: application/octet-stream" +
                                               "\r\n\r\n" + file + "\r\n--" + B + "--\r\n"),
       {{"appId", "", "", "a1"}, {"empty", "", "", ""}, {"log", "tavro_x.zip", "application/octet-stream", file}}},
      {"file name before the name", request(type, "--" + B + "\r\nContent-Disposition: form-data; filename=\"f\"; " +
                                                      "name=\"n\"\r\n\r\nv\r\n--" + B + "--\r\n"),
       {{"n", "f", "", "v"}}},
      {"no closing delimiter", request(type, "--" + B + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n"), {}},
      {"other boundary", request("multipart/form-data; boundary=zz", "--" + B + "\r\n\r\nv\r\n--" + B + "--\r\n"), {}},
      {"not a form", request("application/json", "--" + B + "\r\n\r\nv\r\n--" + B + "--\r\n"), {}},
      {"no body", "POST / HTTP/1.1\r\nContent-Type: " + type + "\r\n\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpStandin::Request r = HttpStandin::parse(c.raw);
    EXPECT_EQ(r.method, "POST");
    ASSERT_EQ(r.parts.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(r.parts[i].name, c.want[i].name) << i;
      EXPECT_EQ(r.parts[i].file_name, c.want[i].file_name) << i;
      EXPECT_EQ(r.parts[i].type, c.want[i].type) << i;
      EXPECT_EQ(r.parts[i].bytes, c.want[i].bytes) << i;
    }
  }
}

TEST(HttpStandinParseTest, RequestLineAndHeadersInOrder) {
  const HttpStandin::Request r =
      HttpStandin::parse("GET /a/b?c=1 HTTP/1.1\r\nHost: h\r\nX-One:  1 \r\nx-one: 2\r\n\r\nbody");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/a/b?c=1");
  ASSERT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.headers[1], std::make_pair(std::string("X-One"), std::string("1")));
  EXPECT_EQ(r.header("X-ONE"), "1");
  EXPECT_EQ(r.header("missing"), "");
  EXPECT_EQ(r.body, "body");
  EXPECT_TRUE(r.parts.empty());
}

}  // namespace
}  // namespace test_support
}  // namespace tavro
