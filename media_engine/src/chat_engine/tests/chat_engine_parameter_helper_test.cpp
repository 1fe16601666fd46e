// The parameter helper over a wrapper on the real audio engine with the
// kit's device and coding fakes.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/audio_engine_wrapper.h"
#include "chat_engine/chat_engine_parameter_helper.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/engine_call_log.h"
#include "media_engine/fake_engine_listeners.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/fake_video_engine.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace tavro {
namespace media {
namespace {

class ParameterHelperTest : public ::testing::Test {
 protected:
  ParameterHelperTest() : collection_(&registry_), observer_(&log_) {
    installMediaEngineParameterCollection();
    TavroRTC::installAudioEngineCreator();
    context_.parameters = &collection_;
    context_.owner = nullptr;
    wrapper_.reset(new AudioEngineWrapper(&context_, &observer_, 400));
  }
  ~ParameterHelperTest() override {
    wrapper_.reset();
    TavroRTC::AudioEngine::SetCreator(nullptr);
  }
  void SetUp() override {
    ASSERT_EQ(0, wrapper_->Init());
    ASSERT_NE(nullptr, modules_.device);
    modules_.device->playout_devices = 2;
    modules_.device->recording_devices = 1;
  }
  std::string Get(const char* key, const char* argument = nullptr, int* result = nullptr) {
    ChatEngineParameterHelper helper(wrapper_.get());
    std::string text = "untouched";
    const int r = helper.getParameter(key, argument, text);
    if (result) *result = r;
    return r == 0 ? text : std::to_string(r);
  }

  me_test::ScopedFakeEngineModules modules_;
  base::ConfigEngine registry_;
  MediaEngineParameterCollection collection_;
  MediaEngineContext context_;
  me_test::EngineCallLog log_;
  me_test::FakeChatEngineObserver observer_;
  std::unique_ptr<AudioEngineWrapper> wrapper_;
};

TEST_F(ParameterHelperTest, BatchAnswersFollowTheBufferSizeProtocol) {
  const char* query = R"({"audioEngine": ["codecCount", "muteStatus", ["playoutDeviceName", 0]]})";
  ChatEngineParameterHelper helper(wrapper_.get());
  char small[4] = {'x', 'x', 'x', 'x'};
  int length = sizeof(small);
  ASSERT_EQ(0, helper.getParameters(query, small, &length));
  EXPECT_EQ(0, memcmp(small, "xxxx", 4));
  ASSERT_GT(length, 4);
  std::vector<char> buffer(static_cast<size_t>(length), 'x');
  int size = length;
  ASSERT_EQ(0, helper.getParameters(query, buffer.data(), &size));
  EXPECT_EQ(length, size);
  EXPECT_EQ('\0', buffer.back());
  EXPECT_EQ(static_cast<size_t>(length - 1), strlen(buffer.data()));
  std::unique_ptr<cJSON, void (*)(cJSON*)> parsed(cJSON_Parse(buffer.data()), cJSON_Delete);
  const cJSON* answer = cJSON_GetObjectItem(parsed.get(), "audioEngine");
  ASSERT_TRUE(cJSON_IsObject(answer));
  EXPECT_EQ(2, cJSON_GetArraySize(answer));  // muteStatus adds nothing
  const cJSON* count = cJSON_GetObjectItem(answer, "codecCount");
  ASSERT_TRUE(cJSON_IsNumber(count));
  EXPECT_GT(count->valueint, 0);
  char* device = cJSON_PrintUnformatted(cJSON_GetObjectItem(answer, "playoutDeviceName"));
  EXPECT_STREQ(R"([0,"play-0","Loopback Device"])", device);
  cJSON_free(device);

  // A null buffer asks for the size too.
  size = 0;
  EXPECT_EQ(0, helper.getParameters(query, nullptr, &size));
  EXPECT_EQ(length, size);
}

TEST_F(ParameterHelperTest, BatchQueriesOfOtherShapes) {
  ChatEngineParameterHelper helper(wrapper_.get());
  char buffer[512];
  struct Case {
    const char* query;
    int result;
    const char* answer;  // null: length 0 expected
  } cases[] = {
      {R"({"audioEngine": {}})", -1, nullptr},
      {R"({"video": []})", -1, nullptr},
      {"not json", -1, nullptr},
      {R"({"audioEngine": ["nothing.here", 5, ["recordingDeviceName"]]})", 0, R"({"audioEngine":{}})"},
      {R"({"audioEngine": ["jitterBufferMaxMetric", "playoutDeviceCount", "recordingDevices"]})", 0,
       R"({"audioEngine":{"jitterBufferMaxMetric":15,"playoutDeviceCount":2,)"
       R"("recordingDevices":[[0,"rec-0","Loopback Device"]]}})"},
      {R"({"audioEngine": [["recordingDeviceName", 3]]})", 0, R"({"audioEngine":{"recordingDeviceName":[3,"rec-3","Loopback Device"]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    int length = sizeof(buffer);
    EXPECT_EQ(c.result, helper.getParameters(c.query, buffer, &length));
    if (c.answer) {
      EXPECT_STREQ(c.answer, buffer);
    } else {
      EXPECT_EQ(0, length);
    }
  }
  int length = 8;
  EXPECT_EQ(-1, helper.getParameters(nullptr, buffer, &length));
  EXPECT_EQ(-1, helper.getParameters("{}", buffer, nullptr));
  // Every typed setter refuses.
  EXPECT_EQ(-22, helper.setBool("che.audio.x", true));
  EXPECT_EQ(-22, helper.setInt("che.audio.x", 1));
  EXPECT_EQ(-22, helper.setNumber("che.audio.x", 1.0));
  EXPECT_EQ(-22, helper.setString("che.audio.x", "a"));
  EXPECT_EQ(-22, helper.setObject("che.audio.x", "{}"));
}

TEST_F(ParameterHelperTest, SingleKeys) {
  modules_.device->speaker_volume = 1234;
  modules_.coding->send_codec.payload_type = 9;
  struct Case {
    const char* key;
    const char* argument;
    const char* answer;
  } cases[] = {
      {"che.audio.enum_playback", nullptr,
       R"([[0,"play-0","Loopback Device"],[1,"play-1","Loopback Device"]])"},
      {"che.audio.output.volume", nullptr, "1234"},
      {"che.audio.get_playback_device_count", nullptr, "2"},
      {"che.audio.get_recording_device_count", nullptr, "1"},
      {"che.audio.get_playback_device_name", "[1]", R"([1,"play-1","Loopback Device"])"},
      {"che.audio.get_playback_device_name", "[-1]", "-22"},
      {"che.audio.get_recording_device_name", "7", "-22"},
      {"che.audio.get_recording_device", nullptr, R"("Microphone")"},
      {"che.audio.codec.send", nullptr, "9"},
      {"che.audio.get_playback_device_info", nullptr, R"(["playout info a","playout info b"])"},
      {"che.audio.get_recording_device_info", nullptr, R"(["recording info a","recording info b"])"},
      {"che.audio.get_record_signal_volume", nullptr, "1"},
      // No file plays: its length is 0, its position unknown.
      {"che.audio.get_mixing_file_length_ms", nullptr, "0"},
      {"che.audio.get_mixing_file_played_ms", nullptr, "0"},
      {"che.audio.get_mixing_file_position", nullptr, "-22"},
      {"che.audio.get_file_as_playout_volume", nullptr, "100"},
      {"che.audio.get_file_as_playout_publish_volume", nullptr, "100"},
      {"che.audio.game_get_effects_volume", nullptr, "100"},
      {"che.audio.no_such_key", nullptr, "-22"},
      // No video engine behind this helper.
      {"che.video.local.get_camera_count", nullptr, "-22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.answer, Get(c.key, c.argument));
  }
  EXPECT_EQ("-22", Get(nullptr));
  // A failing volume query reads as 0; no devices: no list.
  modules_.script.failing = {"SpeakerVolume"};
  EXPECT_EQ("0", Get("che.audio.output.volume"));
  modules_.device->recording_devices = 0;
  EXPECT_EQ("-22", Get("che.audio.enum_recording"));
  modules_.script.failing = {"CurrentPlayoutDeviceInfo"};
  EXPECT_EQ("-22", Get("che.audio.get_playback_device_info"));
  // The signal volume is the processing stage's multiplier.
  modules_.script.failing.clear();
  ASSERT_EQ(0, wrapper_->setRecordSignalVolume(150));
  EXPECT_EQ("150", Get("che.audio.get_record_signal_volume"));
  // The statistics report is a string, and reading it starts the collection.
  const std::string report = Get("che.jtag.data");
  ASSERT_FALSE(report.empty());
  EXPECT_EQ('"', report[0]);
}

// Camera queries reach the video engine: cameras 0..2, camera 1 unreadable.
TEST_F(ParameterHelperTest, CameraQueriesReachTheVideoEngine) {
  me_test::FakeVideoEngine video(&log_);
  video.SetResult("numOfCaptureDevices", 3);
  video.SetResult("GetDeviceName(1)", -1);
  ChatEngineParameterHelper helper(wrapper_.get(), &video);
  struct Case {
    const char* key;
    const char* argument;
    const char* answer;
  } cases[] = {
      {"che.video.local.enum_camera", nullptr, R"([[0,"cam-0","Camera 0"],[2,"cam-2","Camera 2"]])"},
      {"che.video.local.get_camera_count", nullptr, "3"},
      {"che.video.local.get_camera_name", "[2]", R"([2,"cam-2","Camera 2"])"},
      {"che.video.local.get_camera_name", "[1]", "-22"},
      {"che.video.local.get_camera_name", "[-1]", "-22"},
      {"che.video.local.get_camera_name", "2", "-22"},
      {"che.video.local.get_camera_id", nullptr, "-22"},
      {"che.video.no_such_key", nullptr, "-22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + (c.argument ? c.argument : ""));
    std::string text;
    const int r = helper.getParameter(c.key, c.argument, text);
    EXPECT_EQ(c.answer, r == 0 ? text : std::to_string(r));
  }
  ASSERT_TRUE(collection_.parameter("che.video.local.camera_id")->setValue(config::AnyValue("cam-2"), true));
  std::string text;
  ASSERT_EQ(0, helper.getParameter("che.video.local.get_camera_id", nullptr, text));
  EXPECT_EQ(R"("cam-2")", text);
  video.SetResult("numOfCaptureDevices", 0);
  EXPECT_EQ(nullptr, helper.enumerateCameras());

  // The camera form of the batch query: no text, length 0; without the
  // request member nothing is touched; without a video engine -19.
  const char* request = R"({"audioEngine": [{"video": {"getCameraParameter": {"zoom": 0}}}]})";
  char buffer[16] = "unchanged";
  int length = sizeof(buffer);
  EXPECT_EQ(0, helper.getParameters(request, buffer, &length));
  EXPECT_EQ(0, length);
  length = sizeof(buffer);
  EXPECT_EQ(0, helper.getParameters(R"({"audioEngine": [{"video": {}}]})", buffer, &length));
  EXPECT_EQ(static_cast<int>(sizeof(buffer)), length);
  EXPECT_STREQ("unchanged", buffer);
  ChatEngineParameterHelper audioOnly(wrapper_.get());
  EXPECT_EQ(-19, audioOnly.getParameters(request, buffer, &length));
}

TEST_F(ParameterHelperTest, ASetPlaybackDeviceNameIsAnsweredOnce) {
  ASSERT_TRUE(collection_.parameter("che.audio.set_playback_device")
                  ->setValue(config::AnyValue("USB Headset"), true));
  EXPECT_EQ(R"("USB Headset")", Get("che.audio.get_playback_device"));
  EXPECT_EQ(R"("Speakers")", Get("che.audio.get_playback_device"));
  modules_.script.failing = {"CurrentPlayoutDeviceName"};
  EXPECT_EQ("-22", Get("che.audio.get_playback_device"));
}

TEST_F(ParameterHelperTest, WithoutAnAudioEngineNothingIsAnswered) {
  ChatEngineParameterHelper helper(static_cast<AudioEngineWrapper*>(nullptr));
  char buffer[64];
  int length = sizeof(buffer);
  EXPECT_EQ(0, helper.getParameters(R"({"audioEngine": ["codecCount"]})", buffer, &length));
  EXPECT_STREQ(R"({"audioEngine":{}})", buffer);
  std::string text;
  EXPECT_EQ(-22, helper.getParameter("che.audio.output.volume", nullptr, text));
  EXPECT_EQ(nullptr, helper.enumerateAudioDevices(true));
}

}  // namespace
}  // namespace media
}  // namespace tavro
