#include <gtest/gtest.h>

#include <string>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/scoped_ptr.h"

namespace TavroRTC {
namespace {

struct Pointee {
  int value = 1;
};

class ChecksDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ChecksDeathTest, NullScopedPointerAccessorsReportTheirLocation) {
  scoped_ptr<Pointee> empty;
  scoped_array<int> empty_array;
  EXPECT_DEATH(empty->value++, "scoped_ptr:279: .*operator->.*Pointee.*Assertion `ptr != __null' failed");
  EXPECT_DEATH((*empty).value++, "scoped_ptr:274: .*Assertion `ptr != __null' failed");
  EXPECT_DEATH(empty_array[2]++, "scoped_ptr:356: .*Assertion `ptr != __null' failed");
}

TEST_F(ChecksDeathTest, FailedComparisonPrintsBothValuesAndAStackTrace) {
  const int a = 3;
  const int b = 4;
  EXPECT_DEATH(TAVRO_CHECK_EQ(a, b) << "extra",
               "# Fatal error in .*checks_test.cpp, line [0-9]+\n# Check failed: a == b \\(3 vs. 4\\)\n"
               "# extra\n#\n\n==== C stack trace =+\n\n( ?[0-9]+: .*\n)+");
}

TEST_F(ChecksDeathTest, FatalMessageTextIsPrintedUnchanged) {
  EXPECT_DEATH(TAVRO_FATAL() << "100% %s %d", "# 100% %s %d\n#\n");
  EXPECT_DEATH(TAVRO_CHECK(1 + 1 == 3), "Check failed: 1 \\+ 1 == 3");
}

TEST(ChecksTest, PassingChecksAndOwningPointers) {
  const int a = 3;
  TAVRO_CHECK_EQ(a, 3) << "never built";
  TAVRO_CHECK_LT(a, 4);
  TAVRO_CHECK(a == 3);
  std::unique_ptr<std::string> text(MakeCheckOpText(std::string("x"), std::string("y"), "s == t"));
  EXPECT_EQ("s == t (x vs. y)", *text);
  text.reset(MakeCheckOpText(5ul, 6u, "n == m"));
  EXPECT_EQ("n == m (5 vs. 6)", *text);

  scoped_ptr<Pointee> p(new Pointee());
  EXPECT_EQ(1, p->value);
  p.reset(new Pointee());
  Pointee* raw = p.release();
  EXPECT_EQ(nullptr, p.get());
  delete raw;
  scoped_array<int> arr(new int[3]());
  arr[1] = 5;
  EXPECT_EQ(5, arr.get()[1]);
}

}  // namespace
}  // namespace TavroRTC
