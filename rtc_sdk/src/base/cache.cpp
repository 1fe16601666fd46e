#include "rtc_sdk/src/base/cache.h"

#include <protobuf-c/protobuf-c.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/utils.h"

namespace tavro {
namespace base {

namespace {

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

enum class ReadResult { ok, missing, too_large };

// Whole-file read, bounded so a foreign file cannot exhaust memory.
ReadResult read_file(const std::string& path, std::string& out) {
  out.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return ReadResult::missing;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
    if (out.size() + n > CacheManager::kMaxFileSize) {
      std::fclose(f);
      out.clear();
      return ReadResult::too_large;
    }
    out.append(buf, n);
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    out.clear();
    return ReadResult::missing;
  }
  return ReadResult::ok;
}

// Written to a temporary name and renamed, so a crash mid-write never leaves
// a truncated cache behind.
enum class WriteResult { ok, not_opened, failed };

WriteResult write_file(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return WriteResult::not_opened;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) std::remove(tmp.c_str());
  return ok ? WriteResult::ok : WriteResult::failed;
}

// Drops unknown fields of the message (all, or those of field number 0),
// releasing what the decoder allocated for them.
void drop_unknown_fields(ProtobufCMessage* m, bool all) {
  unsigned kept = 0;
  for (unsigned k = 0; k < m->n_unknown_fields; ++k) {
    ProtobufCMessageUnknownField& u = m->unknown_fields[k];
    if (all || u.tag == 0) {
      std::free(u.data);
      continue;
    }
    m->unknown_fields[kept++] = u;
  }
  m->n_unknown_fields = kept;
  if (kept == 0) {
    std::free(m->unknown_fields);
    m->unknown_fields = nullptr;
  }
}

// The document as it is saved. Unknown fields a newer writer added go back
// out as they came, except a field number 0: the library reads one (from a
// padded tag) but no reader takes it back. What is saved must load again, or
// the whole cache is lost at the next start: a form that would not decode is
// saved without the fields this schema does not know.
template <class T>
std::string pack_document(ProtobufInstance<T>& doc) {
  std::string out;
  if (!doc.message_) return out;
  auto* base = reinterpret_cast<ProtobufCMessage*>(doc.message_);
  drop_unknown_fields(base, false);
  doc.PackInstance(out);
  if (out.empty()) return out;
  T* back = doc.unpack_(nullptr, out.size(), reinterpret_cast<const uint8_t*>(out.data()));
  if (back) {
    doc.freeUnpacked_(back, nullptr);
    return out;
  }
  drop_unknown_fields(base, true);
  out.clear();
  doc.PackInstance(out);
  return out;
}

}  // namespace

// ---- sections --------------------------------------------------------------

void CachePolicy::unmarshall(commons::unpacker& p) {
  packet::unmarshall(p);
  p >> expiry >> data;
}
void CachePolicy::marshall(commons::packer& p) const {
  packet::marshall(p);
  p << expiry << data;
}

void CacheLogUploadedList::unmarshall(commons::unpacker& p) {
  packet::unmarshall(p);
  uint16_t n = 0;
  // Each item takes at least 6 bytes: its expiry and an empty id.
  if (!commons::detail::pop_count(p, 6, n)) return;
  for (uint16_t i = 0; i < n && p.ok(); ++i) {
    LogUploadedItem item;
    p >> item.expiry >> item.request_id;
    items.push_back(std::move(item));
  }
}
void CacheLogUploadedList::marshall(commons::packer& p) const {
  packet::marshall(p);
  if (!commons::detail::push_count(p, items.size())) return;
  for (const auto& i : items) p << i.expiry << i.request_id;
}

void CacheStoreParams::unmarshall(commons::unpacker& p) {
  packet::unmarshall(p);
  uint16_t n = 0;
  if (!commons::detail::pop_count(p, 4, n)) return;
  for (uint16_t i = 0; i < n && p.ok(); ++i) {
    std::string k, v;
    p >> k >> v;
    if (p.ok()) params.emplace(std::move(k), std::move(v));
  }
  p >> store_time;
}
void CacheStoreParams::marshall(commons::packer& p) const {
  packet::marshall(p);
  p << params << store_time;
}

void ReportCacheItem::unmarshall(commons::unpacker& p) {
  packet::unmarshall(p);
  p >> payloadHash >> firstSendMs >> payload >> level >> extra0 >> extra1 >> type;
}
void ReportCacheItem::marshall(commons::packer& p) const {
  packet::marshall(p);
  p << payloadHash << firstSendMs << payload << level << extra0 << extra1 << type;
}

// ---- files -----------------------------------------------------------------

std::string CacheFileManager::path(const char* file_name) const {
  if (dir_.empty()) return file_name;
  const char last = dir_.back();
  if (last == '/' || last == '\\') return dir_ + file_name;
  return dir_ + "/" + file_name;
}

// ---- CacheManager ----------------------------------------------------------

CacheManager::CacheManager(const std::string& data_dir)
    : dns_cache_(DnsAddressCache::hooks{[this] { return getCurrentNetworkCacheKey(); },
                                        [this] { return getCurrentNetworkUuid(); }, nullptr,
                                        [this] { flush(); }}),
      cache_doc_(makeProtobufInstance<Io__Tavro__Pb__Cache__CacheDocument>()),
      policy_(&cache_doc_, "policy"),
      log_uploaded_(&cache_doc_, "loguploadedlist"),
      store_params_(&cache_doc_, "storeparams"),
      file_manager_(data_dir),
      report_doc_(makeProtobufInstance<Io__Tavro__Pb__Cache__ReportCacheDocument>()) {
  reloadSections();
}

CacheManager::~CacheManager() {
  flush();
  flushReportCache();
}

void CacheManager::reloadSections() {
  const std::string* dns = dnsListText();
  if (dns && !dns->empty()) dns_cache_.loadSection(*dns);
  policy_.Reload();
  log_uploaded_.Reload();
  store_params_.Reload();
}

bool CacheManager::initialize() {
  cache_path_ = file_manager_.cacheFilePath();
  if (!load()) {
    cache_doc_.ReplaceMessage();
    reloadSections();
  }
  report_path_ = file_manager_.reportCacheFilePath();
  if (!loadReport()) report_doc_.ReplaceMessage();
  return true;
}

bool CacheManager::load() {
  const int64_t start = steady_ms();
  std::string bytes;
  const ReadResult r = read_file(cache_path_, bytes);
  if (r == ReadResult::missing) return false;
  // Empty bytes give an empty document; a file too large is not ours.
  const bool decoded = r == ReadResult::ok && cache_doc_.ReplaceMessage(bytes);
  const int elapsed = static_cast<int>(steady_ms() - start);
  if (!decoded) {
    commons::log(commons::LOG_FILTER_WARN, "CacheManager: load cache from storage error, err=%d elapsed %d", errno,
                 elapsed);
    cache_doc_.ReplaceMessage();
  } else {
    commons::log(commons::LOG_FILTER_INFO, "CacheManager: load cache from storage elapsed %d", elapsed);
  }
  reloadSections();
  return decoded;
}

bool CacheManager::save() {
  if (cache_path_.empty()) return false;  // not initialised: no file of ours yet
  const int64_t start = steady_ms();
  // Packed under the DNS mutex. A section past 65535 bytes cannot be
  // framed; its last good form stays.
  std::string* dns = dnsListText();
  if (dns) {
    std::string packed = dns_cache_.packSection();
    if (!packed.empty()) *dns = std::move(packed);
  }
  const bool policy_ok = policy_.Store();
  const bool log_ok = log_uploaded_.Store();
  const bool params_ok = store_params_.Store();
  if (!policy_ok || !log_ok || !params_ok)
    commons::log(commons::LOG_FILTER_WARN, "CacheManager: a cache section is too large, kept its previous form");
  const std::string bytes = pack_document(cache_doc_);
  const WriteResult w = write_file(cache_path_, bytes);
  if (w == WriteResult::not_opened) return false;
  if (w == WriteResult::failed) {
    commons::log(commons::LOG_FILTER_WARN, "CacheManager: write cache to storage failed, err=%d", errno);
    return false;
  }
  if (bytes.empty()) {
    commons::log(commons::LOG_FILTER_INFO, "CacheManager: save cache to storage failed");
    return false;
  }
  commons::log(commons::LOG_FILTER_INFO, "CacheManager: save cache to storage elapsed %d",
               static_cast<int>(steady_ms() - start));
  return true;
}

bool CacheManager::loadReport() {
  const int64_t start = steady_ms();
  std::string bytes;
  const ReadResult r = read_file(report_path_, bytes);
  if (r == ReadResult::missing) return false;
  const bool decoded = r == ReadResult::ok && report_doc_.ReplaceMessage(bytes);
  report_cache_.clear();
  const int elapsed = static_cast<int>(steady_ms() - start);
  if (!decoded) {
    commons::log(commons::LOG_FILTER_ERROR, "CacheManager: load report cache from storage error, err=%d elapsed %d",
                 errno, elapsed);
    report_doc_.ReplaceMessage();
    return false;
  }
  std::vector<std::string>* list = report_doc_.getStringList("reportcachelist");
  if (list) {
    for (const std::string& e : *list) {
      if ((e.size() & 0xFFFF) == 0 || e.size() < 6) continue;
      uint16_t uri = 0;
      std::memcpy(&uri, e.data() + 4, 2);
      if (uri != ReportCacheItem::kUri) continue;
      ReportCacheItem item;
      commons::unpacker u(e.data(), e.size());
      item.unmarshall(u);
      if (!u.ok()) continue;
      report_cache_.emplace(static_cast<int64_t>(item.payloadHash), std::move(item));  // the first one wins
    }
  }
  commons::log(commons::LOG_FILTER_INFO, "CacheManager: load report cache from storage elapsed %d",
               static_cast<int>(steady_ms() - start));
  return true;
}

void CacheManager::flushReportCache() {
  if (report_path_.empty()) return;
  const int64_t start = steady_ms();
  std::vector<std::string>* list = report_doc_.getStringList("reportcachelist");
  if (list) {
    list->clear();
    for (const auto& e : report_cache_) {
      commons::packer p;
      e.second.pack(p);
      if (p.ok() && p.length() > 0) list->emplace_back(p.buffer(), p.length());
    }
  }
  const std::string bytes = pack_document(report_doc_);
  const WriteResult w = write_file(report_path_, bytes);
  if (w == WriteResult::not_opened) return;
  if (w == WriteResult::failed) {
    commons::log(commons::LOG_FILTER_WARN, "CacheManager: write report cache to storage failed, err=%d", errno);
    return;
  }
  if (bytes.empty()) {
    commons::log(commons::LOG_FILTER_INFO, "CacheManager: save report cache to storage failed");
    return;
  }
  commons::log(commons::LOG_FILTER_INFO, "CacheManager: save report cache to storage elapsed %d",
               static_cast<int>(steady_ms() - start));
}

void CacheManager::setWallClock(std::function<uint64_t()> now_seconds) {
  dns_cache_.setWallClock(std::move(now_seconds));
}

std::string CacheManager::getCurrentNetworkUuid() {
  return dns_host_.network_uuid ? dns_host_.network_uuid() : std::string();
}

std::string CacheManager::getCurrentNetworkCacheKey() {
  const int type = dns_host_.network_type ? dns_host_.network_type() : -1;
  return networkCacheKey(type, dns_host_.bssid ? dns_host_.bssid() : std::string(),
                         [](int t) { return commons::network::local_addresses(
                                         static_cast<commons::network::NetworkType>(t)); });
}

std::unique_ptr<commons::dns_parser> CacheManager::getDnsAddress(BaseServiceWorker* worker,
                                                                 commons::dns_parser_manager* manager,
                                                                 const std::string& host,
                                                                 DnsAddressCache::callback_type&& callback,
                                                                 DnsAddressCache::cache_hit_type&& on_cache_hit) {
  DnsAddressCache::query_type query;
  if (dns_host_.query)
    query = [this, worker, manager](const std::string& h, DnsAddressCache::callback_type&& done) {
      return dns_host_.query(worker, manager, h, std::move(done));
    };
  return dns_cache_.getDnsAddress(query, host, std::move(callback), std::move(on_cache_hit));
}

std::string CacheManager::getInstallId() {
  std::string* id = cache_doc_.getString("installid");
  if (!id) return std::string();
  if (id->empty()) {
    *id = commons::uuid();
    flush();
  }
  return *id;
}

std::string CacheManager::getUdid() {
  std::string* udid = cache_doc_.getString("udid");
  return udid ? *udid : std::string();
}

CachedSessionIds checkAndCacheSessionId(CacheManager* cache, const std::string& sid) {
  CachedSessionIds found;
  std::string* last = cache ? cache->document().getString("lastsid") : nullptr;
  std::string* failed = cache ? cache->document().getString("failedsid") : nullptr;
  if (last && !last->empty())
    commons::log(commons::LOG_FILTER_ERROR, "[cm] session '%s' was not terminated properly", last->c_str());
  if (failed && !failed->empty())
    commons::log(commons::LOG_FILTER_WARN, "[cm] session '%s' was not joined successfully", failed->c_str());
  if (last) found.lastSid = *last, *last = sid;
  if (failed) found.failedSid = *failed, *failed = sid;
  if (cache) cache->flush();
  return found;
}

}  // namespace base
}  // namespace tavro
