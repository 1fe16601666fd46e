#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "system_wrappers/interface/aligned_malloc.h"
#include "system_wrappers/interface/cpu_info.h"
#include "system_wrappers/interface/file_wrapper.h"

namespace TavroRTC {
namespace {

class FileWrapperTest : public ::testing::Test {
 protected:
  FileWrapperTest() {
    char tmpl[] = "/tmp/me_file_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~FileWrapperTest() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  static long Size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }

  std::string dir_;
  std::unique_ptr<FileWrapper> file_{FileWrapper::Create()};
};

TEST_F(FileWrapperTest, WriteBeyondTheMaximumIsRefusedAndNothingIsWritten) {
  ASSERT_EQ(0, file_->OpenFile(Path("limit.bin").c_str(), false));
  file_->SetMaxFileSize(100);
  const std::string bytes(60, 'a');
  EXPECT_TRUE(file_->Write(bytes.data(), 60));
  EXPECT_FALSE(file_->Write(bytes.data(), 50));
  EXPECT_FALSE(file_->Write(nullptr, 1));
  EXPECT_FALSE(file_->Write(bytes.data(), -1));
  file_->CloseFile();
  EXPECT_EQ(60, Size(Path("limit.bin")));
}

TEST_F(FileWrapperTest, WritableTextFileAppends) {
  const std::string path = Path("append.txt");
  { std::ofstream(path) << "old\n"; }
  ASSERT_EQ(0, file_->OpenFile(path.c_str(), false, false, true));
  EXPECT_EQ(4, file_->WriteText("n=%d\n", 7));
  file_->CloseFile();
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("old\nn=7\n", all);
}

TEST_F(FileWrapperTest, FileNameIsCutToTheBuffer) {
  char small[4];
  EXPECT_EQ(-1, file_->FileName(small, sizeof(small)));
  const std::string path = Path("abcdef");
  ASSERT_EQ(0, file_->OpenFile(path.c_str(), false));
  char buffer[FileWrapper::kMaxFileNameSize];
  ASSERT_EQ(0, file_->FileName(buffer, sizeof(buffer)));
  EXPECT_EQ(path, buffer);
  ASSERT_EQ(0, file_->FileName(small, sizeof(small)));
  EXPECT_STREQ("/tm", small);
  EXPECT_EQ(-1, file_->OpenFile(std::string(1024, 'n').c_str(), false));
  EXPECT_TRUE(file_->Open());  // a refused open leaves the current file
}

TEST_F(FileWrapperTest, ShortReadClosesUnlessLooping) {
  const std::string path = Path("data.bin");
  { std::ofstream(path) << "0123456789"; }
  char buf[16];
  ASSERT_EQ(0, file_->OpenFile(path.c_str(), true));
  EXPECT_EQ(4, file_->Read(buf, 4));
  EXPECT_EQ(-1, file_->Rewind());  // read-only and not looping
  EXPECT_EQ(6, file_->Read(buf, 16));
  EXPECT_FALSE(file_->Open());
  EXPECT_EQ(-1, file_->Read(buf, 4));

  ASSERT_EQ(0, file_->OpenFile(path.c_str(), true, true));
  EXPECT_EQ(10, file_->Read(buf, 16));
  EXPECT_TRUE(file_->Open());
  EXPECT_EQ(0, file_->Rewind());
  EXPECT_EQ(2, file_->Read(buf, 2));
  EXPECT_EQ('0', buf[0]);
  EXPECT_EQ(-1, file_->WriteText("x"));  // read-only
}

TEST_F(FileWrapperTest, ReopenOnDemandOpensByNameOnTheNextWrite) {
  file_->SetReopenOnDemand();
  EXPECT_FALSE(file_->Open());
  const std::string path = Path("demand.txt");
  ASSERT_EQ(0, file_->OpenFile(path.c_str(), false, false, true));
  EXPECT_TRUE(file_->Write("ab", 2));
  EXPECT_EQ(2u, file_->FileSize());
  EXPECT_EQ(0, file_->CloseFile());
  EXPECT_FALSE(file_->Open());  // an explicit close forgets the name
  EXPECT_FALSE(file_->Write("cd", 2));
  EXPECT_EQ(0u, file_->FileSize());
}

TEST(AlignedMallocTest, AlignsAndRefusesBadAlignments) {
  void* p = AlignedMalloc(10, 16);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
  memset(p, 0xab, 10);
  AlignedFree(p);
  void* q = AlignedMalloc(100, 64);
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(q) % 64);
  AlignedFree(q);
  EXPECT_EQ(nullptr, AlignedMalloc(10, 24));
  EXPECT_EQ(nullptr, AlignedMalloc(10, 0));
  EXPECT_EQ(nullptr, AlignedMalloc(0, 16));
  AlignedFree(nullptr);
}

TEST(CpuInfoTest, CountsAreCachedAndPlausible) {
  const int cores = CpuInfo::CountCores();
  EXPECT_GE(cores, 1);
  EXPECT_EQ(cores, CpuInfo::CountCores());
  const int dirs = CpuInfo::CountCpuDirectories();
  EXPECT_TRUE(dirs == -1 || (dirs >= 1 && dirs <= 10));
  EXPECT_EQ(CpuInfo::MaxFrequencyMhz(), CpuInfo::MaxFrequencyMhz());
  EXPECT_EQ(1, CpuInfo::HasFeature(kSSE2));  // every x86-64 processor
  EXPECT_EQ(0, CpuInfo::HasFeature(7));
}

}  // namespace
}  // namespace TavroRTC
