#include "rtc_sdk/src/ap/time_consumption/time_consumption_reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace {

using tavro::base::TimeConsumptionReporter;

struct Report {
  std::string name;
  int id;
  unsigned ms;
};

class TimeConsumptionReporterTest : public tavro::commons::testing::LogFileTest {
 protected:
  TimeConsumptionReporterTest() : LogFileTest("time_consumption_test") {}
  TimeConsumptionReporter::ReportFunction recorder() {
    return [this](const char* name, int id, unsigned ms) { reports_.push_back({name, id, ms}); };
  }
  std::vector<Report> reports_;
};

TEST_F(TimeConsumptionReporterTest, ReportsStepNameIdAndElapsedAtDestruction) {
  struct Case {
    int id;
    uint64_t advance;
    const char* name;
  } cases[] = {
      {0, 250, "EngineInitialize"},
      {1, 12, "EngineStartCall"},
      {2, 3000, "EngineStopCall"},
      {7, 0, "Unknown"},  // ends within the same millisecond
  };
  tavro::testing::ManualRtcClock clock;
  for (const Case& c : cases) {
    reports_.clear();
    {
      TimeConsumptionReporter r(clock, recorder(), static_cast<TimeConsumptionReporter::ReportId>(c.id));
      clock.advance(c.advance);
      EXPECT_TRUE(reports_.empty()) << "reported before the step ended";
    }
    ASSERT_EQ(reports_.size(), 1u) << c.name;
    EXPECT_EQ(reports_[0].name, c.name);
    EXPECT_EQ(reports_[0].id, c.id);
    EXPECT_EQ(reports_[0].ms, c.advance);
  }
  EXPECT_EQ(log_count("[time] process Unknown takes 0"), 1);
  EXPECT_EQ(log_count("[time] process EngineStopCall takes 3000"), 1);
}

TEST_F(TimeConsumptionReporterTest, EmptyReportFunctionOnlyLogs) {
  tavro::testing::ManualRtcClock clock;
  {
    TimeConsumptionReporter r(clock, nullptr, TimeConsumptionReporter::kEngineStartCall);
    clock.advance(40);
  }
  EXPECT_EQ(log_count("[time] process EngineStartCall takes 40"), 1);
}

TEST_F(TimeConsumptionReporterTest, ElapsedSurvivesWrapOfThe32BitMillisecondCount) {
  tavro::testing::ManualRtcClock clock(0xFFFFFFFFull - 5);
  {
    TimeConsumptionReporter r(clock, recorder(), TimeConsumptionReporter::kEngineInitialize);
    clock.advance(10);
  }
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].ms, 10u);
}

}  // namespace
