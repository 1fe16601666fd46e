#include "rtc_sdk/src/base/cache.h"

#include <protobuf-c/protobuf-c.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "rtc_sdk/src/base/cache_document.pb-c.h"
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

}  // namespace

// ---- ProtobufInstance ------------------------------------------------------

ProtobufInstance::ProtobufInstance(const ProtobufCMessageDescriptor* descriptor) : descriptor_(descriptor) {}

ProtobufInstance::~ProtobufInstance() { freeMessage(); }

void ProtobufInstance::freeMessage() {
  if (message_) protobuf_c_message_free_unpacked(message_, nullptr);
  message_ = nullptr;
}

bool ProtobufInstance::parse(const std::string& bytes) {
  freeMessage();
  message_ = protobuf_c_message_unpack(descriptor_, nullptr, bytes.size(),
                                       reinterpret_cast<const uint8_t*>(bytes.data()));
  return message_ != nullptr;
}

void ProtobufInstance::makeEmpty() { parse(std::string()); }

void ProtobufInstance::dropTexts() {
  texts_.clear();
  lists_.clear();
}

int ProtobufInstance::findField(const std::string& name, bool repeated) const {
  for (unsigned i = 0; i < descriptor_->n_fields; ++i) {
    const ProtobufCFieldDescriptor& f = descriptor_->fields[i];
    if (strcasecmp(f.name, name.c_str()) != 0) continue;
    if (f.type != PROTOBUF_C_TYPE_STRING && f.type != PROTOBUF_C_TYPE_BYTES) return -1;
    if ((f.label == PROTOBUF_C_LABEL_REPEATED) != repeated) return -1;
    return static_cast<int>(i);
  }
  return -1;
}

std::string* ProtobufInstance::getString(const std::string& name) {
  if (!message_) return nullptr;
  const int i = findField(name, false);
  if (i < 0) return nullptr;
  auto it = texts_.find(i);
  if (it != texts_.end()) return &it->second;
  const ProtobufCFieldDescriptor& f = descriptor_->fields[i];
  const char* base = reinterpret_cast<const char*>(message_);
  std::string value;
  if (f.type == PROTOBUF_C_TYPE_STRING) {
    const char* s = *reinterpret_cast<char* const*>(base + f.offset);
    if (s) value = s;
  } else {
    const auto* b = reinterpret_cast<const ProtobufCBinaryData*>(base + f.offset);
    if (b->data) value.assign(reinterpret_cast<const char*>(b->data), b->len);
  }
  return &texts_.emplace(i, std::move(value)).first->second;
}

std::vector<std::string>* ProtobufInstance::getStringList(const std::string& name) {
  if (!message_) return nullptr;
  const int i = findField(name, true);
  if (i < 0) return nullptr;
  auto it = lists_.find(i);
  if (it != lists_.end()) return &it->second;
  const ProtobufCFieldDescriptor& f = descriptor_->fields[i];
  const char* base = reinterpret_cast<const char*>(message_);
  const size_t n = *reinterpret_cast<const size_t*>(base + f.quantifier_offset);
  std::vector<std::string> value;
  if (f.type == PROTOBUF_C_TYPE_STRING) {
    char* const* arr = *reinterpret_cast<char** const*>(base + f.offset);
    for (size_t k = 0; k < n; ++k) value.emplace_back(arr[k] ? arr[k] : "");
  } else {
    const ProtobufCBinaryData* arr = *reinterpret_cast<ProtobufCBinaryData* const*>(base + f.offset);
    for (size_t k = 0; k < n; ++k) value.emplace_back(reinterpret_cast<const char*>(arr[k].data), arr[k].len);
  }
  return &lists_.emplace(i, std::move(value)).first->second;
}

std::string ProtobufInstance::PackInstance() {
  if (!message_) return std::string();
  // Serialise a shallow copy whose edited fields point at our texts; the
  // parsed message keeps ownership of everything else (unknown fields too).
  std::vector<char> copy(descriptor_->sizeof_message);
  std::memcpy(copy.data(), message_, descriptor_->sizeof_message);
  char* base = copy.data();
  // Strings with embedded zero bytes cannot live in a C string field; those
  // fields only ever hold ids.
  std::vector<std::vector<ProtobufCBinaryData>> bin_arrays;
  std::vector<std::vector<char*>> str_arrays;
  for (auto& t : texts_) {
    const ProtobufCFieldDescriptor& f = descriptor_->fields[t.first];
    if (f.type == PROTOBUF_C_TYPE_STRING) {
      *reinterpret_cast<char**>(base + f.offset) = const_cast<char*>(t.second.c_str());
    } else {
      auto* b = reinterpret_cast<ProtobufCBinaryData*>(base + f.offset);
      b->len = t.second.size();
      b->data = reinterpret_cast<uint8_t*>(const_cast<char*>(t.second.data()));
    }
  }
  for (auto& l : lists_) {
    const ProtobufCFieldDescriptor& f = descriptor_->fields[l.first];
    *reinterpret_cast<size_t*>(base + f.quantifier_offset) = l.second.size();
    if (f.type == PROTOBUF_C_TYPE_STRING) {
      str_arrays.emplace_back();
      for (auto& s : l.second) str_arrays.back().push_back(const_cast<char*>(s.c_str()));
      *reinterpret_cast<char***>(base + f.offset) = str_arrays.back().data();
    } else {
      bin_arrays.emplace_back();
      for (auto& s : l.second)
        bin_arrays.back().push_back(
            ProtobufCBinaryData{s.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(s.data()))});
      *reinterpret_cast<ProtobufCBinaryData**>(base + f.offset) = bin_arrays.back().data();
    }
  }
  auto* msg = reinterpret_cast<ProtobufCMessage*>(base);
  // Unknown fields go back out as they came, except a field number 0: the
  // library reads one (from a padded tag) but no reader takes it back.
  std::vector<ProtobufCMessageUnknownField> unknown;
  for (unsigned k = 0; k < msg->n_unknown_fields; ++k) {
    if (msg->unknown_fields[k].tag != 0) unknown.push_back(msg->unknown_fields[k]);
  }
  msg->n_unknown_fields = static_cast<unsigned>(unknown.size());
  msg->unknown_fields = unknown.data();
  std::string out = pack(msg);
  if (!out.empty() && !parses(out)) {
    // What is saved must load again, or the whole cache is lost at the next
    // start: drop what this schema does not know rather than everything.
    msg->n_unknown_fields = 0;
    msg->unknown_fields = nullptr;
    out = pack(msg);
  }
  return out;
}

std::string ProtobufInstance::pack(const ProtobufCMessage* msg) {
  std::string out(protobuf_c_message_get_packed_size(msg), '\0');
  if (!out.empty()) protobuf_c_message_pack(msg, reinterpret_cast<uint8_t*>(&out[0]));
  return out;
}

bool ProtobufInstance::parses(const std::string& bytes) const {
  ProtobufCMessage* m = protobuf_c_message_unpack(descriptor_, nullptr, bytes.size(),
                                                  reinterpret_cast<const uint8_t*>(bytes.data()));
  if (!m) return false;
  protobuf_c_message_free_unpacked(m, nullptr);
  return true;
}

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
  p >> key >> aux >> payload;
  for (auto& v : values) p >> v;
}
void ReportCacheItem::marshall(commons::packer& p) const {
  packet::marshall(p);
  p << key << aux << payload;
  for (auto v : values) p << v;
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
      cache_doc_(&tavro__cache__cache_document__descriptor),
      policy_(&cache_doc_, "policy"),
      log_uploaded_(&cache_doc_, "loguploadedlist"),
      store_params_(&cache_doc_, "storeparams"),
      file_manager_(data_dir),
      report_doc_(&tavro__cache__report_cache_document__descriptor) {
  cache_doc_.makeEmpty();
  report_doc_.makeEmpty();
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
    cache_doc_.makeEmpty();
    cache_doc_.dropTexts();
    reloadSections();
  }
  report_path_ = file_manager_.reportCacheFilePath();
  if (!loadReport()) {
    report_doc_.makeEmpty();
    report_doc_.dropTexts();
  }
  return true;
}

bool CacheManager::load() {
  const int64_t start = steady_ms();
  std::string bytes;
  const ReadResult r = read_file(cache_path_, bytes);
  if (r == ReadResult::missing) return false;
  cache_doc_.dropTexts();
  if (r == ReadResult::too_large)
    cache_doc_.freeMessage();
  else
    cache_doc_.parse(bytes);  // empty bytes give an empty message
  reloadSections();
  const int elapsed = static_cast<int>(steady_ms() - start);
  if (cache_doc_.hasMessage()) {
    commons::log(commons::LOG_FILTER_INFO, "CacheManager: load cache from storage elapsed %d", elapsed);
    return true;
  }
  commons::log(commons::LOG_FILTER_WARN, "CacheManager: load cache from storage error, err=%d elapsed %d", errno,
               elapsed);
  return false;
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
  const std::string bytes = cache_doc_.PackInstance();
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
  report_doc_.dropTexts();
  if (r == ReadResult::too_large)
    report_doc_.freeMessage();
  else
    report_doc_.parse(bytes);
  report_cache_.clear();
  const int elapsed = static_cast<int>(steady_ms() - start);
  if (!report_doc_.hasMessage()) {
    commons::log(commons::LOG_FILTER_ERROR, "CacheManager: load report cache from storage error, err=%d elapsed %d",
                 errno, elapsed);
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
      report_cache_.emplace(item.key, std::move(item));  // the first one wins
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
  const std::string bytes = report_doc_.PackInstance();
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

}  // namespace base
}  // namespace tavro
