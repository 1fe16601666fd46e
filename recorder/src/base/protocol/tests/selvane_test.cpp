#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/config_manager.h"
#include "base/log.h"
#include "base/packer.h"
#include "base/protocol/protocol.h"
#include "base/protocol/selvane.h"
#include "base/protocol/tests/call_log.h"

namespace tavro {
namespace protocol {
namespace {

using base::packer;
using base::packet;
using base::unpacker;
using Bytes = std::vector<uint8_t>;
using Counter = uint32_t Selvane::PacketStats::*;

// Little-endian field writer for the expected frames, independent of the
// packer under test.
struct Wire {
  Bytes b;
  Wire& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Wire& u16(uint16_t v) { return le(v, 2); }
  Wire& u32(uint32_t v) { return le(v, 4); }
  Wire& i32(int32_t v) { return le(static_cast<uint32_t>(v), 4); }
  Wire& u64(uint64_t v) { return le(v, 8); }
  Wire& i64(int64_t v) { return le(static_cast<uint64_t>(v), 8); }
  Wire& f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return le(bits, 8);
  }
  Wire& str(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Wire& vec(const std::vector<uint32_t>& v) {
    u32(static_cast<uint32_t>(v.size()));
    for (uint32_t x : v) u32(x);
    return *this;
  }
  Wire& le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

enum Kind { EVENT, COMMAND, NOTHING_READ };

struct Row {
  uint16_t uri;
  uint32_t length;  // whole frame, length field included
  std::function<std::unique_ptr<packet>()> make;
  Bytes fields;  // what follows the uri
  std::string expected_call;
  Counter counter;
  Kind kind;

  Bytes frame() const {
    Wire w;
    w.u32(length).u16(uri);
    w.b.insert(w.b.end(), fields.begin(), fields.end());
    return w.b;
  }
};

template <class Rec>
std::function<std::unique_ptr<packet>()> make(std::function<void(Rec&)> fill) {
  return [fill] {
    std::unique_ptr<Rec> r(new Rec());
    fill(*r);
    return std::unique_ptr<packet>(std::move(r));
  };
}

const std::vector<Row>& golden() {
  using S = Selvane::PacketStats;
  static const std::vector<Row> rows = {
      {LEAVE_URI, 10, make<leave_packet>([](leave_packet& r) { r.reason = 16; }),
       Wire().u32(16).b, "on_leave(16)", nullptr, EVENT},
      {USER_JOINED_URI, 20,
       make<user_joined>([](user_joined& r) { r.uid = 7; r.attachment = "/rec/a"; }),
       Wire().u32(7).str("/rec/a").b, "on_user_joined(7,/rec/a)", nullptr, EVENT},
      {USER_DROPPED_URI, 10, make<user_dropped>([](user_dropped& r) { r.uid = 8; }),
       Wire().u32(8).b, "on_user_dropped(8)", nullptr, EVENT},
      {PCM_FRAME_URI, 36,
       make<pcm_frame>([](pcm_frame& r) {
         r.uid = 9;
         r.frame_ms = 0x0102030405060708ull;
         r.channels = 2;
         r.bits = 16;
         r.sample_rates = 48000;
         r.data = std::string("\x01\x02\x03\x04", 4);
         r.avsync_type = 2;
       }),
       Wire().u32(9).u64(0x0102030405060708ull).u8(2).u8(16).u32(48000).str("\x01\x02\x03\x04")
           .i32(2).b,
       "pcm(9,72623859790382856,2,16,48000,01020304,2)", &S::pcmPackets, EVENT},
      {YUV_FRAME_URI, 44,
       make<yuv_frame>([](yuv_frame& r) {
         r.uid = 10;
         r.frame_ms = 5;
         r.width = 4;
         r.height = 2;
         r.ystride = 4;
         r.ustride = 2;
         r.vstride = 2;
         r.data = "YYYYYYYYUUVV";
       }),
       Wire().u32(10).u64(5).u16(4).u16(2).u16(4).u16(2).u16(2).str("YYYYYYYYUUVV").b,
       "yuv(10,5,4,2,4,2,2,595959595959595955555656)", &S::yuvPackets, EVENT},
      {RECORDER_ERROR3_URI, 22,
       make<recorder_error3>([](recorder_error3& r) {
         r.error_code = 2;
         r.reason = "boom";
         r.stat_code = 5;
       }),
       Wire().i32(2).str("boom").u32(5).b, "on_recorder_error(2,5)", &S::errPackets, EVENT},
      {H264_FRAME_URI, 29,
       make<h264_frame>([](h264_frame& r) {
         r.uid = 11;
         r.frame_ms = 6;
         r.frame_num = 3;
         r.data = "abc";
       }),
       Wire().u32(11).u64(6).u32(3).str("abc").b, "h264(11,6,3,616263)", &S::h264Packets,
       EVENT},
      {AAC_FRAME_URI, 42,
       make<aac_frame>([](aac_frame& r) {
         r.uid = 12;
         r.frame_ms = 7;
         r.data = "\xff\xf1\x50\x80\x01\x7f\xfc\x21";
         r.avsync_type = 1;
         r.channels = 2;
         r.bitrate = 64000;
       }),
       Wire().u32(12).u64(7).str("\xff\xf1\x50\x80\x01\x7f\xfc\x21").i32(1).u32(2).u32(64000).b,
       "aac(12,7,fff15080017ffc21,1,2,64000)", &S::aacPackets, EVENT},
      {YUV_FRAME2_URI, 44,
       make<yuv_frame2>([](yuv_frame2& r) {
         r.rotation = 90;
         r.uid = 13;
         r.frame_ms = 8;
         r.width = 2;
         r.height = 2;
         r.ystride = 2;
         r.ustride = 1;
         r.vstride = 1;
         r.data = "yyyyuv";
         r.avsync_type = 2;
       }),
       Wire().u16(90).u32(13).u64(8).u16(2).u16(2).u16(2).u16(1).u16(1).str("yyyyuv").i32(2).b,
       "yuv2(90,13,8,2,2,2,1,1,797979797576,2)", &S::yuvF2Packets, EVENT},
      {H264_FRAME2_URI, 35,
       make<h264_frame2>([](h264_frame2& r) {
         r.rotation = 180;
         r.uid = 14;
         r.frame_ms = 9;
         r.frame_num = 4;
         r.data = "xyz";
       }),
       Wire().u16(180).u32(14).u64(9).u32(4).str("xyz").i32(0).b, "h264_2(180,14,9,4,78797a,0)",
       &S::h264F2Packets, EVENT},
      {JPG_FRAME_URI, 26,
       make<jpg_frame>([](jpg_frame& r) {
         r.uid = 15;
         r.frame_ms = 10;
         r.data = "\xff\xd8";
       }),
       Wire().u16(0).u32(15).u64(10).str("\xff\xd8").b, "jpg(0,15,10,ffd8)", &S::jpgPackets,
       EVENT},
      {SET_PARAMETERS_URI, 17,
       make<parameters_packet>([](parameters_packet& r) { r.parameters = "{\"a\":1}"; }),
       Wire().str("{\"a\":1}").b, "set_param_uri({\"a\":1})", nullptr, COMMAND},
      {SET_VIDEO_MIXING_LAYOUT_URI, 12,
       make<video_mixing_layout_packet>([](video_mixing_layout_packet& r) { r.data = "{}"; }),
       Wire().str("{}").b, "set_video_mixing_layout({})", nullptr, COMMAND},
      {USER_JOIN_CONFIRM, 10,
       make<user_join_confirm_packet>([](user_join_confirm_packet& r) { r.uid = 21; }),
       Wire().u32(21).b, "on_user_join_confirm(21)", nullptr, COMMAND},
      {USER_DROP_CONFIRM, 10,
       make<user_drop_confirm_packet>([](user_drop_confirm_packet& r) { r.uid = 22; }),
       Wire().u32(22).b, "on_user_offline_confirm(22)", nullptr, COMMAND},
      // Wire order uids, pcm, yuv, h264, jpg; the handler takes yuv before pcm.
      {MEDIA_FRAME_CONFIRM, 66,
       make<media_frame_confirm_packet>([](media_frame_confirm_packet& r) {
         r.uids = {7, 9};
         r.pcmCnts = {1, 2};
         r.yuvCnts = {3, 4};
         r.h264Cnts = {5, 6};
         r.jpgCnts = {7, 8};
       }),
       Wire().vec({7, 9}).vec({1, 2}).vec({3, 4}).vec({5, 6}).vec({7, 8}).b,
       "on_media_frame_confirm([7 9],[3 4],[1 2],[5 6],[7 8])", nullptr, COMMAND},
      {AUDIO_FRAME_CONFIRM, 22,
       make<audio_frame_confirm_packet>([](audio_frame_confirm_packet& r) {
         r.uids = {7};
         r.pcmCnts = {5};
       }),
       Wire().vec({7}).vec({5}).b, "on_audio_frame_confirm([7],[5])", nullptr, COMMAND},
      {VIDEO_FRAME_CONFIRM, 38,
       make<video_frame_confirm_packet>([](video_frame_confirm_packet& r) {
         r.uids = {9};
         r.yuvCnts = {1};
         r.h264Cnts = {2};
         r.jpgCnts = {3};
       }),
       Wire().vec({9}).vec({1}).vec({2}).vec({3}).b, "on_video_frame_confirm([9],[1],[2],[3])",
       nullptr, COMMAND},
      {START_SERVICE, 10, make<start_service_packet>([](start_service_packet&) {}),
       Wire().u32(0).b, "on_start_service(0)", nullptr, COMMAND},
      {STOP_SERVICE, 10, make<stop_service_packet>([](stop_service_packet&) {}),
       Wire().u32(0).b, "on_stop_service(0)", nullptr, COMMAND},
      {ACTIVE_SPEAKER_URL, 10, make<active_speaker>([](active_speaker& r) { r.uid = 23; }),
       Wire().u32(23).b, "on_active_speaker(23)", nullptr, EVENT},
      // Travels to the service but is applied by the endpoint itself.
      {SET_USER_BACKGROUND, 21,
       make<set_user_background_packet>([](set_user_background_packet& r) {
         r.uid = 24;
         r.img_path = "/bg.png";
       }),
       Wire().u32(24).str("/bg.png").b, "on_set_user_background(24,/bg.png)", nullptr, EVENT},
      {SET_LOG_LEVEL, 10, make<set_log_level_packet>([](set_log_level_packet& r) { r.level = 6; }),
       Wire().u32(6).b, "on_set_log_level(6)", nullptr, COMMAND},
      {LOG_ENABLE_ALL_MODULES, 10,
       make<log_enable_all_modules_packet>([](log_enable_all_modules_packet& r) { r.enable = 1; }),
       Wire().i32(1).b, "on_log_enable_all_modules(1)", nullptr, COMMAND},
      {LOG_ENABLE_MODULE, 14,
       make<log_enable_module_packet>([](log_enable_module_packet& r) {
         r.module = 8;
         r.enable = 0;
       }),
       Wire().u32(8).i32(0).b, "on_log_enable_module(8,0)", nullptr, COMMAND},
      {JOIN_CHANNEL_SUCCESS, 19,
       make<join_channel_success>([](join_channel_success& r) {
         r.uid = 25;
         r.channelId = "room1";
       }),
       Wire().u32(25).str("room1").b, "on_join_channel_success(25,room1)", nullptr, EVENT},
      {AUDIO_VOLUME_INDICATION, 30,
       make<audio_volume_indication>([](audio_volume_indication& r) {
         r.uids = {1, 2};
         r.volumes = {30, 40};
       }),
       Wire().vec({1, 2}).vec({30, 40}).b, "on_audio_volume_indication([1 2],[30 40])", nullptr,
       EVENT},
      {FIRST_VIDEO_DECODED_URI, 22,
       make<first_video_decoded>([](first_video_decoded& r) {
         r.uid = 26;
         r.width = 640;
         r.height = 360;
         r.elapsed = 1200;
       }),
       Wire().u32(26).i32(640).i32(360).i32(1200).b, "on_first_video_decoded(26,640,360,1200)",
       nullptr, EVENT},
      {FIRST_AUDIO_FRAME_URI, 14,
       make<first_audio_frame>([](first_audio_frame& r) {
         r.uid = 27;
         r.elapsed = 800;
       }),
       Wire().u32(27).i32(800).b, "on_first_audio_frame(27,800)", nullptr, EVENT},
      {RECEIVING_STREAM_STATUS_CHANGED_URI, 14,
       make<receiving_stream_status_changed>([](receiving_stream_status_changed& r) {
         r.receivingAudio = 1;
         r.receivingVideo = 0;
       }),
       Wire().i32(1).i32(0).b, "on_receiving_stream_status_changed(1,0)", nullptr, EVENT},
      // Nothing of this frame is read, not even the uri.
      {CONNECTION_LOST_URI, 10, make<connection_lost>([](connection_lost&) {}), Wire().i32(0).b,
       "on_connection_lost()", nullptr, NOTHING_READ},
      {CONNECTION_INTERRUPTED_URI, 10, make<connection_interrupted>([](connection_interrupted&) {}),
       Wire().i32(0).b, "on_connection_interrupted()", nullptr, EVENT},
      {UPDATE_SUBSCRIBE_UIDS_URI, 26,
       make<update_subscribe_uids_packet>([](update_subscribe_uids_packet& r) {
         r.isAudio = 1;
         r.isWhiteList = 1;
         r.uids = "11,12,13";
       }),
       Wire().u32(1).u32(1).str("11,12,13").b, "on_update_subscribe_uids(1,1,11,12,13)", nullptr,
       COMMAND},
      {USER_EVENT_URI, 18,
       make<user_event>([](user_event& r) {
         r.uid = 28;
         r.type = USER_EVENT_TYPE_VIDEO;
         r.event = USER_EVENT_UNMUTE_VIDEO;
       }),
       Wire().u32(28).u32(1).u32(3).b, "on_user_event(28,1,3)", nullptr, EVENT},
      {UPDATE_WATERMARK_CONFIG_URI, 12,
       make<update_watermark_config_packet>([](update_watermark_config_packet& r) {
         r.data = "[]";
       }),
       Wire().str("[]").b, "on_update_watermark_configs([])", nullptr, COMMAND},
      {REJOIN_CHANNEL_SUCCESS_URI, 19,
       make<rejoin_channel_success>([](rejoin_channel_success& r) {
         r.uid = 29;
         r.channel = "room2";
       }),
       Wire().u32(29).str("room2").b, "on_rejoin_channel_success(29,room2)", nullptr, EVENT},
      {CLIENT_ROLE_CHANGED_URI, 14,
       make<client_role_changed>([](client_role_changed& r) {
         r.oldRole = 1;
         r.newRole = 2;
       }),
       Wire().u32(1).u32(2).b, "on_client_role_changed(1,2)", nullptr, EVENT},
      {CONNECTION_STATE_CHANGED_URI, 14,
       make<connection_state_changed>([](connection_state_changed& r) {
         r.state = 3;
         r.reason = 1;
       }),
       Wire().u32(3).u32(1).b, "on_connection_state_changed(3,1)", nullptr, EVENT},
      {TOKEN_PRIVILEGE_WILL_EXPIRE_URI, 13,
       make<token_privilege_will_expire>([](token_privilege_will_expire& r) { r.token = "tok"; }),
       Wire().str("tok").b, "on_token_privilege_will_expire(tok)", nullptr, EVENT},
      {REQUEST_TOKEN_URI, 6, make<request_token>([](request_token&) {}), Bytes(),
       "on_request_token()", nullptr, EVENT},
      {REMOTE_VIDEO_STATE_CHANGED_URI, 14,
       make<remote_video_state_changed>([](remote_video_state_changed& r) {
         r.uid = 30;
         r.state = 1;
       }),
       Wire().u32(30).u32(1).b, "on_remote_video_state_changed(30,1)", nullptr, EVENT},
      {LASTMILE_QUALITY_URI, 10,
       make<lastmile_quality>([](lastmile_quality& r) { r.quality = 3; }), Wire().i32(3).b,
       "on_lastmile_quality(3)", nullptr, EVENT},
      {NETWORK_QUALITY_URI, 18,
       make<network_quality>([](network_quality& r) {
         r.uid = 31;
         r.txQuality = 2;
         r.rxQuality = 4;
       }),
       Wire().u32(31).i32(2).i32(4).b, "on_network_quality(31,2,4)", nullptr, EVENT},
      {RECORDING_STATS, 50,
       make<recording_stats>([](recording_stats& r) {
         r.duration = 1;
         r.rxBytes = 2;
         r.rxKBitRate = 88000;  // a 200-user channel: past 16 bits
         r.rxAudioKBitRate = 4;
         r.rxVideoKBitRate = 84000;
         r.lastmileDelay = 6;
         r.userCount = 7;
         r.cpuAppUsage = 0.25;
         r.cpuTotalUsage = 0.5;
       }),
       Wire().u32(1).u32(2).u32(88000).u32(4).u32(84000).u32(6).u32(7).f64(0.25).f64(0.5).b,
       "on_recording_stats(1,2,88000,4,84000,6,7,0.25,0.5)", nullptr, EVENT},
      // Any stream type other than 0 is the low stream.
      {REMOTE_VIDEO_STATS_URI, 34,
       make<remote_video_stats>([](remote_video_stats& r) {
         r.uid = 32;
         r.delay = 10;
         r.width = 640;
         r.height = 360;
         r.receivedBitrate = 500;
         r.decoderOutputFramRate = 15;
         r.rxStreamType = 2;
       }),
       Wire().u32(32).i32(10).i32(640).i32(360).i32(500).i32(15).i32(2).b,
       "on_remote_video_stats(32,10,640,360,500,15,1)", nullptr, EVENT},
      {REMOTE_AUDIO_STATS_URI, 26,
       make<remote_audio_stats>([](remote_audio_stats& r) {
         r.uid = 33;
         r.quality = 4;
         r.networkTransportDelay = 50;
         r.jitterBufferDelay = 60;
         r.audioLossRate = -2;
       }),
       Wire().u32(33).i32(4).i32(50).i32(60).i32(-2).b, "on_remote_audio_stats(33,4,50,60,-2)",
       nullptr, EVENT},
      {LOCAL_USER_REGISTERED_URI, 19,
       make<local_user_registered>([](local_user_registered& r) {
         r.uid = 34;
         r.userAccount = "alice";
       }),
       Wire().u32(34).str("alice").b, "on_local_user_registered(34,alice)", nullptr, EVENT},
      {USER_INFO_UPDATE_URI, 17,
       make<user_info_update>([](user_info_update& r) {
         r.uid = 35;
         r.userAccount = "bob";
       }),
       Wire().u32(35).str("bob").b, "on_user_info_update(35,bob)", nullptr, EVENT},
      // Counted with the second-form H.264 frames; there is no H.265 counter.
      {H265_FRAME_URI, 34,
       make<h265_frame>([](h265_frame& r) {
         r.rotation = 270;
         r.uid = 36;
         r.frame_ms = 11;
         r.frame_num = 5;
         r.data = "h5";
         r.avsync_type = 2;
       }),
       Wire().u16(270).u32(36).u64(11).u32(5).str("h5").i32(2).b, "h265(270,36,11,5,6835,2)",
       &S::h264F2Packets, EVENT},
      {STREAM_STATE_CHANGED_EVENT_URI, 26,
       make<stream_state_changed_event_packet>([](stream_state_changed_event_packet& r) {
         r.uid = 37;
         r.type = STREAM_TYPE_VIDEO;
         r.id = STREAM_EVENT_STOP;
         r.utc_ms = 1700000000123;
       }),
       Wire().u32(37).u32(1).u32(1).i64(1700000000123).b,
       "on_stream_state_changed(37,1,1,1700000000123)", nullptr, EVENT},
      {USER_AUDIO_INFO_UPDATE, 26,
       make<user_audio_info_update_packet>([](user_audio_info_update_packet& r) {
         r.uid = 38;
         r.codec = 2;
         r.channels = 1;
         r.utc_ms = -5;
       }),
       Wire().u32(38).u32(2).u32(1).i64(-5).b, "on_user_audio_info_update(38,2,1,-5)", nullptr,
       EVENT},
      {USER_VIDEO_INFO_UPDATE, 34,
       make<user_video_info_update_packet>([](user_video_info_update_packet& r) {
         r.uid = 39;
         r.codec = 1;
         r.width = 640;
         r.height = 360;
         r.rotation = 90;
         r.utc_ms = 1700000000125;
       }),
       Wire().u32(39).u32(1).u32(640).u32(360).u32(90).i64(1700000000125).b,
       "on_user_video_info_update(39,1,640,360,90,1700000000125)", nullptr, EVENT},
      {JPG_FILE_URI, 32,
       make<jpg_file>([](jpg_file& r) {
         r.uid = 40;
         r.frame_ms = 12;
         r.file_name = "/r/a.jpg";
       }),
       Wire().u16(0).u32(40).u64(12).str("/r/a.jpg").b, "jpg_file(0,40,12,/r/a.jpg)",
       &S::jpgFiles, EVENT},
      {RECORDER_WARNING_URI, 14,
       make<recorder_warning>([](recorder_warning& r) {
         r.warn_code = 104;
         r.uid = 41;
       }),
       Wire().i32(104).u32(41).b, "on_recorder_warning(104,41)", nullptr, EVENT},
  };
  return rows;
}

std::vector<uint32_t> snapshot(const Selvane::PacketStats& s) {
  return {s.totalPackets, s.pcmPackets,    s.pcmTotalPackets, s.aacPackets,
          s.yuvPackets,   s.h264Packets,   s.yuvF2Packets,    s.h264F2Packets,
          s.jpgPackets,   s.jpgFiles,      s.errPackets,      s.otherPackets};
}

// Feeds n bytes of a frame to the dispatch the way the pipe router does:
// the unpacker covers exactly those bytes and stands past the length field.
// The bytes live in their own heap block so ASan sees any read beyond them.
bool feed(Selvane& s, const Bytes& frame, size_t n, uint16_t uri) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[n > 0 ? n : 1]);
  if (n > 0) std::memcpy(copy.get(), frame.data(), n);
  unpacker u(copy.get(), static_cast<uint32_t>(n), false);
  if (n >= 4) u.pop_uint32();
  return s.on_receive_packet(u, uri);
}

class SelvaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/selvane_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    cfg_.setLogDir(dir_);
    base::log_config::set_enabled_level(base::INFO_LOG);
    base::log_config::set_enabled_modules(base::TAVRO_LOG_MODULE_ANY);
  }
  void TearDown() override {
    cfg_.clear();
    std::remove((dir_ + "/" + base::ConfigManager::kLogFileName).c_str());
    rmdir(dir_.c_str());
  }

  std::string log_text() const {
    std::ifstream in(dir_ + "/" + base::ConfigManager::kLogFileName);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::string dir_;
  base::ConfigManager cfg_;
};

TEST_F(SelvaneTest, EveryRecordMarshalsToItsGoldenFrame) {
  for (const Row& row : golden()) {
    SCOPED_TRACE("uri " + std::to_string(row.uri));
    std::unique_ptr<packet> rec = row.make();
    EXPECT_EQ(rec->uri, row.uri);
    EXPECT_EQ(rec->server_type, 0);
    packer p;
    rec->pack(p);
    ASSERT_EQ(p.length(), row.length);
    EXPECT_EQ(Bytes(p.buffer(), p.buffer() + p.length()), row.frame());
  }
}

TEST_F(SelvaneTest, GoldenFramesDecodeBackToTheSameBytes) {
  for (const Row& row : golden()) {
    SCOPED_TRACE("uri " + std::to_string(row.uri));
    // A record built for another uri takes the frame's uri on decode.
    std::unique_ptr<packet> rec = row.make();
    rec->uri = 999;
    rec->server_type = 3;
    Bytes frame = row.frame();
    unpacker u(frame.data(), static_cast<uint32_t>(frame.size()), false);
    u.pop_uint32();
    rec->unmarshall(u);
    EXPECT_EQ(rec->uri, row.uri);
    packer p;
    rec->server_type = 0;
    rec->pack(p);
    EXPECT_EQ(Bytes(p.buffer(), p.buffer() + p.length()), frame);
  }
}

TEST_F(SelvaneTest, EveryGoldenFrameReachesItsHandler) {
  CallLog s(&cfg_);
  s.accept_commands();
  for (const Row& row : golden()) {
    SCOPED_TRACE("uri " + std::to_string(row.uri));
    s.calls.clear();
    Selvane::PacketStats expected = s.stats();
    if (row.counter) ++(expected.*row.counter);

    Bytes frame = row.frame();
    EXPECT_TRUE(feed(s, frame, frame.size(), row.uri));
    EXPECT_EQ(s.calls, std::vector<std::string>{row.expected_call});
    EXPECT_EQ(snapshot(s.stats()), snapshot(expected));
  }
  // No uri moves these three.
  EXPECT_EQ(s.stats().totalPackets, 0u);
  EXPECT_EQ(s.stats().pcmTotalPackets, 0u);
  EXPECT_EQ(s.stats().otherPackets, 0u);
  EXPECT_EQ(log_text(), "");
}

TEST_F(SelvaneTest, DecodedRecordsTakeTheSamePath) {
  CallLog s(&cfg_);
  s.accept_commands();
  for (const Row& row : golden()) {
    SCOPED_TRACE("uri " + std::to_string(row.uri));
    s.calls.clear();
    uint32_t before = row.counter ? s.stats().*row.counter : 0;
    std::unique_ptr<packet> rec = row.make();
    EXPECT_TRUE(s.on_receive_packet(*rec, row.uri));
    EXPECT_EQ(s.calls, std::vector<std::string>{row.expected_call});
    if (row.counter) {
      EXPECT_EQ(s.stats().*row.counter, before + 1);
    }
  }
}

TEST_F(SelvaneTest, TrailingBytesAreIgnored) {
  CallLog s(&cfg_);
  s.accept_commands();
  for (const Row& row : golden()) {
    SCOPED_TRACE("uri " + std::to_string(row.uri));
    s.calls.clear();
    Bytes frame = row.frame();
    frame.insert(frame.end(), {0xde, 0xad, 0xbe});
    EXPECT_TRUE(feed(s, frame, frame.size(), row.uri));
    EXPECT_EQ(s.calls, std::vector<std::string>{row.expected_call});
  }
}

TEST_F(SelvaneTest, TruncatedFramesAreDroppedWithoutCallOrCount) {
  CallLog s(&cfg_);
  s.accept_commands();
  size_t dropped = 0;
  for (const Row& row : golden()) {
    Bytes frame = row.frame();
    if (row.kind == NOTHING_READ) {
      s.calls.clear();
      EXPECT_TRUE(feed(s, frame, 4, row.uri));
      EXPECT_EQ(s.calls, std::vector<std::string>{row.expected_call});
      continue;
    }
    // The reader hands over nothing shorter than the length field.
    for (size_t n = 4; n < frame.size(); ++n) {
      SCOPED_TRACE("uri " + std::to_string(row.uri) + " cut to " + std::to_string(n));
      s.calls.clear();
      std::vector<uint32_t> before = snapshot(s.stats());
      EXPECT_NO_THROW(EXPECT_TRUE(feed(s, frame, n, row.uri)));
      EXPECT_TRUE(s.calls.empty());
      EXPECT_EQ(snapshot(s.stats()), before);
      ++dropped;
    }
  }
  EXPECT_EQ(occurrences(log_text(), "does not decode"), dropped);
}

TEST_F(SelvaneTest, EmptyTextsAndListsStillMakeWholeFrames) {
  CallLog s(&cfg_);
  s.accept_commands();
  parameters_packet params;
  audio_volume_indication nobody;
  jpg_frame no_picture;
  no_picture.uid = 3;
  struct Case {
    const packet* rec;
    Bytes frame;
    std::string call;
  } cases[] = {
      {&params, Wire().u32(10).u16(SET_PARAMETERS_URI).u32(0).b, "set_param_uri()"},
      {&nobody, Wire().u32(14).u16(AUDIO_VOLUME_INDICATION).u32(0).u32(0).b,
       "on_audio_volume_indication([],[])"},
      {&no_picture, Wire().u32(24).u16(JPG_FRAME_URI).u16(0).u32(3).u64(0).u32(0).b,
       "jpg(0,3,0,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    packer p;
    c.rec->pack(p);
    EXPECT_EQ(Bytes(p.buffer(), p.buffer() + p.length()), c.frame);
    s.calls.clear();
    EXPECT_TRUE(feed(s, c.frame, c.frame.size(), c.rec->uri));
    EXPECT_EQ(s.calls, std::vector<std::string>{c.call});
  }
}

TEST_F(SelvaneTest, LengthsPastTheFrameAreDropped) {
  CallLog s(&cfg_);
  s.accept_commands();
  struct Case {
    uint16_t uri;
    Bytes fields;
  } cases[] = {
      // String count far beyond the frame.
      {USER_JOINED_URI, Wire().u32(7).u32(0xffffffffu).str("ab").b},
      {PCM_FRAME_URI, Wire().u32(9).u64(1).u8(2).u8(16).u32(48000).u32(1000).str("0123456789").b},
      // Vector count far beyond the frame; no room is reserved for it.
      {MEDIA_FRAME_CONFIRM, Wire().u32(0x40000000u).u32(1).u32(2).b},
      {AUDIO_VOLUME_INDICATION, Wire().vec({1}).u32(0xfffffff0u).b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("uri " + std::to_string(c.uri));
    s.calls.clear();
    Wire w;
    w.u32(static_cast<uint32_t>(6 + c.fields.size())).u16(c.uri);
    w.b.insert(w.b.end(), c.fields.begin(), c.fields.end());
    std::vector<uint32_t> before = snapshot(s.stats());
    EXPECT_TRUE(feed(s, w.b, w.b.size(), c.uri));
    EXPECT_TRUE(s.calls.empty());
    EXPECT_EQ(snapshot(s.stats()), before);
  }
}

TEST_F(SelvaneTest, UrisNamingNoPacketAreDroppedSilently) {
  CallLog s(&cfg_);
  s.accept_commands();
  Bytes frame = Wire().u32(10).u16(0).u32(1).b;
  for (uint16_t uri : {0, 56, 100, 0xffff}) {
    SCOPED_TRACE("uri " + std::to_string(uri));
    EXPECT_FALSE(feed(s, frame, frame.size(), uri));
    leave_packet rec(uri);
    EXPECT_FALSE(s.on_receive_packet(rec, uri));
  }
  EXPECT_TRUE(s.calls.empty());
  EXPECT_EQ(snapshot(s.stats()), snapshot(Selvane::PacketStats()));
  EXPECT_EQ(log_text(), "");
}

TEST_F(SelvaneTest, OldErrorUriIsAcceptedAndNotRead) {
  CallLog s(&cfg_);
  s.accept_commands();
  Bytes frame = Wire().u32(10).u16(RECORDER_ERROR_URI).u32(1).b;
  // Even a frame cut before its uri is not touched.
  for (size_t n : {frame.size(), size_t(4)}) EXPECT_TRUE(feed(s, frame, n, RECORDER_ERROR_URI));
  recorder_error3 old(RECORDER_ERROR_URI);
  EXPECT_TRUE(s.on_receive_packet(old, RECORDER_ERROR_URI));
  EXPECT_TRUE(s.calls.empty());
  EXPECT_EQ(s.stats().errPackets, 0u);
  EXPECT_EQ(log_text(), "");
}

TEST_F(SelvaneTest, CommandsWithoutAHandlerAreLoggedNotDecoded) {
  CallLog library_side(&cfg_);  // registers no command handler
  for (const Row& row : golden()) {
    if (row.kind != COMMAND) continue;
    SCOPED_TRACE("uri " + std::to_string(row.uri));
    Bytes frame = row.frame();
    EXPECT_TRUE(feed(library_side, frame, frame.size(), row.uri));
    // Cut short it would fail to decode; undecoded it only logs again.
    EXPECT_TRUE(feed(library_side, frame, 6, row.uri));
    std::unique_ptr<packet> rec = row.make();
    EXPECT_TRUE(library_side.on_receive_packet(*rec, row.uri));
    EXPECT_EQ(occurrences(log_text(), "receivedSendingHandler:uri:" + std::to_string(row.uri) +
                                          " realcallback is NULL!"),
              3u);
  }
  EXPECT_TRUE(library_side.calls.empty());
  EXPECT_EQ(occurrences(log_text(), "does not decode"), 0u);

  // With IPC errors filtered out the line is not written.
  const std::string logged = log_text();
  base::log_config::set_enabled_modules(base::TAVRO_LOG_MODULE_ANY & ~base::TAVRO_LOG_MODULE_IPC);
  Bytes frame = golden()[12].frame();  // a command
  EXPECT_TRUE(feed(library_side, frame, frame.size(), golden()[12].uri));
  EXPECT_EQ(log_text(), logged);
  EXPECT_TRUE(library_side.calls.empty());
}

TEST_F(SelvaneTest, RecordOfTheWrongTypeIsDropped) {
  CallLog s(&cfg_);
  s.accept_commands();
  pcm_frame pcm;
  EXPECT_TRUE(s.on_receive_packet(pcm, H264_FRAME2_URI));
  leave_packet leave;
  EXPECT_TRUE(s.on_receive_packet(leave, MEDIA_FRAME_CONFIRM));
  EXPECT_TRUE(s.calls.empty());
  EXPECT_EQ(s.stats().h264F2Packets, 0u);
}

TEST_F(SelvaneTest, AFailingHandlerDoesNotEscapeTheDispatch) {
  CallLog s(&cfg_);
  s.throw_on_leave = true;
  Bytes frame = golden()[0].frame();
  EXPECT_NO_THROW(EXPECT_TRUE(feed(s, frame, frame.size(), LEAVE_URI)));
  leave_packet rec;
  EXPECT_NO_THROW(EXPECT_TRUE(s.on_receive_packet(rec, LEAVE_URI)));
  EXPECT_EQ(occurrences(log_text(), "uri msg:1 dropped"), 2u);
}

TEST_F(SelvaneTest, CleanResetsEveryCounter) {
  CallLog s(&cfg_);
  Selvane::PacketStats& st = s.stats();
  st.totalPackets = st.pcmPackets = st.pcmTotalPackets = st.aacPackets = st.yuvPackets = 3;
  st.h264Packets = st.yuvF2Packets = st.h264F2Packets = st.jpgPackets = st.jpgFiles = 4;
  st.errPackets = st.otherPackets = 5;
  st.clean();
  EXPECT_EQ(snapshot(st), snapshot(Selvane::PacketStats()));
  EXPECT_EQ(snapshot(st), std::vector<uint32_t>(12, 0));
}

}  // namespace
}  // namespace protocol
}  // namespace tavro
