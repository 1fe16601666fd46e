#include "rtc_sdk/src/base/dns_cache.h"

#include <ctime>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace base {

using commons::LOG_FILTER_DEBUG;
using commons::is_address_text;

commons::packer& operator<<(commons::packer& p, const CacheDnsItem& item) {
  return p << item.expiry << item.addresses;
}

commons::unpacker& operator>>(commons::unpacker& u, CacheDnsItem& item) {
  return u >> item.expiry >> item.addresses;
}

void CacheDnsList::marshall(commons::packer& p) const {
  commons::packet::marshall(p);
  p << dns;
}

void CacheDnsList::unmarshall(commons::unpacker& u) {
  commons::packet::unmarshall(u);
  u >> dns;
}

std::string networkCacheKey(int network_type, const std::string& bssid,
                            const std::function<std::vector<std::string>(int)>& local_addresses) {
  switch (network_type) {
    case 1:
    case 3:
    case 4:
    case 5: {
      const std::vector<std::string> addresses = local_addresses(network_type);
      return addresses.empty() ? std::string() : addresses.front();
    }
    case 2:
      return bssid;
    default:
      commons::log(commons::LOG_FILTER_WARN, "cannot get network cache key");
      return std::string();
  }
}

DnsAddressCache::DnsAddressCache(hooks h) : hooks_(std::move(h)) { setWallClock(hooks_.now_seconds); }

void DnsAddressCache::setWallClock(std::function<uint64_t()> now_seconds) {
  hooks_.now_seconds = now_seconds ? std::move(now_seconds) : [] { return static_cast<uint64_t>(::time(nullptr)); };
}

bool DnsAddressCache::getCachedAddressList(const std::string& key, const std::string& host,
                                           std::vector<std::string>& out, bool* refresh) {
  if (key.empty()) return false;
  const uint64_t now = hooks_.now_seconds();
  std::lock_guard<std::mutex> lock(mutex_);
  auto k = section_.dns.find(key);
  if (k == section_.dns.end()) return false;
  auto h = k->second.find(host);
  if (h == k->second.end()) return false;
  const CacheDnsItem& item = h->second;
  if (item.expiry != 0 && item.expiry < now) return false;
  for (const std::string& a : item.addresses) {
    if (!is_address_text(a)) continue;
    if (TAVRO_RTC_LOG_ENABLED(LOG_FILTER_DEBUG))
      commons::log(LOG_FILTER_DEBUG, "[cm] load key '%s' dns '%s' ip '%s'", key.c_str(), host.c_str(), a.c_str());
    out.push_back(a);
  }
  if (out.empty()) return false;
  if (refresh && item.expiry != 0 && item.expiry - now < kRefreshBeforeSeconds) *refresh = true;
  return true;
}

bool DnsAddressCache::getCachedAddressListByUuid(const std::string& host, std::vector<std::string>& out) {
  const std::string uuid = hooks_.network_uuid ? hooks_.network_uuid() : std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  if (uuid != memory_uuid_) return false;
  auto h = memory_.find(host);
  if (h == memory_.end()) return false;
  for (const std::string& a : h->second) {
    if (!is_address_text(a)) continue;
    if (TAVRO_RTC_LOG_ENABLED(LOG_FILTER_DEBUG))
      commons::log(LOG_FILTER_DEBUG, "[cm] load uuid dns '%s' ip '%s'", host.c_str(), a.c_str());
    out.push_back(a);
  }
  return !out.empty();
}

void DnsAddressCache::storeDnsCacheByUuid(const std::string& host, const std::vector<std::string>& addresses) {
  if (addresses.empty()) return;
  const std::string uuid = hooks_.network_uuid ? hooks_.network_uuid() : std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  if (uuid != memory_uuid_) {
    memory_.clear();
    memory_uuid_ = uuid;
  }
  std::vector<std::string>& list = memory_[host];
  list.clear();
  for (const std::string& a : addresses) {
    if (!is_address_text(a)) continue;
    if (TAVRO_RTC_LOG_ENABLED(LOG_FILTER_DEBUG))
      commons::log(LOG_FILTER_DEBUG, "[cm] store uuid dns '%s' ip '%s'", host.c_str(), a.c_str());
    list.push_back(a);
  }
}

void DnsAddressCache::storeAnswer(const std::string& key, const std::string& host,
                                  const std::vector<std::string>& addresses) {
  const uint64_t now = hooks_.now_seconds();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Expired entries are never served again: drop them so the section
    // stays well inside one packet.
    for (auto k = section_.dns.begin(); k != section_.dns.end();) {
      for (auto h = k->second.begin(); h != k->second.end();) {
        if (h->second.expiry != 0 && h->second.expiry < now)
          h = k->second.erase(h);
        else
          ++h;
      }
      k = k->second.empty() ? section_.dns.erase(k) : std::next(k);
    }
    CacheDnsItem& item = section_.dns[key][host];
    item.addresses.clear();
    for (const std::string& a : addresses) {
      if (!is_address_text(a)) continue;
      if (TAVRO_RTC_LOG_ENABLED(LOG_FILTER_DEBUG))
        commons::log(LOG_FILTER_DEBUG, "[cm] save key '%s' dns '%s' ip '%s'", key.c_str(), host.c_str(),
                     a.c_str());
      item.addresses.push_back(a);
    }
    item.expiry = now + kEntryLifetimeSeconds;
  }
  if (hooks_.flush) hooks_.flush();
}

std::unique_ptr<commons::dns_parser> DnsAddressCache::getDnsAddress(const query_type& query, const std::string& host,
                                                                    callback_type&& callback,
                                                                    cache_hit_type&& on_cache_hit) {
  const std::string key = hooks_.network_key ? hooks_.network_key() : std::string();
  bool refresh = false;
  bool answered = false;
  std::vector<std::string> list;
  if (getCachedAddressList(key, host, list, &refresh)) {
    if (callback) callback(0, list);
    if (on_cache_hit) on_cache_hit(host, list);
    if (!refresh) return nullptr;
    answered = true;
  } else if (key.empty()) {
    if (getCachedAddressListByUuid(host, list)) {
      if (callback) callback(0, list);
      if (on_cache_hit) on_cache_hit(host, list);
      return nullptr;
    }
  }
  if (!query) return nullptr;
  auto cb = std::make_shared<callback_type>(std::move(callback));
  return query(host, [this, key, host, cb, answered](int err, const std::vector<std::string>& addresses) {
    if (!answered && *cb) (*cb)(err, addresses);
    if (key.empty()) {
      storeDnsCacheByUuid(host, addresses);
      return;
    }
    if (!addresses.empty()) storeAnswer(key, host, addresses);
  });
}

std::string DnsAddressCache::packSection() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commons::packer p;
    section_.pack(p);
    if (p.ok() && p.length() > 0) return std::string(p.buffer(), p.length());
  }
  // The key is asked for outside the DNS mutex, and only when it is needed.
  const std::string current = hooks_.network_key ? hooks_.network_key() : std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  // Too big for one packet: other networks' answers go first.
  commons::log(commons::LOG_FILTER_WARN, "[cm] dns cache too large, keeping the current network only");
  for (auto k = section_.dns.begin(); k != section_.dns.end();)
    k = k->first == current ? std::next(k) : section_.dns.erase(k);
  commons::packer again;
  section_.pack(again);
  if (!again.ok() || again.length() == 0) return std::string();
  return std::string(again.buffer(), again.length());
}

bool DnsAddressCache::loadSection(const std::string& bytes) {
  uint16_t length = 0;
  if (commons::check_frame(bytes.data(), bytes.size(), &length) != commons::frame_check::whole) return false;
  commons::unpacker u(bytes.data(), length);
  CacheDnsList loaded;
  loaded.unmarshall(u);
  if (!u.ok() || loaded.service_id != 1 || loaded.uri != 2) return false;
  // Stored addresses are outside input too.
  for (auto& k : loaded.dns)
    for (auto& h : k.second) {
      std::vector<std::string> kept;
      for (auto& a : h.second.addresses)
        if (is_address_text(a)) kept.push_back(a);
      h.second.addresses.swap(kept);
    }
  std::lock_guard<std::mutex> lock(mutex_);
  section_.dns.swap(loaded.dns);
  return true;
}

CacheDnsList DnsAddressCache::sectionCopy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return section_;
}

}  // namespace base
}  // namespace tavro
