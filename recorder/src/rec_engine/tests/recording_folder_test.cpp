#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "rec_engine/tests/test_support.h"

namespace tavro {
namespace recording {
namespace {

using test::HookedEngine;
using test::TempDir;

using Handler = test::NullHandler;

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string regex_quote(const std::string& s) {
  return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Joins up to the service start and returns the storage folder.
std::string folder_of_join(RecordingConfig& config, const char* channel = "room1",
                           std::string* arg_dir = nullptr) {
  Handler handler;
  auto* engine = new HookedEngine(&handler);
  const int rc = engine->joinChannel(nullptr, channel, 0, config);
  EXPECT_EQ(rc, HookedEngine::kHooked);
  const char* dir = engine->getProperties()->storageDir;
  std::string folder = dir != nullptr ? dir : "";
  if (arg_dir != nullptr) {
    const std::vector<std::string>& args = engine->args();
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--recording_file_dir") *arg_dir = args[i + 1];
    }
  }
  engine->release();
  return folder;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

TEST(RecordingFolderTest, RootPrecedenceAndName) {
  TempDir configured, from_env, cwd;
  struct Case {
    const char* name;
    const char* root;      // recordFileRootDir
    const char* env_root;  // TAVRO_FILE_ROOT
    std::string expected_root;
  };
  const std::string configured_slash = configured.path() + "/";
  const Case cases[] = {
      {"configured root wins", configured.path().c_str(), from_env.path().c_str(),
       configured.path()},
      {"trailing slash not doubled", configured_slash.c_str(), nullptr, configured.path()},
      {"environment", nullptr, from_env.path().c_str(), from_env.path()},
      {"empty configured root falls back", "", from_env.path().c_str(), from_env.path()},
      {"current directory", nullptr, nullptr, "."},
  };
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("TAVRO_FILE_ROOT", c.env_root);
    RecordingConfig config;
    config.recordFileRootDir = c.root;
    std::string arg_dir;
    const std::string folder = folder_of_join(config, "room1", &arg_dir);
    EXPECT_TRUE(std::regex_match(
        folder, std::regex("^" + regex_quote(c.expected_root) + R"(/\d{8}/room1_\d{6}_\d{9}/$)")))
        << folder;
    EXPECT_TRUE(is_dir(folder)) << folder;
    EXPECT_EQ(arg_dir, folder);
  }
  ASSERT_EQ(chdir(old_cwd), 0);
}

TEST(RecordingFolderTest, TwoJoinsInOneSecondGetTwoFolders) {
  TempDir root;
  RecordingConfig config;
  config.recordFileRootDir = root.path().c_str();
  const std::string a = folder_of_join(config);
  const std::string b = folder_of_join(config);
  EXPECT_NE(a, b);
  EXPECT_TRUE(is_dir(a));
  EXPECT_TRUE(is_dir(b));
}

TEST(RecordingFolderTest, FolderFromConfigurationFile) {
  TempDir root, other;
  struct Case {
    const char* name;
    std::string recording_dir;
    std::string expected;  // empty: the dated layout under root
  };
  const Case cases[] = {
      {"verbatim, slash added", other.path() + "/fixed", other.path() + "/fixed/"},
      {"verbatim with slash", other.path() + "/fixed2/", other.path() + "/fixed2/"},
      {"existing folder", other.path(), other.path() + "/"},
      {"empty text: dated layout", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(root.file("cfg.json"),
                     "{\"Recording_Dir\": \"" + c.recording_dir + "\"}");
    const std::string cfg = root.file("cfg.json");
    RecordingConfig config;
    config.recordFileRootDir = root.path().c_str();
    config.cfgFilePath = cfg.c_str();
    std::string arg_dir;
    const std::string folder = folder_of_join(config, "room1", &arg_dir);
    if (c.expected.empty()) {
      EXPECT_TRUE(std::regex_match(
          folder, std::regex("^" + regex_quote(root.path()) + R"(/\d{8}/room1_\d{6}_\d{9}/$)")))
          << folder;
    } else {
      EXPECT_EQ(folder, c.expected);
    }
    EXPECT_EQ(arg_dir, folder);
    EXPECT_TRUE(is_dir(folder));
  }
}

TEST(RecordingFolderTest, UncreatableFolderFromFileFailsTheJoin) {
  TempDir root;
  test::write_file(root.file("cfg.json"),
                   "{\"Recording_Dir\": \"" + root.path() + "/missing/parent/rec\"}");
  const std::string cfg = root.file("cfg.json");
  RecordingConfig config;
  config.cfgFilePath = cfg.c_str();
  Handler handler;
  auto* engine = new HookedEngine(&handler);
  EXPECT_EQ(engine->joinChannel(nullptr, "room1", 0, config), -1);
  EXPECT_EQ(engine->hooked(), 0);
  EXPECT_TRUE(test::has_no_child());
  engine->release();
}

// Joins with `root` as recordFileRootDir in a child process made to meet a
// root that takes no files (a read-only mount in a mount namespace of its
// own, or an unprivileged user before a folder without write permission).
// Returns the join's result and its line on standard error; rc 200 when the
// child could not set the case up.
struct ChildJoin {
  int rc = -1;
  std::string err;
};

ChildJoin join_in_child(const std::string& root, bool read_only_mount) {
  int out[2];
  ChildJoin result;
  if (::pipe(out) != 0) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (read_only_mount) {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", root.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) {
        ::_exit(200);
      }
    } else if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(200);
    }
    ::dup2(out[1], 2);
    Handler handler;
    IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(test::kAppId, &handler);
    RecordingConfig config;
    config.recordFileRootDir = root.c_str();
    const int rc = engine->joinChannel(nullptr, "room1", 0, config);
    engine->release();
    ::_exit(rc & 0xff);
  }
  ::close(out[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) result.err.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.rc = WEXITSTATUS(status) == 200 ? 200 : static_cast<signed char>(WEXITSTATUS(status));
  return result;
}

// The refusal names the errno of the folder that could not be made and the
// setting it comes from, not a missing path further down.
TEST(RecordingFolderTest, ARootThatTakesNoFilesIsRefusedWithItsCauseAndSetting) {
  struct Row {
    const char* name;
    bool read_only_mount;
    const char* cause;
  };
  for (const Row& row : {Row{"read-only file system", true, "Read-only file system"},
                         Row{"no write permission", false, "Permission denied"}}) {
    SCOPED_TRACE(row.name);
    TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const std::string root = top.file("records");
    ASSERT_EQ(::mkdir(root.c_str(), 0555), 0);
    const ChildJoin j = join_in_child(root, row.read_only_mount);
    if (j.rc == 200) {
      std::printf("%s: cannot be set up here, skipped\n", row.name);
      continue;
    }
    EXPECT_EQ(j.rc, -1) << j.err;
    EXPECT_NE(j.err.find("cannot create the recording folder " + root + "/"), std::string::npos) << j.err;
    EXPECT_NE(j.err.find(std::string(": ") + row.cause + " (recordFileRootDir: " + root + "); join refused with -1"),
              std::string::npos)
        << j.err;
    EXPECT_EQ(j.err.find("No such file"), std::string::npos) << j.err;
  }
}

}  // namespace
}  // namespace recording
}  // namespace tavro
