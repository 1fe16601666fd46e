// The cache files are read back from disk at every start: any bytes. What a
// load accepts, a save writes in a form the next load accepts again, with
// the same texts and sections.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "rtc_sdk/src/base/cache.h"
#include "tests/support/fuzz/fuzz_folder.h"

namespace {

tavro::fuzz::Folder* g_folder = nullptr;

// "dnslist" is left out: each save packs the DNS section into it afresh, so
// its bytes before a save and after the next load differ by design.
const char* const kTexts[] = {"lastsid", "failedsid", "installid", "tavrouniqueid", "udid"};

struct Snapshot {
  std::string texts[5];
  tavro::base::CachePolicy policy;
  tavro::base::CacheStoreParams params;
  std::vector<std::pair<uint32_t, std::string>> uploaded;
  std::vector<int64_t> report_keys;
};

Snapshot snapshot(tavro::base::CacheManager& m) {
  Snapshot s;
  for (size_t i = 0; i < 5; ++i) {
    const std::string* t = m.document().getString(kTexts[i]);
    if (t == nullptr) std::abort();  // every field exists in a loaded document
    s.texts[i] = *t;
  }
  s.policy = m.policy().get();
  s.params = m.storeParams().get();
  for (const auto& item : m.logUploadedList().get().items) s.uploaded.emplace_back(item.expiry, item.request_id);
  for (const auto& e : m.reportCache()) s.report_keys.push_back(e.first);
  return s;
}

bool same(const Snapshot& a, const Snapshot& b) {
  for (size_t i = 0; i < 5; ++i) {
    if (a.texts[i] != b.texts[i]) return false;
  }
  return a.policy.expiry == b.policy.expiry && a.policy.data == b.policy.data &&
         a.params.params == b.params.params && a.params.store_time == b.params.store_time &&
         a.uploaded == b.uploaded && a.report_keys == b.report_keys;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = new tavro::fuzz::Folder("cache_fuzz");
  std::atexit([] { delete g_folder; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tavro::base::CacheManager;
  g_folder->clear();
  const std::string dir = g_folder->path();
  CacheManager first(dir);
  first.initialize();  // no files yet: empty documents, paths set
  // The same bytes serve as both files: the main and the report document.
  const std::string cache = g_folder->write(tavro::base::CacheFileManager::kCacheFile, data, size);
  const std::string report = g_folder->write(tavro::base::CacheFileManager::kReportCacheFile, data, size);
  const bool loaded = first.load();
  const bool report_loaded = first.loadReport();
  if (!loaded) return 0;
  Snapshot before = snapshot(first);
  first.save();
  first.flushReportCache();

  // Loading runs once per manager (sections append), so the saved files are
  // checked with a plain parse and then loaded by a fresh manager.
  auto doc = tavro::base::makeProtobufInstance<Io__Tavro__Pb__Cache__CacheDocument>();
  if (!doc.ReplaceMessage(tavro::fuzz::Folder::read(cache))) std::abort();
  auto report_doc = tavro::base::makeProtobufInstance<Io__Tavro__Pb__Cache__ReportCacheDocument>();
  if (report_loaded && !report_doc.ReplaceMessage(tavro::fuzz::Folder::read(report))) std::abort();
  CacheManager second(dir);
  second.initialize();
  if (report_loaded && !same(before, snapshot(second))) std::abort();
  return 0;
}
