// One remote user's video receiver as the engine sets it up (every codec of
// the engine's table registered, decoding on), for the stateful fuzz
// targets: a simulated clock, no decode thread, frames taken by DecodeAll.
// Whole-frame mode follows the process-wide codec-mode flag, live mode the
// engine mode parameter.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "media_engine/fake_video_coding.h"
#include "media_engine/recording_file_object.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/video_coding/main/source/tests/engine_parameters.h"
#include "modules/video_coding/main/source/video_receiver.h"
#include "system_wrappers/interface/clock.h"

namespace tavro {
namespace fuzz {

class VideoReceiveRig {
 public:
  // Counts the pictures the decoders put out.
  struct Pictures : TavroRTC::VCMReceiveCallback {
    int32_t FrameToRender(uint32_t, TavroRTC::I420VideoFrame&) override {
      ++count;
      return 0;
    }
    int32_t ReceivedSEI(const uint8_t*, int, uint32_t, uint32_t) override { return 0; }
    int count = 0;
  };

  VideoReceiveRig(uint32_t uid, bool wholeFrames, bool live, bool nack) : wholeFrames(wholeFrames), live(live) {
    using namespace TavroRTC;
    av_log_set_level(AV_LOG_QUIET);  // damaged input makes the decoders talk
    parameters.Set(std::string("{\"che.engine_mode\":{\"mode\":") + (live ? "3" : "0") + ",\"videoEnabled\":true}}");
    SetEvpCodecMode(wholeFrames);
    receiver.reset(new vcm::VideoReceiver(&parameters.config, uid, &clock, nullptr));
    receiver->InitializeReceiver();
    for (int i = 0; i < 3; ++i) {
      VideoCodec codec;
      if (VCMCodecDataBase::Codec(&parameters.config, i, &codec)) receiver->AddReceiveCodec(&codec, 1, false);
    }
    receiver->SetICMFile(&file);
    receiver->RegisterReceiveCallback(&pictures);
    receiver->SetBcManager(&manager);
    if (nack) {
      receiver->SetVideoProtection(kProtectionNack, true);
      receiver->SetNackSettings(250, 450, 0);
    }
    receiver->SetMinPlayoutDelay(0);
  }

  // Eight decode calls 5 ms apart (whole frames decode as they arrive).
  void DecodeAll() {
    if (wholeFrames) return;
    for (int i = 0; i < 8; ++i) {
      if (live)
        receiver->DecodeLiveFrame(0);
      else
        receiver->Decode(0);
      clock.AdvanceMs(5);
    }
  }

  TavroRTC::EngineParameters parameters;
  TavroRTC::SimulatedClock clock{1000000};
  std::unique_ptr<TavroRTC::vcm::VideoReceiver> receiver;
  me_test::RecordingFileObject file;
  me_test::FakeBcManager manager;
  Pictures pictures;
  const bool wholeFrames;
  const bool live;
};

}  // namespace fuzz
}  // namespace tavro
