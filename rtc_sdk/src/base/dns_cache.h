// Addresses learnt from host-name queries: a section per network key that is
// saved with the cache file, and a memory for the current network id used
// when no key can be found. The cache manager owns one and saves its section.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc_sdk/src/common/dns_parser.h"
#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace base {

struct CacheDnsItem {
  uint64_t expiry = 0;  // seconds since 1970 UTC; 0 never expires
  std::vector<std::string> addresses;
};
commons::packer& operator<<(commons::packer& p, const CacheDnsItem& item);
commons::unpacker& operator>>(commons::unpacker& u, CacheDnsItem& item);

struct CacheDnsList : commons::packet {
  CacheDnsList() : commons::packet(1, 2) {}
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  // network key -> host -> item
  std::map<std::string, std::map<std::string, CacheDnsItem>> dns;
};

// The network key of the DNS section: for LAN (1) and mobile (3, 4, 5) the
// first local address of that type, for Wi-Fi (2) the access point's BSSID;
// otherwise a warning and an empty key.
std::string networkCacheKey(int network_type, const std::string& bssid,
                            const std::function<std::vector<std::string>(int)>& local_addresses);

class DnsAddressCache {
 public:
  typedef std::function<void(int, const std::vector<std::string>&)> callback_type;
  typedef std::function<void(const std::string&, const std::vector<std::string>&)> cache_hit_type;
  // Starts a query without cache use; none when it could not start or ended at once.
  typedef std::function<std::unique_ptr<commons::dns_parser>(const std::string& host, callback_type&& done)>
      query_type;

  static constexpr uint64_t kEntryLifetimeSeconds = 86400;
  static constexpr uint64_t kRefreshBeforeSeconds = 43200;

  struct hooks {
    std::function<std::string()> network_key;   // empty when none can be found
    std::function<std::string()> network_uuid;  // the network monitor's current id
    std::function<uint64_t()> now_seconds;      // system clock; defaults to time()
    std::function<void()> flush;                // rewrites the cache file
  };

  explicit DnsAddressCache(hooks h);
  void setWallClock(std::function<uint64_t()> now_seconds);

  bool getCachedAddressList(const std::string& key, const std::string& host, std::vector<std::string>& out,
                            bool* refresh);
  bool getCachedAddressListByUuid(const std::string& host, std::vector<std::string>& out);
  void storeDnsCacheByUuid(const std::string& host, const std::vector<std::string>& addresses);
  // Answers synchronously from the cache when it can; otherwise (or to
  // refresh an entry close to expiry) queries and stores the answer.
  // The cache must outlive the returned handle.
  std::unique_ptr<commons::dns_parser> getDnsAddress(const query_type& query, const std::string& host,
                                                     callback_type&& callback, cache_hit_type&& on_cache_hit);

  // The section as saved with the cache file, and its reload.
  std::string packSection();
  bool loadSection(const std::string& bytes);
  CacheDnsList sectionCopy();

 private:
  void storeAnswer(const std::string& key, const std::string& host, const std::vector<std::string>& addresses);

  hooks hooks_;
  std::mutex mutex_;
  CacheDnsList section_;
  std::string memory_uuid_;
  std::unordered_map<std::string, std::vector<std::string>> memory_;
};

}  // namespace base
}  // namespace tavro
