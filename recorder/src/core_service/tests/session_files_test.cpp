#include "core_service/session_files.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/config_manager.h"
#include "core_service/session_temp_files.h"

namespace {

using tavro::recording::clear_temp_files;
using tavro::recording::note_session_temp_file;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/session_files_test.XXXXXX";
    path_ = std::string(::mkdtemp(tmpl)) + "/";
  }
  ~TempDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }
  void write(const std::string& name, const std::string& text = "x") const {
    std::ofstream(path_ + name) << text;
  }
  bool exists(const std::string& name) const {
    struct stat st;
    return ::stat((path_ + name).c_str(), &st) == 0;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
};

// A configuration manager logging into its own folder.
struct Logs {
  Logs() { cfg.setLogDir(dir.path()); }
  ~Logs() { cfg.clear(); }
  std::string text() const { return dir.read("recording_sys.log"); }
  TempDir dir;
  tavro::base::ConfigManager cfg;
};

TEST(SessionMarkerFiles, MetadataHoldsExactlyThreeLines) {
  TempDir dir;
  dir.write("metadata.txt", "an older session's metadata that is longer than the new one\n");
  tavro::recording::write_meta_data(dir.path(), "room1", "");
  EXPECT_EQ(dir.read("metadata.txt"),
            "<version>2.0</version>\n<tag></tag>\n<channel name>room1</channel name>\n");
}

TEST(SessionMarkerFiles, DoneFileIsCreatedOrTheFailureLogged) {
  TempDir dir;
  Logs logs;
  tavro::recording::write_recording_done(dir.path(), &logs.cfg);
  EXPECT_TRUE(dir.exists("recording2-done.txt"));
  EXPECT_EQ(dir.read("recording2-done.txt"), "");

  tavro::recording::write_recording_done(dir.path() + "missing/", &logs.cfg);
  EXPECT_NE(logs.text().find("recording done,but create recording2-done file failed."),
            std::string::npos);
}

TEST(SessionHelpers, ResolutionCheck) {
  struct Case {
    const char* text;
    bool live;
    bool accepted;
    int width, height, fps;  // checked when the four numbers were read
  };
  const Case cases[] = {
      {"360,640,15,500", false, true, 360, 640, 15},
      {"1280, 720, 15, 1200", false, true, 1280, 720, 15},
      {"362,640,15,500", false, true, 364, 640, 15},  // rounded up, still accepted
      {"360,640,60,1000", true, true, 360, 640, 60},
      {"360,640,0,500", false, false, 360, 640, 1},
      {"360,640,61,500", false, false, 360, 640, 60},
      {"360,640,15,50000", false, false, 360, 640, 15},
      {"8000,640,15,500", false, false, 4096, 640, 15},
  };
  for (const Case& c : cases) {
    int w = 0, h = 0, f = 0, k = 0;
    const uint32_t r = tavro::recording::video_resolution_check(c.text, w, h, f, k, c.live);
    EXPECT_EQ(r == 0, c.accepted) << c.text << " -> 0x" << std::hex << r;
    EXPECT_NE(r, 0xFFFFFFFFu) << c.text;
    EXPECT_EQ(w, c.width) << c.text;
    EXPECT_EQ(h, c.height) << c.text;
    EXPECT_EQ(f, c.fps) << c.text;
  }
  for (const char* text : {"640x360,15,500", "360,640,15", "", "a,b,c,d", "360 ,640,15,500",
                           "99999999999,640,15,500"}) {
    int w = 0, h = 0, f = 0, k = 0;
    EXPECT_EQ(tavro::recording::video_resolution_check(text, w, h, f, k, false), 0xFFFFFFFFu)
        << text;
  }
}

TEST(SessionHelpers, IsNum) {
  EXPECT_TRUE(tavro::recording::is_num(""));
  EXPECT_TRUE(tavro::recording::is_num("0123456789"));
  EXPECT_FALSE(tavro::recording::is_num("80a"));
  EXPECT_FALSE(tavro::recording::is_num("-1"));
  EXPECT_FALSE(tavro::recording::is_num(" 1"));
}

TEST(SessionHelpers, RandomLowPortKeepsThreeFifthsOfTheRange) {
  int low = 4000;
  tavro::recording::genRandomLowPort(low, 4020);
  EXPECT_EQ(low, 4000);
  low = -1;
  tavro::recording::genRandomLowPort(low, -1);
  EXPECT_EQ(low, -1);
  bool moved = false;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::srand(seed);
    low = 4000;
    tavro::recording::genRandomLowPort(low, 4100);
    EXPECT_GE(low, 4000);
    EXPECT_LE(low, 4040);
    moved = moved || low != 4000;
  }
  EXPECT_TRUE(moved);
}

Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << text << ": " << errors;
  return v;
}

TEST(SessionHelpers, ProxyParameterIsValidJson) {
  Logs logs;
  std::string out;
  ASSERT_TRUE(tavro::recording::proxy_server_parser(&logs.cfg, 1, "proxyhost:8080", out));
  EXPECT_EQ(out, "{\"rtc.proxy_server\":[1,\"proxyhost\",8080]}");

  out.clear();
  ASSERT_TRUE(tavro::recording::proxy_server_parser(&logs.cfg, 2, "a,b:443", out));
  Json::Value v = parse(out)["rtc.proxy_server"];
  ASSERT_TRUE(v.isArray());
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].asInt(), 2);
  EXPECT_EQ(v[1].asString(), "[\"a\",\"b\"]");
  EXPECT_EQ(v[2].asInt(), 443);
  EXPECT_EQ(parse(v[1].asString()), parse("[\"a\",\"b\"]"));

  // Quotes and backslashes in a host stay inside their string.
  out.clear();
  ASSERT_TRUE(tavro::recording::proxy_server_parser(&logs.cfg, 0, "h\"],\"x\\:1", out));
  v = parse(out)["rtc.proxy_server"];
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[1].asString(), "h\"],\"x\\");
  EXPECT_EQ(v[2].asInt(), 1);
}

TEST(SessionHelpers, ProxyParameterRefusals) {
  struct Case {
    int type;
    const char* text;
    const char* log;  // null: refused without a line
  };
  const Case cases[] = {
      {1, "proxyhost", "proxy_server miss ':'"},
      {1, "proxyhost:", "proxy_server miss port num after ':'"},
      {1, "proxyhost:80a", "proxy_server port num:[0-9]+!!"},
      {1, "proxyhost:80:81", "proxy_server port num:[0-9]+!!"},
      {1, "proxyhost:70000", "proxy_server port num out of range!!"},
      {1, ":8080", nullptr},
      {3, "proxyhost:8080", nullptr},
      {-1, "proxyhost:8080", nullptr},
      {2, "a,b,:443", "proxy_server host list has an empty host"},
      {2, "a,,b:443", "proxy_server host list has an empty host"},
  };
  for (const Case& c : cases) {
    Logs logs;
    std::string out = "untouched";
    EXPECT_FALSE(tavro::recording::proxy_server_parser(&logs.cfg, c.type, c.text, out)) << c.text;
    EXPECT_EQ(out, "untouched") << c.text;
    const std::string text = logs.text();
    if (c.log != nullptr) {
      EXPECT_NE(text.find(c.log), std::string::npos) << c.text << "\n" << text;
    } else {
      EXPECT_EQ(text.find("ERROR"), std::string::npos) << c.text << "\n" << text;
    }
  }
}

class TempFileCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro::recording::forget_session_temp_files();
    ::unsetenv("TAVRO_KEEP_TEMP_FILES");
    ::mkdir(dir.file("sub").c_str(), 0755);
    for (const char* name : {"own1.ts", "own2.ts", ".own_hidden.ts", "sub/own3.ts"}) {
      dir.write(name);
      note_session_temp_file(dir.file(name));
    }
    note_session_temp_file(dir.path() + "/own2.ts");  // the same file, written otherwise
    for (const char* name : {"foreign.ts", "own1.mp4", "foreign.mp4"}) dir.write(name);
    note_session_temp_file(dir.file("own1.mp4"));  // noted, but not a .ts
  }
  void TearDown() override {
    tavro::recording::forget_session_temp_files();
    ::unsetenv("TAVRO_KEEP_TEMP_FILES");
  }
  TempDir dir;
  Logs logs;
};

TEST_F(TempFileCleanup, RemovesOnlyThisSessionsTsFiles) {
  EXPECT_TRUE(clear_temp_files(&logs.cfg, dir.path()));
  EXPECT_FALSE(dir.exists("own1.ts"));
  EXPECT_FALSE(dir.exists("own2.ts"));
  for (const char* kept : {".own_hidden.ts", "sub/own3.ts", "foreign.ts", "own1.mp4", "foreign.mp4"}) {
    EXPECT_TRUE(dir.exists(kept)) << kept;
  }
  EXPECT_NE(logs.text().find("remove recording temp files success"), std::string::npos);
}

TEST_F(TempFileCleanup, KeepsEverythingWhenAskedInAnyCase) {
  ::setenv("TAVRO_KEEP_TEMP_FILES", "TRUE", 1);
  EXPECT_TRUE(clear_temp_files(&logs.cfg, dir.path()));
  for (const char* kept : {"own1.ts", "own2.ts", "foreign.ts", "own1.mp4"}) {
    EXPECT_TRUE(dir.exists(kept)) << kept;
  }
  EXPECT_NE(logs.text().find("Keep all ts files recoriding dir:"), std::string::npos);
}

TEST_F(TempFileCleanup, AnyOtherValueDeletes) {
  ::setenv("TAVRO_KEEP_TEMP_FILES", "yes", 1);
  EXPECT_TRUE(clear_temp_files(&logs.cfg, dir.path()));
  EXPECT_FALSE(dir.exists("own1.ts"));
  EXPECT_TRUE(dir.exists("foreign.ts"));
}

TEST_F(TempFileCleanup, AMissingFolderIsOnlyLogged) {
  EXPECT_TRUE(clear_temp_files(&logs.cfg, dir.path() + "nothing-here/"));
  EXPECT_NE(logs.text().find("not exist!"), std::string::npos);
}

// Every run of a session notes its files in the session's manifest; a
// later run (a restart) knows them by identity whatever their names became,
// and another session's files stay foreign.
TEST_F(TempFileCleanup, ManifestCarriesTheSessionsFilesAcrossRunsAndRenames) {
  using tavro::recording::is_session_file;
  using tavro::recording::note_session_file;
  using tavro::recording::set_session_manifest;
  tavro::recording::forget_session_temp_files();
  set_session_manifest(dir.path(), "5e55105a");
  dir.write("1001_1.ts");
  dir.write("1001_1.mp4");
  note_session_file(dir.file("1001_1.ts"));
  note_session_file(dir.file("1001_1.mp4"));
  ASSERT_EQ(::rename(dir.file("1001_1.ts").c_str(), dir.file("alice_1.ts").c_str()), 0);

  // The next run of the same session.
  tavro::recording::forget_session_temp_files();
  set_session_manifest(dir.path(), "5e55105a");
  EXPECT_TRUE(is_session_file(dir.file("alice_1.ts")));
  EXPECT_TRUE(is_session_file(dir.file("1001_1.mp4")));
  EXPECT_FALSE(is_session_file(dir.file("foreign.mp4")));
  EXPECT_TRUE(clear_temp_files(&logs.cfg, dir.path()));
  EXPECT_FALSE(dir.exists("alice_1.ts"));
  EXPECT_TRUE(dir.exists("foreign.ts"));
  EXPECT_TRUE(dir.exists("1001_1.mp4"));

  // Another session sharing the folder knows none of them.
  tavro::recording::forget_session_temp_files();
  set_session_manifest(dir.path(), "0the55e5");
  EXPECT_FALSE(is_session_file(dir.file("1001_1.mp4")));

  tavro::recording::forget_session_temp_files();
  set_session_manifest(dir.path(), "5e55105a");
  EXPECT_TRUE(dir.exists(".session_5e55105a"));
  tavro::recording::remove_session_manifest();
  EXPECT_FALSE(dir.exists(".session_5e55105a"));

  // An id that is not plain letters and digits makes no file.
  set_session_manifest(dir.path(), "../x");
  dir.write("1002_1.ts");
  note_session_file(dir.file("1002_1.ts"));
  EXPECT_TRUE(is_session_file(dir.file("1002_1.ts")));
  EXPECT_FALSE(dir.exists(".session_../x"));
}

}  // namespace
