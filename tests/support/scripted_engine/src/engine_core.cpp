#include "engine_core.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>

#include "media_front.h"
#include "recorder.h"

namespace tavro {
namespace scripted {

using tavro::rtc::IRtcEngineEventHandler;
using tavro::rtc::IRtcEngineEventHandlerEx;

namespace {

const int64_t kForever = std::numeric_limits<int64_t>::max();
const int kChannelOrder = 0;
const int kMediaOrder = 1;
const unsigned int kGeneratedLocalUid = 2000000001u;
const int kEncodeRate = 48000;  // the engine's own audio goes to its encoder at 48 kHz

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsSecretKey(const std::string& key) {
  return key == "rtc.encryption.master_key" || key == "rtc.renew_token";
}

bool IsSampleRate(int rate) {
  return rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000;
}

bool GetIntMember(const cJSON* object, const char* name, int* out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  if (!cJSON_IsNumber(item)) return false;
  *out = item->valueint;
  return true;
}

bool GetBoolMember(const cJSON* object, const char* name, bool* out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  if (!cJSON_IsBool(item)) return false;
  *out = cJSON_IsTrue(item) != 0;
  return true;
}

// Creates every missing directory of path's parent.
bool MakeParentDirectories(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string dir = path.substr(0, slash);
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

int ToneOf(const ScriptedUser& user) {
  return user.toneHz > 0 ? user.toneHz : 300 + 100 * static_cast<int>(user.uid % 10);
}

int EvenAtLeast16(int value) { return std::max(16, value & ~1); }

constexpr int kMarkerBeepMs = 100;
constexpr int kMarkerBeepHz = 1000;

// A user's audio from sample `first` of its stay: the tone, or with a
// marker silence and the beep, placed to the sample so sync can be measured.
void AddUserAudio(int16_t* out, int samples, int channels, int rate, const ScriptedUser& user,
                  int64_t first) {
  if (user.markerMs < 0) {
    AddTone(out, samples, channels, rate, ToneOf(user), user.volume, first);
    return;
  }
  const int64_t begin = user.markerMs * rate / 1000;
  const int64_t end = (user.markerMs + kMarkerBeepMs) * rate / 1000;
  const int64_t from = std::max(first, begin);
  const int64_t to = std::min(first + samples, end);
  if (from >= to) return;
  AddTone(out + (from - first) * channels, static_cast<int>(to - from), channels, rate,
          kMarkerBeepHz, 255, from - begin);
}

// The first picture at or after the marker's sender time is the white one.
bool IsMarkerPicture(const ScriptedUser& user, int64_t index) {
  if (user.markerMs < 0) return false;
  const int64_t at = index * 1000 / user.fps;
  const int64_t before = index > 0 ? (index - 1) * 1000 / user.fps : -1;
  return at >= user.markerMs && before < user.markerMs;
}

}  // namespace

EngineCore::EngineCore(const Script& script, std::shared_ptr<ScriptedClock> clock)
    : script_(script), clock_(std::move(clock)), wallBaseMs_(SteadyMs()) {}

EngineCore::~EngineCore() {
  std::lock_guard<std::mutex> lock(logMutex_);
  if (logFile_) std::fclose(logFile_);
}

// ---------------------------------------------------------------- lifecycle

int EngineCore::start(IRtcEngineEventHandler* handler, bool isEx, const std::string& appId,
                      const char* configDir, const char* dataDir) {
  if (started_.load()) return 0;
  primary_.handler = handler;
  primary_.ex = isEx ? dynamic_cast<IRtcEngineEventHandlerEx*>(handler) : nullptr;
  handlers_.assign(1, primary_);
  if (dataDir && *dataDir) {
    std::string dir(dataDir);
    const char last = dir.back();
    openLogFile(dir + ((last == '/' || last == '\\') ? "" : "/") + "tavrosdk.log", false);
  }
  (void)configDir;
  notifier_ = Notifier::Start("RtcEngineNotificationThread");
  std::shared_ptr<EngineCore> self = shared_from_this();
  audio_.start("external_audio_module_thread", self);
  video_.start("VideoDecodingThread", self);
  capture_.start("VideoCaptureThread", self);
  scheduler_ = std::thread([self] {
    NameThisThread("TavroServiceThread");
    self->schedulerLoop();
  });
  started_.store(true);
  std::string masked = appId;
  for (size_t i = 2; i + 2 < masked.size(); ++i) masked[i] = '*';
  log(1, "Tavro Rtc Engine SDK ver %s build %d (scripted engine), app id %s", "3.0.6-scripted",
      972, masked.c_str());
  post([](IRtcEngineEventHandler& h) { h.onApiCallExecuted(0, "rtc.api.start_engine", nullptr); });
  return 0;
}

void EngineCore::stop(bool sync) {
  if (!started_.exchange(false)) return;
  const bool onEngineThread = audio_.onThread() || video_.onThread() || capture_.onThread() ||
                              std::this_thread::get_id() == scheduler_.get_id();
  if (onEngineThread) {
    // Released from inside a media callback: the scheduler may be waiting
    // for this very job, so nothing can be joined. Everything ends on its own
    // once the callback returns.
    logText(2, "engine released from one of its own media threads; threads detached");
    stopping_.store(true);
    clock_->notify();
    if (scheduler_.joinable()) scheduler_.detach();
  } else {
    // Commands posted before the release (a leave) still run, then the loop
    // ends.
    command([this] {
      if (call_.active || call_.joining) teardownMedia();
      stopping_.store(true);
    });
    JoinOrDetach(scheduler_);
  }
  audio_.stop();
  video_.stop();
  capture_.stop();
  if (notifier_ && !notifier_->stop() && sync) {
    logText(2,
            "!!DEAD LOCKED detected in async task! Don't release RTC engine within its callbacks. "
            "Call release(false) instead, or call release(true) in a separate thread.");
  }
  logText(1, "scripted engine stopped");
}

// ---------------------------------------------------------------- callbacks

void EngineCore::post(std::function<void(IRtcEngineEventHandler&)> fn) {
  if (!notifier_) return;
  std::shared_ptr<EngineCore> self = shared_from_this();
  notifier_->post([self, fn] {
    for (const HandlerEntry& entry : self->handlers_) fn(*entry.handler);
  });
}

void EngineCore::postEx(std::function<void(IRtcEngineEventHandlerEx&)> fn) {
  if (!notifier_) return;
  std::shared_ptr<EngineCore> self = shared_from_this();
  notifier_->post([self, fn] {
    for (const HandlerEntry& entry : self->handlers_) {
      if (entry.ex) fn(*entry.ex);
    }
  });
}

bool EngineCore::hasExHandler() { return primary_.ex != nullptr; }

void EngineCore::registerHandler(IRtcEngineEventHandler* handler, bool add) {
  if (!notifier_ || !handler) return;
  std::shared_ptr<EngineCore> self = shared_from_this();
  notifier_->post([self, handler, add] {
    auto& list = self->handlers_;
    auto it = std::find_if(list.begin(), list.end(),
                           [handler](const HandlerEntry& e) { return e.handler == handler; });
    if (add && it == list.end()) {
      HandlerEntry entry;
      entry.handler = handler;
      entry.ex = dynamic_cast<IRtcEngineEventHandlerEx*>(handler);
      list.push_back(entry);
    } else if (!add && it != list.end()) {
      list.erase(it);
    }
  });
}

// ---------------------------------------------------------------- log

void EngineCore::log(int filter, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  logText(filter, text);
}

void EngineCore::logText(int filter, const std::string& text) {
  if ((static_cast<unsigned int>(filter) & logFilter_.load()) == 0) return;
  {
    std::lock_guard<std::mutex> lock(logMutex_);
    if (logFile_) {
      std::fprintf(logFile_, "[%lld] [scripted] %s\n", static_cast<long long>(SteadyMs()),
                   text.c_str());
      std::fflush(logFile_);
    }
  }
  if (logCallback_.load() && primary_.ex) {
    primary_.ex->onLogEvent(filter, text.c_str(), static_cast<int>(text.size()));
  }
}

void EngineCore::openLogFile(const std::string& path, bool reportFailure) {
  FILE* file = nullptr;
  if (MakeParentDirectories(path)) file = std::fopen(path.c_str(), "a");
  {
    std::lock_guard<std::mutex> lock(logMutex_);
    if (file) {
      if (logFile_) std::fclose(logFile_);
      logFile_ = file;
      logPath_ = path;
    }
  }
  if (!file && reportFailure) log(4, "cannot open the log file %s", path.c_str());
}

// ---------------------------------------------------------------- parameters

int EngineCore::applyParametersText(const std::string& text, const std::string& via) {
  cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
  if (!root || !cJSON_IsObject(root)) {
    cJSON_Delete(root);
    RecordInvalidParameters(text, via);
    log(4, "parameters that do not parse: %.200s", text.c_str());
    return -2;
  }
  for (const cJSON* item = root->child; item; item = item->next) {
    applyMember(item->string, item, via);
  }
  cJSON_Delete(root);
  return 0;
}

int EngineCore::applyParameter(const std::string& key, const std::string& valueJson,
                               const std::string& via) {
  cJSON* value = cJSON_ParseWithLength(valueJson.data(), valueJson.size());
  if (!value) {
    RecordInvalidParameters("{" + JsonQuote(key) + ":" + valueJson + "}", via);
    return -2;
  }
  applyMember(key, value, via);
  cJSON_Delete(value);
  return 0;
}

bool EngineCore::parameterValue(const std::string& key, std::string* valueJson) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = params.store.find(key);
  if (it == params.store.end()) return false;
  *valueJson = it->second;
  return true;
}

bool EngineCore::applyMember(const std::string& key, const cJSON* value, const std::string& via) {
  char* printed = cJSON_PrintUnformatted(value);
  const std::string valueJson = printed ? printed : "null";
  cJSON_free(printed);
  const std::string recorded = IsSecretKey(key) ? "\"<redacted>\"" : valueJson;
  RecordParameter(key, recorded, via);

  bool understood = true;
  bool effects = false;
  std::string logFile;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ParameterState& p = params;
    p.store[key] = recorded;
    int i = 0;
    bool b = false;
    if (key == "rtc.audio.mute_peer" || key == "rtc.video.mute_peer") {
      int uid = 0;
      understood = cJSON_IsObject(value) && GetIntMember(value, "uid", &uid) &&
                   GetBoolMember(value, "mute", &b);
      if (understood) {
        const cJSON* uidItem = cJSON_GetObjectItemCaseSensitive(value, "uid");
        const unsigned int u = static_cast<unsigned int>(static_cast<uint64_t>(uidItem->valuedouble));
        (key[4] == 'a' ? p.audioMute : p.videoMute)[u] = b;
      }
    } else if (key == "rtc.audio.mute_peers" || key == "rtc.video.mute_peers") {
      understood = cJSON_IsBool(value);
      if (understood) (key[4] == 'a' ? p.muteAllAudio : p.muteAllVideo) = cJSON_IsTrue(value) != 0;
    } else if (key == "rtc.audio.set_default_mute_peers" ||
               key == "rtc.video.set_default_mute_peers") {
      understood = cJSON_IsBool(value);
      if (understood) {
        (key[4] == 'a' ? p.defaultMuteAudio : p.defaultMuteVideo) = cJSON_IsTrue(value) != 0;
      }
    } else if (key == "che.video.recording") {
      understood = cJSON_IsBool(value);
      if (understood) p.videoRecording = cJSON_IsTrue(value) != 0;
    } else if (key == "che.audio.external_device") {
      understood = cJSON_IsBool(value);
      if (understood) p.externalDevice = cJSON_IsTrue(value) != 0;
      effects = true;
    } else if (key == "rtc.video.enabled") {
      understood = cJSON_IsBool(value);
      if (understood) p.videoEnabled = cJSON_IsTrue(value) != 0;
      effects = true;
    } else if (key == "che.audio.audioSampleRate") {
      understood = cJSON_IsNumber(value) && IsSampleRate(value->valueint);
      if (understood) p.audioSampleRate = value->valueint;
    } else if (key == "che.audio.set_capture_raw_audio_format" ||
               key == "che.audio.set_render_raw_audio_format") {
      RawAudioFormat f;
      understood = cJSON_IsObject(value) && GetIntMember(value, "sampleRate", &f.sampleRate) &&
                   IsSampleRate(f.sampleRate) && GetIntMember(value, "channelCnt", &f.channels) &&
                   (f.channels == 1 || f.channels == 2);
      if (understood) {
        if (!GetIntMember(value, "mode", &f.mode) || f.mode < 0 || f.mode > 2) f.mode = 0;
        if (!GetIntMember(value, "samplesPerCall", &f.samplesPerCall) || f.samplesPerCall <= 0 ||
            f.samplesPerCall > f.sampleRate) {
          f.samplesPerCall = f.sampleRate / 100;
        }
        f.set = true;
        (key == "che.audio.set_capture_raw_audio_format" ? p.capture : p.render) = f;
      }
    } else if (key == "che.audio.set_mixed_raw_audio_format") {
      RawAudioFormat f;
      understood = cJSON_IsObject(value) && GetIntMember(value, "sampleRate", &f.sampleRate) &&
                   IsSampleRate(f.sampleRate);
      if (understood) {
        f.channels = 1;
        if (!GetIntMember(value, "samplesPerCall", &f.samplesPerCall) || f.samplesPerCall <= 0 ||
            f.samplesPerCall > f.sampleRate) {
          f.samplesPerCall = f.sampleRate / 100;
        }
        f.set = true;
        p.mixed = f;
      }
    } else if (key == "che.audio.volume_indication") {
      understood = cJSON_IsObject(value) && GetIntMember(value, "interval", &i);
      if (understood) {
        p.volumeInterval = std::max(0, i);
        if (GetIntMember(value, "smooth", &i)) p.volumeSmooth = i;
      }
      effects = true;
    } else if (key == "rtc.video.set_remote_default_video_stream_type") {
      understood = cJSON_IsNumber(value) && (value->valueint == 0 || value->valueint == 1);
      if (understood) p.remoteDefaultStreamType = value->valueint;
    } else if (key == "rtc.video.set_remote_video_stream") {
      int uid = 0;
      understood = cJSON_IsObject(value) && GetIntMember(value, "uid", &uid) &&
                   GetIntMember(value, "stream", &i);
      if (understood) {
        const cJSON* uidItem = cJSON_GetObjectItemCaseSensitive(value, "uid");
        p.remoteStreamType[static_cast<unsigned int>(static_cast<uint64_t>(uidItem->valuedouble))] = i;
      }
    } else if (key == "rtc.log_filter") {
      understood = cJSON_IsNumber(value) && value->valuedouble >= 0;
      if (understood) logFilter_.store(static_cast<unsigned int>(value->valuedouble));
    } else if (key == "rtc.log_file") {
      understood = cJSON_IsString(value) && *value->valuestring;
      if (understood) logFile = value->valuestring;
    }
  }
  if (!understood) log(2, "parameter %s: unexpected value %.200s", key.c_str(), recorded.c_str());
  if (!logFile.empty()) openLogFile(logFile, true);
  if (effects && started_.load()) command([this] { applyParameterEffects(); });
  return understood;
}

// ---------------------------------------------------------------- users

bool EngineCore::lookupUser(unsigned int uid, std::string* account) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = accounts_.find(uid);
  if (it == accounts_.end()) return false;
  *account = it->second;
  return true;
}

bool EngineCore::lookupAccount(const std::string& account, unsigned int* uid) {
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& entry : accounts_) {
    if (entry.second == account) {
      *uid = entry.first;
      return true;
    }
  }
  return false;
}

std::string EngineCore::callId() {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = params.store.find("rtc.call_id");
  return it == params.store.end() ? std::string() : it->second;
}

// ---------------------------------------------------------------- scheduler

void EngineCore::command(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(commandMutex_);
    commands_.push_back(std::move(fn));
    hasCommands_.store(true);
  }
  clock_->notify();
}

void EngineCore::requestJoin(const std::string& channel, unsigned int uid,
                             const std::string& account) {
  command([this, channel, uid, account] { doJoin(channel, uid, account); });
}

void EngineCore::requestLeave() {
  command([this] { doLeave(true); });
}

void EngineCore::requestRegisterAccount(const std::string& account) {
  command([this, account] {
    const unsigned int uid = call_.active ? call_.localUid
                             : script_.localUid ? script_.localUid
                                                : kGeneratedLocalUid;
    {
      std::lock_guard<std::mutex> lock(mutex);
      accounts_[uid] = account;
    }
    post([uid, account](IRtcEngineEventHandler& h) { h.onLocalUserRegistered(uid, account.c_str()); });
  });
}

void EngineCore::requestTask(std::function<void()> task) { command(std::move(task)); }

void EngineCore::schedule(int64_t at, int order, std::function<void()> fn) {
  events_.push(Event{at, order, nextSeq_++, std::move(fn)});
}

void EngineCore::scheduleInCall(int64_t at, int order, std::function<void()> fn) {
  const int generation = call_.generation;
  schedule(at, order, [this, generation, fn] {
    if (call_.generation == generation) fn();
  });
}

bool EngineCore::runOn(Executor& executor, const std::function<void()>& job) {
  return executor.run(job);
}

void EngineCore::schedulerLoop() {
  const std::function<bool()> wake = [this] { return hasCommands_.load() || stopping_.load(); };
  for (;;) {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(commandMutex_);
        if (commands_.empty()) {
          hasCommands_.store(false);
          break;
        }
        fn = std::move(commands_.front());
        commands_.pop_front();
      }
      schedulerBusy_.store(true);
      eventAt_ = clock_->nowMs();
      fn();
    }
    if (stopping_.load()) break;
    const int64_t next = events_.empty() ? kForever : events_.top().at;
    schedulerBusy_.store(false);
    const bool due = clock_->waitUntil(next, wake);
    schedulerBusy_.store(true);
    if (!due || events_.empty() || stopping_.load()) continue;
    Event event = events_.top();
    events_.pop();
    eventAt_ = event.at;
    event.fn();
  }
  schedulerBusy_.store(false);
  // Drop queued work (and the shared pointers it holds) on this thread.
  while (!events_.empty()) events_.pop();
  std::lock_guard<std::mutex> lock(commandMutex_);
  commands_.clear();
}

bool EngineCore::settle(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  ManualClock* manual = dynamic_cast<ManualClock*>(clock_.get());
  for (int round = 0;; ++round) {
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count());
    if (left <= 0) return false;
    if (!started_.load()) return true;
    if (manual) {
      if (!manual->waitIdle(left)) return false;
    } else {
      while (hasCommands_.load() || schedulerBusy_.load()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // The media lanes run what the scheduler queued, then their callbacks
    // run.
    for (Executor* lane : {&audio_, &video_, &capture_}) {
      if (!lane->waitIdle(left)) return false;
    }
    if (notifier_ && !notifier_->waitIdle(left)) return false;
    // Callbacks may have called the engine again; settled once a round
    // finds nothing new.
    const bool quiet = !hasCommands_.load() && !schedulerBusy_.load() && audio_.waitIdle(0) &&
                       video_.waitIdle(0) && capture_.waitIdle(0);
    if (quiet && (!manual || manual->waitIdle(0)) && (!notifier_ || notifier_->waitIdle(0))) {
      return true;
    }
  }
}

// ---------------------------------------------------------------- channel

void EngineCore::setConnectionState(tavro::rtc::CONNECTION_STATE_TYPE state,
                                    tavro::rtc::CONNECTION_CHANGED_REASON_TYPE reason) {
  connectionState_.store(state);
  post([state, reason](IRtcEngineEventHandler& h) { h.onConnectionStateChanged(state, reason); });
}

void EngineCore::doJoin(const std::string& channel, unsigned int uid, const std::string& account) {
  const char* api = account.empty() ? "rtc.api.join_channel" : "rtc.api.join_channel_with_user_account";
  if (call_.active || call_.joining) {
    post([](IRtcEngineEventHandler& h) { h.onError(17, "request to join channel is rejected"); });
    post([api](IRtcEngineEventHandler& h) { h.onApiCallExecuted(17, api, nullptr); });
    return;
  }
  const int generation = call_.generation + 1;
  call_ = Call();
  call_.generation = generation;
  call_.joining = true;
  call_.channel = channel;
  call_.localAccount = account;
  call_.localUid = uid ? uid : script_.localUid ? script_.localUid : kGeneratedLocalUid;
  call_.startMs = eventAt_;
  ++callCount_;
  log(1, "API call to join channel '%s' uid %u", channel.c_str(), uid);
  setConnectionState(tavro::rtc::CONNECTION_STATE_CONNECTING,
                     tavro::rtc::CONNECTION_CHANGED_CONNECTING);
  post([api](IRtcEngineEventHandler& h) { h.onApiCallExecuted(0, api, nullptr); });
  const int64_t at = call_.startMs + script_.joinDelayMs;
  if (script_.joinErrorCode) {
    const int code = script_.joinErrorCode;
    const std::string message = script_.joinErrorMessage;
    scheduleInCall(at, kChannelOrder, [this, code, message] {
      call_.joining = false;
      post([code, message](IRtcEngineEventHandler& h) {
        h.onError(code, message.empty() ? nullptr : message.c_str());
      });
      setConnectionState(tavro::rtc::CONNECTION_STATE_FAILED,
                         tavro::rtc::CONNECTION_CHANGED_JOIN_FAILED);
    });
    return;
  }
  scheduleInCall(at, kChannelOrder, [this] { doJoinSuccess(); });
}

void EngineCore::doJoinSuccess() {
  const int64_t now = eventAt_;
  call_.joining = false;
  call_.active = true;
  call_.joinedAt = now;
  inCall_.store(true);
  const unsigned int uid = call_.localUid;
  const std::string channel = call_.channel;
  const std::string account = call_.localAccount;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!account.empty()) accounts_[uid] = account;
    params.store["rtc.call_id"] = "scripted-call-" + std::to_string(callCount_);
  }
  if (!account.empty()) {
    post([uid, account](IRtcEngineEventHandler& h) { h.onLocalUserRegistered(uid, account.c_str()); });
  }
  const int elapsed = elapsedMs(now);
  post([channel, uid, elapsed](IRtcEngineEventHandler& h) {
    h.onJoinChannelSuccess(channel.c_str(), uid, elapsed);
  });
  setConnectionState(tavro::rtc::CONNECTION_STATE_CONNECTED,
                     tavro::rtc::CONNECTION_CHANGED_JOIN_SUCCESS);
  log(1, "joined channel '%s' as uid %u after %d ms", channel.c_str(), uid, elapsed);

  // The audio engine asks for its own stream's file object when it sets up.
  runOn(audio_, [this] {
    TavroRTC::ICMFileObserver* observer = CurrentFileObserver();
    TavroRTC::ICMFile* file = observer ? observer->GetICMFileObject(0) : nullptr;
    call_.ownAudioFile = file;
  });

  for (const ScriptedUser& user : script_.users) {
    std::unique_ptr<Stay> stay(new Stay());
    stay->cfg = user;
    stay->joinAt = std::max(call_.startMs + user.joinMs, now);
    stay->leaveAt = user.leaveMs < 0 ? kForever : call_.startMs + user.leaveMs;
    if (stay->leaveAt <= stay->joinAt) continue;  // gone before we arrived
    Stay* s = stay.get();
    call_.stays.push_back(std::move(stay));
    scheduleInCall(s->joinAt, kChannelOrder, [this, s] { userJoin(s); });
    if (s->leaveAt != kForever) {
      scheduleInCall(s->leaveAt, kChannelOrder, [this, s] { userLeave(s); });
    }
  }
  // Remote audio is mixed in ascending uid order.
  std::stable_sort(call_.stays.begin(), call_.stays.end(),
                   [](const std::unique_ptr<Stay>& a, const std::unique_ptr<Stay>& b) {
                     return a->cfg.uid < b->cfg.uid;
                   });
  for (const ScriptedEvent& event : script_.events) {
    const int64_t at = std::max(call_.startMs + event.atMs, now);
    scheduleInCall(at, kChannelOrder, [this, event] { scriptedEvent(event); });
  }
  scheduleInCall(now + script_.statsIntervalMs, kChannelOrder, [this] { statsTick(); });
  applyParameterEffects();
}

void EngineCore::teardownMedia() {
  runOn(audio_, [this] {
    for (auto& stay : call_.stays) {
      if (stay->player && stay->audioFile) stay->audioFile->stopAudioRecord();
      stay->player = false;
      stay->audioFile = nullptr;
    }
  });
  runOn(video_, [this] {
    for (auto& stay : call_.stays) {
      stay->encoder.reset();
      stay->videoFile = nullptr;
    }
  });
  runOn(capture_, [this] { call_.ownEncoder.reset(); });
}

void EngineCore::doLeave(bool notify) {
  if (!call_.active && !call_.joining) {
    if (notify) {
      post([](IRtcEngineEventHandler& h) { h.onApiCallExecuted(18, "rtc.api.leave_channel", nullptr); });
    }
    return;
  }
  const tavro::rtc::RtcStats stats = callStats(eventAt_);
  teardownMedia();
  const int generation = call_.generation + 1;
  call_ = Call();
  call_.generation = generation;
  inCall_.store(false);
  {
    std::lock_guard<std::mutex> lock(mutex);
    accounts_.clear();
    params.store.erase("rtc.call_id");
  }
  log(1, "API call to leave channel");
  if (!notify) return;
  post([stats](IRtcEngineEventHandler& h) { h.onLeaveChannel(stats); });
  setConnectionState(tavro::rtc::CONNECTION_STATE_DISCONNECTED,
                     tavro::rtc::CONNECTION_CHANGED_LEAVE_CHANNEL);
  post([](IRtcEngineEventHandler& h) { h.onApiCallExecuted(0, "rtc.api.leave_channel", nullptr); });
}

void EngineCore::applyParameterEffects() {
  if (!call_.active) return;
  bool external = false, video = false;
  int interval = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    external = params.externalDevice;
    video = params.videoEnabled;
    interval = params.volumeInterval;
  }
  const int64_t now = eventAt_;
  if (external && !call_.audioTicking) {
    // Ticks stay on the 10 ms grid of the join.
    const int64_t since = now - call_.joinedAt;
    startAudioChain(call_.joinedAt + (since + 9) / 10 * 10);
  }
  if (video && !call_.capturing) startCaptureChain(now);
  if (interval != call_.volumeInterval) {
    call_.volumeInterval = interval;
    startVolumeChain();
  }
}

void EngineCore::startAudioChain(int64_t at) {
  call_.audioTicking = true;
  scheduleInCall(at, kMediaOrder, [this, at] { audioTick(at); });
}

void EngineCore::startCaptureChain(int64_t at) {
  call_.capturing = true;
  {
    std::lock_guard<std::mutex> lock(mutex);
    call_.captureFps = std::min(60, std::max(1, params.encoder.frameRate));
  }
  call_.captureBase = at;
  call_.captureIndexBase = 0;
  if (!call_.ownVideoAsked) {
    call_.ownVideoAsked = true;
    runOn(capture_, [this] {
      TavroRTC::ICMFileObserver* observer = CurrentFileObserver();
      call_.ownVideoFile = observer ? observer->GetICMFileObject(0) : nullptr;
    });
  }
  const int fps = call_.captureFps;
  scheduleInCall(at, kMediaOrder, [this, fps] { captureFrame(0, fps); });
}

void EngineCore::startVolumeChain() {
  const int chain = ++call_.volumeChain;
  if (call_.volumeInterval <= 0) return;
  scheduleInCall(eventAt_ + call_.volumeInterval, kChannelOrder,
                 [this, chain] { volumeTick(chain); });
}

Stay* EngineCore::presentStay(unsigned int uid) {
  for (auto& stay : call_.stays) {
    if (stay->present && stay->cfg.uid == uid) return stay.get();
  }
  return nullptr;
}

bool EngineCore::audioMutedLocally(unsigned int uid) {
  std::lock_guard<std::mutex> lock(mutex);
  if (params.muteAllAudio) return true;
  auto it = params.audioMute.find(uid);
  return it != params.audioMute.end() ? it->second : params.defaultMuteAudio;
}

bool EngineCore::videoMutedLocally(unsigned int uid) {
  std::lock_guard<std::mutex> lock(mutex);
  if (params.muteAllVideo) return true;
  auto it = params.videoMute.find(uid);
  return it != params.videoMute.end() ? it->second : params.defaultMuteVideo;
}

void EngineCore::userJoin(Stay* stay) {
  const unsigned int uid = stay->cfg.uid;
  const std::string account = stay->cfg.account;
  stay->present = true;
  {
    // A user not yet known takes the default mutes from now on.
    std::lock_guard<std::mutex> lock(mutex);
    params.audioMute.emplace(uid, params.defaultMuteAudio);
    params.videoMute.emplace(uid, params.defaultMuteVideo);
    if (!account.empty()) accounts_[uid] = account;
  }
  const int elapsed = elapsedMs(eventAt_);
  post([uid, elapsed](IRtcEngineEventHandler& h) { h.onUserJoined(uid, elapsed); });
  if (!account.empty()) {
    tavro::rtc::UserInfo info;
    std::memset(&info, 0, sizeof info);
    info.uid = uid;
    std::strncpy(info.userAccount, account.c_str(), sizeof info.userAccount - 1);
    post([uid, info](IRtcEngineEventHandler& h) { h.onUserInfoUpdated(uid, info); });
  }
  log(1, "user %u joined the channel after %d ms", uid, elapsed);
  if (stay->cfg.video) {
    scheduleInCall(stay->joinAt, kMediaOrder, [this, stay] { videoFrame(stay, 0); });
  }
}

void EngineCore::userLeave(Stay* stay) {
  const unsigned int uid = stay->cfg.uid;
  stay->present = false;
  runOn(audio_, [stay] {
    // Releasing the user's audio player ends its recording.
    if (stay->player && stay->audioFile) stay->audioFile->stopAudioRecord();
    stay->player = false;
    stay->audioFile = nullptr;
  });
  runOn(video_, [stay] {
    stay->encoder.reset();
    stay->videoFile = nullptr;
  });
  {
    std::lock_guard<std::mutex> lock(mutex);
    accounts_.erase(uid);
  }
  const auto reason = static_cast<tavro::rtc::USER_OFFLINE_REASON_TYPE>(stay->cfg.leaveReason);
  post([uid, reason](IRtcEngineEventHandler& h) { h.onUserOffline(uid, reason); });
  log(1, "user %u left the channel", uid);
}

void EngineCore::scriptedEvent(const ScriptedEvent& e) {
  using namespace tavro::rtc;
  const std::string& type = e.type;
  const unsigned int uid = e.uid;
  const bool flag = e.flag;
  if (type == "error" || type == "warning") {
    const int code = e.code;
    const std::string message = e.message;
    const bool error = type == "error";
    post([error, code, message](IRtcEngineEventHandler& h) {
      const char* text = message.empty() ? nullptr : message.c_str();
      if (error) {
        h.onError(code, text);
      } else {
        h.onWarning(code, text);
      }
    });
  } else if (type == "connection_interrupted") {
    post([](IRtcEngineEventHandler& h) { h.onConnectionInterrupted(); });
    setConnectionState(CONNECTION_STATE_RECONNECTING, CONNECTION_CHANGED_INTERRUPTED);
  } else if (type == "connection_lost") {
    post([](IRtcEngineEventHandler& h) { h.onConnectionLost(); });
  } else if (type == "connection_banned") {
    post([](IRtcEngineEventHandler& h) { h.onConnectionBanned(); });
    setConnectionState(CONNECTION_STATE_FAILED, CONNECTION_CHANGED_BANNED_BY_SERVER);
  } else if (type == "rejoin") {
    const std::string channel = call_.channel;
    const unsigned int local = call_.localUid;
    const int elapsed = elapsedMs(eventAt_);
    post([channel, local, elapsed](IRtcEngineEventHandler& h) {
      h.onRejoinChannelSuccess(channel.c_str(), local, elapsed);
    });
    setConnectionState(CONNECTION_STATE_CONNECTED, CONNECTION_CHANGED_JOIN_SUCCESS);
  } else if (type == "connection_state") {
    setConnectionState(static_cast<CONNECTION_STATE_TYPE>(e.state),
                       static_cast<CONNECTION_CHANGED_REASON_TYPE>(e.reason));
  } else if (type == "mute_audio" || type == "mute_video" || type == "enable_video" ||
             type == "enable_local_video") {
    Stay* stay = presentStay(uid);
    if (type == "mute_audio") {
      if (stay) stay->remoteAudioMuted = flag;
      post([uid, flag](IRtcEngineEventHandler& h) { h.onUserMuteAudio(uid, flag); });
    } else if (type == "mute_video") {
      if (stay) stay->remoteVideoMuted = flag;
      post([uid, flag](IRtcEngineEventHandler& h) { h.onUserMuteVideo(uid, flag); });
    } else if (type == "enable_video") {
      if (stay) stay->videoEnabled = flag;
      post([uid, flag](IRtcEngineEventHandler& h) { h.onUserEnableVideo(uid, flag); });
    } else {
      if (stay) stay->videoEnabled = flag;
      post([uid, flag](IRtcEngineEventHandler& h) { h.onUserEnableLocalVideo(uid, flag); });
    }
  } else if (type == "user_info") {
    {
      std::lock_guard<std::mutex> lock(mutex);
      accounts_[uid] = e.account;
    }
    UserInfo info;
    std::memset(&info, 0, sizeof info);
    info.uid = uid;
    std::strncpy(info.userAccount, e.account.c_str(), sizeof info.userAccount - 1);
    post([uid, info](IRtcEngineEventHandler& h) { h.onUserInfoUpdated(uid, info); });
  } else if (type == "remote_audio_state") {
    const auto state = static_cast<REMOTE_AUDIO_STATE>(e.state);
    const auto reason = static_cast<REMOTE_AUDIO_STATE_REASON>(e.reason);
    const int elapsed = elapsedMs(eventAt_);
    post([uid, state, reason, elapsed](IRtcEngineEventHandler& h) {
      h.onRemoteAudioStateChanged(uid, state, reason, elapsed);
    });
  } else if (type == "token_will_expire") {
    post([](IRtcEngineEventHandler& h) { h.onTokenPrivilegeWillExpire(""); });
  } else if (type == "request_token") {
    post([](IRtcEngineEventHandler& h) { h.onRequestToken(); });
  }
}

// ---------------------------------------------------------------- media

void EngineCore::audioTick(int64_t at) {
  bool external = false;
  int rate = 48000;
  RawAudioFormat render, capture, mixed;
  {
    std::lock_guard<std::mutex> lock(mutex);
    external = params.externalDevice;
    rate = params.audioSampleRate;
    render = params.render;
    capture = params.capture;
    mixed = params.mixed;
  }
  if (!external) {
    call_.audioTicking = false;
    return;
  }
  scheduleInCall(at + 10, kMediaOrder, [this, at] { audioTick(at + 10); });

  std::vector<Stay*> audible;
  for (auto& stay : call_.stays) {
    if (stay->present && stay->cfg.audio && !stay->remoteAudioMuted &&
        !audioMutedLocally(stay->cfg.uid)) {
      audible.push_back(stay.get());
    }
  }
  if (!render.set) render = RawAudioFormat{true, rate, 1, 0, rate / 100};
  if (!capture.set) capture = RawAudioFormat{true, rate, 1, 1, rate / 100};

  // Queued, not waited for: a slow audio consumer delays only the audio
  // lane, as with separate playout and decoding threads.
  const int elapsed = elapsedMs(at);
  audio_.post([this, at, elapsed, rate, render, capture, mixed, audible] {
    std::vector<Stay*> started;
    tavro::media::IAudioFrameObserver* observer = CurrentAudioFrameObserver();
    TavroRTC::ICMFileObserver* files = CurrentFileObserver();
    tavro::rtc::IRtcAvTransportPacketInfoObserver* transport = transportObserver_.load();
    const long long renderTime = wallBaseMs_ + at;

    // Playout request: each user's decoded 10 ms, then the mix.
    const int userSamples = rate / 100;
    std::vector<int16_t> pcm;
    for (Stay* stay : audible) {
      const unsigned int uid = stay->cfg.uid;
      const int channels = stay->cfg.channels;
      if (!stay->player) {
        stay->player = true;
        stay->audioFile = files ? files->GetICMFileObject(uid) : nullptr;
        if (stay->audioFile) stay->audioFile->startAudioRecord();
      }
      pcm.assign(static_cast<size_t>(userSamples) * channels, 0);
      const int64_t first = (at - stay->joinAt) * rate / 1000;
      AddUserAudio(pcm.data(), userSamples, channels, rate, stay->cfg, first);
      const uint32_t timestamp = static_cast<uint32_t>(first);
      if (stay->audioFile) {
        stay->audioFile->onDecodeAudio(timestamp, 0, static_cast<unsigned int>(channels),
                                       reinterpret_cast<unsigned char*>(pcm.data()),
                                       static_cast<unsigned int>(pcm.size() * 2), 48000);
      }
      if (transport) {
        tavro::rtc::audio_transport_packet_info info{uid, timestamp, static_cast<uint32_t>(at)};
        transport->onAudioTransportPacketInfo(info);
      }
      if (observer) {
        tavro::media::IAudioFrameObserver::AudioFrame frame{0, userSamples, 2, channels, rate,
                                                            pcm.data(), renderTime, 0};
        observer->onPlaybackAudioFrameBeforeMixing(uid, frame);
      }
      call_.audioBytes.value += pcm.size() * 2;
      if (!stay->firstAudio) {
        stay->firstAudio = true;
        started.push_back(stay);
      }
    }

    auto mixInto = [&](std::vector<int16_t>& fifo, int mixRate, int mixChannels) {
      const int n = mixRate / 100;
      const size_t offset = fifo.size();
      fifo.resize(offset + static_cast<size_t>(n) * mixChannels, 0);
      for (Stay* stay : audible) {
        AddUserAudio(fifo.data() + offset, n, mixChannels, mixRate, stay->cfg,
                     (at - stay->joinAt) * mixRate / 1000);
      }
    };
    auto deliver = [&](std::vector<int16_t>& fifo, const RawAudioFormat& f,
                       const std::function<void(tavro::media::IAudioFrameObserver::AudioFrame&)>& call) {
      const size_t chunk = static_cast<size_t>(f.samplesPerCall) * f.channels;
      while (fifo.size() >= chunk) {
        std::vector<int16_t> samples(fifo.begin(), fifo.begin() + chunk);
        fifo.erase(fifo.begin(), fifo.begin() + chunk);
        tavro::media::IAudioFrameObserver::AudioFrame frame{
            0, f.samplesPerCall, 2, f.channels, f.sampleRate, samples.data(), renderTime, 0};
        call(frame);
      }
    };

    mixInto(call_.playoutFifo, render.sampleRate, render.channels);
    deliver(call_.playoutFifo, render, [&](tavro::media::IAudioFrameObserver::AudioFrame& frame) {
      if (observer) observer->onPlaybackAudioFrame(frame);
    });
    if (mixed.set) {
      mixInto(call_.mixedFifo, mixed.sampleRate, 1);
      deliver(call_.mixedFifo, mixed, [&](tavro::media::IAudioFrameObserver::AudioFrame& frame) {
        if (observer) observer->onMixedAudioFrame(frame);
      });
    }

    // Recording delivery: the external device records silence; the observer
    // may write the engine's capture audio, which then goes to the encoder.
    call_.captureFifo.resize(call_.captureFifo.size() +
                                 static_cast<size_t>(capture.sampleRate / 100) * capture.channels,
                             0);
    if (call_.encodeFifoChannels != capture.channels) {
      call_.encodeFifo.clear();
      call_.encodeFifoChannels = capture.channels;
    }
    deliver(call_.captureFifo, capture, [&](tavro::media::IAudioFrameObserver::AudioFrame& frame) {
      const size_t count = static_cast<size_t>(frame.samples) * frame.channels;
      const int16_t* samples = static_cast<int16_t*>(frame.buffer);
      std::vector<int16_t> own(count, 0);
      if (observer && observer->onRecordAudioFrame(frame) && capture.mode != 0) {
        own.assign(samples, samples + count);
      }
      // Zero-order hold to 48 kHz: enough for a synthetic signal.
      const double step = static_cast<double>(capture.sampleRate) / kEncodeRate;
      const int channels = capture.channels;
      const size_t inFrames = count / channels;
      double& pos = call_.resamplePhase;
      while (pos < static_cast<double>(inFrames)) {
        const size_t index = static_cast<size_t>(pos);
        for (int c = 0; c < channels; ++c) call_.encodeFifo.push_back(own[index * channels + c]);
        pos += step;
      }
      pos -= static_cast<double>(inFrames);
    });
    const size_t encodeChunk = static_cast<size_t>(kEncodeRate / 100) * capture.channels;
    while (call_.encodeFifo.size() >= encodeChunk) {
      if (call_.ownAudioFile) {
        call_.ownAudioFile->onEncodeAudio(call_.encodeTimestamp, 0,
                                          static_cast<unsigned int>(capture.channels),
                                          reinterpret_cast<unsigned char*>(call_.encodeFifo.data()),
                                          static_cast<unsigned int>(encodeChunk * 2));
      }
      call_.encodeFifo.erase(call_.encodeFifo.begin(), call_.encodeFifo.begin() + encodeChunk);
      call_.encodeTimestamp += kEncodeRate / 100;
    }

    for (Stay* stay : started) {
      using namespace tavro::rtc;
      const unsigned int uid = stay->cfg.uid;
      post([uid, elapsed](IRtcEngineEventHandler& h) {
        h.onRemoteAudioStateChanged(uid, REMOTE_AUDIO_STATE_STARTING, REMOTE_AUDIO_REASON_NONE,
                                    elapsed);
        h.onFirstRemoteAudioFrame(uid, elapsed);
        h.onFirstRemoteAudioDecoded(uid, elapsed);
        h.onRemoteAudioStateChanged(uid, REMOTE_AUDIO_STATE_DECODING, REMOTE_AUDIO_REASON_NONE,
                                    elapsed);
      });
    }
  });
}

void EngineCore::videoFrame(Stay* stay, int64_t index) {
  if (!stay->present) return;
  const int64_t at = eventAt_;
  const ScriptedUser& cfg = stay->cfg;
  const int64_t next = stay->joinAt + (index + 1) * 1000 / cfg.fps;
  if (next < stay->leaveAt) {
    scheduleInCall(next, kMediaOrder, [this, stay, index] { videoFrame(stay, index + 1); });
  }
  bool recording = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    recording = params.videoRecording;
  }
  if (!stay->videoEnabled || stay->remoteVideoMuted || videoMutedLocally(cfg.uid)) {
    video_.post([stay] { stay->needKey = true; });  // the stream resumes with a key frame
    return;
  }
  // Queued, not waited for: the video lane keeps its own pace.
  const int elapsed = elapsedMs(at);
  video_.post([this, stay, index, at, elapsed, recording, cfg = stay->cfg] {
    std::string encoderError;
    bool first = false;
    TavroRTC::ICMFileObserver* files = CurrentFileObserver();
    if (!stay->videoSetup) {
      stay->videoSetup = true;
      stay->videoFile = files ? files->GetICMFileObject(cfg.uid) : nullptr;
      if (stay->videoFile) stay->videoFile->startVideoRecord();
    }
    if (stay->picture.width != cfg.width || stay->picture.height != cfg.height) {
      stay->picture.resize(cfg.width, cfg.height);
    }
    if (IsMarkerPicture(cfg, index)) {
      DrawPicture(&stay->picture, "solid", 235, 128, 128, index);
    } else {
      DrawPicture(&stay->picture, cfg.pattern, cfg.colorY, cfg.colorU, cfg.colorV, index);
    }
    const uint32_t timestamp = static_cast<uint32_t>((at - stay->joinAt) * 90);
    if (stay->videoFile) {
      stay->videoFile->setVideoRotation(cfg.rotation);
      if (!stay->encoder && !stay->encoderFailed && cfg.codec != "none") {
        stay->encoder = VideoEncoder::Create(cfg.codec, cfg.width, cfg.height, cfg.fps, cfg.gop,
                                             cfg.bitrateKbps, &encoderError);
        stay->encoderFailed = !stay->encoder;
        stay->needKey = true;
      }
      if (stay->encoder) {
        std::vector<EncodedFrame> frames;
        stay->encoder->Encode(stay->picture, stay->needKey, &frames);
        stay->needKey = false;
        const bool vp8 = cfg.codec == "vp8";
        for (EncodedFrame& f : frames) {
          if (!cfg.sei.empty() && !vp8) {
            stay->videoFile->onDecodeVideoSEI(cfg.sei.data(), static_cast<int>(cfg.sei.size()));
          }
          TavroRTC::VFrameInfo info;
          info.frameType = f.key ? 2 : 0;
          info.frameNum = vp8 ? static_cast<int16_t>(index & 0x7FFF) : static_cast<int>(index);
          info.width = static_cast<unsigned int>(cfg.width);
          info.height = static_cast<unsigned int>(cfg.height);
          info.rotation = cfg.rotation;
          info.fromEncoder = 0;
          info.senderFlag = 0;
          stay->videoFile->onDecodeVideo(timestamp,
                                         static_cast<unsigned char>(stay->encoder->payloadType()),
                                         f.data.data(), static_cast<unsigned int>(f.data.size()), info);
          stay->videoBytes.value += f.data.size();
        }
      }
    }
    if (tavro::rtc::IRtcAvTransportPacketInfoObserver* transport = transportObserver_.load()) {
      tavro::rtc::video_transport_packet_info info{cfg.uid, static_cast<uint32_t>(index),
                                                   static_cast<uint32_t>(at), timestamp};
      transport->onVideoTransportPacketInfo(info);
    }
    if (!recording) {
      if (tavro::media::IVideoFrameObserver* observer = CurrentVideoFrameObserver()) {
        I420Picture& p = stay->picture;
        tavro::media::IVideoFrameObserver::VideoFrame frame{
            0, p.width, p.height, p.width, p.chromaWidth(), p.chromaWidth(), p.y(), p.u(), p.v(),
            cfg.rotation, wallBaseMs_ + at, 0, 0};
        observer->onRenderVideoFrame(cfg.uid, frame);
      }
    }
    if (!stay->firstVideo) {
      stay->firstVideo = true;
      first = true;
    }
    if (!encoderError.empty()) log(4, "user %u: %s", cfg.uid, encoderError.c_str());
    if (first) {
      using namespace tavro::rtc;
      const unsigned int uid = cfg.uid;
      const int width = cfg.width, height = cfg.height;
      post([uid, width, height, elapsed](IRtcEngineEventHandler& h) {
        h.onRemoteVideoStateChanged(uid, REMOTE_VIDEO_STATE_STARTING,
                                    REMOTE_VIDEO_REASON_NONE, elapsed);
        h.onFirstRemoteVideoDecoded(uid, width, height, elapsed);
        h.onRemoteVideoStateChanged(uid, REMOTE_VIDEO_STATE_DECODING,
                                    REMOTE_VIDEO_REASON_NONE, elapsed);
        h.onFirstRemoteVideoFrame(uid, width, height, elapsed);
      });
    }
  });
}

void EngineCore::captureFrame(int64_t index, int fps) {
  const int64_t at = eventAt_;
  bool enabled = false;
  tavro::rtc::VideoEncoderConfiguration config;
  {
    std::lock_guard<std::mutex> lock(mutex);
    enabled = params.videoEnabled;
    config = params.encoder;
  }
  if (!enabled) {
    call_.capturing = false;
    return;
  }
  const int wantedFps = std::min(60, std::max(1, config.frameRate));
  if (wantedFps != fps) {
    // A new frame rate starts a new grid from here.
    call_.captureFps = wantedFps;
    call_.captureBase = at;
    call_.captureIndexBase = index;
    scheduleInCall(at, kMediaOrder, [this, index, wantedFps] { captureFrame(index, wantedFps); });
    return;
  }
  const int64_t next = call_.captureBase + (index + 1 - call_.captureIndexBase) * 1000 / fps;
  scheduleInCall(next, kMediaOrder, [this, index, fps] { captureFrame(index + 1, fps); });

  const int width = EvenAtLeast16(config.width);
  const int height = EvenAtLeast16(config.height);
  std::string encoderError;
  bool first = false;
  runOn(capture_, [&] {
    I420Picture& p = call_.ownPicture;
    if (p.width != width || p.height != height) p.resize(width, height);
    DrawPicture(&p, "solid", 16, 128, 128, index);  // the blank frame of the push source
    bool keep = true;
    if (tavro::media::IVideoFrameObserver* observer = CurrentVideoFrameObserver()) {
      tavro::media::IVideoFrameObserver::VideoFrame frame{
          0, p.width, p.height, p.width, p.chromaWidth(), p.chromaWidth(), p.y(), p.u(), p.v(),
          0, wallBaseMs_ + at, 0, 0};
      keep = observer->onCaptureVideoFrame(frame);
    }
    if (!keep) return;
    if (!call_.firstLocalVideo) {
      call_.firstLocalVideo = true;
      first = true;
    }
    if (!call_.ownVideoFile) return;
    if (call_.ownEncoder && (call_.ownEncoderWidth != width || call_.ownEncoderHeight != height)) {
      call_.ownEncoder.reset();
    }
    if (!call_.ownEncoder && !call_.ownEncoderFailed) {
      call_.ownEncoder = VideoEncoder::Create("h264", width, height, fps, 2 * fps,
                                              config.bitrate > 0 ? config.bitrate : 1000,
                                              &encoderError);
      call_.ownEncoderFailed = !call_.ownEncoder;
      call_.ownEncoderWidth = width;
      call_.ownEncoderHeight = height;
      call_.ownNeedKey = true;
    }
    if (!call_.ownEncoder) return;
    std::vector<EncodedFrame> frames;
    call_.ownEncoder->Encode(p, call_.ownNeedKey, &frames);
    call_.ownNeedKey = false;
    const uint32_t timestamp = static_cast<uint32_t>((at - call_.joinedAt) * 90);
    for (EncodedFrame& f : frames) {
      TavroRTC::VFrameInfo info;
      info.frameType = f.key ? 2 : 0;
      info.frameNum = static_cast<int>(call_.ownFrames++);
      info.width = static_cast<unsigned int>(width);
      info.height = static_cast<unsigned int>(height);
      info.rotation = 0;
      info.fromEncoder = 1;
      info.senderFlag = 0;
      call_.ownVideoFile->onEncodeVideo(timestamp,
                                        static_cast<unsigned char>(call_.ownEncoder->payloadType()),
                                        f.data.data(), static_cast<unsigned int>(f.data.size()), info);
    }
  });
  if (!encoderError.empty()) log(4, "own stream: %s", encoderError.c_str());
  if (first) {
    const int elapsed = elapsedMs(at);
    post([width, height, elapsed](IRtcEngineEventHandler& h) {
      h.onFirstLocalVideoFrame(width, height, elapsed);
    });
  }
}

tavro::rtc::RtcStats EngineCore::callStats(int64_t at) {
  tavro::rtc::RtcStats stats;
  std::memset(&stats, 0, sizeof stats);
  if (!call_.active) return stats;
  uint64_t videoBytes = 0;
  unsigned int present = 0;
  for (auto& stay : call_.stays) {
    videoBytes += stay->videoBytes.value.load();
    if (stay->present) ++present;
  }
  const int64_t seconds = std::max<int64_t>(1, (at - call_.joinedAt) / 1000);
  stats.duration = static_cast<unsigned int>((at - call_.joinedAt) / 1000);
  stats.rxVideoBytes = static_cast<unsigned int>(videoBytes);
  const uint64_t audioBytes = call_.audioBytes.value.load();
  stats.rxAudioBytes = static_cast<unsigned int>(audioBytes);
  stats.rxBytes = stats.rxVideoBytes + stats.rxAudioBytes;
  stats.rxVideoKBitRate = static_cast<unsigned int>(videoBytes * 8 / 1000 / seconds);
  stats.rxAudioKBitRate = static_cast<unsigned int>(audioBytes * 8 / 1000 / seconds);
  stats.rxKBitRate = stats.rxVideoKBitRate + stats.rxAudioKBitRate;
  stats.lastmileDelay = 5;
  stats.userCount = 1 + present;
  return stats;
}

void EngineCore::statsTick() {
  const int64_t at = eventAt_;
  scheduleInCall(at + script_.statsIntervalMs, kChannelOrder, [this] { statsTick(); });
  const tavro::rtc::RtcStats stats = callStats(at);
  post([stats](IRtcEngineEventHandler& h) { h.onRtcStats(stats); });
  int defaultStream = 0;
  std::map<unsigned int, int> streams;
  int rate = 48000;
  {
    std::lock_guard<std::mutex> lock(mutex);
    defaultStream = params.remoteDefaultStreamType;
    streams = params.remoteStreamType;
    rate = params.audioSampleRate;
  }
  for (auto& stay : call_.stays) {
    if (!stay->present) continue;
    const ScriptedUser& cfg = stay->cfg;
    if (cfg.video && stay->videoEnabled && !stay->remoteVideoMuted) {
      tavro::rtc::RemoteVideoStats video;
      std::memset(&video, 0, sizeof video);
      video.uid = cfg.uid;
      video.delay = 20;
      video.width = cfg.width;
      video.height = cfg.height;
      video.receivedBitrate = cfg.bitrateKbps;
      video.decoderOutputFrameRate = cfg.fps;
      auto it = streams.find(cfg.uid);
      video.rxStreamType = it != streams.end() ? it->second : defaultStream;
      post([video](IRtcEngineEventHandler& h) { h.onRemoteVideoStats(video); });
    }
    if (cfg.audio && !stay->remoteAudioMuted) {
      tavro::rtc::RemoteAudioStats audio;
      std::memset(&audio, 0, sizeof audio);
      audio.uid = cfg.uid;
      audio.quality = 1;
      audio.networkTransportDelay = 20;
      audio.jitterBufferDelay = 40;
      audio.numChannels = cfg.channels;
      audio.receivedSampleRate = rate;
      audio.receivedBitrate = 48;
      post([audio](IRtcEngineEventHandler& h) { h.onRemoteAudioStats(audio); });
    }
  }
}

void EngineCore::volumeTick(int chain) {
  if (chain != call_.volumeChain || call_.volumeInterval <= 0) return;
  const int64_t at = eventAt_;
  scheduleInCall(at + call_.volumeInterval, kChannelOrder, [this, chain] { volumeTick(chain); });
  std::vector<tavro::rtc::AudioVolumeInfo> speakers;
  int total = 0;
  unsigned int loudest = 0;
  int loudestVolume = -1;
  for (auto& stay : call_.stays) {
    if (!stay->present || !stay->cfg.audio || stay->remoteAudioMuted ||
        audioMutedLocally(stay->cfg.uid)) {
      continue;
    }
    const int volume = stay->cfg.volume;
    speakers.push_back(tavro::rtc::AudioVolumeInfo{stay->cfg.uid, static_cast<unsigned int>(volume)});
    total = std::max(total, volume);
    if (volume > loudestVolume) {
      loudestVolume = volume;
      loudest = stay->cfg.uid;
    }
  }
  post([speakers, total](IRtcEngineEventHandler& h) {
    h.onAudioVolumeIndication(speakers.empty() ? nullptr : speakers.data(),
                              static_cast<unsigned int>(speakers.size()), total);
  });
  if (loudestVolume > 0 && static_cast<int64_t>(loudest) != call_.lastSpeaker) {
    call_.lastSpeaker = loudest;
    post([loudest](IRtcEngineEventHandler& h) { h.onActiveSpeaker(loudest); });
  }
}

}  // namespace scripted
}  // namespace tavro
