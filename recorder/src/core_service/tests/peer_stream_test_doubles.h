// Test doubles around a per-user stream: a host with recording graph
// facades and recording writers, a recorder of stream events, a clock the
// test moves by hand, and H.264 frames with a real SPS.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/config_manager.h"
#include "base/log.h"
#include "base/protocol/frame_packets.h"
#include "core_service/codec/AVData.h"
#include "core_service/codec/AVIO.h"
#include "core_service/peer_stream.h"
#include "core_service/time_stamp_table.h"

namespace tavro {
namespace recording {
namespace testing {

// Lines in call order, from any thread.
class CallLog {
 public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Writer calls only: stream events left out.
  std::vector<std::string> writerLines() const {
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
      if (l.compare(0, 6, "event.") != 0) out.push_back(l);
    }
    return out;
  }
  // Lines that start with prefix.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // Removes and returns the lines that contain part.
  std::vector<std::string> take(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    std::vector<std::string> kept;
    for (std::string& l : lines_) {
      (l.find(part) != std::string::npos ? taken : kept).push_back(std::move(l));
    }
    lines_.swap(kept);
    return taken;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline std::string kindName(MediaFileKind kind) {
  switch (kind) {
    case MediaFileKind::kMediaFile: return "MediaFile";
    case MediaFileKind::kMediaFile2: return "MediaFile2";
    case MediaFileKind::kLegacyMediaFile: return "Legacy";
  }
  return "?";
}

// A writer that logs "<kind>.<call>" for every call. Its AAC encoder makes
// aac_bytes bytes per call after aac_warmup calls that make none, keeps a
// heap state like a real encoder, and notes a release during an encode.
class RecordingWriter : public IMediaFile {
 public:
  RecordingWriter(std::string name, CallLog* log) : name_(std::move(name)), log_(log) {}
  ~RecordingWriter() override { delete encoder_; }

  int startAudio() override { return note("startAudio"); }
  int startVideo() override { return note("startVideo"); }
  int stopAudio() override { return note("stopAudio"); }
  int stopVideo() override { return note("stopVideo"); }
  int cleanupSession() override { return note("cleanupSession"); }
  int WriteAudio(unsigned int ts, unsigned char, unsigned char*, unsigned int length,
                 unsigned int channels, bool, int) override {
    last_audio_ts = ts;
    audio_ts.push_back(ts);
    return note("WriteAudio " + std::to_string(length) + "x" + std::to_string(channels));
  }
  int WriteVideo(unsigned int ts, unsigned char pt, unsigned char*, unsigned int length,
                 TavroRTC::VFrameInfo&) override {
    last_video_ts = ts;
    return note("WriteVideo pt=" + std::to_string(pt) + " bytes=" + std::to_string(length));
  }
  void UpdateUserOfflineStatePerJoin(bool offline, unsigned long) override {
    note(std::string("UpdateUserOfflineStatePerJoin ") + (offline ? "1" : "0"));
  }
  int AacEncode(unsigned char*, unsigned int, unsigned char* out, unsigned int,
                int) override {
    if (on_encode) on_encode();
    in_encode_.store(true);
    if (!encoder_) encoder_ = new std::vector<uint8_t>(2048, 0x5A);
    const int calls = ++aac_calls_;
    int n = calls <= aac_warmup ? 0 : aac_bytes.load();
    // Touch the whole output as a real encoder may.
    std::memset(out, 0x11, PeerStream::kAacBufferBytes);
    // Long enough for a concurrent release to show.
    for (int i = 0; i < encode_rounds; ++i) {
      std::memcpy(out + (i % 8) * 1024, encoder_->data(), 1024);
    }
    if (n > 0) std::memcpy(out, encoder_->data(), std::min<size_t>(static_cast<size_t>(n), 2048));
    in_encode_.store(false);
    if (log_calls) note("AacEncode");
    return n;
  }
  uint32_t aacEncodeDelayMs() const override { return aac_delay_ms; }
  int set_video_mute(bool m) override { return note(std::string("set_video_mute ") + (m ? "1" : "0")); }
  int set_audio_mute(bool m) override { return note(std::string("set_audio_mute ") + (m ? "1" : "0")); }
  int clear_file_info() override { return note("clear_file_info"); }
  int getVideoGlicheCnt() override { return 7; }
  int set_split(unsigned long) override { return note("set_split"); }
  void noteUnansweredKeyFrame(unsigned int waitedMs) override {
    note("noteUnansweredKeyFrame " + std::to_string(waitedMs));
  }
  void noteUnreadableVideo() override { note("noteUnreadableVideo"); }
  void releaseAACEncoder() override {
    if (in_encode_.load()) released_during_encode.store(true);
    delete encoder_;
    encoder_ = nullptr;
    note("releaseAACEncoder");
  }

  std::atomic<int> aac_bytes{100};
  int aac_warmup = 0;
  uint32_t aac_delay_ms = 0;
  int encode_rounds = 0;
  bool log_calls = true;
  std::function<void()> on_encode;  // first thing of every AacEncode
  std::atomic<bool> released_during_encode{false};
  unsigned int last_audio_ts = 0;
  unsigned int last_video_ts = 0;
  std::vector<unsigned int> audio_ts;

 private:
  int note(const std::string& what) {
    if (log_calls) log_->add(name_ + "." + what);
    return 0;
  }
  std::string name_;
  CallLog* log_;
  std::atomic<bool> in_encode_{false};
  std::atomic<int> aac_calls_{0};
  std::vector<uint8_t>* encoder_ = nullptr;
};

// One record as a graph's top node saw it.
struct GraphRecord {
  std::string graph;
  int32_t codecType = -1;
  int32_t extra_event = 0;
  int64_t pts = 0;
  int64_t packetPts = -1;  // a picture's presentation time in its file
  int picture = 0;
  std::vector<uint8_t> bytes;
  int samples = 0;

  // "main v1 pic1", "main a101 bytes100", "snapshot stop2"...
  std::string brief() const {
    std::ostringstream s;
    s << graph << " ";
    if (extra_event != Corvel2::EXTRA_EVENT_NONE) {
      s << "event" << extra_event;
    } else if (Corvel2::isVideoCodecType(codecType)) {
      s << "v" << codecType << " pic" << picture;
    } else {
      s << "a" << codecType;
    }
    return s.str();
  }
};

class RecordingNode : public Corvel2::AVIO {
 public:
  RecordingNode(std::string graph, std::vector<GraphRecord>* out, std::mutex* mutex)
      : graph_(std::move(graph)), out_(out), mutex_(mutex) {
    start();
  }
  int process(Corvel2::StreamInfo*, Corvel2::AVData* in, Corvel2::AVData*) override {
    GraphRecord r;
    r.graph = graph_;
    r.codecType = in->codecType;
    r.extra_event = in->extra_event;
    r.pts = in->pts;
    if (in->packet) r.packetPts = in->packet->pts;
    if (in->packet && in->packet->size > 0) {
      r.picture = Corvel2::getPictureTypeSideData(in->packet);
      r.bytes.assign(in->packet->data, in->packet->data + in->packet->size);
    } else if (in->data && in->size > 0) {
      r.bytes.assign(in->data, in->data + in->size);
    }
    if (in->frame) r.samples = in->frame->nb_samples;
    std::lock_guard<std::mutex> lock(*mutex_);
    out_->push_back(std::move(r));
    return -1;
  }

 private:
  std::string graph_;
  std::vector<GraphRecord>* out_;
  std::mutex* mutex_;
};

class RecordingFacade : public Corvel2::IAVIO {
 public:
  RecordingFacade(const std::string& graph, std::vector<GraphRecord>* out, std::mutex* mutex) {
    node_ = new RecordingNode(graph, out, mutex);
  }
  ~RecordingFacade() override { cleanup(); }
};

class RecordingStreamEvents : public IStreamEventHandler {
 public:
  explicit RecordingStreamEvents(CallLog* log) : log_(log) {}
  void onVideoStreamStart(unsigned int uid, long) override { add("videoStart", uid); }
  void onVideoStreamStop(unsigned int uid, long) override { add("videoStop", uid); }
  void onAudioStreamStart(unsigned int uid, long) override { add("audioStart", uid); }
  void onAudioStreamStop(unsigned int uid, long) override { add("audioStop", uid); }
  void onAudioInfoUpdated(unsigned int uid, const AudioInfo& i, long) override {
    add("audioInfo ch" + std::to_string(i.channels) + " codec" + std::to_string(i.codec), uid);
  }
  void onVideoInfoUpdated(unsigned int uid, const VideoInfo& i, long) override {
    add("videoInfo codec" + std::to_string(i.codec) + " " + std::to_string(i.width) + "x" +
            std::to_string(i.height) + " rot" + std::to_string(i.rotation),
        uid);
  }

 private:
  void add(const std::string& what, unsigned int uid) {
    log_->add("event." + what + " uid" + std::to_string(uid));
  }
  CallLog* log_;
};

class ManualPeerStreamClock final : public PeerStreamClock {
 public:
  uint64_t NowMs() const override { return tick_.load(); }
  int64_t UtcNowMs() const override { return utc_.load(); }
  void advance(uint64_t ms) {
    tick_.fetch_add(ms);
    utc_.fetch_add(static_cast<int64_t>(ms));
  }

 private:
  std::atomic<uint64_t> tick_{100000};
  std::atomic<int64_t> utc_{1700000000000};
};

// A host whose graphs, writers, queue and flags the test controls.
class TestHost : public IPeerStreamHost {
 public:
  TestHost(base::ConfigManager& cfg, CallLog* log)
      : video_table_(cfg, "video"), audio_table_(cfg, "audio"), log_(log) {}

  PeerStreamSettings settings;
  int avsync_type = 0;  // the session's avSyncType, for the observer answer
  std::atomic<bool> session_active{true};
  std::atomic<bool> user_joined{true};
  std::atomic<bool> has_user_audio{false};
  std::atomic<bool> engine_debug{false};
  std::atomic<int> set_has_user_audio_calls{0};
  int audio_bitrate = 48000;
  int writer_aac_warmup = 0;
  uint32_t writer_aac_delay_ms = 0;

  void buildGraphs(bool main, bool secondary, bool snapshot) {
    if (main) main_ = std::make_unique<RecordingFacade>("main", &records_, &records_mutex_);
    if (secondary) {
      secondary_ = std::make_unique<RecordingFacade>("secondary", &records_, &records_mutex_);
    }
    if (snapshot) {
      snapshot_ = std::make_unique<RecordingFacade>("snapshot", &records_, &records_mutex_);
    }
  }
  void destroyGraphs() {
    main_.reset();
    secondary_.reset();
    snapshot_.reset();
  }

  std::vector<GraphRecord> records() {
    std::lock_guard<std::mutex> lock(records_mutex_);
    return records_;
  }
  std::vector<std::string> briefs() {
    std::vector<std::string> out;
    for (const GraphRecord& r : records()) out.push_back(r.brief());
    return out;
  }
  void clearRecords() {
    std::lock_guard<std::mutex> lock(records_mutex_);
    records_.clear();
  }

  std::vector<std::unique_ptr<base::packet>> takePackets() {
    std::lock_guard<std::mutex> lock(packets_mutex_);
    return std::move(packets_);
  }

  std::shared_ptr<RecordingWriter> writer(MediaFileKind kind) {
    auto it = writers_.find(kind);
    return it == writers_.end() ? nullptr : it->second;
  }
  std::vector<std::string> made() const { return made_; }
  void resetWriters() {
    writers_.clear();
    made_.clear();
  }

  // --- IPeerStreamHost ---
  PeerStreamSettings peerStreamSettings() const override { return settings; }
  bool sessionActive() const override { return session_active.load(); }
  bool userJoined() const override { return user_joined.load(); }
  bool hasUserAudio() const override { return has_user_audio.load(); }
  void setHasUserAudio() override {
    has_user_audio.store(true);
    set_has_user_audio_calls.fetch_add(1);
  }
  int audioBitrate() const override { return audio_bitrate; }
  bool rtcEngineDebug() const override { return engine_debug.load(); }
  bool canRegisterAvTransportPacketObserver() const override {
    return !settings.mix && avsync_type == 2 && !settings.audio_only && !settings.video_only &&
           settings.decode_audio == 0 && settings.decode_video == 0;
  }
  Corvel2::IAVIO* mainGraph() override { return main_.get(); }
  Corvel2::IAVIO* secondaryGraph() override { return secondary_.get(); }
  Corvel2::IAVIO* snapshotGraph() override { return snapshot_.get(); }
  TimeStampTable* videoTimeStampTable() override { return &video_table_; }
  TimeStampTable* audioTimeStampTable() override { return &audio_table_; }
  bool pushPacket(std::unique_ptr<base::packet> packet) override {
    std::lock_guard<std::mutex> lock(packets_mutex_);
    packets_.push_back(std::move(packet));
    return true;
  }
  std::shared_ptr<IMediaFile> createMediaFile(MediaFileKind kind, unsigned int, base::ConfigManager&,
                                              CfgSetting&, mediaFileLocker&) override {
    auto w = std::make_shared<RecordingWriter>(kindName(kind), log_);
    w->aac_warmup = writer_aac_warmup;
    w->aac_delay_ms = writer_aac_delay_ms;
    writers_[kind] = w;
    made_.push_back(kindName(kind));
    return w;
  }

 private:
  TimeStampTable video_table_;
  TimeStampTable audio_table_;
  CallLog* log_;
  std::mutex records_mutex_;
  std::vector<GraphRecord> records_;
  std::unique_ptr<RecordingFacade> main_;
  std::unique_ptr<RecordingFacade> secondary_;
  std::unique_ptr<RecordingFacade> snapshot_;
  std::mutex packets_mutex_;
  std::vector<std::unique_ptr<base::packet>> packets_;
  std::map<MediaFileKind, std::shared_ptr<RecordingWriter>> writers_;
  std::vector<std::string> made_;
};

// --- H.264 frames whose SPS gives a real picture size ---

class BitWriter {
 public:
  void bit(int b) {
    if (used_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) % 8;
  }
  void bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  void ue(uint32_t v) {
    const uint32_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    for (int i = 0; i < len; ++i) bit(0);
    bits(x, len + 1);
  }
  std::vector<uint8_t> finish() {
    bit(1);  // rbsp stop bit
    while (used_ != 0) bit(0);
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

// Baseline SPS (NAL header included) for a picture of whole macroblocks;
// pad > 0 appends filler bytes inside the NAL unit.
inline std::vector<uint8_t> makeSps(uint32_t width, uint32_t height, size_t pad = 0) {
  BitWriter w;
  w.bits(0x67, 8);
  w.bits(66, 8);  // profile_idc
  w.bits(0, 8);   // constraint flags
  w.bits(30, 8);  // level_idc
  w.ue(0);        // sps id
  w.ue(0);        // log2_max_frame_num_minus4
  w.ue(0);        // pic_order_cnt_type
  w.ue(0);        // log2_max_poc_lsb_minus4
  w.ue(1);        // max_num_ref_frames
  w.bit(0);       // gaps allowed
  w.ue(width / 16 - 1);
  w.ue(height / 16 - 1);
  w.bit(1);  // frame_mbs_only
  w.bit(1);  // direct_8x8_inference
  w.bit(0);  // no cropping
  w.bit(0);  // no VUI
  std::vector<uint8_t> sps = w.finish();
  sps.insert(sps.end(), pad, 0xAA);
  return sps;
}

inline void appendNal(std::vector<uint8_t>& out, const std::vector<uint8_t>& nal) {
  static const uint8_t start[] = {0, 0, 0, 1};
  out.insert(out.end(), start, start + 4);
  out.insert(out.end(), nal.begin(), nal.end());
}

// SPS, PPS and an IDR slice; tag is the slice's last byte.
inline std::vector<uint8_t> h264KeyFrame(uint32_t width, uint32_t height, uint8_t tag = 0,
                                         size_t sps_pad = 0) {
  std::vector<uint8_t> f;
  appendNal(f, makeSps(width, height, sps_pad));
  appendNal(f, {0x68, 0xCE, 0x38, 0x80});
  appendNal(f, {0x65, 0x88, 0x84, 0x21, tag});
  return f;
}

inline std::vector<uint8_t> h264DeltaFrame(uint8_t tag = 0) {
  std::vector<uint8_t> f;
  appendNal(f, {0x41, 0x9A, 0x02, tag});
  return f;
}

inline TavroRTC::VFrameInfo frameInfo(int frame_type, int frame_num, unsigned w, unsigned h,
                                      int rotation = 0, int sender = 0) {
  TavroRTC::VFrameInfo i{};
  i.frameType = frame_type;
  i.frameNum = frame_num;
  i.width = w;
  i.height = h;
  i.rotation = rotation;
  i.fromEncoder = 0;
  i.senderFlag = sender;
  return i;
}

// A configuration manager whose lines land in a temporary log file.
class PeerStreamLog {
 public:
  PeerStreamLog() {
    char dir[] = "/tmp/peer_stream_testXXXXXX";
    if (mkdtemp(dir) != nullptr) dir_ = dir;
    base::log_config::set_enabled_level(base::INFO_LOG);
    base::log_config::set_enabled_modules(base::TAVRO_LOG_MODULE_ANY);
    cfg.setLogDir(dir_);
  }
  ~PeerStreamLog() {
    cfg.setLogDir("");
    std::remove((dir_ + "/recording_sys.log").c_str());
    rmdir(dir_.c_str());
  }
  std::string text() const {
    std::ifstream in(dir_ + "/recording_sys.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t count(const std::string& needle) const {
    const std::string t = text();
    size_t n = 0;
    for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    return n;
  }

  base::ConfigManager cfg;
  std::string dir_;
};

// One stream over a TestHost. Set host settings, graphs and cfg_setting
// before make().
class PeerStreamTest : public ::testing::Test {
 protected:
  PeerStreamTest() : host(log.cfg, &calls), events(&calls) {}

  PeerStream& make(unsigned int uid = 7) {
    cfg_setting.avSyncType = host.avsync_type;
    cfg_setting.mix = host.settings.mix;
    stream = std::make_unique<PeerStream>(log.cfg, &host, uid, cfg_setting, &events, clock);
    return *stream;
  }

  // 10 ms of 48 kHz PCM, written by the time it returns.
  int audio(unsigned int ts = 0, unsigned char avsync = 0, unsigned channels = 1) {
    std::vector<uint8_t> pcm(960 * channels, 0);
    const int result =
        stream->onDecodeAudio(ts, avsync, channels, pcm.data(), static_cast<unsigned>(pcm.size()), 48000);
    stream->drainAudio();
    return result;
  }
  int mixedAudio(unsigned int ts = 0) {
    std::vector<uint8_t> pcm(1920, 0);
    return stream->onEncodeAudio(ts, 0, 2, pcm.data(), static_cast<unsigned>(pcm.size()));
  }
  int keyFrame(uint8_t pt = 107, int num = 0, uint8_t tag = 0, int sender = 0,
               unsigned w = 320, unsigned h = 240) {
    std::vector<uint8_t> f = h264KeyFrame(w, h, tag);
    return stream->onDecodeVideo(0, pt, f.data(), static_cast<unsigned>(f.size()),
                                 frameInfo(2, num, w, h, 0, sender));
  }
  int deltaFrame(uint8_t pt = 107, int num = 0, uint8_t tag = 0, int sender = 0) {
    std::vector<uint8_t> f = h264DeltaFrame(tag);
    return stream->onDecodeVideo(0, pt, f.data(), static_cast<unsigned>(f.size()),
                                 frameInfo(0, num, 320, 240, 0, sender));
  }

  void TearDown() override {
    stream.reset();
    host.destroyGraphs();
  }

  PeerStreamLog log;
  CallLog calls;
  ManualPeerStreamClock clock;
  TestHost host;
  RecordingStreamEvents events;
  CfgSetting cfg_setting;
  std::unique_ptr<PeerStream> stream;
};

}  // namespace testing
}  // namespace recording
}  // namespace tavro
