#include "modules/video_coding/main/source/streaming_module_impl.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "IChatEngine.h"
#include "IVideoEngine.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

void Log(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Trace::Add(kTraceStateInfo, kTraceChatEngine, -1, "%s", line);
}

// The start of the line after `p`, or null at the last line.
const char* NextLine(const char* p) {
  const char* nl = strchr(p, '\n');
  return nl ? nl + 1 : nullptr;
}

int64_t Pixels(int32_t w, int32_t h) { return static_cast<int64_t>(w) * h; }

}  // namespace

bool StreamingPolicy::Parse(const std::string& report, uint32_t durationMs) {
  users_.clear();
  durationMs_ = durationMs;
  online_ = 0;
  current_ = Settings();
  Log("[STREAMING] #########################################");
  Log("[STREAMING] Duration: %d ms", static_cast<int>(durationMs));
  Log("[STREAMING] max significant remote users = %d fpsFactor = %f sizeFactor = %f",
      maxSignificantUsers_, fpsFactor_, sizeFactor_);
  Log("[STREAMING] threshold(S=%.1f P=%.1f)", thresholdS_, thresholdP_);
  unsigned count = 0;
  if (report.empty() || sscanf(report.c_str(), " users: %u", &count) != 1 || count == 0) return false;
  // A report cannot list more users than it has lines.
  if (count > report.size()) return false;
  users_.resize(count);
  Log("[STREAMING] video engine parameters:");
  for (const char* p = report.c_str(); p != nullptr;) {
    const char* next = NextLine(p);
    const std::string line = next ? std::string(p, next - 1) : std::string(p);
    if (!line.empty()) Log("[STREAMING] %s", line.c_str());
    p = next;
  }
  Log("[STREAMING] total user count %u", count);
  const char* p = report.c_str();
  for (User& user : users_) {
    p = NextLine(p);
    if (p == nullptr) return false;
    int high = 0, connected = 0;
    if (sscanf(p, " size %d x %d rendered %d high %d vedio %d x %d uid %u connected %d ",
               &user.viewWidth, &user.viewHeight, &user.rendered, &high, &user.videoWidth,
               &user.videoHeight, &user.uid, &connected) != 8) {
      return false;
    }
    user.high = high == 1;
    if (user.uid == 0) continue;
    const int64_t video = Pixels(user.videoWidth, user.videoHeight);
    user.watchedRatio =
        video == 0 ? 0.0f
                   : static_cast<float>(Pixels(user.viewWidth, user.viewHeight)) / static_cast<float>(video);
    if (!user.high) user.watchedRatio *= 0.25f;
    user.state = kUnset;
    user.score = 0;
    if (connected) ++online_;
  }
  Log("[STREAMING] online remote users: %d", online_);
  p = NextLine(p);
  if (p == nullptr) return false;
  if (sscanf(p, " bpscfg %d fpscfg %d sizecfg %d x %d ", &current_.bitrate, &current_.frameRate,
             &current_.width, &current_.height) != 4) {
    return false;
  }
  if (original_.width == 0) original_ = current_;
  return true;
}

bool StreamingPolicy::Compute() {
  if (online_ < 4) return false;
  const float d = static_cast<float>(durationMs_);
  for (User& u : users_) {
    if (u.uid == 0) continue;
    const float shown = static_cast<float>(u.rendered) * 1000.0f;
    if (thresholdS_ * d > shown) {
      u.state = kLow;
    } else if (shown > thresholdP_ * d) {
      u.state = kCandidate;
      u.score = u.high ? fpsFactor_ : 0.25f * fpsFactor_;
    } else if (u.high) {
      u.state = kCandidate;
      u.score = 0.125f * fpsFactor_;
    } else {
      u.state = kLow;
    }
    if (u.watchedRatio < 0.8f) {
      u.state = kLow;
    } else if (u.state == kCandidate) {
      u.score += u.watchedRatio * sizeFactor_;
    }
    Log("[STREAMING] user %u score %f", u.uid, u.score);
  }
  for (int pick = 0; pick < maxSignificantUsers_; ++pick) {
    User* best = nullptr;
    float bestScore = -1.0f;
    for (User& u : users_) {
      if (u.uid == 0 || u.state != kCandidate) continue;
      if (u.score > bestScore) {  // the first of equal scores stays
        best = &u;
        bestScore = u.score;
      }
    }
    if (best == nullptr) break;
    best->state = kHigh;
    Log("[STREAMING] user %u rendered frames %d duration %u", best->uid, best->rendered, durationMs_);
  }
  Log("[STREAMING] original settings: %d x %d, bps %d fps %d", original_.width, original_.height,
      original_.bitrate, original_.frameRate);
  if (original_.width <= 0 || original_.height <= 0 || original_.bitrate <= 0 || original_.frameRate <= 0) {
    return true;
  }
  const int n = online_;
  const int64_t cur = Pixels(current_.width, current_.height);
  const int64_t orig = Pixels(original_.width, original_.height);
  auto setSize = [this](int32_t w, int32_t h) {
    current_.width = w;
    current_.height = h;
    current_.resolutionChanged = 1;
  };
  const bool differs = original_.width != current_.width || original_.height != current_.height;
  if (n <= 6) {
    if (cur > 230400) {
      setSize(640, 360);
    } else if (orig <= 230400 && differs) {
      setSize(original_.width, original_.height);
    }
  } else if (n <= 12) {
    if (cur > 320 * 320) {
      setSize(320, 320);
    } else if (320 * 320 >= orig && differs) {
      setSize(original_.width, original_.height);
    }
  } else {
    if (cur > 240 * 240) {
      setSize(240, 240);
    } else if (240 * 240 >= orig && differs) {
      setSize(original_.width, original_.height);
    }
  }
  const int m = std::max(minFrameRate_, 60 / n);
  if (current_.frameRate > m) {
    current_.frameRate = m;
    current_.frameRateChanged = 1;
  } else if (m >= original_.frameRate) {
    current_.frameRate = original_.frameRate;
    current_.frameRateChanged = 1;
  }
  int64_t t = static_cast<int64_t>(totalBitrate_) * orig * current_.frameRate / (640LL * 360 * 15);
  if (n * t >= totalBitrate_) t = totalBitrate_ / n;
  if (t < current_.bitrate) {
    current_.bitrate = static_cast<int32_t>(t);
    current_.bitrateChanged = 1;
  } else if (t >= original_.bitrate) {
    current_.bitrate = original_.bitrate;
    current_.bitrateChanged = 1;
  }
  return true;
}

void StreamingPolicy::Apply(tavro::media::IVideoEngine* engine, LargeGroupVideoEngine* group) const {
  for (const User& u : users_) {
    if (u.uid == 0) continue;
    if (u.state == kHigh) {
      Log("[STREAMING] Set high resolution video for user %u", u.uid);
      if (group) group->selectRemoteStream(u.uid, 0);
    } else {
      Log("[STREAMING] Set low resolution video for user %u", u.uid);
      if (group) group->selectRemoteStream(u.uid, 1);
    }
  }
  if (current_.resolutionChanged) {
    Log("[STREAMING] set video resolution %d x %d", current_.width, current_.height);
    engine->setCodecResolution(static_cast<uint16_t>(current_.width), static_cast<uint16_t>(current_.height));
  }
  if (current_.bitrateChanged) {
    Log("[STREAMING] set video bitrate %d", current_.bitrate);
    engine->setMaxVideoBitrate(static_cast<unsigned>(current_.bitrate));
  }
  if (current_.frameRateChanged) {
    Log("[STREAMING] set video fps %d", current_.frameRate);
    engine->setCodecRates(0, current_.frameRate);
  }
}

bool StreamingPolicy::Run(tavro::media::IVideoEngine* engine, LargeGroupVideoEngine* group,
                          uint32_t durationMs) {
  if (engine == nullptr || group == nullptr) {
    // No video engine to ask: nothing is known of the users.
    users_.clear();
    durationMs_ = durationMs;
    online_ = 0;
    current_ = Settings();
    return false;
  }
  if (!Parse(group->getUsersVideoReport(), durationMs) || !Compute()) return false;
  Apply(engine, group);
  return true;
}

StreamingModuleImpl::StreamingModuleImpl(tavro::media::IChatEngine* chatEngine)
    : chatEngine_(chatEngine), policy_(new StreamingPolicy()), wake_(EventWrapper::Create()) {}

StreamingModuleImpl::~StreamingModuleImpl() { Release(); }

StreamingModule* StreamingModuleImpl::Create(tavro::media::IChatEngine* chatEngine) {
  return new StreamingModuleImpl(chatEngine);
}

void StreamingModuleImpl::SetLargeGroupCall(bool on) {
  if (chatEngine_ && (chatEngine_->getAudioEngine() || chatEngine_->getVideoEngine())) return;
  largeGroupCall_ = on;
  Log("[MYDEBUG] large group call %s", on ? "true" : "false");
}

void StreamingModuleImpl::ApplyLargeGroupMode(tavro::media::IVideoEngine* engine) {
  if (!largeGroupCall_ || engine == nullptr) return;
  if (LargeGroupVideoEngine* group = dynamic_cast<LargeGroupVideoEngine*>(engine)) {
    group->setLargeGroupVideoCallMode(true);
  }
}

void StreamingModuleImpl::StartThread() {
  if (!largeGroupCall_ || chatEngine_ == nullptr || chatEngine_->getVideoEngine() == nullptr) return;
  if (thread_ || !policy_) return;
  wake_->Reset();
  thread_.reset(ThreadWrapper::CreateThread([this] { return Tick(); }, kNormalPriority,
                                            "StreamingModuleThread"));
  unsigned int id = 0;
  if (!thread_ || !thread_->Start(id)) thread_.reset();
}

void StreamingModuleImpl::StopThread() {
  if (!thread_) return;
  std::unique_ptr<ThreadWrapper> thread = std::move(thread_);
  Log("[MYDEBUG] Stop streaming module thread ...");
  thread->ClearAlive();
  wake_->Set();
  while (!thread->Stop()) SleepMs(10);
  Log("[MYDEBUG] Stop thread streaming module done");
}

void StreamingModuleImpl::Release() {
  StopThread();
  policy_.reset();
}

bool StreamingModuleImpl::Tick() {
  wake_->Wait(kTickMs);
  const int64_t now = TickTime::MillisecondTimestamp();
  if (lastRunMs_ == 0) {
    lastRunMs_ = now;
  } else if (now - lastRunMs_ > kPeriodMs) {
    tavro::media::IVideoEngine* engine = chatEngine_ ? chatEngine_->getVideoEngine() : nullptr;
    policy_->Run(engine, dynamic_cast<LargeGroupVideoEngine*>(engine), static_cast<uint32_t>(now - lastRunMs_));
    ++runs_;
    lastRunMs_ = now;
  }
  return true;
}

}  // namespace TavroRTC
