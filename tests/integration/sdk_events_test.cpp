// Service events and frames turned into the customer's callbacks, and the
// confirms and counts the library sends back.
#include "sdk_harness.h"

namespace sdk_test {
namespace {

TEST(ServiceEventsTest, EveryEventReachesItsCallback) {
  Session s(R"(join_success 5 room1
user_joined 9 /rec/u9
wait join_confirm
user_joined 9 /rec/u9-again
stream_state 9 0 0
stream_state 9 1 7
stream_state 9 0 3
warning 107 0
speaker 9
volume 1,2,3 10,20
volume - 10
first_video 9 640 360 55
first_audio 9 66
receiving 1 0
conn_lost
conn_interrupted
rejoin 5 room1
conn_state 3 1
rec_stats 10 100 2 0.5
video_stats 9 1 640 360 500 15 1
audio_stats 9 1 2 3 4
registered 5 acc5
info_update 9 x 300
info_update 8 acc5
remote_video_state 9 1
user_dropped 9
user_dropped 42
wait drop_confirm 2
leave 6
exit 0
)");
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.handler.wait_for("leave 6"));
  ASSERT_TRUE(s.handler.wait_for("error 3"));
  const std::vector<std::string> expected = {
      "join room1 5",
      "user_joined 9 /rec/u9",
      "user_joined 9 /rec/u9-again",
      "audio_state 9 0 0",
      "video_state 9 1 1",
      "warning 120",  // media it cannot decrypt: through onWarning(warn, uid) to onWarning(warn)
      "warning 107",  // a channel's warning
      "speaker 9",
      "volume 1:10 2:20",
      "first_video 9 640 360 55",
      "first_audio 9 66",
      "receiving 1 0",
      "conn_lost",
      "conn_interrupted",
      "rejoin room1 5",
      "conn_state 3 1",
      "rec_stats 10 100 2",
      "video_stats 9 1 640 360 500 15 1",
      "audio_stats 9 1 2 3 4",
      "registered 5 acc5",
      "info 9 9 len=255",
      "info 8 8 len=4",
      "offline 9 0",
      "offline 42 0",
      "leave 6",
  };
  std::vector<std::string> got = s.handler.events();
  ASSERT_GE(got.size(), expected.size() + 1);
  got.resize(expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(s.handler.count_prefix("error 3 "), 1);  // the hang-up, once
  const std::string hangup = s.handler.first("error 3 ");
  EXPECT_NE(std::atoi(hangup.c_str() + 8) & STAT_POLL_HANG_UP, 0) << hangup;
  EXPECT_EQ(s.count_record("cmd join_confirm uid=9"), 2);
  EXPECT_EQ(s.count_record("cmd drop_confirm uid=9"), 1);
  EXPECT_EQ(s.count_record("cmd drop_confirm uid=42"), 1);

  UserInfo info;
  EXPECT_EQ(engine->getUserInfoByUid(9, &info), 0);
  EXPECT_EQ(std::string(info.userAccount), std::string(255, 'a'));
  EXPECT_EQ(engine->getUserInfoByUid(1234, &info), -1);
  EXPECT_EQ(engine->getUserInfoByUid(9, nullptr), -2);
  EXPECT_EQ(engine->getUserInfoByUserAccount("acc5", &info), 0);
  EXPECT_EQ(info.uid, 5u);  // the smaller of the two uids holding it
  EXPECT_EQ(engine->getUserInfoByUserAccount("none", &info), -1);
  engine->leaveChannel();
  engine->release();
}

struct ConfirmCase {
  const char* name;
  VIDEO_FORMAT_TYPE video;
  AUDIO_FORMAT_TYPE audio;
  const char* confirm;  // record line expected; null: none at all
};

TEST(ServiceFramesTest, FramesReachTheCustomerAndCountsGoBack) {
  Session s(R"(join_success 5 room1
user_joined 9 /rec/u9
yuv2 90 9 1000 640 360 640 320 320
yuv 9 1001 640 360 640 320 320
yuv2 0 9 1002 640 360 640 320 320 1000
pcm 9 1003 2 16 48000 1920
aac 9 1004 2 64000 300
h264 9 1005 11 400
h264_2 180 9 1006 12 401
h265 270 9 1007 13 402
jpg 0 9 1008 500
jpg_file 0 9 1009 /rec/u9/shot.jpg
yuv2 0 9 1011 640 361 640 320 320
yuv2 0 77 1010 16 16 16 8 8
pulse 4000
)");
  s.config.decodeVideo = VIDEO_FORMAT_YUV_FRAME_TYPE;
  s.config.decodeAudio = AUDIO_FORMAT_PCM_FRAME_TYPE;
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.handler.wait_for("video 77"));
  EXPECT_EQ(s.handler.count_prefix("video 9 type=0"), 3);  // the short picture is dropped
  // An odd height has its last chroma row, as the service packs it.
  EXPECT_EQ(s.handler.first("video 9 type=0 rot=0 640x361"),
            "video 9 type=0 rot=0 640x361 u=231040 v=288960 size=346880 vbyte=" +
                std::to_string(288960 % 251) + " last=" + std::to_string(346879 % 251));
  EXPECT_EQ(s.handler.first("video 9 type=0 rot=90"),
            "video 9 type=0 rot=90 640x360 u=230400 v=288000 size=345600 vbyte=" +
                std::to_string(288000 % 251) + " last=" + std::to_string(345599 % 251));
  EXPECT_EQ(s.handler.first("video 9 type=0 rot=0"),
            "video 9 type=0 rot=0 640x360 u=230400 v=288000 size=345600 vbyte=" +
                std::to_string(288000 % 251) + " last=" + std::to_string(345599 % 251));
  EXPECT_EQ(s.handler.first("audio 9 type=0"),
            "audio 9 type=0 ms=1003 ch=2 bits=16 rate=48000 samples=960 size=1920 last=" +
                std::to_string(1919 % 251));
  EXPECT_EQ(s.handler.first("audio 9 type=1"), "audio 9 type=1 ms=1004 ch=2 br=64000 size=300");
  EXPECT_EQ(s.handler.first("video 9 type=1 rot=0"), "video 9 type=1 rot=0 num=11 size=400");
  EXPECT_EQ(s.handler.first("video 9 type=1 rot=180"), "video 9 type=1 rot=180 num=12 size=401");
  EXPECT_EQ(s.handler.first("video 9 type=3"), "video 9 type=3 rot=270 num=13 size=402");
  EXPECT_EQ(s.handler.first("video 9 type=2"), "video 9 type=2 rot=0 size=500");
  EXPECT_EQ(s.handler.first("video 9 type=4"), "video 9 type=4 rot=0 file=/rec/u9/shot.jpg");
  // Counted: the second-form YUV, PCM, second-form H.264 with H.265, and
  // both JPEG kinds; uid 77 never joined and is not reported.
  EXPECT_TRUE(s.wait_record("cmd media_confirm uids=9 pcm=1 yuv=2 h264=2 jpg=2"));
  EXPECT_EQ(s.count_record("cmd media_confirm uids=77"), 0);
  engine->leaveChannel();
  engine->release();
  const std::string folder_log = s.record();
  EXPECT_EQ(folder_log.find("cmd bad"), std::string::npos);
}

TEST(ServiceFramesTest, StatisticsLineEveryTwentyTicksThenCountersStartAgain) {
  Session s(R"(join_success 5 room1
pcm 9 1 1 16 16000 320
pcm 9 2 1 16 16000 320
aac 9 3 1 32000 100
pulse 4000
)");
  s.config.decodeAudio = AUDIO_FORMAT_PCM_FRAME_TYPE;
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  const std::string log_path = std::string(engine->getProperties()->storageDir) +
                               "recording_sys.log";
  const std::string line = "[Wrapper] channel id: room1 packet stats, total: 0, ";
  const auto until = std::chrono::steady_clock::now() + kWait;
  std::vector<std::string> stats;
  while (stats.size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stats.clear();
    for (const std::string& l : lines_of(read_file(log_path))) {
      const size_t at = l.find(line);
      if (at != std::string::npos) stats.push_back(l.substr(at + line.size()));
    }
  }
  engine->leaveChannel();
  engine->release();
  ASSERT_GE(stats.size(), 2u);
  EXPECT_EQ(stats[0],
            "callback_->AudioFrameReceived: pcmPackets: 2, pcmTotalPackets: 0, aacPackets: 1, "
            "yuvF2Packets: 0, h264F2Packets: 0, errPackets: 0, otherPackets: 0");
  EXPECT_EQ(stats[1],
            "callback_->AudioFrameReceived: pcmPackets: 0, pcmTotalPackets: 0, aacPackets: 0, "
            "yuvF2Packets: 0, h264F2Packets: 0, errPackets: 0, otherPackets: 0");
}

TEST(ServiceFramesTest, ConfirmKindFollowsTheDecodeModes) {
  const ConfirmCase cases[] = {
      {"video only", VIDEO_FORMAT_H264_FRAME_TYPE, AUDIO_FORMAT_DEFAULT_TYPE,
       "cmd video_confirm uids=4,9 yuv=0,0 h264=0,1 jpg=0,0"},
      {"audio only", VIDEO_FORMAT_DEFAULT_TYPE, AUDIO_FORMAT_AAC_FRAME_TYPE,
       "cmd audio_confirm uids=4,9 pcm=0,0"},
      {"files only", VIDEO_FORMAT_DEFAULT_TYPE, AUDIO_FORMAT_DEFAULT_TYPE, nullptr},
  };
  for (const ConfirmCase& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(R"(join_success 5 room1
user_joined 9 /rec/u9
user_joined 4 /rec/u4
h264_2 0 9 1 1 10
pulse 4000
)");
    s.config.decodeVideo = c.video;
    s.config.decodeAudio = c.audio;
    IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
    ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
    ASSERT_TRUE(s.wait_record("cmd join_confirm uid=4"));
    if (c.confirm != nullptr) {
      EXPECT_TRUE(s.wait_record(c.confirm)) << s.record();
    } else {
      // Eight ticks: two report rounds.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(s.count_record("cmd media_confirm"), 0);
      EXPECT_EQ(s.count_record("cmd audio_confirm"), 0);
      EXPECT_EQ(s.count_record("cmd video_confirm"), 0);
    }
    engine->leaveChannel();
    engine->release();
  }
}

TEST(ServiceFramesTest, DroppedUserLeavesTheReportAndStartsAtZeroWhenBack) {
  Session s(R"(join_success 5 room1
user_joined 9 /rec/u9
pcm 9 1 1 16 16000 320
pcm 9 2 1 16 16000 320
pulse 4000
wait audio_confirm 1
sleep 150
user_dropped 9
sleep 200
mark dropped
user_joined 9 /rec/u9
pcm 9 3 1 16 16000 320
)");
  s.config.decodeAudio = AUDIO_FORMAT_PCM_FRAME_TYPE;
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &s.handler);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, s.config), 0);
  ASSERT_TRUE(s.wait_record("mark dropped"));
  ASSERT_TRUE(s.wait_record("cmd audio_confirm uids=9 pcm=1"));
  engine->leaveChannel();
  engine->release();
  // Reports before the drop end with both frames; none while the user is
  // gone; after the return the count starts again from 0.
  std::string last_before;
  bool dropped = false, marked = false;
  for (const std::string& l : s.record_lines()) {
    if (l == "mark dropped") marked = true;
    if (l.compare(0, 16, "cmd drop_confirm") == 0) dropped = true;
    if (l.compare(0, 17, "cmd audio_confirm") != 0) continue;
    if (!dropped) last_before = l;
    if (dropped && !marked) ADD_FAILURE() << "report while nobody is there: " << l;
    if (marked) {
      EXPECT_TRUE(l == "cmd audio_confirm uids=9 pcm=0" || l == "cmd audio_confirm uids=9 pcm=1")
          << l;
    }
  }
  EXPECT_EQ(last_before, "cmd audio_confirm uids=9 pcm=2");
}

}  // namespace
}  // namespace sdk_test
