#include "chat_engine/participant/participant_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>

#include "media_engine/engine_call_log.h"
#include "media_engine/fake_participant_table.h"
#include "media_engine/fake_vie_unpacker.h"
#include "media_engine/recording_file_object.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/utility/interface/stats_collector.h"
#include "modules/video_render/include/video_render_hooks.h"

namespace {

using tavro::Participant;
using tavro::ParticipantTable;
using tavro::me_test::ScopedTraceCapture;

void* View(uintptr_t n) { return reinterpret_cast<void*>(n); }

TEST(ParticipantTableTest, AcquireHoldsTheTableAgainstOtherThreads) {
  ParticipantTable table;
  table.CreateParticipant(7);
  Participant* held = table.AcquireParticipant(7);
  ASSERT_NE(held, nullptr);
  std::atomic<bool> created{false};
  std::thread other([&] {
    table.CreateParticipant(8);
    created = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(created) << "B must wait while A holds a record";
  // The holder may call further table operations.
  EXPECT_EQ(table.RemoteParticipantCount(), 1);
  table.ReleaseParticipant(7);
  other.join();
  EXPECT_TRUE(created);
  EXPECT_EQ(table.RemoteParticipantCount(), 2);
}

TEST(ParticipantTableTest, UnknownUidReturnsNullAndLeavesTheLockFree) {
  ParticipantTable table;
  EXPECT_EQ(table.AcquireParticipant(9), nullptr);
  std::thread other([&] { table.CreateParticipant(9); });
  other.join();
  EXPECT_NE(table.FindParticipant(9), nullptr);
  // Unknown uids: setters ignored, getters -1 or false.
  int w = 1, h = 1, v = 1, repeats = 5;
  EXPECT_EQ(table.EnableVideo(3, true), -1);
  EXPECT_EQ(table.GetViewSize(3, &w, &h), -1);
  EXPECT_EQ(table.GetStreamType(3), -1);
  EXPECT_EQ(table.GetRequestedStreamType(3, &repeats), -1);
  EXPECT_EQ(repeats, 0);
  EXPECT_FALSE(table.GetUserVideoProfile(3, &w, &h, &v));
  EXPECT_EQ(table.FindParticipant(3), nullptr);
}

TEST(ParticipantTableTest, CountsAndListsRemoteUsers) {
  ParticipantTable table;
  table.CreateParticipant(5);
  table.CreateParticipant(2);
  EXPECT_EQ(table.RemoteParticipantCount(), 2) << "no local record";
  table.CreateParticipant(0);
  EXPECT_EQ(table.RemoteParticipantCount(), 2);
  table.FindParticipant(5)->lastPacketTimeMs = 1234;
  std::deque<uint32_t> all, receiving;
  table.GetRemoteUids(all);
  table.GetRemoteUidsReceivingVideo(receiving);
  EXPECT_EQ(all, (std::deque<uint32_t>{2, 5}));
  EXPECT_EQ(receiving, (std::deque<uint32_t>{5}));
  ParticipantTable local_only;
  local_only.CreateParticipant(0);
  EXPECT_EQ(local_only.RemoteParticipantCount(), 0);
}

TEST(ParticipantTableTest, BindingAViewMovesItFromItsFormerUser) {
  ParticipantTable table;
  table.PendingView(3, View(0x10));
  table.BindUserView(3, View(0x10), 2);
  ASSERT_NE(table.FindParticipant(3), nullptr) << "bind creates the record";
  EXPECT_EQ(table.FindParticipant(3)->boundView, View(0x10));
  EXPECT_EQ(table.FindParticipant(3)->renderMode, 2);
  EXPECT_TRUE(table.isNewViewBound(3));

  table.PendingView(4, View(0x10));
  table.BindUserView(4, View(0x10), -1);
  EXPECT_EQ(table.FindParticipant(3)->boundView, nullptr);
  EXPECT_EQ(table.FindParticipant(3)->renderMode, 0);
  EXPECT_EQ(table.FindParticipant(4)->boundView, View(0x10));
  EXPECT_EQ(table.FindParticipant(4)->renderMode, 0) << "-1 is stored as 0";

  // A null window unbinds.
  table.BindUserView(4, nullptr, 1);
  EXPECT_EQ(table.FindParticipant(4)->boundView, nullptr);
}

TEST(ParticipantTableTest, BindFollowsOnlyTheAnnouncedView) {
  ScopedTraceCapture trace;
  ParticipantTable table;
  table.BindUserView(6, View(0x20), 1);
  EXPECT_EQ(table.FindParticipant(6), nullptr);
  table.PendingView(6, nullptr);  // ignored
  table.BindUserView(6, View(0x20), 1);
  EXPECT_EQ(table.FindParticipant(6), nullptr);

  table.PendingView(6, View(0x30));
  table.BindUserView(6, View(0x20), 1);
  EXPECT_EQ(table.FindParticipant(6)->boundView, View(0x30));
  trace.Flush();
  EXPECT_EQ(trace.sink().Matching("Empty pending queue! Bind new view failed.").size(), 2u);
  EXPECT_EQ(trace.sink()
                .Matching("Mismatched binding and pending commands! Use pending view instead.")
                .size(),
            1u);
  EXPECT_FALSE(table.isNewViewBound(99));
  trace.Flush();
  EXPECT_EQ(trace.sink().Matching("isNewViewBound: cannot find participant 99").size(), 1u);
}

TEST(ParticipantTableTest, RequestedStreamTypeCountsRepeats) {
  ScopedTraceCapture trace;
  ParticipantTable table;
  table.CreateParticipant(1);
  for (int i = 0; i < 3; ++i) table.SetRequestedStreamType(1, 1);
  int repeats = 0;
  EXPECT_EQ(table.GetRequestedStreamType(1, &repeats), 1);
  EXPECT_EQ(repeats, 3);
  table.SetRequestedStreamType(1, 0);
  EXPECT_EQ(table.GetRequestedStreamType(1, &repeats), 0);
  EXPECT_EQ(repeats, 1);
  trace.Flush();
  EXPECT_EQ(trace.sink().Matching("SetRequestedStreamType: set requested stream small for 1").size(), 1u);
  EXPECT_EQ(trace.sink().Matching("SetRequestedStreamType: set requested stream master for 1").size(), 1u);
}

TEST(ParticipantTableTest, TeardownKeepsOnlyTheLocalRecord) {
  ParticipantTable table;
  table.ClearPendingViews(true);
  table.PendingView(0, View(0x40));
  table.BindUserView(0, View(0x40), 1);
  table.CreateParticipant(5);
  table.CreateParticipant(6);
  table.ClearPendingViews(false);
  ASSERT_NE(table.FindParticipant(0), nullptr);
  EXPECT_EQ(table.FindParticipant(0)->boundView, View(0x40));
  EXPECT_EQ(table.RemoteParticipantCount(), 0);
  EXPECT_FALSE(table.EngineAlive());

  table.CreateParticipant(5);
  table.ClearRemoteUserViews();
  EXPECT_NE(table.FindParticipant(0), nullptr);
  EXPECT_EQ(table.FindParticipant(5), nullptr);
}

TEST(ParticipantTableTest, ClearUserViewsWaitsForEngineTeardown) {
  ParticipantTable table;
  table.CreateParticipant(0);
  table.CreateParticipant(3);
  table.ClearPendingViews(true);
  std::atomic<bool> cleared{false};
  std::thread app([&] {
    table.ClearUserViews();
    cleared = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(cleared);
  table.ClearPendingViews(false);
  app.join();
  EXPECT_TRUE(cleared);
  EXPECT_EQ(table.FindParticipant(0), nullptr);
}

bool IdleThread(void*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

TEST(ParticipantTest, ResetKeepsIdentityAndViewsAndStopsTheFile) {
  tavro::me_test::RecordingFileObject file;
  Participant record(12);
  record.boundView = View(0x50);
  record.currentView = View(0x60);
  record.viewWidth = 320;
  record.renderMode = 2;
  record.streamType = 1;
  record.requestedStreamType = 0;
  record.backChannelValue = 9;
  record.mediaFile = &file;
  record.lastPacketTimeMs = 55;
  record.networkType = 4;
  record.videoRotation = 90;
  record.AssignVcm(std::make_shared<int>(1));
  ASSERT_TRUE(record.StartDecodingThread(IdleThread, nullptr, TavroRTC::kHighestPriority,
                                         "VideoDecodingThread"));
  EXPECT_TRUE(record.DecodingThreadRunning());
  std::weak_ptr<void> vcm = record.GetVcm();

  record.Reset();
  record.Reset();
  EXPECT_EQ(file.events, std::vector<std::string>{"stopVideoRecord"});
  EXPECT_EQ(record.mediaFile, nullptr);
  EXPECT_FALSE(record.DecodingThreadRunning());
  EXPECT_TRUE(vcm.expired());
  EXPECT_EQ(record.lastPacketTimeMs, 0);
  EXPECT_EQ(record.networkType, 2);
  EXPECT_EQ(record.videoRotation, 0);
  EXPECT_EQ(record.uid, 12u);
  EXPECT_EQ(record.boundView, View(0x50));
  EXPECT_EQ(record.currentView, View(0x60));
  EXPECT_EQ(record.viewWidth, 320);
  EXPECT_EQ(record.renderMode, 2);
  EXPECT_EQ(record.streamType, 1);
  EXPECT_EQ(record.requestedStreamType, 0);
  EXPECT_EQ(record.backChannelValue, 9);
}

TEST(ParticipantTest, SharedHandlesOutliveTheRecord) {
  tavro::me_test::EngineCallLog log;
  Participant::VcmHandle kept_vcm;
  Participant::UnpackerHandle kept_unpacker;
  std::weak_ptr<TavroRTC::ViEUnpacker> replaced;
  {
    Participant record(1);
    record.AssignVcm(std::make_shared<int>(7));
    record.SetUnpacker(new tavro::me_test::FakeViEUnpacker(&log));
    replaced = record.GetUnpacker();
    record.SetUnpacker(new tavro::me_test::FakeViEUnpacker(&log));
    EXPECT_TRUE(replaced.expired()) << "the old unpacker goes with its last handle";
    kept_vcm = record.GetVcm();
    kept_unpacker = record.GetUnpacker();
  }
  ASSERT_TRUE(kept_vcm);
  EXPECT_EQ(*static_cast<int*>(kept_vcm.get()), 7);
  ASSERT_TRUE(kept_unpacker);
  EXPECT_EQ(kept_unpacker.use_count(), 1);
}

TEST(ParticipantTableTest, RotationReachesTheMediaFile) {
  tavro::me_test::RecordingFileObject file;
  ParticipantTable table;
  table.CreateParticipant(2);
  table.FindParticipant(2)->mediaFile = &file;
  EXPECT_EQ(table.SetUserVideoRotation(2, 270), 0);
  EXPECT_EQ(table.FindParticipant(2)->videoRotation, 270);
  table.FindParticipant(2)->mediaFile = nullptr;
}

TEST(ParticipantTableTest, TheProcessHasOneTable) {
  EXPECT_EQ(&ParticipantTable::Global(), &ParticipantTable::Global());
  EXPECT_TRUE(ParticipantTable::Global().RenderLastFrame());
}

TEST(ParticipantTableTest, TheKeepLastFrameFlagIsTheRenderStreamsMode) {
  ParticipantTable& table = ParticipantTable::Global();
  const bool previous = table.RenderLastFrame();
  table.SetKeepLastFrame(false);
  EXPECT_EQ(0, tavro::media::getRenderLastFrameMode());
  table.SetKeepLastFrame(true);
  EXPECT_EQ(1, tavro::media::getRenderLastFrameMode());
  table.SetKeepLastFrame(previous);
}

TEST(ParticipantTableTest, TheProcessTableFillsTheFrontSlot) {
  EXPECT_EQ(tavro::ParticipantManager::Instance(), &ParticipantTable::Global());
  {
    tavro::me_test::EngineCallLog log;
    tavro::me_test::FakeParticipantTable fake(&log);
    EXPECT_EQ(tavro::ParticipantManager::Instance(), &fake);
  }
  EXPECT_EQ(tavro::ParticipantManager::Instance(), &ParticipantTable::Global());
}

TEST(ParticipantTableTest, RecordsAndUnboundViewsReachTheStatisticsCollector) {
  TavroRTC::StatsCollector::GetReport();  // collection runs from the first report on
  ParticipantTable table;
  table.CreateParticipant(31);
  EXPECT_NE(TavroRTC::StatsCollector::GetReport().find("Remote: uid=31\n"), std::string::npos);
  table.UnbindUserView(31);
  EXPECT_EQ(TavroRTC::StatsCollector::GetReport().find("Remote: uid=31\n"), std::string::npos);
  TavroRTC::StatsCollector::Stop();
}

TEST(ParticipantTableTest, LastFrameIsCopiedOut) {
  ParticipantTable table;
  table.CreateParticipant(4);
  TavroRTC::I420VideoFrame& saved = table.FindParticipant(4)->lastFrame;
  ASSERT_EQ(0, saved.CreateEmptyFrame(4, 2, 4, 2, 2));
  std::memset(saved.buffer(TavroRTC::kYPlane), 0x33, 8);
  saved.set_timestamp(9000);
  TavroRTC::I420VideoFrame copy;
  EXPECT_EQ(0, table.GetLastFrame(4, &copy));
  EXPECT_EQ(4, copy.width());
  EXPECT_EQ(2, copy.height());
  EXPECT_EQ(9000u, copy.timestamp());
  EXPECT_EQ(0x33, copy.buffer(TavroRTC::kYPlane)[7]);
  EXPECT_EQ(-1, table.GetLastFrame(5, &copy));
  table.FindParticipant(4)->Reset();
  EXPECT_EQ(4, table.FindParticipant(4)->lastFrame.width()) << "Reset keeps the last frame";
}

}  // namespace
