// Set-up, writer choice and switch, lifecycle and status of a per-user
// stream. The per-frame paths are in peer_stream_media.cpp.
#include "core_service/peer_stream.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "base/log.h"
#include "base/time_helpers.h"
#include "core_service/av_syncer.h"
#include "core_service/codec/AVDispatcher.h"
#include "core_service/codec/AVIO.h"
#include "rtc_sdk/src/base/utils.h"

namespace tavro {
namespace recording {

namespace {

class SystemPeerStreamClock final : public PeerStreamClock {
 public:
  uint64_t NowMs() const override { return base::tick_ms(); }
  int64_t UtcNowMs() const override { return base::utc_now_ms(); }
};

// Every stream's audio queue is served by these workers; they live as long
// as the process (a stream may go at its exit). The engine's 10 ms audio
// clock (real-time) waits for room in a full queue, so the workers run in
// the real-time policy too, a step below the receive path: at the ordinary
// policy a busy machine held them, and with them every user's audio.
base::ThreadPool& audioPool() {
  static base::ThreadPool* const pool = [] {
    // The CPUs this process may run on, not the machine's: a recorder pinned
    // to two cores gains nothing from more workers.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const unsigned cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                               ? static_cast<unsigned>(CPU_COUNT(&allowed))
                               : std::thread::hardware_concurrency();
    return new base::ThreadPool(std::max(2u, std::min(8u, cores / 2)), "peerAudio",
                                [] { commons::set_thread_priority(commons::kHighPriority); });
  }();
  return *pool;
}

}  // namespace

const PeerStreamClock& PeerStreamClock::System() {
  static const SystemPeerStreamClock clock;
  return clock;
}

#define PS_LOG(level) \
  TAVRO_SLOG(&config_manager_, tavro::base::level, tavro::base::TAVRO_LOG_MODULE_CORE_SERVICE_HANDLER)

PeerStream::PeerStream(base::ConfigManager& cfg_mgr, IPeerStreamHost* host, unsigned int uid,
                       CfgSetting& setting, IStreamEventHandler* stream_handler,
                       const PeerStreamClock& clock)
    : uid_(uid),
      config_manager_(cfg_mgr),
      file_locker_(),
      event_handler_(host),
      clock_(clock),
      host_settings_(host->peerStreamSettings()),
      canvas_grid_(host_settings_.mix_fps),
      setting_(setting),
      cfg_avsync_(setting.avSyncType),
      stream_handler_(stream_handler),
      audio_queue_(audioPool(), kAudioQueueBound, kAudioBatch) {
  for (auto& c : peer_counters_) c.store(0);
  next_jpg_ms_ = clock_.NowMs();

  if (Corvel2::IAVIO* main = host->mainGraph()) {
    avDisp_ = std::make_unique<Corvel2::IAVDispatcher>(uid_, main);
  }
  if (Corvel2::IAVIO* secondary = host->secondaryGraph()) {
    secondaryDisp_ = std::make_unique<Corvel2::IAVDispatcher>(uid_, secondary);
  }
  if (Corvel2::IAVIO* snapshot = host->snapshotGraph()) {
    decoderDisp_ = std::make_unique<Corvel2::IAVDispatcher>(uid_, snapshot);
    if (!throttledSnapshots()) decoderDisp_->keepGivenTimes();
  }

  auto make = [&](MediaFileKind kind) {
    return host->createMediaFile(kind, uid_, config_manager_, setting, file_locker_);
  };
  if (host_settings_.mix || cfg_avsync_ == base::AVSYNC_V0) {
    mf2_ = make(MediaFileKind::kLegacyMediaFile);
    imf_ = mf2_;
  } else if (cfg_avsync_ == base::AVSYNC_V1) {
    // Both are written until the sender's type picks one.
    mf_ = make(MediaFileKind::kMediaFile);
    mf2_ = make(MediaFileKind::kMediaFile2);
  } else if (cfg_avsync_ == base::AVSYNC_V2) {
    if (host->canRegisterAvTransportPacketObserver()) {
      mf2_ = make(MediaFileKind::kMediaFile2);
      imf_ = mf2_;
      av_syncer_ = std::make_unique<AvSyncer>(host->videoTimeStampTable(),
                                              host->audioTimeStampTable(), uid_,
                                              config_manager_, clock_);
    } else {
      mf2_ = make(MediaFileKind::kLegacyMediaFile);
      imf_ = mf2_;
    }
  }
}

PeerStream::~PeerStream() {
  // The user's last audio reaches its writers while they are still there.
  drainAudio();
  // Pending video frames are released unpushed: the graphs may be gone.
  avDisp_.reset();
  secondaryDisp_.reset();
  decoderDisp_.reset();
  mf_.reset();
  mf2_.reset();
  imf_.reset();
  aac_buf_.reset();
  av_syncer_.reset();
}

std::shared_ptr<IMediaFile> PeerStream::currentWriter() {
  std::lock_guard<std::mutex> lock(avsync_mutex_);
  return imf_;
}

template <typename F>
void PeerStream::forEachWriter(F&& f) {
  if (std::shared_ptr<IMediaFile> current = currentWriter()) {
    f(*current);
    return;
  }
  if (mf_) f(*mf_);
  if (mf2_) f(*mf2_);
}

void PeerStream::setCurrentToSlot(const std::shared_ptr<IMediaFile>& slot) { imf_ = slot; }

int PeerStream::updateAvsyncHandler(int avsync) {
  if (cfg_avsync_ == base::AVSYNC_V0 || avsync_frozen_.load()) return 0;
  if (cfg_avsync_ < avsync) {
    PS_LOG(ERROR_LOG) << "AVsyncMode mismatch avsync_type" << "avSyncMode:" << cfg_avsync_
                      << " less than avsyncType:" << avsync;
  }
  if (avsync == avsync_.load()) return 0;
  std::lock_guard<std::mutex> lock(avsync_mutex_);
  const int previous = avsync_.load();
  if (avsync == previous) return 0;
  PS_LOG(NOTICE_LOG) << "pre_avsync:" << previous << ",avsync:" << avsync;

  switch (avsync) {
    case base::AVSYNC_V0:
      if (previous == base::UNKNOWN_AVSYNC) {
        setCurrentToSlot(mf2_);
      } else {
        PS_LOG(FATAL_LOG) << "Really? Downgrade avsync type to v0";
        if (imf_) {
          imf_->stopVideo();
          imf_->stopAudio();
          setCurrentToSlot(mf2_);
        }
      }
      avsync_frozen_.store(true);
      break;
    case base::AVSYNC_V1:
      if (!mf_) {
        // Only type 1 sessions have a writer in slot A; switching to the
        // empty slot would leave the media paths without any writer.
        PS_LOG(NOTICE_LOG) << "uid:" << uid_ << " no writer for avsync type 1, writer kept";
      } else if (previous == base::UNKNOWN_AVSYNC) {
        setCurrentToSlot(mf_);
      } else if (imf_) {
        imf_->stopVideo();
        imf_->stopAudio();
        setCurrentToSlot(mf_);
      }
      break;
    case base::UNKNOWN_AVSYNC:
      if (previous != base::UNKNOWN_AVSYNC) {
        PS_LOG(FATAL_LOG) << "IMPOSSIBLE!! avsync change to unknown type";
      }
      break;
    default:
      break;
  }
  avsync_.store(avsync);
  return 0;
}

void PeerStream::reportVideoStart() {
  if (stream_handler_ && !video_stream_started_.exchange(true)) {
    stream_handler_->onVideoStreamStart(uid_, static_cast<long>(clock_.UtcNowMs()));
  }
}

void PeerStream::reportAudioStart() {
  if (stream_handler_ && !audio_stream_started_.exchange(true)) {
    stream_handler_->onAudioStreamStart(uid_, static_cast<long>(clock_.UtcNowMs()));
  }
}

void PeerStream::reportAudioStopAtOffline() {
  if (host_settings_.video_only || (host_settings_.mix && uid_ == 0)) return;
  if (stream_handler_ && audio_stream_started_.exchange(false)) {
    audio_restart_.store(1);
    stream_handler_->onAudioStreamStop(uid_, static_cast<long>(clock_.UtcNowMs()));
  }
}

void PeerStream::noteRejoin() {
  int left = 1;
  audio_restart_.compare_exchange_strong(left, 2);
}

int PeerStream::startVideoRecord() {
  PS_LOG(INFO_LOG) << "startVideoRecord" << " uid:" << uid_;
  if (host_settings_.audio_only) return 0;
  // The composed stream reports its start with its first frame.
  if (host_settings_.mix && uid_ == 0) return 0;
  reportVideoStart();
  return 0;
}

int PeerStream::startAudioRecord() {
  PS_LOG(INFO_LOG) << "startAudioRecord" << " uid:" << uid_;
  audio_restart_.store(0);
  if (!(host_settings_.mix && uid_ == 0)) reportAudioStart();
  if (host_settings_.mix && uid_ != 0) return 0;
  {
    std::lock_guard<std::mutex> lock(audio_mutex_);
    audio_stopped_ = false;
  }
  if (host_settings_.decode_audio != 0) return 0;
  forEachWriter([](IMediaFile& w) { w.startAudio(); });
  return 0;
}

int PeerStream::stopVideoRecord() {
  PS_LOG(INFO_LOG) << "stopVideoRecord" << " uid:" << uid_;
  if (host_settings_.audio_only) return 0;
  if (stream_handler_ && video_stream_started_.exchange(false)) {
    stream_handler_->onVideoStreamStop(uid_, static_cast<long>(clock_.UtcNowMs()));
  }
  if (host_settings_.mix && uid_ != 0) return 0;
  {
    std::lock_guard<std::mutex> lock(video_mutex_);
    if (avDisp_) avDisp_->StopStream(Corvel2::EXTRA_EVENT_VIDEO_STOPPED);
  }
  forEachWriter([](IMediaFile& w) { w.stopVideo(); });
  if (av_syncer_) av_syncer_->StopVideo();
  return 0;
}

int PeerStream::stopAudioRecord() {
  PS_LOG(INFO_LOG) << "stopAudioRecord" << " uid:" << uid_;
  if (host_settings_.video_only) return 0;
  // The engine's own start comes with its next channel.
  audio_restart_.store(0);
  if (stream_handler_ && audio_stream_started_.exchange(false)) {
    stream_handler_->onAudioStreamStop(uid_, static_cast<long>(clock_.UtcNowMs()));
  }
  if (host_settings_.mix && uid_ != 0) return 0;
  // The queue's tasks encode into aac_buf_ with the writer's encoder: the
  // audio handed over so far is written first, and nothing is handed over
  // while this lock is held.
  std::lock_guard<std::mutex> lock(audio_mutex_);
  audio_stopped_ = true;
  audio_queue_.drain();
  std::lock_guard<std::mutex> encode(encode_mutex_);
  flushAacUnits();
  if (avDisp_) avDisp_->StopStream(Corvel2::EXTRA_EVENT_AUDIO_STOPPED);
  if (secondaryDisp_) secondaryDisp_->StopStream(Corvel2::EXTRA_EVENT_AUDIO_STOPPED);
  forEachWriter([](IMediaFile& w) { w.stopAudio(); });
  if (av_syncer_) av_syncer_->StopAudio();
  aac_buf_.reset();
  if (std::shared_ptr<IMediaFile> current = currentWriter()) current->releaseAACEncoder();
  return 0;
}

int PeerStream::setVideoRotation(int /*rotation*/) { return 0; }

int PeerStream::onDecodeVideoSEI(const char* /*data*/, int /*length*/) { return 0; }

bool PeerStream::setStatus(userEvent event, bool value) {
  std::atomic<bool>* flag = nullptr;
  switch (event) {
    case USER_STATUS_ONLINE:
      if (online.load() != value) {
        online.store(value);
        if (!value) {
          isMuteVideo.store(false);
          enabledVideo.store(true);
          enabledLocalVideo.store(true);
          isMuteAudio.store(false);
          enabledAudio.store(true);
          enabledLocalAudio.store(true);
        }
        onStatusChanged();
      }
      return true;
    case USER_STATUS_MUTE_VIDEO: flag = &isMuteVideo; break;
    case USER_STATUS_ENABLE_VIDEO: flag = &enabledVideo; break;
    case USER_STATUS_ENABLE_LOCAL_VIDEO: flag = &enabledLocalVideo; break;
    case USER_STATUS_MUTE_AUDIO: flag = &isMuteAudio; break;
    case USER_STATUS_ENABLE_AUDIO: flag = &enabledAudio; break;
    case USER_STATUS_ENABLE_LOCAL_AUDIO: flag = &enabledLocalAudio; break;
    default: return true;
  }
  if (flag->load() != value) {
    flag->store(value);
    onStatusChanged();
  }
  return true;
}

int PeerStream::onStatusChanged() {
  const bool video_mute = isMuteVideo.load() || !enabledVideo.load() || !enabledLocalVideo.load();
  const bool audio_mute = isMuteAudio.load() || !enabledAudio.load() || !enabledLocalAudio.load();
  forEachWriter([&](IMediaFile& w) {
    w.set_video_mute(video_mute);
    w.set_audio_mute(audio_mute);
  });
  PS_LOG(NOTICE_LOG) << "status changed" << " uid:" << uid_ << " isMuteVideo:" << isMuteVideo.load()
                     << " enabledVideo:" << enabledVideo.load()
                     << " enabledLocalVideo:" << enabledLocalVideo.load()
                     << " online:" << online.load();
  PS_LOG(NOTICE_LOG) << "status changed" << " uid:" << uid_ << " isMuteAudio:" << isMuteAudio.load()
                     << " enabledAudio:" << enabledAudio.load()
                     << " enabledLocalAudio:" << enabledLocalAudio.load()
                     << " online:" << online.load();
  return 0;
}

int PeerStream::setSplit(uint64_t seconds) {
  if (seconds == 0) return 0;
  const int64_t now = clock_.UtcNowMs();
  if (last_split_ms_ == 0) last_split_ms_ = now;
  if (now - last_split_ms_ < static_cast<int64_t>(seconds * 1000)) return 0;
  last_split_ms_ = now;
  drainAudio();  // the audio before the split ends the old files
  if (avDisp_) avDisp_->Split();
  if (secondaryDisp_) secondaryDisp_->Split();
  return 0;
}

int PeerStream::setAudioActive(bool active) {
  std::lock_guard<std::mutex> lock(audio_mutex_);
  audio_active_ = active;
  if (!active) audio_queue_.drain();
  return 0;
}

void PeerStream::drainAudio() {
  std::lock_guard<std::mutex> lock(audio_mutex_);
  audio_queue_.drain();
}

int PeerStream::setVideoActive(bool active) {
  std::lock_guard<std::mutex> lock(video_mutex_);
  video_active_ = active;
  return 0;
}

int PeerStream::getDimension(int& width, int& height) {
  std::lock_guard<std::mutex> lock(dimension_mutex_);
  width = width_;
  height = height_;
  return 0;
}

int PeerStream::cleanupSession() {
  if (host_settings_.mix && uid_ != 0) {
    // The mix records no file of this user, but the writers' notes on the
    // user's stream are published with the session.
    forEachWriter([](IMediaFile& w) { w.cleanupSession(); });
    return 0;
  }
  drainAudio();
  {
    std::lock_guard<std::mutex> encode(encode_mutex_);
    flushAacUnits();
  }
  if (avDisp_) avDisp_->StopStream(Corvel2::EXTRA_EVENT_SESSION_STOPPED);
  if (secondaryDisp_) secondaryDisp_->StopStream(Corvel2::EXTRA_EVENT_SESSION_STOPPED);
  forEachWriter([](IMediaFile& w) { w.cleanupSession(); });
  audio_logged_.store(false);
  video_logged_.store(false);
  return 0;
}

int PeerStream::PeerStreamUpdateUserOfflineStatePerJoin(bool offline, uint64_t time_ms) {
  // The audio before the change is written before it.
  drainAudio();
  forEachWriter([&](IMediaFile& w) {
    w.UpdateUserOfflineStatePerJoin(offline, static_cast<unsigned long>(time_ms));
  });
  return 0;
}

int PeerStream::clearFileInfo() {
  if (std::shared_ptr<IMediaFile> current = currentWriter()) {
    current->clear_file_info();
  } else {
    PS_LOG(ERROR_LOG) << "uid:" << uid_ << ",imf_ is null";
  }
  return 0;
}

void PeerStream::resetReportCounters() {
  for (int i = PCM_COUNT; i < PEER_COUNTER_NUM; ++i) peer_counters_[i].store(0);
}

void PeerStream::resetFrameNumbers() {
  last_frame_num_.store(0);
  frame_num_disorder_.store(0);
}

int PeerStream::videoGlicheCnt() {
  std::shared_ptr<IMediaFile> current = currentWriter();
  return current ? current->getVideoGlicheCnt() : 0;
}

}  // namespace recording
}  // namespace tavro
