#include <gtest/gtest.h>

#include "media_engine/recording_trace_sink.h"
#include "system_wrappers/interface/logging.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ScopedTraceCapture;
using tavro::me_test::TraceRecord;

TEST(LogMessageTest, WarningBecomesAWarnLineWithItsLocation) {
  ScopedTraceCapture capture(kTraceDefault);
  { LogMessage("audio/dejitter/dejitter_impl.cc", 123, LS_WARNING).stream() << "late " << 5; }
  const std::vector<TraceRecord> records = capture.Flush();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(kTraceWarning, records[0].level);
  EXPECT_EQ(0u, records[0].text.rfind("WARN    ", 0));
  const std::string message = records[0].text.substr(records[0].text.find("; ") + 2);
  EXPECT_EQ("(dejitter_impl.cc:123): late 5", message);
}

TEST(LogMessageTest, LowSeveritiesAreNeverWritten) {
  ScopedTraceCapture capture(0xffffffff);
  for (int severity : {0, 1, 2, 6}) {
    LogMessage(__FILE__, __LINE__, severity).stream() << "hidden " << severity;
  }
  { LogMessage("a\\b\\win.cc", 9, LS_ERROR).stream() << "shown"; }
  const std::vector<TraceRecord> records = capture.Flush();
  ASSERT_EQ(1u, records.size());
  EXPECT_NE(std::string::npos, records[0].text.find("(win.cc:9): shown"));
}

TEST(LogMessageTest, IsLoggedFollowsTheFilter) {
  ScopedTraceCapture capture(kTraceDefault);
  struct Row {
    int severity;
    bool logged;
  } rows[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true}, {5, true}, {6, false}};
  for (const Row& r : rows) EXPECT_EQ(r.logged, LogMessage::IsLogged(r.severity)) << r.severity;
  Trace::set_level_filter(0xffffffff);
  EXPECT_TRUE(LogMessage::IsLogged(0));
  EXPECT_FALSE(LogMessage::IsLogged(6));
  TAVRO_LOG(LS_INFO) << "through the macro";
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("): through the macro").size());
}

}  // namespace
}  // namespace TavroRTC
