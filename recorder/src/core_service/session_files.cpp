#include "core_service/session_files.h"

#include <json/json.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/log.h"
#include "media_engine_api.h"

namespace tavro {
namespace recording {
namespace {

using base::TAVRO_LOG_MODULE_COMMON;

std::string compact_json(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// One "%d" conversion: leading blanks, an optional sign, digits. False
// when there is no number or it does not fit an int.
bool scan_int(const char*& p, int& out) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(start, &end, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  p = end;
  return true;
}

}  // namespace

void write_meta_data(const std::string& dir, const std::string& channel, const std::string& tag) {
  std::ofstream out(dir + "metadata.txt", std::ios::out | std::ios::trunc);
  if (!out) return;
  out << "<version>" << "2.0" << "</version>\n";
  out << "<tag>" << tag << "</tag>\n";
  out << "<channel name>" << channel << "</channel name>\n";
}

void write_recording_done(const std::string& dir, base::ConfigManager* cfg_mgr) {
  std::ofstream out(dir + "recording2-done.txt", std::ios::out | std::ios::trunc);
  if (!out) {
    TAVRO_LOG(cfg_mgr, base::WARN_LOG, TAVRO_LOG_MODULE_COMMON,
              "recording done,but create recording2-done file failed.");
  }
}

uint32_t video_resolution_check(const std::string& text, int& width, int& height, int& fps,
                                int& kbps, bool live) {
  int* outputs[4] = {&width, &height, &fps, &kbps};
  const char* p = text.c_str();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p != ',') return 0xFFFFFFFFu;
      ++p;
    }
    int v = 0;
    if (!scan_int(p, v)) return 0xFFFFFFFFu;
    *outputs[i] = v;
  }
  int w = width;
  int h = height;
  int f = fps;
  const long long bps = static_cast<long long>(kbps) * 1000;
  int bits = bps > INT_MAX ? INT_MAX : (bps < INT_MIN ? INT_MIN : static_cast<int>(bps));
  const int result = validateVideoParameters(&w, &h, &f, &bits, !live, nullptr);
  width = w;
  height = h;
  fps = f;
  return static_cast<uint32_t>(result);
}

bool is_num(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void genRandomLowPort(int& low, int high) {
  const long long width = static_cast<long long>(high) - low;
  if (width > 20) {
    const long long bound = (2 * width) / 5;
    low += static_cast<int>(std::rand() % (bound + 1));
  }
}

bool proxy_server_parser(base::ConfigManager* cfg_mgr, int proxy_type,
                         const std::string& proxy_server, std::string& out) {
  TAVRO_LOG(cfg_mgr, base::NOTICE_LOG, TAVRO_LOG_MODULE_COMMON, "proxy type:%d, proxy_server is : %s",
            proxy_type, proxy_server.c_str());
  const size_t colon = proxy_server.find(':');
  if (colon == std::string::npos) {
    TAVRO_LOG(cfg_mgr, base::ERROR_LOG, TAVRO_LOG_MODULE_COMMON, "proxy_server miss ':'");
    return false;
  }
  const std::string port_text = proxy_server.substr(colon + 1);
  if (port_text.empty()) {
    TAVRO_LOG(cfg_mgr, base::ERROR_LOG, TAVRO_LOG_MODULE_COMMON,
              "proxy_server miss port num after ':'");
    return false;
  }
  if (!is_num(port_text)) {
    TAVRO_LOG(cfg_mgr, base::ERROR_LOG, TAVRO_LOG_MODULE_COMMON, "proxy_server port num:[0-9]+!!");
    return false;
  }
  // The port becomes a JSON number, so it has to be one.
  if (port_text.size() > 5 || std::strtoul(port_text.c_str(), nullptr, 10) > 65535) {
    TAVRO_LOG(cfg_mgr, base::ERROR_LOG, TAVRO_LOG_MODULE_COMMON,
              "proxy_server port num out of range!!");
    return false;
  }
  const Json::UInt port = static_cast<Json::UInt>(std::strtoul(port_text.c_str(), nullptr, 10));
  const std::string host = proxy_server.substr(0, colon);
  if (host.empty()) return false;

  Json::Value triple(Json::arrayValue);
  const unsigned type = static_cast<unsigned>(proxy_type);
  if (type == 0 || type == 1) {
    triple.append(proxy_type);
    triple.append(host);
  } else if (type == 2) {
    Json::Value hosts(Json::arrayValue);
    size_t start = 0;
    for (;;) {
      const size_t comma = host.find(',', start);
      const std::string piece = host.substr(start, comma == std::string::npos ? std::string::npos
                                                                              : comma - start);
      if (piece.empty()) {
        TAVRO_LOG(cfg_mgr, base::ERROR_LOG, TAVRO_LOG_MODULE_COMMON,
                  "proxy_server host list has an empty host");
        return false;
      }
      hosts.append(piece);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    triple.append(2);
    triple.append(compact_json(hosts));
  } else {
    return false;
  }
  triple.append(port);
  Json::Value parameter(Json::objectValue);
  parameter["rtc.proxy_server"] = triple;
  out = compact_json(parameter);
  TAVRO_LOG(cfg_mgr, base::NOTICE_LOG, TAVRO_LOG_MODULE_COMMON, "proxy server json str:%s",
            out.c_str());
  return true;
}

}  // namespace recording
}  // namespace tavro
