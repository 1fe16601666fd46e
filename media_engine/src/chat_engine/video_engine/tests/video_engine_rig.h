// One video engine over the real parameter collection and participant table,
// with the kit's fakes behind its module creators.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/participant/participant.h"
#include "chat_engine/participant/participant_table.h"
#include "chat_engine/video_engine/video_engine.h"
#include "chat_engine/video_engine/video_engine_modules.h"
#include "common_video/interface/i420_video_frame.h"
#include "media_engine/capture_fakes.h"
#include "media_engine/engine_call_log.h"
#include "media_engine/fake_bitrate_estimator.h"
#include "media_engine/fake_rtp_rtcp.h"
#include "media_engine/fake_video_coding.h"
#include "media_engine/fake_video_coding_module.h"
#include "media_engine/fake_video_processing.h"
#include "media_engine/fake_vie_packer.h"
#include "media_engine/fake_vie_unpacker.h"
#include "media_engine/recording_file_object.h"
#include "media_engine/recording_video_observers.h"
#include "media_engine_api.h"
#include "modules/utility/interface/codec_mode.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace tavro {
namespace me_test {

// Polls every 5 ms until `pred` holds or `timeoutMs` has gone.
template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs = 3000) {
  for (int i = 0; i < timeoutMs / 5; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Waits until the engine's task thread has run every task given to it.
inline bool WaitForTasks(media::VideoEngine& engine, int timeoutMs = 2000) {
  return WaitUntil([&] { return engine.pendingTasks() == 0; }, timeoutMs);
}

// The kit's RTP module, keeping the arguments the start-up checks. The engine
// calls it from the caller's thread and from its task thread, as the real
// module (which locks) allows.
class ArgRtpRtcp : public FakeRtpRtcp {
 public:
  using FakeRtpRtcp::FakeRtpRtcp;
  int32_t SetMaxTransferUnit(uint16_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    mtu.push_back(size);
    return FakeRtpRtcp::SetMaxTransferUnit(size);
  }
  int32_t SetREMBStatus(bool enable) override {
    std::lock_guard<std::mutex> lock(mutex);
    remb.push_back(enable);
    return FakeRtpRtcp::SetREMBStatus(enable);
  }
  int32_t RegisterSendRtpHeaderExtension(int type, uint8_t id) override {
    std::lock_guard<std::mutex> lock(mutex);
    extensions.emplace_back(type, id);
    return FakeRtpRtcp::RegisterSendRtpHeaderExtension(type, id);
  }
  int32_t DeregisterSendRtpHeaderExtension(int type) override {
    std::lock_guard<std::mutex> lock(mutex);
    deregistered.push_back(type);
    return FakeRtpRtcp::DeregisterSendRtpHeaderExtension(type);
  }
  void SetVideoRotation(int quarterTurns) override {
    std::lock_guard<std::mutex> lock(mutex);
    rotations.push_back(quarterTurns);
    FakeRtpRtcp::SetVideoRotation(quarterTurns);
  }
  int32_t SetStorePacketsStatus(bool enable, uint16_t count) override {
    std::lock_guard<std::mutex> lock(mutex);
    stored.emplace_back(enable, count);
    return FakeRtpRtcp::SetStorePacketsStatus(enable, count);
  }
  void SetPacedSenderStatus(bool on) override {
    std::lock_guard<std::mutex> lock(mutex);
    paced.push_back(on);
    FakeRtpRtcp::SetPacedSenderStatus(on);
  }
  void SetPacedSenderMode(int mode) override {
    std::lock_guard<std::mutex> lock(mutex);
    pacedModes.push_back(mode);
    FakeRtpRtcp::SetPacedSenderMode(mode);
  }
  std::mutex mutex;
  std::vector<std::pair<bool, uint16_t>> stored;
  std::vector<bool> paced;
  std::vector<int> pacedModes;
  std::vector<uint16_t> mtu;
  std::vector<bool> remb;
  std::vector<int> rotations;
  std::vector<std::pair<int, int>> extensions;
  std::vector<int> deregistered;
};

// The kit's frame scaler, keeping the targets it is given.
class ArgVideoProcessing : public FakeVideoProcessingModule {
 public:
  using FakeVideoProcessingModule::FakeVideoProcessingModule;
  struct Target {
    uint32_t width, height, frameRate;
  };
  int32_t SetTarget(uint32_t width, uint32_t height, uint32_t frameRate) override {
    targets.push_back({width, height, frameRate});
    return FakeVideoProcessingModule::SetTarget(width, height, frameRate);
  }
  std::vector<Target> targets;
  // Each pre-processing's target size and screen flag; nothing processed.
  struct Preprocessing {
    int width, height;
    bool screen;
  };
  int32_t Preprocess(const TavroRTC::I420VideoFrame& frame, TavroRTC::I420VideoFrame** processed,
                     int32_t rotation, int32_t width, int32_t height, bool screen) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      preprocessed.push_back({width, height, screen});
    }
    return FakeVideoProcessingModule::Preprocess(frame, processed, rotation, width, height, screen);
  }
  std::vector<Preprocessing> Preprocessed() {
    std::lock_guard<std::mutex> lock(mutex);
    return preprocessed;
  }
  std::mutex mutex;
  std::vector<Preprocessing> preprocessed;
};

struct EngineRig {
  EngineRig() {
    collection.reset(new media::MediaEngineParameterCollection(&registry));
    holder = collection.get();
    FakeVideoCodingModule::InstallCreator(&log, &made);
    media::VideoEngineModules m;
    m.codecSettings = [](int index, TavroRTC::VideoCodec* codec) {
      static const char* const kNames[] = {"VP8", "H264", "H265"};
      static const uint8_t kTypes[] = {100, 107, 109};
      if (index < 0 || index > 2) return false;
      std::snprintf(codec->plName, sizeof(codec->plName), "%s", kNames[index]);
      codec->plType = kTypes[index];
      codec->codecType = static_cast<TavroRTC::VideoCodecType>(index);
      codec->width = 640;
      codec->height = 360;
      return true;
    };
    m.createPacker = [this](int32_t, TavroRTC::ProcessThread*, TavroRTC::VideoCodingModule*) {
      auto p = std::make_unique<FakeViEPacker>(&log);
      packer = p.get();
      return std::unique_ptr<TavroRTC::ViEPacker>(std::move(p));
    };
    m.createUnpacker = [this](uint32_t uid, TavroRTC::BcManager*) {
      auto u = std::make_unique<FakeViEUnpacker>(&log);
      if (uid == 0)
        unpacker = u.get();
      else
        userUnpackers.push_back(uid);
      return std::unique_ptr<TavroRTC::ViEUnpacker>(std::move(u));
    };
    m.createBcManager = [this](TavroRTC::BcEngineConfig*) {
      auto b = std::make_unique<FakeBcManager>();
      bc = b.get();
      return std::unique_ptr<TavroRTC::BcManager>(std::move(b));
    };
    m.createRtpRtcp = [this](const TavroRTC::RtpRtcp::Config& c) {
      rtpConfig = c;
      auto r = std::make_unique<ArgRtpRtcp>(&log);
      r->SetResult("PacketOverHead", 28);
      rtp = r.get();
      return std::unique_ptr<TavroRTC::RtpRtcp>(std::move(r));
    };
    m.createTimeOffsetEstimator = [](TavroRTC::RemoteBitrateObserver*, int, uint32_t) {
      return std::unique_ptr<TavroRTC::RemoteBitrateEstimator>(
          new FakeBitrateEstimator("time-offset"));
    };
    m.createAbsSendTimeEstimator = [](TavroRTC::RemoteBitrateObserver*, int, uint32_t) {
      return std::unique_ptr<TavroRTC::RemoteBitrateEstimator>(
          new FakeBitrateEstimator("abs-send-time"));
    };
    m.createProcessingModule = [this]() -> std::unique_ptr<TavroRTC::VideoProcessingModule> {
      if (!withScaler) return nullptr;
      auto v = std::make_unique<ArgVideoProcessing>(&log);
      scaler = v.get();
      return v;
    };
    m.createCameraList = [this]() -> TavroRTC::CaptureDeviceInfo* {
      return cameras.empty() ? nullptr : new NamedCameraList(cameras);
    };
    media::setVideoEngineModules(m);
    registerVideoFrameObserver(&frames);
    RegisterICMFileObserver(&files);
  }

  ~EngineRig() {
    engine.reset();
    registerVideoFrameObserver(nullptr);
    RegisterICMFileObserver(nullptr);
    media::setVideoEngineModules(media::builtInVideoEngineModules());
    FakeVideoCodingModule::InstallCreator(nullptr, nullptr);
    TavroRTC::SetEvpCodecMode(true);
  }

  // The engine over this rig; Init is left to the test.
  media::VideoEngine& Build() {
    engine.reset(new media::VideoEngine(&holder, observer, sync, &table));
    engine->setVideoListener(&listener);
    if (!cameras.empty()) {
      engine->cameraCapture().setModuleMaker([this](const char* device) {
        cameraDevice = device;
        cameraModule = SyntheticCaptureModule::Create(1);
        return cameraModule;
      });
    }
    return *engine;
  }

  int Set(const std::string& json) {
    return registry.onSetParameters(nullptr, json, false, false, std::string());
  }

  // The coding modules made for a uid (the send module has id 0).
  std::vector<FakeVideoCodingModule*> ModulesOf(uint32_t id) {
    std::vector<FakeVideoCodingModule*> out;
    for (FakeVideoCodingModule* m : made)
      if (m->id() == id) out.push_back(m);
    return out;
  }

  base::ConfigEngine registry;
  std::unique_ptr<media::MediaEngineParameterCollection> collection;
  config::IParameterCollection* holder = nullptr;
  EngineCallLog log;
  std::vector<FakeVideoCodingModule*> made;
  ParticipantTable table;
  FakeViEPacker* packer = nullptr;
  FakeViEUnpacker* unpacker = nullptr;
  std::vector<uint32_t> userUnpackers;
  FakeBcManager* bc = nullptr;
  ArgRtpRtcp* rtp = nullptr;
  // Cameras (name, unique id) the engine sees when set before Build; their
  // capture modules are synthetic (the last one made lives until the camera
  // source lets it go).
  std::vector<std::pair<std::string, std::string>> cameras;
  SyntheticCaptureModule* cameraModule = nullptr;
  std::string cameraDevice;
  // With it set before Build the engine gets a frame scaler.
  bool withScaler = false;
  ArgVideoProcessing* scaler = nullptr;
  TavroRTC::RtpRtcp::Config rtpConfig;
  RecordingFileObserver files;
  RecordingVideoFrameObserver frames;
  RecordingVideoListener listener;
  // The chat engine's observer the engine is built with; none when null.
  media::IChatEngineObserver* observer = nullptr;
  // The audio engine's A/V-sync interface the engine is built with; none when null.
  TavroRTC::VoEVideoSync* sync = nullptr;
  std::unique_ptr<media::VideoEngine> engine;
};

// Starts capture on the push device and waits until it runs.
inline void StartOnThePushDevice(media::VideoEngine& engine) {
  ASSERT_EQ(engine.setCaptureDevice(1025), 0);
  ASSERT_EQ(engine.startCapture(), 0);
  ASSERT_TRUE(WaitUntil([&] { return engine.pendingTasks() == 0 && engine.isCapturingNoWait(); }, 2000));
}

// Stops the run and lets the engine go before the rig's fakes.
inline void EndRun(EngineRig& rig) {
  rig.engine->stopCapture();
  rig.engine->attachCaptureSource(nullptr);
  rig.engine.reset();
}

// An RTP packet of 20 bytes with the payload type; the record as the adapter
// fills it.
struct TestPacket {
  explicit TestPacket(uint8_t pt, uint32_t codecType = 1, uint32_t streamType = 0) : bytes(20, 0) {
    bytes[0] = 0x80;
    bytes[1] = pt;
    std::memset(&info, 0, sizeof(info));
    info.payload = bytes.data();
    info.length = static_cast<uint16_t>(bytes.size());
    info.codecType = codecType;
    info.streamType = streamType;
    info.sendMode = 10;
  }
  std::vector<uint8_t> bytes;
  media::IVideoListener::PacketInfo info;
};

// A picture whose planes hold distinct counting patterns.
inline std::unique_ptr<TavroRTC::I420VideoFrame> MakePicture(int w, int h, uint32_t timestamp,
                                                             int rotation) {
  auto f = std::make_unique<TavroRTC::I420VideoFrame>();
  f->CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2);
  for (int p = 0; p < 3; ++p) {
    const auto plane = static_cast<TavroRTC::PlaneType>(p);
    const int pw = p == 0 ? w : (w + 1) / 2, ph = p == 0 ? h : (h + 1) / 2;
    for (int r = 0; r < ph; ++r)
      for (int c = 0; c < pw; ++c)
        f->buffer(plane)[r * f->stride(plane) + c] = static_cast<uint8_t>(r * 7 + c * 3 + p * 50);
  }
  f->set_timestamp(timestamp);
  f->set_rotation(rotation);
  return f;
}

}  // namespace me_test
}  // namespace tavro
