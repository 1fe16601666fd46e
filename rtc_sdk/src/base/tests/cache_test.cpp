#include "rtc_sdk/src/base/cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/cache_items.pb-c.h"

using tavro::base::CacheFileManager;
using tavro::base::CacheManager;
using tavro::base::ReportCacheItem;

namespace {

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rtc_cache_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string cachePath() const { return dir_ + "/tavrosdk_cache.dat"; }
  std::string reportPath() const { return dir_ + "/tavroreport_cache.dat"; }

  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), bytes.size());
  }
  static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  // The cache file as the document it holds; null when it does not parse.
  Io__Tavro__Pb__Cache__CacheDocument* parsed() {
    const std::string bytes = read(cachePath());
    return io__tavro__pb__cache__cache_document__unpack(nullptr, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  }
  static std::string bin(const ProtobufCBinaryData& b) { return std::string(reinterpret_cast<char*>(b.data), b.len); }

  static std::string serialise(const Io__Tavro__Pb__Cache__CacheDocument& doc) {
    std::string out(io__tavro__pb__cache__cache_document__get_packed_size(&doc), '\0');
    io__tavro__pb__cache__cache_document__pack(&doc, reinterpret_cast<uint8_t*>(&out[0]));
    return out;
  }

  std::string dir_;
};

TEST(CacheFileManagerTest, PathsJoinTheDataDirectory) {
  const struct {
    const char* dir;
    const char* expected;
  } cases[] = {
      {"/var/data", "/var/data/tavrosdk_cache.dat"},
      {"/var/data/", "/var/data/tavrosdk_cache.dat"},
      {"C:\\data\\", "C:\\data\\tavrosdk_cache.dat"},
      {"", "tavrosdk_cache.dat"},
  };
  for (const auto& c : cases) EXPECT_EQ(CacheFileManager(c.dir).cacheFilePath(), c.expected) << c.dir;
  EXPECT_EQ(CacheFileManager("/d").reportCacheFilePath(), "/d/tavroreport_cache.dat");
}

TEST_F(CacheTest, NoFilesGiveEmptyDocumentsAndDestructionWritesBoth) {
  {
    CacheManager cache(dir_);
    EXPECT_FALSE(exists(cachePath()));  // construction touches nothing
    ASSERT_TRUE(cache.initialize());
    EXPECT_EQ(cache.getUdid(), "");
    EXPECT_TRUE(cache.reportCache().empty());
    EXPECT_FALSE(exists(cachePath()));
  }
  ASSERT_TRUE(exists(cachePath()));
  ASSERT_TRUE(exists(reportPath()));
  EXPECT_EQ(read(reportPath()).size(), 0u);  // an empty report map packs to nothing
  EXPECT_FALSE(exists(cachePath() + ".tmp"));

  CacheManager again(dir_);
  ASSERT_TRUE(again.initialize());
  EXPECT_TRUE(again.loadReport());
  EXPECT_TRUE(again.reportCache().empty());
}

TEST_F(CacheTest, LoadOfEmptyCorruptAndOversizedFiles) {
  const struct {
    const char* name;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"zero bytes", std::string(), true},
      {"garbage", std::string("\xff\xff\xff\xff\xff\xff\x0f\x01", 8), false},
      {"truncated field", std::string("\x12\x10" "abc", 5), false},
  };
  for (const auto& c : cases) {
    write(cachePath(), c.bytes);
    CacheManager cache(dir_);
    ASSERT_TRUE(cache.initialize()) << c.name;
    // Either way a usable empty document remains.
    std::string* sid = cache.document().getString("lastsid");
    ASSERT_NE(sid, nullptr) << c.name;
    EXPECT_EQ(*sid, "") << c.name;
    EXPECT_EQ(cache.load(), c.loads) << c.name;
  }
  // A file beyond the bound is not read at all.
  ASSERT_EQ(truncate(cachePath().c_str(), CacheManager::kMaxFileSize + 1), 0);
  CacheManager cache(dir_);
  ASSERT_TRUE(cache.initialize());
  ASSERT_NE(cache.document().getString("udid"), nullptr);
  ASSERT_TRUE(cache.flush());
  EXPECT_LT(read(cachePath()).size(), 1024u);  // the damaged file was replaced
}

TEST_F(CacheTest, AccessNamesIgnoreCaseAndEditsReachTheFile) {
  {
    CacheManager cache(dir_);
    ASSERT_TRUE(cache.initialize());
    // Each spelling binds the field apart; at save the name sorting last
    // (lower case) decides.
    std::string* upper = cache.document().getString("LASTSID");
    std::string* lower = cache.document().getString("lastsid");
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    *upper = "not saved";
    *lower = "session-1";
    *cache.document().getString("FailedSid") = "session-2";
    *cache.document().getString("udid") = "device-7";
    EXPECT_EQ(cache.document().getString("netEngine"), nullptr);  // not a text field
    EXPECT_EQ(cache.document().getString("nosuchfield"), nullptr);
    ASSERT_TRUE(cache.flush());
  }
  Io__Tavro__Pb__Cache__CacheDocument* doc = parsed();
  ASSERT_NE(doc, nullptr);
  EXPECT_STREQ(doc->lastsid, "session-1");
  EXPECT_STREQ(doc->failedsid, "session-2");
  EXPECT_STREQ(doc->udid, "device-7");
  io__tavro__pb__cache__cache_document__free_unpacked(doc, nullptr);

  CacheManager cache(dir_);
  ASSERT_TRUE(cache.initialize());
  EXPECT_EQ(cache.getUdid(), "device-7");
  EXPECT_EQ(*cache.document().getString("lastSid"), "session-1");
}

TEST_F(CacheTest, CarriedAndUnknownFieldsSurviveLoadAndSave) {
  Io__Tavro__Pb__Cache__CacheDocument doc = IO__TAVRO__PB__CACHE__CACHE_DOCUMENT__INIT;
  doc.netengine = 42;
  doc.tavrouniqueid = const_cast<char*>("unique-9");
  // Field 20, varint 5: a field a newer writer might add.
  write(cachePath(), serialise(doc) + std::string("\xa0\x01\x05", 3));
  {
    CacheManager cache(dir_);
    ASSERT_TRUE(cache.initialize());
    *cache.document().getString("lastsid") = "s";
    ASSERT_TRUE(cache.save());
  }
  const std::string bytes = read(cachePath());
  EXPECT_NE(bytes.find(std::string("\xa0\x01\x05", 3)), std::string::npos);
  Io__Tavro__Pb__Cache__CacheDocument* back = parsed();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->netengine, 42);
  EXPECT_STREQ(back->tavrouniqueid, "unique-9");
  EXPECT_STREQ(back->lastsid, "s");
  io__tavro__pb__cache__cache_document__free_unpacked(back, nullptr);
}

// Files a load accepts must be saved in a form the next load accepts, or the
// whole cache is lost at the next start. Rows found by the round-trip fuzz
// target.
TEST_F(CacheTest, WhatIsSavedLoadsAgain) {
  const struct {
    const char* name;
    std::string bytes;
    const char* lastsid;
    const char* udid;
  } cases[] = {
      // lastSid "sid-1", udid "udid-12", then a fixed32 under field number 0
      // read from the padded tag 0x85 0x00 (22 bytes in all).
      {"field number 0 among known fields",
       std::string("\x12\x05sid-1\x4a\x07udid-12\x85\x00\x0a\x00\x0a\x00", 22), "sid-1", "udid-12"},
      {"field number 0 alone, a varint", std::string("\x80\x00\x0a", 3), "", ""},
      {"field number 0 between unknown fields kept",
       std::string("\x12\x01s\xa0\x01\x05\x82\x00\x01x\xa0\x01\x06", 13), "s", ""},
  };
  for (const auto& c : cases) {
    write(cachePath(), c.bytes);
    {
      CacheManager cache(dir_);
      ASSERT_TRUE(cache.initialize()) << c.name;
      ASSERT_EQ(*cache.document().getString("lastsid"), c.lastsid) << c.name;
      ASSERT_TRUE(cache.save()) << c.name;
    }
    Io__Tavro__Pb__Cache__CacheDocument* back = parsed();
    ASSERT_NE(back, nullptr) << c.name;
    EXPECT_STREQ(back->lastsid, c.lastsid) << c.name;
    EXPECT_STREQ(back->udid, c.udid) << c.name;
    io__tavro__pb__cache__cache_document__free_unpacked(back, nullptr);
  }
  // A field a newer writer added still survives beside a dropped field 0.
  EXPECT_NE(read(cachePath()).find(std::string("\xa0\x01\x06", 3)), std::string::npos);
}

TEST_F(CacheTest, SectionsRoundTripAndForeignOrDamagedSectionsAreDropped) {
  {
    CacheManager cache(dir_);
    ASSERT_TRUE(cache.initialize());
    cache.policy().get().expiry = 1700000000;
    cache.policy().get().data = std::string("\x00\x01zip", 5);
    cache.logUploadedList().get().items.push_back({1800000000u, "req-1"});
    cache.logUploadedList().get().items.push_back({1800000001u, "req-2"});
    cache.storeParams().get().params = {{"b", "2"}, {"a", "1"}};
    cache.storeParams().get().store_time = 1234;
    ASSERT_TRUE(cache.flush());
  }
  {
    CacheManager cache(dir_);
    ASSERT_TRUE(cache.initialize());
    EXPECT_EQ(cache.policy().get().expiry, 1700000000);
    EXPECT_EQ(cache.policy().get().data, std::string("\x00\x01zip", 5));
    ASSERT_EQ(cache.logUploadedList().get().items.size(), 2u);
    EXPECT_EQ(cache.logUploadedList().get().items[1].request_id, "req-2");
    EXPECT_EQ(cache.logUploadedList().get().items[1].expiry, 1800000001u);
    EXPECT_EQ(cache.storeParams().get().params.at("a"), "1");
    EXPECT_EQ(cache.storeParams().get().store_time, 1234u);
  }

  // policy holds a packet of uri 4; the log list claims 3 items in 2 bytes.
  const std::string uri4("\x08\x00\x01\x00\x04\x00\x00\x00", 8);
  const std::string short_list("\x0a\x00\x01\x00\x04\x00\x03\x00\x00\x00", 10);
  Io__Tavro__Pb__Cache__CacheDocument doc = IO__TAVRO__PB__CACHE__CACHE_DOCUMENT__INIT;
  doc.policy = {uri4.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(uri4.data()))};
  doc.loguploadedlist = {short_list.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(short_list.data()))};
  write(cachePath(), serialise(doc));
  {
    CacheManager cache(dir_);
    ASSERT_TRUE(cache.initialize());
    EXPECT_EQ(cache.policy().get().expiry, 0);
    EXPECT_TRUE(cache.policy().get().data.empty());
    EXPECT_TRUE(cache.logUploadedList().get().items.empty());
    ASSERT_TRUE(cache.save());
  }
  Io__Tavro__Pb__Cache__CacheDocument* back = parsed();
  ASSERT_NE(back, nullptr);
  // An empty policy: length 16, service 1, uri 1, expiry 0, empty data.
  EXPECT_EQ(bin(back->policy), std::string("\x10\x00\x01\x00\x01\x00", 6) + std::string(10, '\0'));
  EXPECT_EQ(bin(back->loguploadedlist), std::string("\x08\x00\x01\x00\x04\x00\x00\x00", 8));
  io__tavro__pb__cache__cache_document__free_unpacked(back, nullptr);
}

TEST_F(CacheTest, DnsSectionTextIsKeptAsWritten) {
  const std::string dns("\x08\x00\x01\x00\x02\x00\x00\x00", 8);
  {
    CacheManager cache(dir_);
    ASSERT_TRUE(cache.initialize());
    ASSERT_NE(cache.dnsListText(), nullptr);
    *cache.dnsListText() = dns;
  }
  CacheManager cache(dir_);
  ASSERT_TRUE(cache.initialize());
  EXPECT_EQ(*cache.dnsListText(), dns);
}

TEST_F(CacheTest, InstallIdIsMadeOnceAndWritten) {
  std::string id;
  {
    CacheManager cache(dir_);
    ASSERT_TRUE(cache.initialize());
    id = cache.getInstallId();
    EXPECT_EQ(id.size(), 32u);
    ASSERT_TRUE(exists(cachePath()));
    ASSERT_EQ(unlink(cachePath().c_str()), 0);
    EXPECT_EQ(cache.getInstallId(), id);
    EXPECT_FALSE(exists(cachePath()));  // the second call wrote nothing
  }
  CacheManager cache(dir_);
  ASSERT_TRUE(cache.initialize());
  EXPECT_EQ(cache.getInstallId(), id);

  // No writable directory: the id still holds for the run.
  CacheManager nowhere(dir_ + "/missing/dir");
  ASSERT_TRUE(nowhere.initialize());
  const std::string first = nowhere.getInstallId();
  EXPECT_FALSE(first.empty());
  EXPECT_FALSE(nowhere.flush());
  EXPECT_EQ(nowhere.getInstallId(), first);
}

TEST_F(CacheTest, ReportCacheRoundTripFirstOfDuplicateKeysWinsAndDamagedItemsAreSkipped) {
  auto packed = [](int64_t key, const std::string& payload, uint16_t uri = 3) {
    ReportCacheItem item;
    item.payloadHash = static_cast<uint64_t>(key);
    item.firstSendMs = 7;
    item.payload = payload;
    item.type = 99;
    item.uri = uri;
    tavro::commons::packer p;
    item.pack(p);
    return std::string(p.buffer(), p.length());
  };
  const std::string a = packed(5, "first"), b = packed(5, "second"), c = packed(9, "other"), d = packed(11, "x", 4);
  const std::string cut = packed(12, "cut").substr(0, 20);
  std::string bogus = cut;
  bogus[0] = static_cast<char>(bogus.size() + 10);  // claims more than it has
  Io__Tavro__Pb__Cache__ReportCacheDocument doc = IO__TAVRO__PB__CACHE__REPORT_CACHE_DOCUMENT__INIT;
  ProtobufCBinaryData items[5];
  const std::string* src[5] = {&a, &b, &c, &d, &bogus};
  for (int i = 0; i < 5; ++i) items[i] = {src[i]->size(), reinterpret_cast<uint8_t*>(const_cast<char*>(src[i]->data()))};
  doc.n_reportcachelist = 5;
  doc.reportcachelist = items;
  std::string bytes(io__tavro__pb__cache__report_cache_document__get_packed_size(&doc), '\0');
  io__tavro__pb__cache__report_cache_document__pack(&doc, reinterpret_cast<uint8_t*>(&bytes[0]));
  write(reportPath(), bytes);
  {
    CacheManager cache(dir_);
    ASSERT_TRUE(cache.initialize());
    ASSERT_EQ(cache.reportCache().size(), 2u);
    EXPECT_EQ(cache.reportCache().at(5).payload, "first");
    EXPECT_EQ(cache.reportCache().at(9).type, 99u);
    cache.reportCache().erase(9);
  }
  CacheManager cache(dir_);
  ASSERT_TRUE(cache.initialize());
  ASSERT_EQ(cache.reportCache().size(), 1u);
  EXPECT_EQ(cache.reportCache().at(5).firstSendMs, 7u);

  write(reportPath(), "\xff\xff\xff");
  EXPECT_FALSE(cache.loadReport());
  EXPECT_TRUE(cache.reportCache().empty());
}

}  // namespace

namespace {

TEST_F(CacheTest, OversizedSectionKeepsItsLastGoodFormAndOthersStillSave) {
  CacheManager cache(dir_);
  ASSERT_TRUE(cache.initialize());
  cache.policy().get().data = "small";
  cache.storeParams().get().store_time = 5;
  ASSERT_TRUE(cache.flush());
  for (int i = 0; i < 1000; ++i) cache.logUploadedList().get().items.push_back({1u, std::string(30, 'r')});
  cache.policy().get().data = std::string(70000, 'p');  // cannot be framed in 16 bits
  cache.storeParams().get().store_time = 6;
  ASSERT_TRUE(cache.flush());
  CacheManager back(dir_);
  ASSERT_TRUE(back.initialize());
  EXPECT_EQ(back.policy().get().data, "small");
  EXPECT_EQ(back.logUploadedList().get().items.size(), 1000u);
  EXPECT_EQ(back.storeParams().get().store_time, 6u);
}

}  // namespace

namespace {

std::string fixture(const char* name) {
  std::ifstream f(std::string(CACHE_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Files the cache manager wrote before its documents moved into the report
// schema (another package name, the same fields) load unchanged and are
// saved again byte for byte.
TEST_F(CacheTest, FilesWrittenBeforeTheMoveLoadAndSaveUnchanged) {
  const std::string cache_file = fixture("tavrosdk_cache.dat");
  const std::string report_file = fixture("tavroreport_cache.dat");
  ASSERT_FALSE(cache_file.empty());
  ASSERT_FALSE(report_file.empty());
  write(cachePath(), cache_file);
  write(reportPath(), report_file);
  {
    CacheManager cache(dir_);
    ASSERT_TRUE(cache.initialize());
    EXPECT_EQ(*cache.dnsListText(), std::string("\x08\x00\x01\x00\x02\x00\x00\x00", 8));
    EXPECT_EQ(*cache.document().getString("lastsid"), "sid-last-1");
    EXPECT_EQ(*cache.document().getString("failedsid"), "sid-failed-2");
    EXPECT_EQ(*cache.document().getString("tavrouniqueid"), "unique-3");
    EXPECT_EQ(cache.getInstallId(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(cache.getUdid(), "l0device4");
    EXPECT_EQ(cache.policy().get().expiry, 1700000000);
    EXPECT_EQ(cache.policy().get().data, "{\"cfg\":1}");
    ASSERT_EQ(cache.logUploadedList().get().items.size(), 1u);
    EXPECT_EQ(cache.logUploadedList().get().items[0].request_id, "req-1");
    EXPECT_EQ(cache.storeParams().get().params.at("rtc.b"), "x");
    EXPECT_EQ(cache.storeParams().get().store_time, 1234u);
    ASSERT_EQ(cache.reportCache().size(), 2u);
    EXPECT_EQ(cache.reportCache().at(1002).payload, "payload-2");
    EXPECT_EQ(cache.reportCache().at(1001).level, 11u);
  }
  EXPECT_EQ(read(cachePath()), cache_file);
  EXPECT_EQ(read(reportPath()), report_file);
}

// Fields a later writer added (number 11 is past both schemas) survive a
// load and a save of either document, whatever their wire type.
TEST_F(CacheTest, UnknownField11SurvivesLoadAndSave) {
  const struct {
    const char* name;
    std::string field;
  } cases[] = {
      {"varint", std::string("\x58\x96\x01", 3)},
      {"length-delimited", std::string("\x5a\x03" "abc", 5)},
      {"fixed32", std::string("\x5d\x01\x02\x03\x04", 5)},
  };
  for (const auto& c : cases) {
    write(cachePath(), fixture("tavrosdk_cache.dat") + c.field);
    write(reportPath(), fixture("tavroreport_cache.dat") + c.field);
    {
      CacheManager cache(dir_);
      ASSERT_TRUE(cache.initialize()) << c.name;
      *cache.document().getString("lastsid") = "changed";
      cache.reportCache().erase(1001);
      ASSERT_TRUE(cache.save()) << c.name;
      cache.flushReportCache();
    }
    EXPECT_NE(read(cachePath()).find(c.field), std::string::npos) << c.name;
    EXPECT_NE(read(reportPath()).find(c.field), std::string::npos) << c.name;
    Io__Tavro__Pb__Cache__CacheDocument* back = parsed();
    ASSERT_NE(back, nullptr) << c.name;
    EXPECT_STREQ(back->lastsid, "changed") << c.name;
    EXPECT_STREQ(back->udid, "l0device4") << c.name;
    io__tavro__pb__cache__cache_document__free_unpacked(back, nullptr);
    CacheManager again(dir_);
    ASSERT_TRUE(again.initialize()) << c.name;
    EXPECT_EQ(again.reportCache().size(), 1u) << c.name;
  }
}

}  // namespace
