#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/audio_io_slots.h"
#include "chat_engine/hooks/media_hooks.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/fake_audio_engine.h"
#include "media_engine/fake_participant_table.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine_api.h"
#include "modules/audio_device/audio_buffer_ex.h"
#include "modules/audio_device/include/audio_device_mgr.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {
namespace {

struct Line {
  int level;
  std::string text;
  int length;
};

class RecordingCallback : public ITraceCallback {
 public:
  void Print(int level, const char* message, int length) override {
    lines.push_back({level, message, length});
  }
  std::vector<Line> lines;
};

struct ServiceDeleter {
  void operator()(ITraceService* s) const { s->release(); }
};
using ServicePtr = std::unique_ptr<ITraceService, ServiceDeleter>;

TEST(TraceServiceTest, LineAndFlushLandInTheNamedFile) {
  char dir_template[] = "/tmp/me_front_XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string path = dir + "/media.log";
  ServicePtr service(createTraceService());
  ASSERT_EQ(1, service->startLogService(path.c_str(), 1 << 20, 0xffff));
  char name[1024];
  ASSERT_EQ(0, service->getLogFileName(name));
  EXPECT_EQ(path, name);
  service->log(TavroRTC::kTraceWarning, 257, -1, "hello from the front");
  EXPECT_EQ(0, service->flushLogFile());
  std::ifstream in(name);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, all.find("WARN    "));
  EXPECT_NE(std::string::npos, all.find("hello from the front\n"));
  EXPECT_EQ(0u, all.rfind("Local Date: ", 0));
  EXPECT_EQ(0, service->setLogFileSize(4096));
  service->stopLogService();
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TraceServiceTest, CallbackGetsLevelTextAndLength) {
  ServicePtr service(createTraceService());
  RecordingCallback callback;
  ASSERT_EQ(1, service->startLogService(&callback, TavroRTC::kTraceError));
  service->log(TavroRTC::kTraceError, 2, 0, "to the observer");
  service->log(TavroRTC::kTraceStateInfo, 2, 0, "filtered");
  service->flushLogFile();
  // The trace's writer thread may announce itself before the filter is set.
  std::vector<Line> ours;
  for (const Line& l : callback.lines) {
    if (l.text.find("Thread with name:Trace started") == std::string::npos) ours.push_back(l);
  }
  ASSERT_EQ(1u, ours.size());
  EXPECT_EQ(TavroRTC::kTraceError, ours[0].level);
  EXPECT_NE(std::string::npos, ours[0].text.find("to the observer"));
  EXPECT_EQ(static_cast<int>(ours[0].text.size()) + 1, ours[0].length);
  service->stopLogService();
}

TEST(TraceServiceTest, ConsoleFlagPrintsWithoutCallbackAndStaysOn) {
  ServicePtr service(createTraceService());
  ASSERT_EQ(1, service->startLogService(static_cast<const char*>(nullptr), 0, TavroRTC::kTraceError));
  testing::internal::CaptureStdout();
  service->log(TavroRTC::kTraceError, 2, 0, "before the flag");
  service->flushLogFile();
  service->setLogFilter(0x8000 | TavroRTC::kTraceError);
  service->log(TavroRTC::kTraceError, 2, 0, "printed once on");
  service->flushLogFile();
  service->setLogFilter(TavroRTC::kTraceError);  // the flag stays on
  service->log(TavroRTC::kTraceError, 2, 0, "still printed");
  service->flushLogFile();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string::npos, out.find("before the flag"));
  EXPECT_TRUE(std::regex_search(out, std::regex("ERROR   .*printed once on\n")));
  EXPECT_NE(std::string::npos, out.find("still printed\n"));
  // A callback set later takes the lines instead.
  RecordingCallback callback;
  service->setTraceCallback(&callback);
  testing::internal::CaptureStdout();
  service->log(TavroRTC::kTraceError, 2, 0, "to the callback");
  service->flushLogFile();
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ(1u, callback.lines.size());
  service->stopLogService();
}

TEST(VersionTest, VersionTextsShareTheRevision) {
  const std::string version = getChatEngineVersion();
  EXPECT_TRUE(std::regex_match(version, std::regex("2\\.6\\.19\\.1[0-9a-f]{7}"))) << version;
  EXPECT_EQ(version.substr(8), getChatEngineSourceVersion());
  int build = 0;
  EXPECT_EQ(version, getChatEngineVersionEx(&build));
  EXPECT_EQ(161, build);
  EXPECT_EQ(version, getChatEngineVersionEx(nullptr));
  EXPECT_EQ(nullptr, findChatEngineProfile("camera"));
  EXPECT_EQ(nullptr, createParameterCollection(nullptr));
  EXPECT_EQ(nullptr, createChatEngine(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, pushEncodedVideoImage());
}

TEST(EntryPointTest, ParameterSetsAreCutTo256Bytes) {
  std::vector<unsigned char> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(0, Set264SPSPPS(data.data(), 300));
  unsigned char out[300] = {};
  EXPECT_EQ(256, storedSps264(out, sizeof(out)));
  EXPECT_EQ(255, out[255]);
  EXPECT_EQ(0, out[256]);
  EXPECT_EQ(0, Set264SPSPPS(data.data(), 10));
  EXPECT_EQ(10, storedSps264(nullptr, 0));
  EXPECT_EQ(0, Set264SPSPPS(nullptr, 50));
  EXPECT_EQ(0, storedSps264(nullptr, 0));
}

class CountingObserver : public IVideoFrameObserver {
 public:
  bool onCaptureVideoFrame(VideoFrame&) override { return true; }
  bool onRenderVideoFrame(unsigned int, VideoFrame&) override { return true; }
};

TEST(EntryPointTest, HookSlotsKeepTheLastRegistration) {
  CountingObserver a, b;
  EXPECT_EQ(0, registerVideoFrameObserver(&a));
  EXPECT_EQ(0, registerVideoFrameObserver(&b));
  EXPECT_EQ(&b, currentVideoFrameObserver());
  EXPECT_EQ(0, registerVideoFrameObserver(nullptr));
  EXPECT_EQ(nullptr, currentVideoFrameObserver());

  struct Pre {
    static void Run(void* ctx, unsigned char* y, unsigned char*, unsigned char*, int, int, int,
                    int w, int h) {
      *static_cast<int*>(ctx) = w * h;
      y[0] = 9;
    }
  };
  int seen = 0;
  unsigned char plane[4] = {};
  EXPECT_FALSE(runVideoPreProcessor(plane, plane, plane, 2, 1, 1, 2, 2));
  registerVideoPreProcessor(&Pre::Run, &seen);
  EXPECT_TRUE(runVideoPreProcessor(plane, plane, plane, 2, 1, 1, 2, 2));
  EXPECT_EQ(4, seen);
  EXPECT_EQ(9, plane[0]);
  registerVideoPreProcessor(nullptr, nullptr);
  EXPECT_EQ(0, registerVideoRenderFactory(nullptr));
  EXPECT_EQ(nullptr, getVideoRenderFactory());
}

TEST(EntryPointTest, UserViewsGoToTheParticipantTableAfterTheirTraceLines) {
  me_test::ScopedTraceCapture capture(TavroRTC::kTraceAll);
  int window_a = 0, window_b = 0, context = 0;
  // Without a table only the lines are written.
  userManagerPendingView(nullptr, &window_a, 5);
  {
    me_test::EngineCallLog log;
    me_test::FakeParticipantTable table(&log);
    table.CreateParticipant(0);
    userManagerPendingView(nullptr, &window_a, 5);
    userManagerPendingView(nullptr, &window_b, 6);
    userManagerBindUserView(5, &window_a, 2, &context);
    userManagerBindUserView(6, &window_b, 1, nullptr);
    auto bound = table.bindings();
    ASSERT_EQ(2u, bound.size());
    EXPECT_EQ(&window_a, bound[5].window);
    EXPECT_EQ(2, bound[5].mode);
    EXPECT_EQ(&context, bound[5].context);
    userManagerClearRemoteUserViews();
    EXPECT_EQ((std::set<unsigned int>{0}), table.participants());
    EXPECT_TRUE(table.bindings().empty());
    userManagerClearUserViews(nullptr);
    EXPECT_TRUE(table.participants().empty());
  }
  EXPECT_EQ(nullptr, ParticipantManager::Instance());
  userManagerBindUserView(5, &window_a, 2, nullptr);
  capture.Flush();
  const std::string pending = "[API] userManagerPendingView: user 5 window " +
                              std::to_string(reinterpret_cast<intptr_t>(&window_a));
  const std::string bind = "[API] userManagerBindUserView: user 6 mode 1 window " +
                           std::to_string(reinterpret_cast<intptr_t>(&window_b));
  EXPECT_EQ(2u, capture.sink().Matching(pending).size());
  EXPECT_EQ(1u, capture.sink().Matching(bind).size());
  EXPECT_EQ(1u, capture.sink().Matching("[API] userManagerClearRemoteUserViews").size());
  EXPECT_EQ(1u, capture.sink().Matching("[API] userManagerClearUserViews").size());
}

IAudioFrameObserver::AudioFrame Frame(int channels, int rate, std::vector<int16_t>& storage) {
  IAudioFrameObserver::AudioFrame f{};
  f.samples = rate / 100;
  f.bytesPerSample = 2;
  f.channels = channels;
  f.samplesPerSec = rate;
  storage.assign(static_cast<size_t>(f.samples * channels), 7);
  f.buffer = storage.data();
  return f;
}

TEST(AudioPushTest, PushRefusesWhatTheBufferWouldReadPast) {
  std::vector<int16_t> mono_samples, stereo_samples;
  IAudioFrameObserver::AudioFrame mono = Frame(1, 48000, mono_samples);
  IAudioFrameObserver::AudioFrame stereo = Frame(2, 48000, stereo_samples);
  EXPECT_EQ(-1, pushAudioFrame(&stereo));  // no buffer yet
  EXPECT_EQ(-1, pushAudioFrame(nullptr));

  TavroRTC::CAudioBufferEx buffer;
  buffer.resize(131072);
  ASSERT_EQ(0, buffer.setFormat(2, 48000));
  setExternalCapturePushBuffer(&buffer);
  EXPECT_EQ(-1, pushAudioFrame(&mono));  // would read 960 samples of a 480-sample frame
  IAudioFrameObserver::AudioFrame other_rate = stereo;
  other_rate.samplesPerSec = 44100;
  EXPECT_EQ(-1, pushAudioFrame(&other_rate));
  IAudioFrameObserver::AudioFrame no_data = stereo;
  no_data.buffer = nullptr;
  EXPECT_EQ(-1, pushAudioFrame(&no_data));
  IAudioFrameObserver::AudioFrame bytes = stereo;
  bytes.bytesPerSample = 4;
  EXPECT_EQ(-1, pushAudioFrame(&bytes));
  EXPECT_EQ(0u, buffer.heldBytes());
  EXPECT_EQ(0, pushAudioFrame(&stereo));
  EXPECT_EQ(1920u, buffer.heldBytes());
  EXPECT_EQ(0, pushAudioFrameDeprecated(AUDIO_RECORDING_SOURCE, &stereo, false));
  // Never refused when full: the newest audio overwrites the oldest.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, pushAudioFrame(&stereo)) << i;
  EXPECT_EQ(131072u, buffer.heldBytes());

  TavroRTC::CAudioBufferEx unformatted;
  unformatted.resize(131072);
  setExternalCapturePushBuffer(&unformatted);
  EXPECT_EQ(-10, pushAudioFrame(&stereo));
  setExternalCapturePushBuffer(nullptr);
}

// The engine clears the slot and frees its ring while the customer's thread
// pushes: a push in flight finishes before the ring goes.
TEST(AudioPushTest, AClearedSlotsRingIsFreedOnlyAfterThePushInFlight) {
  std::vector<int16_t> samples;
  IAudioFrameObserver::AudioFrame frame = Frame(2, 48000, samples);
  std::atomic<bool> done{false};
  std::atomic<int> pushed{0};
  std::thread customer([&] {
    while (!done.load()) pushed += pushAudioFrame(&frame) == 0;
  });
  for (int i = 0; i < 2000; ++i) {
    std::unique_ptr<TavroRTC::CAudioBufferEx> ring(new TavroRTC::CAudioBufferEx());
    ring->resize(16384);
    ASSERT_EQ(0, ring->setFormat(2, 48000));
    setExternalCapturePushBuffer(ring.get());
    std::this_thread::yield();
    setExternalCapturePushBuffer(nullptr);
  }
  done = true;
  customer.join();
  EXPECT_GT(pushed.load(), 0);
}

TEST(AudioPushTest, DeprecatedPushModes) {
  std::vector<int16_t> samples;
  IAudioFrameObserver::AudioFrame frame = Frame(1, 16000, samples);
  EXPECT_EQ(-2, pushAudioFrameDeprecated(static_cast<MEDIA_SOURCE_TYPE>(7), &frame, false));
  EXPECT_EQ(-2, pushAudioFrameDeprecated(static_cast<MEDIA_SOURCE_TYPE>(7), nullptr, true));
  EXPECT_EQ(-10, pushAudioFrameDeprecated(AUDIO_PLAYOUT_SOURCE, &frame, false));
  EXPECT_EQ(0, pushAudioFrameDeprecated(AUDIO_PLAYOUT_SOURCE, nullptr, false));
  EXPECT_EQ(-1, pushAudioFrameDeprecated(AUDIO_RECORDING_SOURCE, &frame, false));
}

TEST(AudioPullTest, PullPassesTheFrameToTheSource) {
  std::vector<int16_t> samples;
  IAudioFrameObserver::AudioFrame frame = Frame(2, 32000, samples);
  frame.renderTimeMs = 99;
  EXPECT_EQ(-1, pullAudioFrame(&frame));
  me_test::EngineCallLog log;
  me_test::FakeAudioEngine engine(&log);
  engine.pull_sample = 42;
  TavroRTC::ChEHardware* hardware = TavroRTC::ChEHardware::GetInterface(&engine);
  setExternalRenderPullSource(hardware);
  EXPECT_EQ(-1, pullAudioFrame(nullptr));
  EXPECT_EQ(0, pullAudioFrame(&frame));
  EXPECT_EQ(42, samples[0]);
  engine.pull_result = -3;  // the device's channel check
  EXPECT_EQ(-3, pullAudioFrame(&frame));
  EXPECT_EQ(0, frame.renderTimeMs);
  frame.buffer = nullptr;
  EXPECT_EQ(-1, pullAudioFrame(&frame));
  setExternalRenderPullSource(nullptr);
  hardware->Release();
}

TEST(AudioDeviceManagerEntryTest, AManagerComesOnlyForACollection) {
  EXPECT_EQ(nullptr, createAudioDeviceMgr(nullptr));
  base::ConfigEngine registry;
  MediaEngineParameterCollection parameters(&registry);
  TavroRTC::AudioDeviceMgr* mgr = createAudioDeviceMgr(&parameters);
  ASSERT_NE(nullptr, mgr);
  TavroRTC::AudioDeviceInfoListHolder holder;
  EXPECT_EQ(0, mgr->getDevicesInfo(holder)) << "its module is initialised";
  EXPECT_EQ(-2, mgr->getDeviceInfoByType(2, holder));
  mgr->release();
}

}  // namespace
}  // namespace media
}  // namespace tavro
