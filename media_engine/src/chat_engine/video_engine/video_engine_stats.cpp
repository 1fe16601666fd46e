// The video engine's statistics report: per-user receive records and the
// local send block once per period, the local video state, the bitrate
// control check, and the users report.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "chat_engine/audio_engine/che_interfaces.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/participant/participant.h"
#include "chat_engine/participant/participant_table.h"
#include "chat_engine/video_engine/video_engine.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/utility/interface/json_text.h"
#include "modules/vbfec/bc_manager.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

namespace {

constexpr int kErrorEncoderBase = 1600;
constexpr int kStateFailed = 3;
constexpr int kErrorEncodeFailure = 5;
constexpr int kStateEncoding = 2;
constexpr int kErrorCaptureFailure = 1502;
constexpr int kErrorCaptureState = 3;
constexpr int kCameraKind = 10;
// The trace module of the statistics lines.
constexpr TavroRTC::TraceModule kStatisticsModule = static_cast<TavroRTC::TraceModule>(19);

int PerSecond(int64_t count, int periodMs) { return periodMs > 0 ? static_cast<int>(count * 1000 / periodMs) : 0; }

}  // namespace

std::atomic<int> VideoEngine::s_last_send_statistic_{-1};

void VideoEngine::resetLocalStat(bool all) {
  IVideoListener::LocalVideoStat& l = local_stat_;
  if (all) {
    std::memset(&l, 0, sizeof(l));
  } else {
    // Kept across reports: sizes, last frame numbers, encoder figures 16 and
    // the running total, the uplink freeze figures and the feature word.
    IVideoListener::LocalVideoStat kept = l;
    std::memset(&l, 0, sizeof(l));
    l.highWidth = kept.highWidth;
    l.highHeight = kept.highHeight;
    l.highLastFrameNumber = kept.highLastFrameNumber;
    l.lowWidth = kept.lowWidth;
    l.lowHeight = kept.lowHeight;
    l.lowLastFrameNumber = kept.lowLastFrameNumber;
    l.enc16 = kept.enc16;
    l.framesEncodedTotal = kept.framesEncodedTotal;
    l.uplinkFreezeCount = kept.uplinkFreezeCount;
    l.bc7 = kept.bc7;
    l.featureWord = kept.featureWord;
  }
  l.highCodecType = -1;
  l.lowCodecType = -1;
  l.captureErrorState = -1;
  l.rendererType = -1;
}

IVideoListener::LocalVideoStat VideoEngine::localStat() const {
  std::lock_guard<std::mutex> lock(local_stat_lock_);
  return local_stat_;
}

int VideoEngine::localVideoState() const {
  std::lock_guard<std::mutex> lock(stats_lock_);
  return local_video_state_;
}

void VideoEngine::OnCaptureError(int state) {
  capture_error_state_ = state;
  if (state != 1) return;
  if (observer_) observer_->OnChatEngineError(kErrorCaptureFailure);
  SetStreamState(kStateFailed, kErrorCaptureState);
}

void VideoEngine::SetStreamState(int state, int error) {
  std::lock_guard<std::mutex> lock(stats_lock_);
  if (state == local_video_state_) return;
  if (local_video_state_ == 0 && (state == kStateEncoding || error == kErrorEncodeFailure)) return;
  local_video_state_ = state;
  TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, engine_id_,
                       "%s: localVideoState %d, error %d", "SetStreamState", state, error);
  if (observer_) observer_->OnLocalVideoStateChanged(state, error);
}

void VideoEngine::statisticsReport(int periodMs, int64_t tickMs) {
  const bool evp = TavroRTC::IsEvpCodecMode();
  const int liveMode = engineMode() == 1;
  const int codecType = codec_index_ + (evp ? 4 : 1);
  // The step's own figures are worked out on a copy; the other threads'
  // counts are taken when the block is reported.
  IVideoListener::LocalVideoStat l = localStat();

  // 1-2: the local block. The capture rate is the pictures the capturer
  // delivered per second of the period.
  TavroVideoInput* input = send_track_.input();
  if (liveMode && readBool("che.video.audienceMode", false)) {
    l.captureFrameRate = 0;
    l.captureRate = 0;
  } else if (local_send_ && input) {
    l.captureFrameRate = std::max(0, input->captureFrameRate());
    l.captureRate = std::max(0, PerSecond(l.capturedPictures, periodMs));
  }
  l.captureErrorState = capture_error_state_;
  l.cameraKind = kCameraKind;
  l.rendererType = readInt("che.video.renderer.type", 0);
  l.highCodecType = codecType;
  l.lowCodecType = 2;
  l.periodMs = periodMs;
  TavroRTC::VCMEncoderStatistics enc;
  std::memset(&enc, 0, sizeof(enc));
  const bool haveEncoder = send_module_ && send_module_->GetEncoderStatistics(&enc) == 0;
  if (haveEncoder) {
    const int32_t* e = enc.value;  // "enc n" is e[n - 1]
    l.highFrames = local_send_ ? e[12] : 0;
    l.highQuantiser = e[2];
    l.lowQuantiser = e[2];
    l.targetFrameRate = e[11] / 2;
    if (readInt("che.video.video_quality_preference", 0) < 0 && engineMode() != 0) l.targetFrameRate = -1;
    l.enc9 = e[8];
    l.enc10 = e[9];
    l.enc11 = e[10];
    l.enc12 = e[11];
    l.framesEncoded = e[12];
    l.enc16 = e[15];
    l.framesEncodedTotal += e[12];
    l.enc14 = e[13];
    l.enc15 = e[14];
    l.enc19 = e[18];
  }
  if (bc_manager_) {
    TavroRTC::BcStatistics bc;
    std::memset(&bc, 0, sizeof(bc));
    bc_manager_->GetStatistics(bc);
    l.bc1 = bc.value[0];
    l.bc2 = bc.value[1];
    l.sendTargetBitrate = bc.value[2];
    l.bc4 = bc.value[3];
    l.bc5 = bc.value[4];
    l.uplinkFreezeCount = liveMode ? bc.value[5] : 0;
    l.bc7 = liveMode ? bc.value[6] : 0;
  }
  bool anyView = false;
  {
    std::vector<unsigned int> uids;
    table_.GetRemoteUids(uids);
    for (unsigned int uid : uids) {
      Participant* p = table_.AcquireParticipant(uid);
      if (!p) continue;
      anyView = anyView || p->boundView != nullptr;
      table_.ReleaseParticipant(uid);
    }
  }
  uint32_t feature = 1u << 28;
  feature |= static_cast<uint32_t>(capture_device_index_.load()) & 0x1FFFu;
  if (intra_request_) feature |= 1u << 18;
  if (readBool("che.video.enable_fesk", false)) feature |= 1u << 19;
  feature |= (static_cast<uint32_t>(codecType) & 7u) << 21;
  if (anyView) feature |= 1u << 25;
  if (initialised_) feature |= 1u << 27;
  l.featureWord = static_cast<int32_t>(feature);

  // 3: the local video state from the encoder's error index.
  if (haveEncoder) {
    const int32_t index = enc.value[19];
    if (index != 0) {
      const int error = index >= 1 && index <= 3 ? kErrorEncoderBase + index : kErrorEncoderBase;
      if (observer_) observer_->OnChatEngineError(error);
      if (index > 0) SetStreamState(kStateFailed, kErrorEncodeFailure);
    } else if (enc.value[12] > 0) {
      SetStreamState(kStateEncoding, 0);
    }
  }

  // 4: profiling figures.
  if (TavroRTC::DataRecorder::IsEnabled()) {
    TavroRTC::DataRecorder::Token token = profiling_.Lock();
    profiling_.SetCounter(token, "iSendTargetBitrate", l.sendTargetBitrate);
    profiling_.SetCounter(token, "iHighstreamQP", l.highQuantiser);
    profiling_.AddToCounter(token, "iUplinkFreeze", l.uplinkFreezeCount);
    profiling_.Unlock(token);
  }

  // 5: remote records, completed, copied and reset.
  std::vector<IVideoListener::RemoteVideoStat> remotes;
  const int rendererType = readInt("che.video.renderer.type", 0);
  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    remotes.reserve(remote_stats_.size());
    for (auto& entry : remote_stats_) {
      IVideoListener::RemoteVideoStat& s = entry.second;
      if (s.uid == 0) s.uid = entry.first;
      s.periodMs = periodMs;
      if (s.renderedFrames > 0) {
        s.decodeValueA = s.decodeValueA * 50 / s.renderedFrames;
        s.decodeValueB = s.decodeValueB / s.renderedFrames;
      } else {
        s.decodeValueB = 0;
      }
      const bool atMostOne = s.renderReports == 1 || (s.renderReports == 0 && s.renderedFrames <= 1);
      if (atMostOne && s.lastRenderTime != 0) {
        s.freeze600Count = s.freeze300Count = s.freeze500Count = 1;
        s.freeze600Ms = s.freeze300Ms = s.freeze500Ms = periodMs;
      }
      if (s.muted) {
        s.freeze600Count = s.freeze300Count = s.freeze500Count = 0;
        s.freeze600Ms = s.freeze300Ms = s.freeze500Ms = 0;
      }
      // The local block's one running total counts encoded frames; a remote
      // user's render value is not added to it.
      s.rendererType = rendererType;
      remotes.push_back(s);
      const int32_t isLow = s.isLowStream;
      const uint8_t muted = s.muted;
      const uint32_t uid = s.uid;
      std::memset(&s, 0, sizeof(s));
      s.uid = uid;
      s.isLowStream = isLow;
      s.muted = muted;
      s.minFrameNumber = 4294967295u;
      s.rendererType = -1;
      s.lastCodecType = -1;
      s.lastRenderTime = static_cast<int32_t>(tickMs);
    }
  }

  // 6: the block as reported; the next period starts.
  IVideoListener::LocalVideoStat reported;
  {
    std::lock_guard<std::mutex> lock(local_stat_lock_);
    const IVideoListener::LocalVideoStat& now = local_stat_;
    l.capturedPictures = now.capturedPictures;
    l.highWidth = now.highWidth;
    l.highHeight = now.highHeight;
    l.lowWidth = now.lowWidth;
    l.lowHeight = now.lowHeight;
    l.highBytesSent = now.highBytesSent;
    l.highPacketsSent = now.highPacketsSent;
    l.highLastFrameNumber = now.highLastFrameNumber;
    l.lowBytesSent = now.lowBytesSent;
    l.lowPacketsSent = now.lowPacketsSent;
    l.lowFrames = now.lowFrames;
    l.lowLastFrameNumber = now.lowLastFrameNumber;
    l.localRenderedFrames = now.localRenderedFrames;
    l.localLastRenderValue = now.localLastRenderValue;
    reported = l;
    local_stat_ = l;
    resetLocalStat(false);
  }
  s_last_send_statistic_ = reported.sendTargetBitrate;
  setVideoSendTargetKbps(reported.sendTargetBitrate);

  // 7-8: audio rate control and the report.
  const int64_t sentBytes = static_cast<int64_t>(reported.highBytesSent) + reported.lowBytesSent;
  if (!local_send_ || sentBytes == 0) {
    if (video_sync_) video_sync_->SetAudioBitrateControl(-1, -1);
    if (local_send_)
      TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, kStatisticsModule, engine_id_,
                           "disable audio br ctrl (unmute but sentbytes %d)", static_cast<int>(sentBytes));
  }
  if (bc_manager_) bc_manager_->SetAudioRateControl(local_send_);
  if (IVideoListener* listener = listener_)
    listener->onVideoStat(reported, remotes.empty() ? nullptr : remotes.data(), static_cast<int>(remotes.size()));

  // 9: each user's renderer counts the period's freezes; the 500 ms class is
  // the one the frozen totals and the trace's freeze time use.
  if (TavroRTC::DataRecorder::IsEnabled()) {
    for (const IVideoListener::RemoteVideoStat& s : remotes) {
      VideoReceiveTrackImpl* track = findReceiveTrack(s.uid);
      if (track == nullptr) continue;
      std::lock_guard<std::mutex> guard(track->lock());
      if (TavroVideoOutput* output = track->output()) {
        TavroRTC::DataRecorder& recorder = output->profiling();
        TavroRTC::DataRecorder::Token token = recorder.Lock();
        recorder.AddToCounter(token, "iFreezeCnt", s.freeze500Count);
        recorder.Unlock(token);
      }
    }
  }

  // 10: the statistics trace, every n-th report.
  if (qos_log_on_) {
    const int every = qos_log_period_ > 0 ? qos_log_period_.load() : 1;
    if (++qos_log_reports_ >= every) {
      qos_log_reports_ = 0;
      TavroRTC::Trace::Add(
          TavroRTC::kTraceStateInfo, kStatisticsModule, engine_id_,
          "Sender Side :: Target Kbitrate = %d, Highsend Kbitrate = %d, Fps = %d, Rtt = %d, Loss = %d, QP = %d\n",
          reported.sendTargetBitrate, periodMs > 0 ? static_cast<int>(int64_t{reported.highBytesSent} * 8 / periodMs) : 0,
          PerSecond(reported.highFrames, periodMs), reported.bc1, reported.bc2, reported.highQuantiser);
      for (const IVideoListener::RemoteVideoStat& s : remotes)
        TavroRTC::Trace::Add(
            TavroRTC::kTraceStateInfo, kStatisticsModule, engine_id_,
            "Receiver Side :: UID = %u, Bytes = %d, Frames = %d, Delay = %d, FreezeTime = %d, FreezeTime300 = %d\n",
            s.uid, PerSecond(s.bytesReceived, periodMs), PerSecond(s.renderedFrames, periodMs), s.renderReportMax,
            s.freeze500Ms, s.freeze300Ms);
    }
  } else {
    qos_log_reports_ = 0;
  }

  // 11: the bitrate control check.
  // Without a target yet (0 before the back channel's first estimate) the
  // start-up burst would stop sending for a whole period.
  const int64_t actual = sentBytes / 250;
  if (reported.sendTargetBitrate > 0 &&
      actual > 2 * static_cast<int64_t>(reported.sendTargetBitrate) + 500) {
    trace(TavroRTC::kTraceWarning, "%s: bit rate out of control: target=%d, actual=%d", "onLocalVideoSendStat",
          reported.sendTargetBitrate, static_cast<int>(actual));
    sending_ready_ = false;
  } else {
    sending_ready_ = true;
  }
}

// ---- report writers of the receive records ----------------------------------

void VideoEngine::OnFrameRendered(unsigned int uid, int width, int height, int value4, int64_t value5) {
  std::lock_guard<std::mutex> lock(stats_lock_);
  if (uid == 0) {
    std::lock_guard<std::mutex> local(local_stat_lock_);
    local_stat_.localRenderedFrames += 1;
    local_stat_.localLastRenderValue = value5;
    return;
  }
  auto it = remote_stats_.find(uid);
  if (it == remote_stats_.end()) return;
  IVideoListener::RemoteVideoStat& s = it->second;
  if (value4 > s.renderReportMax) s.renderReportMax = value4;
  s.renderReports += 1;
  s.renderWidth = width;
  s.renderHeight = height;
  s.lastRenderReportValue = value5;
}

void VideoEngine::OnFrameDropped(unsigned int uid) {
  std::lock_guard<std::mutex> lock(stats_lock_);
  auto it = remote_stats_.find(uid);
  if (it != remote_stats_.end()) it->second.outputDrops += 1;
}

void VideoEngine::OnDecodeFailure(unsigned int uid) {
  std::lock_guard<std::mutex> lock(stats_lock_);
  auto it = remote_stats_.find(uid);
  if (it != remote_stats_.end()) it->second.failedFrames += 1;
}

void VideoEngine::OnDecodeReport(unsigned int uid, int result, int value3, int value4, uint8_t flag) {
  std::lock_guard<std::mutex> lock(stats_lock_);
  auto it = remote_stats_.find(uid);
  if (it == remote_stats_.end()) return;
  IVideoListener::RemoteVideoStat& s = it->second;
  if (result != 0 && result != 3 && result != 4) s.otherDecodeResults += 1;
  if (result == 3) s.renderedFrames += 1;
  if (result == 4) s.decodeResult4Count += 1;
  s.decodeValueA += value3;
  if (result == 0 || result == 3) {
    s.decodeValueB += value4;
    s.lastDecodeFlag = flag;
  }
}

void VideoEngine::OnFrameCount(unsigned int uid, int counted, int failed) {
  std::lock_guard<std::mutex> lock(stats_lock_);
  auto it = remote_stats_.find(uid);
  if (it == remote_stats_.end()) return;
  it->second.countedFrames += counted;
  it->second.failedFrames += failed;
}

int VideoEngine::setQosLog(bool on, int period) {
  qos_log_period_ = period;
  qos_log_on_ = on;
  return 0;
}

// ---- state JSON ---------------------------------------------------------------

const char* VideoEngine::stateJson() {
  std::lock_guard<std::mutex> lock(report_lock_);
  cJSON* state = cJSON_CreateObject();
  TavroRTC::AddJsonTextMember(state, "data", profiling_.ToJson());
  if (TavroVideoInput* input = send_track_.input()) {
    TavroRTC::AddJsonTextMember(state, "Capturer", input->profiling().ToJson());
  }
  auto* recorder = dynamic_cast<TavroRTC::DataRecorder*>(send_module_.get());
  TavroRTC::AddJsonTextMember(state, "Vcm", recorder ? recorder->ToJson() : std::string("{}"));
  std::vector<unsigned int> uids;
  table_.GetRemoteUids(uids);
  uids.push_back(0);
  for (unsigned int uid : uids) {
    bool hasView = false;
    if (Participant* p = table_.AcquireParticipant(uid)) {
      hasView = p->boundView != nullptr;
      table_.ReleaseParticipant(uid);
    }
    if (!hasView) continue;
    std::string part;
    if (uid == 0) {
      if (TavroVideoOutput* output = send_track_.output()) part = output->profiling().ToJson();
    } else if (VideoReceiveTrackImpl* track = findReceiveTrack(uid)) {
      std::lock_guard<std::mutex> guard(track->lock());
      if (TavroVideoOutput* output = track->output()) part = output->profiling().ToJson();
    }
    if (part.empty()) continue;
    char name[24];
    snprintf(name, sizeof(name), "Renderer_%08X", uid);
    TavroRTC::AddJsonTextMember(state, name, part);
  }
  state_json_ = TavroRTC::TakeJsonText(state);
  return state_json_.c_str();
}

// ---- users report -------------------------------------------------------------

void VideoEngine::userLineLocked(uint32_t uid, std::string& out) {
  int viewW = 0, viewH = 0, rendered = 0, high = 0, decodedW = 0, decodedH = 0, connected = 0;
  uint32_t shown = 0;
  if (Participant* p = table_.AcquireParticipant(uid)) {
    viewW = p->viewWidth;
    viewH = p->viewHeight;
    rendered = p->renderedFrames;
    p->renderedFrames = 0;
    high = p->streamType != 1 ? 1 : 0;
    decodedW = p->videoWidth;
    decodedH = p->videoHeight;
    shown = uid;
    connected = p->connected ? 1 : 0;
    table_.ReleaseParticipant(uid);
  }
  char line[192];
  std::snprintf(line, sizeof(line), " size %d x %d rendered %d high %d vedio %d x %d uid %u connected %d ", viewW,
                viewH, rendered, high, decodedW, decodedH, shown, connected);
  out.assign(line);
}

void VideoEngine::userLine(uint32_t uid, std::string& out) {
  std::lock_guard<std::mutex> lock(report_lock_);
  userLineLocked(uid, out);
}

void VideoEngine::usersReport(std::string& out) {
  std::lock_guard<std::mutex> lock(report_lock_);
  std::vector<unsigned int> uids;
  table_.GetRemoteUids(uids);
  uids.push_back(0);
  const size_t listed = uids.size() < static_cast<size_t>(kMaxReportedUsers) ? uids.size() : kMaxReportedUsers;
  char head[32];
  std::snprintf(head, sizeof(head), " users: %d\n", static_cast<int>(listed));
  out.assign(head);
  std::string line;
  for (size_t i = 0; i < listed; ++i) {
    userLineLocked(uids[i], line);
    out += line;
    out += '\n';
  }
  char tail[128];
  std::snprintf(tail, sizeof(tail), " bpscfg %d fpscfg %d sizecfg %d x %d \n", max_bitrate_supported_,
                max_frame_rate_, codec_width_, codec_height_);
  out += tail;
}

}  // namespace media
}  // namespace tavro
