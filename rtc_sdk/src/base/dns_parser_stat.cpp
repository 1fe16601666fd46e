#include "rtc_sdk/src/base/dns_parser_stat.h"

#include <limits>

#include "rtc_sdk/src/base/mono_clock.h"

namespace tavro {
namespace rtc {

namespace {
int32_t clamp_ms(int64_t ms) {
  if (ms < 0) return 0;
  if (ms > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(ms);
}
}  // namespace

DnsParserStat::DnsParserStat(emitter emit, clock now) : emit_(std::move(emit)), now_(std::move(now)) {
  if (!now_) now_ = [] { return static_cast<int64_t>(commons::monotonic_ms()); };
}

DnsParserStat::~DnsParserStat() {
  std::map<unsigned, DnsParserInfo> pending;
  pending.swap(pending_);
  for (auto& kv : pending) reportDnsStat(kv.second);
}

void DnsParserStat::onStartParseDns(unsigned id, const std::string& host) {
  if (pending_.count(id)) return;
  DnsParserInfo& info = pending_[id];
  info.domain = host;
  info.start = now_();
}

void DnsParserStat::onEndParseDns(unsigned id, int err, const std::vector<std::string>& addresses) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  DnsParserInfo info = std::move(it->second);
  pending_.erase(it);
  info.success = (err == 0);
  info.error = err;
  info.finished = true;
  info.elapsed = clamp_ms(now_() - info.start);
  info.addresses = addresses;
  reportDnsStat(info);
}

void DnsParserStat::onParseDnsByCache(const std::string& host, const std::vector<std::string>& addresses) {
  DnsParserInfo info;
  info.domain = host;
  info.success = true;
  info.cached = true;
  info.finished = true;
  info.start = now_();
  info.addresses = addresses;
  reportDnsStat(info);
}

void DnsParserStat::reportDnsStat(const DnsParserInfo& info) {
  signal::DnsParserInfoData data;
  data.domain = info.domain;
  data.success = info.success;
  data.cached = info.cached;
  if (info.finished) {
    data.elapsed = info.elapsed;
    data.error = info.error;
  } else {
    data.elapsed = clamp_ms(now_() - info.start);
    data.error = -1;
  }
  data.addresses = info.addresses;
  if (emit_) emit_(data);
}

}  // namespace rtc
}  // namespace tavro
