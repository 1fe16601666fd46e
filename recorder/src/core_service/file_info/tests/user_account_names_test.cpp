#include "core_service/file_info/user_account_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tavro {
namespace recording {
namespace {

namespace fs = std::filesystem;

TEST(UserAccountNames, SafeAccountTable) {
  struct Case {
    std::string account;
    bool safe;
  };
  const Case cases[] = {
      {"alice", true},
      {"A", true},
      {"user.name-1 x", true},
      {std::string(kMaxUserAccountLength, 'a'), true},
      {"\xe5\xbc\xa0\xe4\xb8\x89", true},  // UTF-8 text is fine
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"/", false},
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {"a\tb", false},
      {"a\x7f", false},
      {std::string(kMaxUserAccountLength + 1, 'a'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSafeUserAccount(c.account), c.safe)
        << "account of length " << c.account.size();
  }
}

TEST(UserAccountNames, PrefixReplacesTextBeforeFirstUnderscore) {
  EXPECT_EQ(userAccountPrefixName("1234_20200311083015123.mp4", "alice"),
            "alice_20200311083015123.mp4");
  EXPECT_EQ(userAccountPrefixName("1234.mp4", "alice"), "alice1234.mp4");
  EXPECT_EQ(userAccountPrefixName("7_a_b create \n", "A"), "A_a_b create \n");
}

class RenameInFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rename_in_folder_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/rec/";
    fs::create_directory(dir_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + name) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root_;
  std::string dir_;
};

TEST_F(RenameInFolder, RenamesAndNeverReplaces) {
  write("7_T.mp4", "media");
  EXPECT_EQ(renameInFolderNoReplace(dir_, "7_T.mp4", "A_T.mp4"),
            RenameResult::kRenamed);
  EXPECT_EQ(read("A_T.mp4"), "media");
  EXPECT_FALSE(fs::exists(dir_ + "7_T.mp4"));

  write("7_U.mp4", "new");
  write("A_U.mp4", "old");
  EXPECT_EQ(renameInFolderNoReplace(dir_, "7_U.mp4", "A_U.mp4"),
            RenameResult::kTargetExists);
  EXPECT_EQ(read("A_U.mp4"), "old");
  EXPECT_EQ(read("7_U.mp4"), "new");

  EXPECT_EQ(renameInFolderNoReplace(dir_, "7_none.ts", "A_none.ts"),
            RenameResult::kSourceMissing);
}

TEST_F(RenameInFolder, RefusesNamesThatLeaveTheFolder) {
  write("7_T.mp4", "media");
  for (const char* bad : {"../x", "a/b", ".", "..", ""}) {
    EXPECT_EQ(renameInFolderNoReplace(dir_, "7_T.mp4", bad),
              RenameResult::kRefused)
        << bad;
    EXPECT_EQ(appendInFolderAndRemove(dir_, "7_T.mp4", bad),
              RenameResult::kRefused)
        << bad;
  }
  EXPECT_EQ(renameInFolderNoReplace(dir_, "../rec/7_T.mp4", "x"),
            RenameResult::kRefused);
  EXPECT_EQ(read("7_T.mp4"), "media");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_),
                          fs::directory_iterator()),
            1);
}

TEST_F(RenameInFolder, AppendJoinsLaterLinesAndRemovesTheSource) {
  write("uid_A_T.txt", "0.000 first\n");
  write("uid_7_T.txt", "1.000 second\n");
  EXPECT_EQ(appendInFolderAndRemove(dir_, "uid_7_T.txt", "uid_A_T.txt"),
            RenameResult::kRenamed);
  EXPECT_EQ(read("uid_A_T.txt"), "0.000 first\n1.000 second\n");
  EXPECT_FALSE(fs::exists(dir_ + "uid_7_T.txt"));
  EXPECT_EQ(appendInFolderAndRemove(dir_, "uid_7_T.txt", "uid_A_T.txt"),
            RenameResult::kSourceMissing);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
