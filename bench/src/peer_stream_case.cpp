// One user through the per-user stream as the media engine feeds it in
// individual mode: received H.264 frames and decoded 10 ms PCM blocks, on a
// clock that follows the media rather than the wall, so the run goes as
// fast as the pipeline allows.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/config_manager.h"
#include "base/log.h"
#include "cases.h"
#include "core_service/codec/graph_builder.h"
#include "core_service/peer_stream.h"
#include "core_service/peer_stream_writers.h"
#include "core_service/time_stamp_table.h"
#include "media_input.h"

namespace tavro {
namespace bench {

namespace {

using recording::IPeerStreamHost;
using recording::PeerStream;

constexpr unsigned int kUid = 1001;
constexpr unsigned char kH264PayloadType = 107;

class MediaClock final : public recording::PeerStreamClock {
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

// The service core as far as a stream sees it in individual recording:
// the real graphs and writers, nothing sent to the library.
class BenchHost final : public IPeerStreamHost {
 public:
  BenchHost(base::ConfigManager& cfg, const std::string& dir,
            const recording::MonotonicClock& clock)
      : video_table_(cfg, "video", clock), audio_table_(cfg, "audio", clock) {
    Corvel2::GraphSettings g;
    g.recording_dir = dir;
    g.serviceMode = 0;
    graphs_ = std::make_unique<Corvel2::CodecGraphs>(g, &cfg, nullptr);
  }
  void join(unsigned int uid) {
    video_table_.Add(uid);
    audio_table_.Add(uid);
  }
  void cleanupGraphs() { graphs_->cleanup(); }

  recording::PeerStreamSettings peerStreamSettings() const override { return {}; }
  bool sessionActive() const override { return true; }
  bool userJoined() const override { return true; }
  bool hasUserAudio() const override { return true; }
  void setHasUserAudio() override {}
  int audioBitrate() const override { return 48000; }
  bool rtcEngineDebug() const override { return false; }
  bool canRegisterAvTransportPacketObserver() const override { return true; }
  Corvel2::IAVIO* mainGraph() override { return graphs_->mainEncoder(); }
  Corvel2::IAVIO* secondaryGraph() override { return nullptr; }
  Corvel2::IAVIO* snapshotGraph() override { return nullptr; }
  recording::TimeStampTable* videoTimeStampTable() override { return &video_table_; }
  recording::TimeStampTable* audioTimeStampTable() override { return &audio_table_; }
  bool pushPacket(std::unique_ptr<base::packet>) override { return true; }
  std::shared_ptr<recording::IMediaFile> createMediaFile(recording::MediaFileKind kind,
                                                         unsigned int uid,
                                                         base::ConfigManager& cfg,
                                                         recording::CfgSetting& setting,
                                                         recording::mediaFileLocker& locker) override {
    return recording::makeMediaFile(kind, uid, cfg, setting, locker);
  }

 private:
  recording::TimeStampTable video_table_;
  recording::TimeStampTable audio_table_;
  std::unique_ptr<Corvel2::CodecGraphs> graphs_;
};

TavroRTC::VFrameInfo frameInfo(bool key, int num, int w, int h) {
  TavroRTC::VFrameInfo i{};
  i.frameType = key ? 2 : 0;
  i.frameNum = num;
  i.width = static_cast<unsigned>(w);
  i.height = static_cast<unsigned>(h);
  return i;
}

}  // namespace

int peerStreamBody(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  const std::string& ts_path = args[0];
  const std::string& pcm_path = args[1];
  const std::string& out_dir = args[2];
  base::log_config::set_enabled_level(base::INFO_LOG);
  base::ConfigManager cfg;
  cfg.setLogDir(out_dir);
  MediaClock clock;
  BenchHost host(cfg, out_dir + "/", clock);
  recording::CfgSetting setting;
  setting.recording_dir = out_dir + "/";
  setting.avSyncType = 2;

  PacketReader video;
  PcmReader audio;
  if (!video.open(ts_path) || !audio.open(pcm_path)) return 2;
  host.join(kUid);
  auto stream = std::make_unique<PeerStream>(cfg, &host, kUid, setting, nullptr, clock);
  stream->startAudioRecord();
  stream->startVideoRecord();

  PacketReader::Packet p;
  bool have_video = video.next(&p);
  while (have_video && !p.video) have_video = video.next(&p);
  int16_t block[PcmReader::kBlockSamples];
  bool have_audio = audio.next(block);
  int64_t audio_ms = 0;
  int frame_num = 0;
  while (have_video || have_audio) {
    if (have_video && (!have_audio || p.ms <= audio_ms)) {
      stream->onDecodeVideo(static_cast<unsigned>(p.ms * 90), kH264PayloadType,
                            const_cast<unsigned char*>(p.data), static_cast<unsigned>(p.size),
                            frameInfo(p.key, ++frame_num, video.width(), video.height()));
      do {
        have_video = video.next(&p);
      } while (have_video && !p.video);
      continue;
    }
    stream->onDecodeAudio(static_cast<unsigned>(audio_ms * PcmReader::kRate / 1000), 0, 1,
                          reinterpret_cast<unsigned char*>(block), sizeof block, 48000);
    clock.advance(10);
    audio_ms += 10;
    have_audio = audio.next(block);
  }

  stream->setAudioActive(false);
  stream->setVideoActive(false);
  stream->stopVideoRecord();
  stream->stopAudioRecord();
  stream->cleanupSession();
  host.cleanupGraphs();
  stream.reset();
  cfg.setLogDir("");
  return 0;
}

}  // namespace bench
}  // namespace tavro
