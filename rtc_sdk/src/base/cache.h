// What the RTC core remembers between runs: two protobuf documents of the
// report schema, each kept in a long-lived report message wrapper and
// written whole to a file of its own in the data directory. Other components
// edit the texts in memory (by name, through the wrapper) and call flush();
// nothing here is locked (the default worker is the only user once the
// context is built).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/dns_cache.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_messages.h"

namespace tavro {
namespace base {
class BaseServiceWorker;
}  // namespace base

namespace commons {

// A server-protocol packet kept in one bytes field of a document.
template <class T>
class ProtobufPackable {
 public:
  ProtobufPackable(base::ProtobufInterface* instance, const char* name) : instance_(instance), name_(name) {}

  void Reload() {
    text_ = instance_->getString(name_);
    if (!text_ || (text_->size() & 0xFFFF) == 0 || text_->size() < 6) return;
    uint16_t uri = 0;
    std::memcpy(&uri, text_->data() + 4, 2);
    if (uri != section_.uri) return;
    // A section whose contents run past its bytes is dropped whole.
    T parsed = section_;
    unpacker u(text_->data(), text_->size());
    parsed.unmarshall(u);
    if (u.ok()) section_ = std::move(parsed);
  }

  // Packs the section into the document's text; false when it cannot be
  // packed (then the text is left as it was).
  bool Store() {
    if (!text_) return false;
    packer p;
    section_.pack(p);
    if (!p.ok() || p.length() == 0) return false;
    text_->assign(p.buffer(), p.length());
    return true;
  }

  T& get() { return section_; }
  const std::string* text() const { return text_; }

 private:
  base::ProtobufInterface* instance_;
  std::string name_;
  T section_;
  std::string* text_ = nullptr;
};

}  // namespace commons

namespace base {

struct CachePolicy : commons::packet {
  enum { kUri = 1 };
  CachePolicy() : packet(1, kUri) {}
  int64_t expiry = 0;
  std::string data;
  void unmarshall(commons::unpacker& p) override;
  void marshall(commons::packer& p) const override;
};

struct LogUploadedItem {
  uint32_t expiry = 0;
  std::string request_id;
};

struct CacheLogUploadedList : commons::packet {
  enum { kUri = 4 };
  CacheLogUploadedList() : packet(1, kUri) {}
  std::vector<LogUploadedItem> items;
  void unmarshall(commons::unpacker& p) override;
  void marshall(commons::packer& p) const override;
};

struct CacheStoreParams : commons::packet {
  enum { kUri = 5 };
  CacheStoreParams() : packet(1, kUri) {}
  std::map<std::string, std::string> params;
  uint32_t store_time = 0;
  void unmarshall(commons::unpacker& p) override;
  void marshall(commons::packer& p) const override;
};

struct ReportCacheItem : commons::packet {
  enum { kUri = 3 };
  ReportCacheItem() : packet(1, kUri) {}
  uint64_t payloadHash = 0;
  // Wall-clock ms of the report's first send.
  uint64_t firstSendMs = 0;
  std::string payload;
  uint32_t level = 0;
  uint32_t extra0 = 0;
  uint32_t extra1 = 0;
  uint32_t type = 0;
  void unmarshall(commons::unpacker& p) override;
  void marshall(commons::packer& p) const override;
};

// Builds the cache file paths from the data directory.
class CacheFileManager {
 public:
  static constexpr const char* kCacheFile = "tavrosdk_cache.dat";
  static constexpr const char* kReportCacheFile = "tavroreport_cache.dat";

  explicit CacheFileManager(const std::string& data_dir) : dir_(data_dir) {}
  std::string path(const char* file_name) const;
  std::string cacheFilePath() const { return path(kCacheFile); }
  std::string reportCacheFilePath() const { return path(kReportCacheFile); }

 private:
  std::string dir_;
};

class CacheManager {
 public:
  // Larger files are not cache files of ours; they are ignored.
  static constexpr size_t kMaxFileSize = 16u << 20;

  // Touches no file.
  explicit CacheManager(const std::string& data_dir);
  // Writes both files.
  ~CacheManager();
  CacheManager(const CacheManager&) = delete;
  CacheManager& operator=(const CacheManager&) = delete;

  bool initialize();
  bool load();
  bool save();
  bool flush() { return save(); }
  bool loadReport();
  void flushReportCache();

  std::string getInstallId();
  std::string getUdid();

  // What the DNS address cache needs of the service context.
  struct DnsHost {
    std::function<std::string()> network_uuid;  // the network monitor's current id
    std::function<int()> network_type;          // the monitor's network type
    std::function<std::string()> bssid;         // of the Wi-Fi access point
    // Starts a query without cache use (the context's query operation).
    std::function<std::unique_ptr<commons::dns_parser>(BaseServiceWorker*, commons::dns_parser_manager*,
                                                       const std::string&, DnsAddressCache::callback_type&&)>
        query;
  };
  void setDnsHost(DnsHost host) { dns_host_ = std::move(host); }
  // Seconds since 1970 UTC of the cache entries; the system clock by default.
  void setWallClock(std::function<uint64_t()> now_seconds);

  std::string getCurrentNetworkUuid();
  std::string getCurrentNetworkCacheKey();
  bool getCachedAddressList(const std::string& key, const std::string& host, std::vector<std::string>& out,
                            bool* refresh) {
    return dns_cache_.getCachedAddressList(key, host, out, refresh);
  }
  bool getCachedAddressListByUuid(const std::string& host, std::vector<std::string>& out) {
    return dns_cache_.getCachedAddressListByUuid(host, out);
  }
  void storeDnsCacheByUuid(const std::string& host, const std::vector<std::string>& addresses) {
    dns_cache_.storeDnsCacheByUuid(host, addresses);
  }
  // Answers from the cache before returning when it can, else queries on
  // the worker; the handle (owned by the caller) cancels that query.
  std::unique_ptr<commons::dns_parser> getDnsAddress(BaseServiceWorker* worker, commons::dns_parser_manager* manager,
                                                     const std::string& host,
                                                     DnsAddressCache::callback_type&& callback,
                                                     DnsAddressCache::cache_hit_type&& on_cache_hit);
  DnsAddressCache& dnsCache() { return dns_cache_; }

  using Document = ProtobufInstance<Io__Tavro__Pb__Cache__CacheDocument>;
  using ReportDocument = ProtobufInstance<Io__Tavro__Pb__Cache__ReportCacheDocument>;

  Document& document() { return cache_doc_; }
  // The DNS section in its packed form, as the file holds it.
  std::string* dnsListText() { return cache_doc_.getString("dnslist"); }
  commons::ProtobufPackable<CachePolicy>& policy() { return policy_; }
  commons::ProtobufPackable<CacheLogUploadedList>& logUploadedList() { return log_uploaded_; }
  commons::ProtobufPackable<CacheStoreParams>& storeParams() { return store_params_; }
  std::map<int64_t, ReportCacheItem>& reportCache() { return report_cache_; }

  const std::string& cacheFilePath() const { return cache_path_; }
  const std::string& reportCacheFilePath() const { return report_path_; }

 private:
  void reloadSections();

  DnsHost dns_host_;
  // Holds the DNS section and the per-network memory under the DNS mutex.
  DnsAddressCache dns_cache_;
  Document cache_doc_;
  commons::ProtobufPackable<CachePolicy> policy_;
  commons::ProtobufPackable<CacheLogUploadedList> log_uploaded_;
  commons::ProtobufPackable<CacheStoreParams> store_params_;
  std::string cache_path_;
  CacheFileManager file_manager_;
  ReportDocument report_doc_;
  std::string report_path_;
  std::map<int64_t, ReportCacheItem> report_cache_;
};

// What a new session finds of earlier ones: "lastsid" (a session not ended
// properly) and "failedsid" (one not joined), both logged; both entries then
// hold `sid` and the cache is flushed. Nothing without a cache.
struct CachedSessionIds {
  std::string lastSid;
  std::string failedSid;
};
CachedSessionIds checkAndCacheSessionId(CacheManager* cache, const std::string& sid);

}  // namespace base
}  // namespace tavro
