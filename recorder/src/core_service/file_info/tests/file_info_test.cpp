#include "core_service/file_info/IBaseFileInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/config_manager.h"
#include "core_service/session_temp_files.h"

namespace tavro {
namespace recording {
namespace {

namespace fs = std::filesystem;

// Clock driven by the test: a fixed tick, numbered UTC stamps and the
// session time-log latch.
class ManualClock : public IFileInfoClock {
 public:
  uint64_t tick = 100000;
  int stamps = 0;
  uint64_t time_log = 0;

  static std::string stamp(int n) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "20240102030405%03d", n);
    return buf;
  }
  uint64_t tickMs() override { return tick; }
  std::string utcStamp() override { return stamp(stamps++); }
  uint64_t fetchTimeLog(uint64_t now_ms) override {
    if (time_log == 0) time_log = now_ms;
    return time_log;
  }
};

class FileInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/file_info_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/rec/";
    fs::create_directory(dir_);
    fs::create_directory(root_ + "/log");
    cfg_.setLogDir(root_ + "/log");
    clock_ = std::make_shared<ManualClock>();
  }
  void TearDown() override {
    cfg_.clear();
    fs::remove_all(root_);
  }

  std::unique_ptr<IBaseFileInfo> make(uint32_t uid = 7, uint32_t trigger = 0,
                                      uint64_t base_time = 0,
                                      const std::string& dir = "") {
    return std::make_unique<IBaseFileInfo>(uid, cfg_, trigger,
                                           dir.empty() ? dir_ : dir,
                                           base_time, clock_);
  }
  static std::string readPath(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string read(const std::string& name) { return readPath(dir_ + name); }
  std::string info(int stamp, uint32_t uid = 7) {
    return "uid_" + std::to_string(uid) + "_" + ManualClock::stamp(stamp) +
           ".txt";
  }
  std::string log() { return readPath(root_ + "/log/recording_sys.log"); }
  static std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + 1)) {
      ++n;
    }
    return n;
  }

  tavro::base::ConfigManager cfg_;
  std::shared_ptr<ManualClock> clock_;
  std::string root_;
  std::string dir_;
};

TEST_F(FileInfoTest, EqualTimeStampsComeOutOneMillisecondApartInArrivalOrder) {
  auto fi = make();
  EXPECT_EQ(fi->WriteFileInfo(INFO_AUDIO_CREATE, 1000, "7_a.aac", false,
                              MEDIA_CODEC_H264),
            0);
  fi->UpdateAudioChannel(2);
  EXPECT_EQ(fi->WriteFileInfo(INFO_AUDIO_INFO, 1000, "7_a.aac", false,
                              MEDIA_CODEC_H264),
            0);
  // Cached only until the flush.
  EXPECT_EQ(read(info(0)), "");
  fi->CleanupSession();
  EXPECT_EQ(read(info(0)),
            "0.000 7_a.aac create \n"
            "0.001 7_a.aac info channels=2\n");
}

TEST_F(FileInfoTest, FlushOrdersByMediaTimeWhileBackupKeepsArrivalOrder) {
  auto fi = make();
  fi->WriteFileInfo(INFO_AUDIO_CREATE, 800, "7_a.aac", false, MEDIA_CODEC_H264);
  clock_->tick += 250;
  fi->WriteFileInfo(INFO_VIDEO_CREATE, 500, "7_v.mp4", false, MEDIA_CODEC_H264);
  fi->CleanupSession();
  EXPECT_EQ(read(info(0)),
            "0.000 7_v.mp4 create \n"
            "0.300 7_a.aac create \n");
  EXPECT_EQ(read("." + info(0)),
            "0.000 7_a.aac create \n"
            "0.250 7_v.mp4 create \n");
}

TEST_F(FileInfoTest, RotationIsWrittenOnlyWhenItChanges) {
  auto fi = make();
  fi->WriteFileInfo(INFO_VIDEO_CREATE, 100, "7_v.mp4", false, MEDIA_CODEC_H264);
  fi->UpdateVideoResolution(640, 360);
  fi->UpdateVideoRotation(90, "7_v.mp4", 100);
  fi->WriteFileInfo(INFO_VIDEO_INFO, 100, "7_v.mp4", false, MEDIA_CODEC_H264);
  fi->UpdateVideoRotation(90, "7_v.mp4", 200);
  fi->UpdateVideoRotation(180, "7_v.mp4", 300);
  fi->WriteFileInfo(INFO_VIDEO_CLOSE, 400, "7_v.mp4", false, MEDIA_CODEC_H264);
  fi->CleanupSession();
  EXPECT_EQ(read(info(0)),
            "0.000 7_v.mp4 create \n"
            "0.001 7_v.mp4 info width=640 height=360 rotation=90\n"
            "0.200 7_v.mp4 rotate rotation=180\n"
            "0.300 7_v.mp4 close \n");

  auto unrotated = make(8);
  unrotated->WriteFileInfo(INFO_VIDEO_CREATE, 0, "8_v.mp4", false,
                           MEDIA_CODEC_H264);
  unrotated->UpdateVideoResolution(320, 240);
  unrotated->WriteFileInfo(INFO_VIDEO_INFO, 5, "8_v.mp4", false,
                           MEDIA_CODEC_H264);
  unrotated->CleanupSession();
  EXPECT_EQ(read(info(1, 8)),
            "0.000 8_v.mp4 create \n"
            "0.005 8_v.mp4 info width=320 height=240 rotation=-1\n");
}

TEST_F(FileInfoTest, CodecSwitchMarksOnlyTheNextVideoCreate) {
  auto fi = make();
  fi->setVideoCodecSwitch(true);
  fi->WriteFileInfo(INFO_AUDIO_CREATE, 100, "7_a.aac", false, MEDIA_CODEC_H264);
  fi->WriteFileInfo(INFO_VIDEO_CREATE, 200, "7_v.mp4", false, MEDIA_CODEC_H264);
  fi->WriteFileInfo(INFO_VIDEO_CREATE, 300, "7_w.mp4", false, MEDIA_CODEC_H264);
  fi->WriteFileInfo(INFO_VIDEO_CLOSE, 400, "7_w.mp4", false, MEDIA_CODEC_H264);
  fi->CleanupSession();
  EXPECT_EQ(read(info(0)),
            "0.000 7_a.aac create \n"
            "0.100 7_v.mp4 create codecswitch\n"
            "0.200 7_w.mp4 create \n"
            "0.300 7_w.mp4 close \n");
}

TEST_F(FileInfoTest, CloseAfterPauseIsWrittenAtTheHeadOfTheNextFile) {
  auto fi = make();
  fi->WriteFileInfo(INFO_AUDIO_CREATE, 1000, "7_a.aac", false, MEDIA_CODEC_H264);
  fi->Pause();
  EXPECT_EQ(read(info(0)), "0.000 7_a.aac create \n");

  fi->WriteFileInfo(INFO_AUDIO_CLOSE, 2000, "7_a.aac", false, MEDIA_CODEC_H264);
  // No create line yet: both files are named with an empty time stamp.
  EXPECT_EQ(read("uid_7_.txt"), "");
  EXPECT_EQ(read(".uid_7_.txt"), "0.000 7_a.aac close \n");

  fi->WriteFileInfo(INFO_AUDIO_CREATE, 3000, "7_b.aac", false, MEDIA_CODEC_H264);
  EXPECT_EQ(read(info(1)), "1.000 7_a.aac close \n");
  fi->CleanupSession();
  // The origin of the session's first flush holds for the whole session.
  EXPECT_EQ(read(info(1)),
            "1.000 7_a.aac close \n"
            "2.000 7_b.aac create \n");
  EXPECT_EQ(read("uid_7_.txt"), "");
}

TEST_F(FileInfoTest, TypeNoneIsRefusedAndAnUnknownTypeOnlyOpensTheFiles) {
  auto fi = make();
  EXPECT_EQ(fi->WriteFileInfo(INFO_NONE, 100, "7_a.aac", false,
                              MEDIA_CODEC_H264),
            0);
  EXPECT_TRUE(names(dir_).empty());
  EXPECT_NE(log().find("Write File Info with type : 0"), std::string::npos);

  EXPECT_EQ(fi->WriteFileInfo(static_cast<InfoType>(5), 100, "7_a.aac", false,
                              MEDIA_CODEC_H264),
            0);
  EXPECT_EQ(names(dir_), (std::vector<std::string>{".uid_7_.txt", "uid_7_.txt"}));
  fi->CleanupSession();
  EXPECT_EQ(read("uid_7_.txt"), "");
  EXPECT_EQ(read(".uid_7_.txt"), "");
}

TEST_F(FileInfoTest, PauseWhileVideoIsOpenKeepsTheFile) {
  auto fi = make();
  fi->WriteFileInfo(INFO_VIDEO_CREATE, 100, "7_v.mp4", false, MEDIA_CODEC_H264);
  fi->Pause();
  EXPECT_EQ(read(info(0)), "");
  fi->WriteFileInfo(INFO_VIDEO_INFO, 150, "7_v.mp4", false, MEDIA_CODEC_H264);
  fi->CleanupSession();
  EXPECT_EQ(read(info(0)),
            "0.000 7_v.mp4 create \n"
            "0.050 7_v.mp4 info width=0 height=0 rotation=-1\n");
}

TEST_F(FileInfoTest, ManualModeMarksEachSessionAndTimesFromItsStart) {
  // Time log 14000 on a base time of 10000: the session starts at 4000.
  clock_->tick = 14000;
  auto fi = make(7, 1, 10000);
  fi->WriteFileInfo(INFO_AUDIO_CREATE, 5000, "7_a.aac", false, MEDIA_CODEC_H264);
  EXPECT_EQ(read(info(0)), "new session started\n");
  fi->Pause();
  EXPECT_EQ(read(info(0)),
            "new session started\n"
            "1.000 7_a.aac create \n");
  // The backup counts from the monotonic clock's origin in manual mode.
  EXPECT_EQ(read("." + info(0)),
            "new session started\n"
            "14.000 7_a.aac create \n");

  fi->WriteFileInfo(INFO_AUDIO_CREATE, 6000, "7_b.aac", false, MEDIA_CODEC_H264);
  fi->CleanupSession();
  EXPECT_EQ(read(info(1)), "2.000 7_b.aac create \n");

  fi->WriteFileInfo(INFO_AUDIO_CREATE, 7000, "7_c.aac", false, MEDIA_CODEC_H264);
  fi->CleanupSession();
  EXPECT_EQ(read(info(2)),
            "new session started\n"
            "3.000 7_c.aac create \n");
}

TEST_F(FileInfoTest, ResetStartsANewFileExceptForUidZero) {
  struct Case {
    uint32_t uid;
    int second_stamp;
  };
  for (const Case& c : {Case{7, 1}, Case{0, 0}}) {
    SCOPED_TRACE(c.uid);
    clock_->stamps = 0;
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    auto fi = make(c.uid);
    const std::string name = std::to_string(c.uid) + "_a.aac";
    fi->WriteFileInfo(INFO_AUDIO_CREATE, 100, name, false, MEDIA_CODEC_H264);
    fi->WriteFileInfo(INFO_AUDIO_CREATE, 200, name, true, MEDIA_CODEC_H264);
    fi->CleanupSession();
    EXPECT_TRUE(fs::exists(dir_ + info(c.second_stamp, c.uid)));
  }
}

TEST_F(FileInfoTest, DestructionFlushesCachedLines) {
  {
    auto fi = make();
    fi->WriteFileInfo(INFO_AUDIO_CREATE, 100, "7_a.aac", false,
                      MEDIA_CODEC_H264);
    fi->WriteFileInfo(INFO_AUDIO_CLOSE, 350, "7_a.aac", false, MEDIA_CODEC_H264);
  }
  EXPECT_EQ(read(info(0)),
            "0.000 7_a.aac create \n"
            "0.250 7_a.aac close \n");
}

TEST_F(FileInfoTest, FlushGivesFileLinesAndMediaTheUserAccount) {
  cfg_.getUserManager().updateUserInfo(7, "A");
  const std::string media = "7_" + ManualClock::stamp(0) + ".mp4";
  const std::string ts = "7_" + ManualClock::stamp(0) + ".ts";
  std::ofstream(dir_ + media) << "mp4";
  std::ofstream(dir_ + ts) << "ts";
  auto fi = make();
  fi->WriteFileInfo(INFO_VIDEO_CREATE, 100, media, false, MEDIA_CODEC_H264);
  fi->WriteFileInfo(INFO_VIDEO_CLOSE, 200, media, false, MEDIA_CODEC_H264);
  fi->CleanupSession();

  const std::string account_media = "A_" + ManualClock::stamp(0) + ".mp4";
  const std::string account_info = "uid_A_" + ManualClock::stamp(0) + ".txt";
  EXPECT_EQ(names(dir_),
            (std::vector<std::string>{"." + info(0), account_media,
                                      "A_" + ManualClock::stamp(0) + ".ts",
                                      account_info}));
  EXPECT_EQ(read(account_media), "mp4");
  EXPECT_EQ(read(account_info),
            "0.000 " + account_media + " create \n"
            "0.100 " + account_media + " close \n");
  // The backup copy keeps its name and the uid lines; its close line is as
  // far from the create line as the file's media time.
  EXPECT_EQ(read("." + info(0)),
            "0.000 " + media + " create \n"
            "0.100 " + media + " close \n");
}

TEST_F(FileInfoTest, MediaFilesTakeTheAccountNameOnlyAtTheirClose) {
  cfg_.getUserManager().updateUserInfo(7, "A");
  for (const char* name : {"7_v.mp4", "7_v.ts", "7_a1.aac", "7_a2.aac"}) {
    std::ofstream(dir_ + name) << name;
  }
  forget_session_temp_files();
  note_session_temp_file(dir_ + "/7_v.ts");
  auto fi = make();
  fi->WriteFileInfo(INFO_VIDEO_CREATE, 100, "7_v.mp4", false, MEDIA_CODEC_H264);
  fi->WriteFileInfo(INFO_AUDIO_CREATE, 100, "7_a1.aac", false, MEDIA_CODEC_H264);
  // An audio rollover: the first audio file closes, the next one opens and
  // a flush runs while the video file is still being written.
  fi->WriteFileInfo(INFO_AUDIO_CLOSE, 500, "7_a1.aac", false, MEDIA_CODEC_H264);
  fi->WriteFileInfo(INFO_AUDIO_CREATE, 500, "7_a2.aac", false, MEDIA_CODEC_H264);
  fi->CleanupSession();
  EXPECT_TRUE(fs::exists(dir_ + "7_v.mp4"));
  EXPECT_TRUE(fs::exists(dir_ + "7_v.ts"));
  EXPECT_TRUE(fs::exists(dir_ + "7_a2.aac"));
  EXPECT_EQ(read("A_a1.aac"), "7_a1.aac");
  EXPECT_EQ(fi->finalMediaFileName("7_a1.aac"), "A_a1.aac");
  EXPECT_EQ(fi->finalMediaFileName("7_v.mp4"), "7_v.mp4");

  fi->WriteFileInfo(INFO_VIDEO_CLOSE, 900, "7_v.mp4", false, MEDIA_CODEC_H264);
  EXPECT_EQ(read("A_v.mp4"), "7_v.mp4");
  EXPECT_EQ(read("A_v.ts"), "7_v.ts");
  EXPECT_EQ(fi->finalMediaFileName("7_v.mp4"), "A_v.mp4");
  // The session's temporary file is still known under its new name.
  EXPECT_EQ(noted_session_temp_files(), std::vector<std::string>{dir_ + "A_v.ts"});
  forget_session_temp_files();
}

TEST_F(FileInfoTest, AnAccountLearntAfterTheCloseRenamesAtTheNextFlush) {
  std::ofstream(dir_ + "7_a.aac") << "aac";
  auto fi = make();
  fi->WriteFileInfo(INFO_AUDIO_CREATE, 100, "7_a.aac", false, MEDIA_CODEC_H264);
  fi->WriteFileInfo(INFO_AUDIO_CLOSE, 500, "7_a.aac", false, MEDIA_CODEC_H264);
  EXPECT_TRUE(fs::exists(dir_ + "7_a.aac"));
  cfg_.getUserManager().updateUserInfo(7, "A");
  fi->CleanupSession();
  EXPECT_EQ(read("A_a.aac"), "aac");
}

TEST_F(FileInfoTest, UnsafeAccountKeepsUidNamesAndNothingLeavesTheFolder) {
  const std::string accounts[] = {"../x", "..", ".", "a/b", "/abs",
                                  "a\nb", std::string("a\0b", 3),
                                  std::string(200, 'a')};
  int stamp = 0;
  for (const std::string& account : accounts) {
    SCOPED_TRACE(::testing::PrintToString(account));
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    cfg_.getUserManager().updateUserInfo(7, account);
    std::ofstream(dir_ + "7_x.mp4") << "mp4";
    auto fi = make();
    fi->WriteFileInfo(INFO_VIDEO_CREATE, 100, "7_x.mp4", false,
                      MEDIA_CODEC_H264);
    fi->WriteFileInfo(INFO_VIDEO_CLOSE, 200, "7_x.mp4", false,
                      MEDIA_CODEC_H264);
    fi->CleanupSession();
    EXPECT_EQ(names(dir_), (std::vector<std::string>{
                               "." + info(stamp), "7_x.mp4", info(stamp)}));
    EXPECT_EQ(read(info(stamp)),
              "0.000 7_x.mp4 create \n"
              "0.100 7_x.mp4 close \n");
    EXPECT_EQ(names(root_), (std::vector<std::string>{"log", "rec"}));
    ++stamp;
  }
}

TEST_F(FileInfoTest, AccountRenameNeverReplacesAnExistingFile) {
  cfg_.getUserManager().updateUserInfo(7, "A");
  std::ofstream(dir_ + "A_x.mp4") << "older recording";
  std::ofstream(dir_ + "7_x.mp4") << "new recording";
  auto fi = make();
  fi->WriteFileInfo(INFO_AUDIO_CREATE, 100, "7_x.mp4", false, MEDIA_CODEC_H264);
  fi->CleanupSession();
  EXPECT_EQ(read("A_x.mp4"), "older recording");
  EXPECT_EQ(read("7_x.mp4"), "new recording");
}

TEST_F(FileInfoTest, LaterFlushJoinsTheAccountNamedFile) {
  cfg_.getUserManager().updateUserInfo(7, "A");
  auto fi = make();
  fi->WriteFileInfo(INFO_AUDIO_CLOSE, 1000, "7_a.aac", false, MEDIA_CODEC_H264);
  fi->Pause();
  EXPECT_EQ(read("uid_A_.txt"), "0.000 A_a.aac close \n");
  fi->WriteFileInfo(INFO_AUDIO_CLOSE, 2000, "7_b.aac", false, MEDIA_CODEC_H264);
  fi->Pause();
  EXPECT_EQ(read("uid_A_.txt"),
            "0.000 A_a.aac close \n"
            "1.000 A_b.aac close \n");
  EXPECT_FALSE(fs::exists(dir_ + "uid_7_.txt"));
}

TEST_F(FileInfoTest, MissingDirectoryFailsEveryWriteWithOneErrorLine) {
  const std::string missing = root_ + "/missing/";
  auto fi = make(7, 0, 0, missing);
  EXPECT_EQ(fi->WriteFileInfo(INFO_AUDIO_CREATE, 100, "7_a.aac", false,
                              MEDIA_CODEC_H264),
            -1);
  const std::string text = log();
  EXPECT_EQ(count(text, " open failure"), 1u);
  EXPECT_NE(text.find(missing + info(0) + " open failure"), std::string::npos);
  EXPECT_EQ(fi->WriteFileInfo(INFO_AUDIO_INFO, 100, "7_a.aac", false,
                              MEDIA_CODEC_H264),
            -1);
  fi.reset();
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(FileInfoTest, LinesOfAFailedFlushAreWrittenLaterAndRebasedOnce) {
  auto fi = make();
  fi->WriteFileInfo(INFO_AUDIO_CREATE, 5000, "7_a.aac", false, MEDIA_CODEC_H264);
  fi->WriteFileInfo(INFO_AUDIO_CLOSE, 5250, "7_a.aac", false, MEDIA_CODEC_H264);
  // A directory in place of the file makes the flush's open fail.
  fs::remove(dir_ + info(0));
  fs::create_directory(dir_ + info(0));
  fi->Pause();
  EXPECT_NE(log().find(info(0) + " open failure"), std::string::npos);
  fs::remove(dir_ + info(0));

  fi->WriteFileInfo(INFO_AUDIO_CREATE, 6000, "7_b.aac", false, MEDIA_CODEC_H264);
  fi->CleanupSession();
  EXPECT_EQ(read(info(0)),
            "0.000 7_a.aac create \n"
            "0.250 7_a.aac close \n");
  EXPECT_EQ(read(info(1)), "1.000 7_b.aac create \n");
}

TEST_F(FileInfoTest, FailedWritesAreReported) {
  fs::create_symlink("/dev/full", dir_ + info(0));
  fs::create_symlink("/dev/full", dir_ + "." + info(0));
  auto fi = make();
  EXPECT_EQ(fi->WriteFileInfo(INFO_AUDIO_CREATE, 100, "7_a.aac", false,
                              MEDIA_CODEC_H264),
            -1);
  EXPECT_NE(log().find("." + info(0) + " write failure"), std::string::npos);
  fi->CleanupSession();
  EXPECT_NE(log().find(info(0) + " write failure, 1 lines"), std::string::npos);
}

TEST_F(FileInfoTest, AudioAndVideoThreadsInterleaveByMediaTime) {
  auto fi = make();
  // Both files are named by the first create line before the threads run.
  fi->WriteFileInfo(INFO_AUDIO_CREATE, 0, "7_a.aac", false, MEDIA_CODEC_H264);
  constexpr uint32_t kLines = 200;
  std::thread audio([&] {
    for (uint32_t i = 1; i <= kLines; ++i) {
      fi->WriteFileInfo(INFO_AUDIO_INFO, i * 10, "7_a.aac", false,
                        MEDIA_CODEC_H264);
    }
  });
  std::thread video([&] {
    for (uint32_t i = 1; i <= kLines; ++i) {
      fi->WriteFileInfo(INFO_VIDEO_INFO, i * 10 + 5, "7_v.mp4", false,
                        MEDIA_CODEC_H264);
    }
  });
  audio.join();
  video.join();
  fi->CleanupSession();

  std::istringstream text(read(info(0)));
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(text, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2 * kLines + 1);
  // Audio at 10, 20, ... and video at 15, 25, ... alternate in the file.
  for (size_t i = 1; i < lines.size(); ++i) {
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%.3f %s", (i + 1) * 5 / 1000.0,
                  i % 2 == 0 ? "7_v.mp4" : "7_a.aac");
    ASSERT_EQ(lines[i].rfind(expected, 0), 0u) << lines[i];
  }
  std::istringstream backup(read("." + info(0)));
  size_t backup_lines = 0;
  while (std::getline(backup, line)) ++backup_lines;
  EXPECT_EQ(backup_lines, 2 * kLines + 1);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
