#include "core_service/file_info/info_file_repair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/config_manager.h"

namespace tavro {
namespace recording {
namespace {

namespace fs = std::filesystem;

class InfoFileRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/info_file_repair_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/rec/";
    fs::create_directory(dir_);
    fs::create_directory(root_ + "/log");
    cfg_.setLogDir(root_ + "/log");
  }
  void TearDown() override {
    cfg_.clear();
    fs::remove_all(root_);
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + name) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  InfoFileRepairConfig config() {
    InfoFileRepairConfig c;
    c.dir = dir_;
    c.media_duration_ms = [this](const std::string& path) {
      const auto it = durations_.find(path.substr(dir_.size()));
      return it == durations_.end() ? int64_t{-1} : it->second;
    };
    return c;
  }

  std::string root_;
  std::string dir_;
  base::ConfigManager cfg_;
  std::map<std::string, int64_t> durations_;
};

// A killed run's hidden copies in arrival order, with no close lines.
const char* kKilledRun =
    "0.000 7_a.webm create \n"
    "0.001 7_a.webm info width=160 height=120 rotation=0\n"
    "0.080 7_a.aac create \n"
    "0.081 7_a.aac info channels=1\n";

TEST_F(InfoFileRepairTest, KilledRunGetsItsLinesAndACloseLinePerOpenFile) {
  struct Row {
    const char* name;
    std::string hidden;
    std::string visible;  // before; "-" for none
    std::string want;     // after
  };
  const std::vector<Row> rows = {
      {"empty visible file, two open files", kKilledRun, "",
       "0.000 7_a.webm create \n"
       "0.001 7_a.webm info width=160 height=120 rotation=0\n"
       "0.080 7_a.aac create \n"
       "0.081 7_a.aac info channels=1\n"
       "4.000 7_a.webm close \n"
       "4.580 7_a.aac close \n"},
      {"no visible file; a closed file keeps its close line, and lines come in time order",
       "0.000 7_a.webm create \n"
       "3.200 7_a.webm close \n"
       "0.080 7_a.aac create \n",
       "-",
       "0.000 7_a.webm create \n"
       "0.080 7_a.aac create \n"
       "3.200 7_a.webm close \n"
       "4.580 7_a.aac close \n"},
      {"manual mode keeps its session mark",
       "new session started\n0.000 7_a.aac create \n", "new session started\n",
       "new session started\n0.000 7_a.aac create \n4.500 7_a.aac close \n"},
      {"an unreadable media file gets no close line",
       "0.000 7_gone.webm create \n", "", "0.000 7_gone.webm create \n"},
      {"an unreadable MP4 is as long as the TS beside it",
       "1.000 7_b.mp4 create \n", "", "1.000 7_b.mp4 create \n4.200 7_b.mp4 close \n"},
      {"an unreadable MP4 with no TS beside it gets no close line",
       "1.000 7_gone.mp4 create \n", "", "1.000 7_gone.mp4 create \n"},
      {"lines of no known form are dropped",
       "garbage\n12x 7_a.aac create \n-1.000 7_a.aac create \n\n0.500 7_a.aac create \n", "",
       "0.500 7_a.aac create \n5.000 7_a.aac close \n"},
      {"a file the session closed is left alone", kKilledRun,
       "0.000 7_a.webm create \n4.100 7_a.webm close \n",
       "0.000 7_a.webm create \n4.100 7_a.webm close \n"},
  };
  durations_ = {{"7_a.webm", 4000}, {"7_a.aac", 4500}, {"7_b.ts", 3200}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write(".uid_7_T.txt", row.hidden);
    fs::remove(dir_ + "uid_7_T.txt");
    if (row.visible != "-") write("uid_7_T.txt", row.visible);
    repairInfoFiles(&cfg_, config());
    EXPECT_EQ(read("uid_7_T.txt"), row.want);
    EXPECT_EQ(read(".uid_7_T.txt"), row.hidden) << "the hidden copy stays";
    EXPECT_FALSE(fs::exists(dir_ + "uid_7_T.txt.repair"));
  }
}

TEST_F(InfoFileRepairTest, OnlyTheSessionsFilesOfKilledRunsAreWritten) {
  durations_ = {{"7_a.webm", 4000}, {"7_a.aac", 4500}};
  write(".uid_7_T.txt", kKilledRun);
  write("uid_7_T.txt", "");
  write(".uid_8_T.txt", kKilledRun);
  write("uid_8_T.txt", "");
  InfoFileRepairConfig c = config();
  c.accept = [this](const std::string& path) { return path == dir_ + ".uid_7_T.txt"; };
  EXPECT_EQ(repairInfoFiles(&cfg_, c), 1);
  EXPECT_NE(read("uid_7_T.txt"), "");
  EXPECT_EQ(read("uid_8_T.txt"), "") << "another session's";

  // Written at or after the given time: a writer of this run has it.
  write("uid_7_T.txt", "");
  struct stat st;
  ASSERT_EQ(::stat((dir_ + ".uid_7_T.txt").c_str(), &st), 0);
  c.accept = nullptr;
  c.written_before = st.st_mtim;
  c.written_before.tv_sec -= 1;
  EXPECT_EQ(repairInfoFiles(&cfg_, c), 0);
  EXPECT_EQ(read("uid_7_T.txt"), "");
  EXPECT_EQ(read("uid_8_T.txt"), "");
  // A folder that is not there.
  c.dir = root_ + "/none/";
  EXPECT_EQ(repairInfoFiles(&cfg_, c), 0);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
