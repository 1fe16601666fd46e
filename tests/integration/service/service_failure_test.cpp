// Failures of the recording folder reach the library and end the session as
// failed: the real Quintrel against the scripted engine, this test acting as
// the library on its pipes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/protocol/protocol.h"
#include "info_file_checks.h"
#include "media_probe.h"
#include "service_harness.h"

namespace service_test {
namespace {

using namespace tavro::protocol;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kStatWriteFailed = 64;
constexpr uint32_t kStatFolderUnwritable = 65;

// Two users sending 640x480 pictures (H.264 and VP8: MP4 and WebM files)
// and tone audio for the whole session.
const char* kBusyScript = R"({"join_delay_ms":20,"stats_interval_ms":500,
  "users":[{"uid":1001,"join_ms":0,"width":640,"height":480,"fps":15},
           {"uid":1002,"join_ms":0,"width":640,"height":480,"fps":15,"codec":"vp8"}]})";

std::unique_ptr<tavro::base::packet> leave_from_library() {
  return std::unique_ptr<tavro::base::packet>(new leave_packet());
}

// A folder no file can be made in: the service says so before it joins and
// ends with the start-up status.
TEST(ServiceFolder, UnwritableFolderIsRefusedBeforeTheJoin) {
  struct Row {
    const char* name;
    std::function<std::string(const TempDir&, std::unique_ptr<ScopedTmpfs>*)> make;
  };
  const Row rows[] = {
      {"a regular file",
       [](const TempDir& dir, std::unique_ptr<ScopedTmpfs>*) {
         dir.write("plain", "x");
         return dir.file("plain") + "/";
       }},
      {"a read-only file system",
       [](const TempDir&, std::unique_ptr<ScopedTmpfs>* mount) {
         mount->reset(new ScopedTmpfs(1 << 20, true));
         return (*mount)->ok() ? (*mount)->path() : std::string();
       }},
      {"no write permission",
       [](const TempDir& dir, std::unique_ptr<ScopedTmpfs>*) {
         if (::geteuid() == 0) return std::string();  // root writes anyway
         const std::string path = dir.file("locked");
         ::mkdir(path.c_str(), 0555);
         return path + "/";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::unique_ptr<ScopedTmpfs> mount;
    const std::string folder = row.make(dir, &mount);
    if (folder.empty()) {
      std::cout << "row left out, " << row.name << ": "
                << (mount ? mount->why() : "running as root") << std::endl;
      continue;
    }
    ServiceProcess service;
    std::vector<std::string> options = session_options(dir);
    options[5] = folder;  // --recording_file_dir
    ASSERT_TRUE(service.start(options, {script_env(kBusyScript)}));
    EXPECT_EQ(service.wait_exit(5000), 255);
    ASSERT_TRUE(service.wait_for_uri(RECORDER_ERROR3_URI, 1000));
    recorder_error3 e;
    ASSERT_TRUE(service.first(RECORDER_ERROR3_URI, &e));
    EXPECT_EQ(e.error_code, 2);
    EXPECT_EQ(e.stat_code, kStatFolderUnwritable);
    EXPECT_EQ(e.reason, "recording folder cannot be written");
    EXPECT_EQ(service.count(JOIN_CHANNEL_SUCCESS), 0u);
  }
}

// One session on a disk that fills: what the writers keep, then the
// information files.
void full_disk_session(const std::vector<std::string>& extra) {
  ScopedTmpfs disk(2 << 20, false);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  ASSERT_TRUE(disk.fill_until(160 * 1024));

  // The disk is full from the last moment its free space shrank: writers
  // fail once their next block no longer fits, which can leave a few pages
  // free while small writes still fill others.
  std::atomic<bool> watching{true};
  std::atomic<int64_t> full_at_ms{-1};
  const Clock::time_point start = Clock::now();
  std::thread watcher([&] {
    uint64_t last_free = disk.free_bytes();
    while (watching.load()) {
      const uint64_t now_free = disk.free_bytes();
      if (now_free != last_free && now_free < 64 * 1024) {
        full_at_ms.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                             Clock::now() - start).count());
      }
      last_free = now_free;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  ServiceProcess service;
  TempDir unused;
  std::vector<std::string> options = session_options(unused, extra);
  options[5] = disk.path();
  ASSERT_TRUE(service.start(options, {script_env(kBusyScript)}));
  ASSERT_TRUE(service.wait_for_uri(JOIN_CHANNEL_SUCCESS, 5000));
  const bool reported = service.wait_for_uri(RECORDER_ERROR3_URI, 20000);
  const int64_t reported_at_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  watching.store(false);
  watcher.join();
  if (!reported) {
    const std::string cmd = "ls -la '" + disk.path() + "'";  // what filled it, for the log
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  ASSERT_TRUE(reported) << "free bytes: " << disk.free_bytes();
  ASSERT_GE(full_at_ms.load(), 0);
  EXPECT_LE(reported_at_ms - full_at_ms.load(), 2000);
  recorder_error3 e;
  ASSERT_TRUE(service.first(RECORDER_ERROR3_URI, &e));
  EXPECT_EQ(e.error_code, 1);
  EXPECT_EQ(e.stat_code, kStatWriteFailed);
  EXPECT_NE(e.reason.find("No space left on device"), std::string::npos) << e.reason;

  service.send(leave_from_library());
  EXPECT_EQ(service.wait_exit(10000), 1);
  struct stat st;
  EXPECT_NE(::stat((disk.path() + "recording2-done.txt").c_str(), &st), 0);

  // Every file the session had open stays readable with its duration, and
  // each information file holds the files it wrote.
  int media = 0;
  std::string infos;
  for (const std::string& name : files_in(disk.path(), "", "")) {
    SCOPED_TRACE(name);
    const std::string ext = name.substr(name.rfind('.') + 1);
    if (ext == "mp4" || ext == "webm" || ext == "aac") {
      ++media;
      const ProbedFile f = probe_media(disk.path() + name);
      ASSERT_TRUE(f.opened) << f.error;
      ASSERT_FALSE(f.streams.empty());
      EXPECT_GT(f.streams[0].decoded, 0);
      // Raw AAC has no container duration: its packets tell it.
      if (ext == "aac") {
        EXPECT_GT(f.streams[0].duration_s, 0);
      } else {
        EXPECT_GT(f.header_duration_s, 0) << "no duration";
        // The header says what reached the disk, not how long it was fed.
        EXPECT_NEAR(f.header_duration_s, packet_duration_s(f), 0.15);
      }
    } else if (name.compare(0, 4, "uid_") == 0) {
      std::ifstream in(disk.path() + name);
      infos += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }
  EXPECT_GE(media, 4) << "an MP4, a WebM and two AAC files";
  // Every close line says what its file holds.
  check_info_files(disk.path());
  for (const std::string& name : files_in(disk.path(), "", "")) {
    const std::string ext = name.substr(name.rfind('.') + 1);
    if (ext != "mp4" && ext != "webm" && ext != "aac") continue;
    EXPECT_NE(infos.find(name + " create"), std::string::npos) << name << " in\n" << infos;
  }
}

// A disk that fills while recording: the error comes within 2 s of the
// moment no byte is left, the session ends with a non-zero status and the
// folder is not marked done. Also with a TS written beside every MP4.
TEST(ServiceFolder, FullDiskIsReportedAndTheSessionEndsAsFailed) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
  };
  const Row rows[] = {{"separate files", {}},
                      {"TS beside each MP4", {"--mixedVideoAudio", "5"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    full_disk_session(row.options);
  }
}

// Segmented recording on a disk that fills: every playlist stays well
// formed, lists only segments that play, and says of each what it holds.
TEST(ServiceFolder, FullDiskKeepsEveryPlaylistTrue) {
  ScopedTmpfs disk(2 << 20, false);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  ASSERT_TRUE(disk.fill_until(160 * 1024));
  const char* script = R"({"join_delay_ms":20,"stats_interval_ms":500,
    "users":[{"uid":1001,"join_ms":0,"width":640,"height":480,"fps":15},
             {"uid":1002,"join_ms":0,"width":640,"height":480,"fps":15}]})";
  ServiceProcess service;
  TempDir unused;
  std::vector<std::string> options = session_options(unused, {"--segmentDuration", "1"});
  options[5] = disk.path();
  ASSERT_TRUE(service.start(options, {script_env(script)}));
  ASSERT_TRUE(service.wait_for_uri(JOIN_CHANNEL_SUCCESS, 5000));
  ASSERT_TRUE(service.wait_for_uri(RECORDER_ERROR3_URI, 20000)) << "free bytes: " << disk.free_bytes();
  service.send(leave_from_library());
  EXPECT_EQ(service.wait_exit(10000), 1);

  const std::vector<std::string> playlists = files_in(disk.path(), "", ".m3u8");
  EXPECT_FALSE(playlists.empty());
  int segments = 0;
  for (const std::string& playlist : playlists) {
    SCOPED_TRACE(playlist);
    std::ifstream in(disk.path() + playlist);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.compare(0, 8, "#EXTM3U\n"), 0) << text;
    const std::string end = "\n#EXT-X-ENDLIST\n";
    EXPECT_TRUE(text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
        << text;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.compare(0, 8, "#EXTINF:") != 0) continue;
      const double listed_s = std::atof(line.c_str() + 8);
      std::string name;
      ASSERT_TRUE(std::getline(lines, name)) << "no segment after " << line;
      SCOPED_TRACE(name);
      ++segments;
      const ProbedFile f = probe_media(disk.path() + name);
      ASSERT_TRUE(f.opened) << f.error << " in\n" << text;
      ASSERT_FALSE(f.streams.empty());
      for (const ProbedStream& st : f.streams) EXPECT_EQ(st.decode_errors, 0) << st.type;
      EXPECT_NEAR(listed_s, packet_duration_s(f), 0.25) << "listed as " << line;
    }
    // A player reads it as one stream.
    const ProbedFile whole = probe_media(disk.path() + playlist);
    EXPECT_TRUE(whole.opened) << whole.error;
  }
  EXPECT_GT(segments, 0);
}

}  // namespace
}  // namespace service_test
