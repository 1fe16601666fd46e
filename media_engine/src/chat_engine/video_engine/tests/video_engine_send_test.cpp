// The way out of the engine: each packet record of the packer described for
// the chat engine, and the low stream held back until it is asked for.
#include <chrono>
#include <string>
#include <thread>

#include "chat_engine/video_engine/tests/video_engine_rig.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/utility/interface/data_recorder.h"

namespace tavro {
namespace me_test {
namespace {

using media::IVideoListener;
using media::VideoEngine;
using TavroRTC::RtpPacketInfo;

RtpPacketInfo Record(int codecTag, int frameType, int stream = 0, uint8_t fecCount = 0) {
  static const uint8_t kBytes[4] = {0x80, 0x64, 0, 1};
  RtpPacketInfo r;
  r.data = kBytes;
  r.length = 4;
  r.frameNumber = 21;
  r.packetCount = 5;
  r.packetIndex = 3;
  r.fecCount = fecCount;
  r.codecTag = codecTag;
  r.frameType = frameType;
  r.streamSelector = stream;
  return r;
}

struct SendEngine {
  explicit SendEngine(bool standard = true, int engineMode = 0) {
    // The list's entries name their codec type, as the built-in list does.
    media::VideoEngineModules m = media::videoEngineModules();
    auto settings = m.codecSettings;
    m.codecSettings = [settings](int index, TavroRTC::VideoCodec* codec) {
      if (!settings(index, codec)) return false;
      codec->codecType = static_cast<TavroRTC::VideoCodecType>(index);
      return true;
    };
    media::setVideoEngineModules(m);
    rig.collection->writeBool("che.video.standardVP8", standard);
    rig.collection->writeInt("che.video.videoCodecIndex", 1);
    rig.collection->engineMode = engineMode;
    VideoEngine& e = rig.Build();
    EXPECT_EQ(e.Init(), 0);
  }
  // What the listener was handed for the record; false when nothing.
  bool Send(const RtpPacketInfo& record, IVideoListener::PacketInfo* out, int* result = nullptr) {
    const size_t before = rig.listener.SentPackets().size();
    const int r = rig.engine->SendPacketRecord(record);
    if (result) *result = r;
    const auto sent = rig.listener.SentPackets();
    if (sent.size() == before) return false;
    *out = sent.back().info;
    return true;
  }
  VideoEngine& engine() { return *rig.engine; }
  void Recodec() {
    ASSERT_EQ(engine().setCodec(1), 0);
    for (int i = 0; i < 400 && engine().pendingTasks() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EngineRig rig;
};

TEST(PacketSending, TheRecordIsDescribedForTheChatEngine) {
  const struct {
    const char* what;
    bool evp;
    int codecTag, frameType;
    uint32_t codecType, frameKind;
  } rows[] = {
      {"VP8 key frame", false, 0, TavroRTC::kVideoFrameKey, 1, 0},
      {"H.264 delta frame", false, 1, TavroRTC::kVideoFrameDelta, 2, 1},
      {"H.265 B frame", false, 2, TavroRTC::kVideoFrameB, 3, 2},
      {"FESK frame", false, 1, TavroRTC::kVideoFrameFESK, 2, 3},
      {"an unknown tag takes the engine's codec", false, 5, TavroRTC::kVideoFrameDelta, 2, 1},
      {"no codec", false, -1, TavroRTC::kFrameEmpty, 0, 1},
      {"evp VP8", true, 0, TavroRTC::kVideoFrameKey, 4, 0},
      {"evp H.264", true, 1, TavroRTC::kVideoFrameDelta, 5, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    SendEngine e(!r.evp);
    ASSERT_EQ(TavroRTC::IsEvpCodecMode(), r.evp);
    IVideoListener::PacketInfo info;
    ASSERT_TRUE(e.Send(Record(r.codecTag, r.frameType, 0, 2), &info));
    EXPECT_EQ(info.codecType, r.codecType);
    EXPECT_EQ(info.frameKind, r.frameKind);
    EXPECT_EQ(info.length, 4);
    EXPECT_EQ(e.rig.listener.SentPackets().back().bytes[1], 0x64);
    EXPECT_EQ(info.frameNumber, 21u);
    EXPECT_EQ(info.packetizerWord1, 5);
    EXPECT_EQ(info.packetizerWord2, 3);
    EXPECT_EQ(info.packetizerByte, 2);
    EXPECT_EQ(info.fecMethod, e.engine().fecMethod());
    EXPECT_EQ(info.streamType, 0u);
  }
}

TEST(PacketSending, SenderFlagsTellTheReceiversTheSendersModes) {
  const struct {
    const char* key;
    uint32_t bit;
  } rows[] = {
      {"che.audio.new_avsync_method", 1u << 1},
      {"che.video.enable_fesk", 1u << 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    SendEngine e;
    IVideoListener::PacketInfo info;
    ASSERT_TRUE(e.Send(Record(1, TavroRTC::kVideoFrameDelta), &info));
    EXPECT_EQ(info.senderFlags & r.bit, 0u);
    e.rig.collection->writeBool(r.key, true);
    ASSERT_TRUE(e.Send(Record(1, TavroRTC::kVideoFrameDelta), &info));
    EXPECT_EQ(info.senderFlags & r.bit, r.bit);
  }
  // The held-back low stream (bit 0) and the H.264 encoder's skar choice (bit 6).
  SendEngine e;
  IVideoListener::PacketInfo info;
  ASSERT_EQ(e.rig.Set("{\"che.video.enableLowBitRateStream\":0}"), 0);
  ASSERT_TRUE(e.Send(Record(1, TavroRTC::kVideoFrameDelta), &info));
  EXPECT_EQ(info.senderFlags & 1u, 1u);
  e.Recodec();
  ASSERT_TRUE(e.Send(Record(1, TavroRTC::kVideoFrameDelta), &info));
  EXPECT_EQ(info.senderFlags & (1u << 6), 1u << 6) << "\"che.video.skar_encode\" is on by default";
  e.rig.collection->writeBool("che.video.skar_encode", false);
  e.Recodec();
  ASSERT_TRUE(e.Send(Record(1, TavroRTC::kVideoFrameDelta), &info));
  EXPECT_EQ(info.senderFlags & (1u << 6), 0u) << "registered without skar";
  EXPECT_EQ(info.senderFlags & (1u << 2), 0u);
  // The hardware encoder (bit 2), as the send module reports it registered.
  FakeVideoCodingModule* send = e.rig.ModulesOf(0)[0];
  send->send_codec.hardwareEncoding = 1;
  e.rig.collection->writeInt("che.hardware_encoding", 1);
  e.Recodec();
  ASSERT_TRUE(e.Send(Record(1, TavroRTC::kVideoFrameDelta), &info));
  EXPECT_EQ(info.senderFlags & (1u << 2), 1u << 2);
}

TEST(PacketSending, TheLowStreamWaitsForARequestAndItsFecMethodForParity) {
  SendEngine e(true, 1);
  ASSERT_TRUE(e.engine().lowStreamSuppressed());
  IVideoListener::PacketInfo info;
  int result = -5;
  EXPECT_FALSE(e.Send(Record(1, TavroRTC::kVideoFrameDelta, 1), &info, &result));
  EXPECT_EQ(result, 0) << "held back, not failed";
  EXPECT_EQ(e.engine().localStat().lowPacketsSent, 1) << "still counted";
  ASSERT_TRUE(e.Send(Record(1, TavroRTC::kVideoFrameDelta, 0), &info)) << "the high stream goes";
  EXPECT_EQ(info.fecMethod, 0) << "a frame without parity packets names no method";

  TestPacket p(100, 1);
  ASSERT_EQ(e.engine().receiveNetPacket(7, p.info), 0);
  ASSERT_EQ(e.engine().requestLowStream(7, 1), 0);
  ASSERT_TRUE(e.Send(Record(1, TavroRTC::kVideoFrameDelta, 1, 0), &info));
  EXPECT_EQ(info.streamType, 1u);
  EXPECT_EQ(info.fecMethod, 0) << "a low-stream packet without parity";
  EXPECT_EQ(info.senderFlags & 1u, 0u);
  ASSERT_TRUE(e.Send(Record(1, TavroRTC::kVideoFrameDelta, 1, 2), &info));
  EXPECT_EQ(info.fecMethod, e.engine().fecMethod());

  // The dual-stream setting of a communication call turns it on and off.
  SendEngine c;
  ASSERT_EQ(c.rig.Set("{\"che.video.enableLowBitRateStream\":0}"), 0);
  EXPECT_TRUE(c.engine().lowStreamSuppressed());
  EXPECT_FALSE(c.Send(Record(1, TavroRTC::kVideoFrameDelta, 1), &info));
  ASSERT_EQ(c.rig.Set("{\"che.video.enableLowBitRateStream\":1}"), 0);
  EXPECT_FALSE(c.engine().lowStreamSuppressed());
  EXPECT_TRUE(c.engine().lowStreamSending());
  EXPECT_TRUE(c.Send(Record(1, TavroRTC::kVideoFrameDelta, 1), &info));
}

TEST(PacketSending, WithoutListenerOrLocalSendingNothingLeaves) {
  SendEngine e;
  IVideoListener::PacketInfo info;
  int result = -5;
  e.rig.listener.result = -3;
  EXPECT_TRUE(e.Send(Record(1, TavroRTC::kVideoFrameKey), &info, &result));
  EXPECT_EQ(result, -3) << "the chat engine's error";
  e.rig.listener.result = 0;
  ASSERT_EQ(e.rig.Set("{\"che.video.local.send\":false}"), 0);
  EXPECT_FALSE(e.Send(Record(1, TavroRTC::kVideoFrameKey), &info, &result));
  EXPECT_EQ(result, 1);
  ASSERT_EQ(e.rig.Set("{\"che.video.local.send\":true}"), 0);
  e.engine().clearVideoListener();
  EXPECT_EQ(e.engine().SendPacketRecord(Record(1, TavroRTC::kVideoFrameKey)), 0);
  EXPECT_EQ(e.engine().localStat().highPacketsSent, 1) << "only the first was counted";
}

// The rotation in quarter turns: standard mode gives it to the RTP module
// (also when setCodec switches to that form), the evp form writes it into
// the low bits of the payload-type byte of the listener's copy.
TEST(PacketSending, TheRotationTravelsAsTheCodecFormCarriesIt) {
  for (bool evp : {false, true}) {
    SCOPED_TRACE(evp ? "evp" : "standard");
    SendEngine e(!evp);
    ASSERT_EQ(e.rig.Set("{\"che.video.customRotation\":true,\"che.video.capture.rotate\":270}"), 0);
    const size_t rotations = e.rig.rtp->rotations.size();
    IVideoListener::PacketInfo info;
    RtpPacketInfo record = Record(1, TavroRTC::kVideoFrameKey);
    const uint8_t bytes[4] = {0x80, 0x28, 0, 1};
    record.data = bytes;
    ASSERT_TRUE(e.Send(record, &info));
    EXPECT_EQ(e.rig.listener.SentPackets().back().bytes[1], evp ? 0x2B : 0x28);
    EXPECT_EQ(bytes[1], 0x28) << "the packer's buffer is not written";
    ASSERT_EQ(e.rig.rtp->rotations.size(), rotations + (evp ? 0 : 1));
    if (!evp) {
      EXPECT_EQ(e.rig.rtp->rotations.back(), 3);
    }
  }
  SendEngine e(false);
  ASSERT_EQ(e.rig.Set("{\"che.video.customRotation\":true,\"che.video.capture.rotate\":90}"), 0);
  ASSERT_EQ(e.engine().setCodec(1), 0);
  ASSERT_FALSE(TavroRTC::IsEvpCodecMode());
  ASSERT_FALSE(e.rig.rtp->rotations.empty());
  EXPECT_EQ(e.rig.rtp->rotations.back(), 1) << "the new form's module carries it at once";
}

// Profiling figures of the way out: packets handed and sent per frame,
// their bytes, and why nothing left.
TEST(PacketSending, ProfilingFollowsWhatIsHandedAndSent) {
  TavroRTC::DataRecorder::SetEnabled(true);
  SendEngine e(true, 1);
  IVideoListener::PacketInfo info;
  for (int frame : {21, 21, 22}) {
    RtpPacketInfo r = Record(1, TavroRTC::kVideoFrameDelta);
    r.frameNumber = frame;
    ASSERT_TRUE(e.Send(r, &info));
  }
  EXPECT_FALSE(e.Send(Record(1, TavroRTC::kVideoFrameDelta, 1), &info)) << "held-back low stream";
  ASSERT_EQ(e.rig.Set("{\"che.video.local.send\":false}"), 0);
  EXPECT_FALSE(e.Send(Record(1, TavroRTC::kVideoFrameDelta), &info));
  ASSERT_EQ(e.rig.Set("{\"che.video.local.send\":true}"), 0);
  e.engine().clearVideoListener();
  EXPECT_EQ(e.engine().SendPacketRecord(Record(1, TavroRTC::kVideoFrameDelta)), 0);
  TavroRTC::DataRecorder::SetEnabled(false);

  TavroRTC::DataRecorder& d = e.engine().profilingData();
  TavroRTC::DataRecorder::Token token = d.Lock();
  EXPECT_EQ(d.GetCounter(token, "iFrameToSend0"), 2);
  EXPECT_EQ(d.GetCounter(token, "iFrameSent0"), 2);
  EXPECT_EQ(d.GetCounter(token, "iBytes0"), 12);
  EXPECT_EQ(d.GetCounter(token, "iFrameToSend1"), 1);
  EXPECT_EQ(d.GetCounter(token, "iBytes1"), 4);
  EXPECT_EQ(d.GetCounter(token, "iFrameSent1"), 0);
  EXPECT_EQ(d.GetState(token, "bLocalVideoMute"), "true");
  EXPECT_EQ(d.GetState(token, "bListenerMissing"), "true");
  d.Unlock(token);
}

// Role changes as the engine-mode handler gives them; the trace is the
// call's log.
struct RoleEngine {
  explicit RoleEngine(int engineMode) {
    rig.collection->writeBool("che.video.standardVP8", false);
    rig.collection->writeInt("che.video.videoCodecIndex", 1);
    rig.collection->engineMode = engineMode;
    EXPECT_EQ(rig.Build().Init(), 0);
  }
  // The role change's traces, in order.
  std::vector<std::string> Switch(int from, int to) {
    EXPECT_EQ(rig.engine->setClientRole(from, false), 0);
    ScopedTraceCapture capture;
    EXPECT_EQ(rig.engine->setClientRole(to, true), 0);
    for (int i = 0; i < 400 && rig.engine->pendingTasks() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::string> lines;
    for (const TraceRecord& r : capture.Flush()) {
      for (const char* part : {"setClientRole", "ASSERTION", "Call ", "Cannot switch", "force rsfec",
                               "h264WebInteropEnable", "switch codec"})
        if (r.text.find(part) != std::string::npos) {
          lines.push_back(r.text);
          break;
        }
    }
    return lines;
  }
  EngineRig rig;
};

bool Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(ClientRole, UnifiedCommunicationTakesTheStandardCodecsWithIntraRequests) {
  RoleEngine e(1);
  ASSERT_TRUE(TavroRTC::IsEvpCodecMode());
  const auto lines = e.Switch(0, 5);
  EXPECT_TRUE(Has(lines, "VideoEngine: setClientRole from 0 to 5 ..."));
  EXPECT_TRUE(Has(lines, "h264WebInteropEnable: enable 1"));
  EXPECT_TRUE(Has(lines, "setCodec: switch codec to index 1"));
  EXPECT_FALSE(TavroRTC::IsEvpCodecMode());
  EXPECT_EQ(e.rig.engine->fecMethod(), 2) << "RS-FEC forced";
  EXPECT_TRUE(e.rig.engine->intraRequestMode());
  int hardware = -1;
  ASSERT_TRUE(e.rig.collection->readInt("che.hardware_encoding", &hardware));
  EXPECT_EQ(hardware, 0);
  EXPECT_EQ(e.rig.engine->clientRole(), 5);
  ASSERT_EQ(e.rig.engine->SendPacketRecord(Record(1, TavroRTC::kVideoFrameDelta)), 0);
  const IVideoListener::PacketInfo info = e.rig.listener.SentPackets().back().info;
  EXPECT_EQ(info.senderFlags & (1u << 4), 1u << 4) << "receivers may ask for key frames";
}

// Initialisation derives the role from the collection's mode and flags;
// "che.engine_mode" 1 (live, not for communication) sets the collection's
// live flag, which "che.audio.live_for_comm" clears.
TEST(ClientRole, InitialisationDerivesTheRole) {
  const struct {
    const char* what;
    const char* keys;
    int role;
  } rows[] = {
      {"communication", R"({"che.engine_mode":{"mode":0}})", 0},
      {"live, not for communication", R"({"che.engine_mode":{"mode":1}})", 2},
      {"live for communication", R"({"che.audio.live_for_comm":true,"che.engine_mode":{"mode":1}})", 1},
      {"audience", R"({"che.engine_mode":{"mode":3}})", 3},
      {"unified communication", R"({"che.engine_mode":{"mode":5}})", 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EngineRig rig;
    ASSERT_EQ(rig.Set(r.keys), 0);
    ASSERT_EQ(rig.Build().Init(), 0);
    EXPECT_EQ(rig.engine->clientRole(), r.role);
  }
}

TEST(ClientRole, LiveSwitchesByRole) {
  const struct {
    const char* what;
    int engineMode, from, to;
    std::vector<const char*> traces;
    std::vector<const char*> absent;
  } rows[] = {
      {"communication to broadcaster keeps the form", 1, 0, 1,
       {"setClientRole from 0 to 1"},
       {"Call ", "ASSERTION", "switch codec"}},
      {"broadcaster to audience outside live mode", 0, 1, 3,
       {"setClientRole from 1 to 3", "Bad application mode: should be APPLICATION_MODE_LIVE!",
        "Call LiveModeSwitchToAudience", "Cannot switch: only under LIVE mode"},
       {}},
      {"audience to broadcaster", 1, 3, 1,
       {"Call LiveModeSwitchToBroadcaster", "Call CheckForResetDecoder"},
       {"ASSERTION", "Cannot switch"}},
      {"an unknown live role", 1, 1, 4,
       {"Bad role mode!", "Call LiveModeSwitchToBroadcaster"},
       {"Bad application mode"}},
      {"a live role to unified communication only stores it", 1, 2, 5,
       {"setClientRole from 2 to 5"},
       {"Call ", "force rsfec"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    RoleEngine e(r.engineMode);
    const bool evp = TavroRTC::IsEvpCodecMode();
    const auto lines = e.Switch(r.from, r.to);
    for (const char* t : r.traces) EXPECT_TRUE(Has(lines, t)) << t;
    for (const char* t : r.absent) EXPECT_FALSE(Has(lines, t)) << t;
    EXPECT_EQ(e.rig.engine->clientRole(), r.to);
    EXPECT_EQ(TavroRTC::IsEvpCodecMode(), evp);
  }
}

TEST(ClientRole, AnAudienceStopsCaptureAndTheBroadcasterRolesOnlyClearTheFrameHistory) {
  RoleEngine e(1);
  e.rig.collection->writeBool("che.video.audienceMode", true);
  const auto lines = e.Switch(1, 3);
  EXPECT_FALSE(Has(lines, "Failed to set profile of receive mode"));
  EXPECT_FALSE(e.rig.engine->isCapturing());
  e.rig.collection->writeBool("che.video.audienceMode", false);
  EXPECT_TRUE(Has(e.Switch(1, 3), "Failed to set profile of receive mode"));

  // Between the two broadcaster roles only the frame history goes.
  const int clears = e.rig.bc->frame_history_clears;
  const auto between = e.Switch(1, 2);
  EXPECT_EQ(e.rig.bc->frame_history_clears, clears + 1);
  EXPECT_FALSE(Has(between, "Call LiveModeSwitchToBroadcaster"));

  // The same role, or a change without switching, runs nothing.
  EXPECT_TRUE(e.Switch(2, 2).size() == 1u);
  EXPECT_EQ(e.rig.engine->setClientRole(1, false), 0);
  EXPECT_EQ(e.rig.engine->clientRole(), 1);
}

// With profiling on, each change is an event and the role a state.
TEST(ClientRole, ProfilingRecordsEachChange) {
  TavroRTC::DataRecorder::SetEnabled(true);
  RoleEngine e(1);
  e.Switch(0, 1);
  e.Switch(1, 3);
  TavroRTC::DataRecorder::SetEnabled(false);
  const std::string json = e.rig.engine->profilingData().ToJson();
  EXPECT_NE(json.find("old:0,new:1"), std::string::npos) << json;
  EXPECT_NE(json.find("old:1,new:3"), std::string::npos) << json;
  TavroRTC::DataRecorder& d = e.rig.engine->profilingData();
  TavroRTC::DataRecorder::Token token = d.Lock();
  EXPECT_EQ(d.GetState(token, "iRole"), "3");
  d.Unlock(token);
}

// The engine-mode handler's change reaches the role on the task thread.
TEST(ClientRole, TheEngineModeReachesTheRoleOnTheTaskThread) {
  RoleEngine e(1);
  ASSERT_EQ(e.rig.engine->setClientRole(0, false), 0);
  ASSERT_EQ(e.rig.engine->applyEngineMode(3, true), 0);
  for (int i = 0; i < 400 && e.rig.engine->pendingTasks() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(e.rig.engine->clientRole(), 3);
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
