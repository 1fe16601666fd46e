// Times every host-name lookup of a call and hands one record per lookup
// to the call's reporters.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rtc_sdk/src/common/dns_parser.h"

namespace tavro {
namespace rtc {

namespace signal {
struct DnsParserInfoData {
  std::string domain;
  bool success = false;
  bool cached = false;
  int32_t elapsed = 0;  // ms
  int32_t error = 0;
  std::vector<std::string> addresses;
};
}  // namespace signal

class DnsParserStat : public commons::IDnsParserObserver {
 public:
  // Emits on the call context's DNS information signal; the call context
  // passes its emitter so this object does not depend on its layout.
  typedef std::function<void(const signal::DnsParserInfoData&)> emitter;
  typedef std::function<int64_t()> clock;  // steady-clock ms

  struct DnsParserInfo {
    std::string domain;
    bool success = false;
    bool cached = false;
    int32_t elapsed = 0;
    int64_t start = 0;
    int32_t error = 0;
    bool finished = false;
    std::vector<std::string> addresses;
  };

  explicit DnsParserStat(emitter emit, clock now = clock());
  ~DnsParserStat() override;
  DnsParserStat(const DnsParserStat&) = delete;
  DnsParserStat& operator=(const DnsParserStat&) = delete;

  void onStartParseDns(unsigned id, const std::string& host) override;
  void onEndParseDns(unsigned id, int err, const std::vector<std::string>& addresses) override;
  void onParseDnsByCache(const std::string& host, const std::vector<std::string>& addresses) override;

  void reportDnsStat(const DnsParserInfo& info);

 private:
  emitter emit_;
  clock now_;
  std::map<unsigned, DnsParserInfo> pending_;
};

}  // namespace rtc
}  // namespace tavro
